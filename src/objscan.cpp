// objscan: the object scan, stream extents and the headers found in strings
// (see objscan.h).
#include "objscan.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <utility>
#include <vector>

#include "values.h"
#include "walk.h"

namespace qb {

namespace {

// Every whole-word position of the keywords the scan needs, found in one
// pass each, so that "the first endobj after p" is a binary search.
struct Keywords {
  std::vector<int64_t> obj;     // "obj" at p <= size - 4
  std::vector<int64_t> endobj;
  std::vector<int64_t> endstream;
  bool have_obj = false;
  bool have_endstream = false;
};

// An endobj keyword with the next header's digits right after it
// ("endobj55 0 obj"): it ends one object, and the digits begin the next.
bool glued_endobj_at(const uint8_t* t, int64_t size, int64_t e) {
  return e >= 0 && size - e > 6 && std::memcmp(t + e, "endobj", 6) == 0 &&
         (e == 0 || !is_word(t[e - 1])) && is_digit(t[e + 6]);
}

void find_obj_keywords(const uint8_t* t, int64_t size, Keywords& k) {
  k.have_obj = true;
  // Each raw "obj" is either the keyword itself or the tail of "endobj".
  for (int64_t i = find_bytes(t, size, 0, "obj", 3); i >= 0;
       i = find_bytes(t, size, i + 1, "obj", 3)) {
    if (i <= size - 4 && keyword_at(t, i, size, "obj")) k.obj.push_back(i);
    if (i >= 3 && std::memcmp(t + i - 3, "end", 3) == 0 &&
        (keyword_at(t, i - 3, size, "endobj") || glued_endobj_at(t, size, i - 3)))
      k.endobj.push_back(i - 3);
  }
}

// The object header before the obj keyword at p (header_before, exact), or
// one whose number follows an endobj keyword directly: its number, with
// *offset at its first digit, or -1.
int64_t object_header(const uint8_t* t, int64_t size, int64_t p, int64_t* offset) {
  const int64_t num = header_before(t, p, offset, HeaderRead::exact);
  if (num >= 0) return num;
  int64_t at = -1;
  if (header_before(t, p, &at, HeaderRead::pattern) < 0 || !glued_endobj_at(t, size, at - 6))
    return -1;
  uint64_t v = 0;
  read_digits(t, at, p, &v);
  if (static_cast<int64_t>(v) < 1) return -1;
  *offset = at;
  return static_cast<int64_t>(v);
}

int64_t next_at_or_after(const std::vector<int64_t>& v, int64_t p) {
  const auto it = std::lower_bound(v.begin(), v.end(), p);
  return it == v.end() ? -1 : *it;
}

int64_t next_endstream(const uint8_t* t, int64_t size, Keywords& k, int64_t p) {
  if (!k.have_endstream) {
    for (int64_t i = find_bytes(t, size, 0, "endstream", 9); i >= 0;
         i = find_bytes(t, size, i + 1, "endstream", 9))
      if (keyword_at(t, i, size, "endstream")) k.endstream.push_back(i);
    k.have_endstream = true;
  }
  return next_at_or_after(k.endstream, p);
}

// Where the literal strings of t[a, b) lie, as the dictionary walk steps
// over them: ascending (start, end) pairs, end one past the ")".
std::vector<std::pair<int64_t, int64_t>> strings_in(const uint8_t* t, int64_t a, int64_t b) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (int64_t i = a; i < b;) {
    const Step st = walk_step(t, b, i, kWalkDicts);
    if (st.next < 0) break;
    if (st.kind == Construct::string) out.emplace_back(i, st.next);
    i = st.next;
  }
  return out;
}

// One scan: every header not in text_headers (ascending offsets), with its
// dictionary, and with its stream keyword where one follows the dictionary.
// `offsets` gets the offsets of those headers, ascending; `open` the
// dictionary starts of the entries without stream whose dictionary does not
// close, ascending.
void scan_headers(Doc& d, Keywords& kw, const std::vector<int64_t>& text_headers,
                  std::vector<int64_t>& offsets, std::vector<int64_t>& open) {
  const uint8_t* t = d.data.get();
  const int64_t size = d.size;
  if (!kw.have_obj) find_obj_keywords(t, size, kw);

  struct Header {
    int64_t num, offset, p, dict_start;
  };
  std::vector<Header> heads;
  for (int64_t p : kw.obj) {
    int64_t offset = -1;
    const int64_t num = object_header(t, size, p, &offset);
    if (num < 0 || std::binary_search(text_headers.begin(), text_headers.end(), offset)) continue;
    // A "<" opens the object's dictionary, damaged ones ("<|", "</Pages")
    // included, unless the value is a well-formed hexadecimal string right
    // before endobj: that is a bare value like any other, which neither
    // takes the stream of a later object nor loses its own text. A comment
    // after the keyword ("1 0 obj % catalog") is whitespace.
    int64_t q = skip_ws_comments(t, p + 3, size);
    bool dict = q < size && t[q] == '<';
    if (dict && !dict_opens_at(t, size, q)) {
      const int64_t e = hex_string_end(t, size, q);
      dict = e < 0 || !keyword_at(t, skip_ws(t, e, size), size, "endobj");
    }
    // A dictionary opened twice ("<< <<" at its start) is read from the
    // second "<<": a key is never a dictionary.
    if (dict)
      for (int64_t r; dict_opens_at(t, size, q) &&
                      dict_opens_at(t, size, r = skip_ws_comments(t, q + 2, size));)
        q = r;
    heads.push_back({num, offset, p, dict ? q : -1});
  }
  // Every dictionary start is a walk start shared by all walks (doc_dict_close).
  std::vector<int64_t> starts;
  for (const Header& h : heads)
    if (h.dict_start >= 0) starts.push_back(h.dict_start);
  doc_walk_starts(d, std::move(starts));

  offsets.clear();
  offsets.reserve(heads.size());
  for (const Header& h : heads) offsets.push_back(h.offset);

  size_t start_index = 0;  // heads with a dictionary are the walk starts, in order
  for (const Header& h : heads) {
    Obj o;
    o.num = h.num;
    o.offset = h.offset;
    if (h.dict_start < 0) {
      o.endobj = next_at_or_after(kw.endobj, h.p + 3);
      if (o.endobj < 0) continue;
      objvec_push(d.objs, o);
      continue;
    }
    o.dict_start = h.dict_start;
    const int64_t close = doc_start_close(d, start_index++);
    int64_t s = -1;
    if (close >= 0) {
      const int64_t k = skip_ws(t, close + 2, size);
      if (keyword_at(t, k, size, "stream")) s = k;
    }
    if (s < 0) {
      o.endobj = next_at_or_after(kw.endobj, h.dict_start);
      // A dictionary followed by the next object's header before any endobj,
      // or by no endobj at all (the file's last object), ends the object
      // where it closes: endobj was left out.
      if (close >= 0 && o.endobj < 0) o.endobj = close + 2;
      if (close >= 0 && o.endobj > close + 2 && o.endobj != skip_ws(t, close + 2, size)) {
        const int64_t next = next_at_or_after(offsets, close + 2);
        if (next >= 0 && next < o.endobj) o.endobj = close + 2;
      }
      if (o.endobj < 0) continue;
      if (close < 0) open.push_back(h.dict_start);
      objvec_push(d.objs, o);
      continue;
    }
    o.stream_kw = s;
    o.has_stream = 1;
    o.data_start = stream_data_start(t, size, s, true);
    objvec_push(d.objs, o);
  }
}

// The headers of the scanned table that stand inside a literal string of a
// well-formed object before them ("(see 4 0 obj)" in a title), by offset,
// ascending: text, not objects. Such a header would otherwise stand later in
// the file than the object it names, and win over it. The table is the one
// left after the removal pass, so no object inside stream data encloses
// anything. The enclosing object is the one whose value reaches furthest, and
// it counts only when every header within its value stands in one of its
// strings: a value that runs over other objects (damage) encloses nothing.
// Its strings are found once, however many headers they hold.
std::vector<int64_t> headers_in_strings(const Doc& d) {
  const uint8_t* t = d.data.get();
  const int64_t size = d.size;
  struct Head {
    int64_t offset, kw_end;        // the header, through its obj keyword
    int64_t span_start, span_end;  // its value, when it is well formed
  };
  std::vector<Head> heads;
  for (const Obj& o : d.objs) {
    Head h{o.offset, header_obj_kw(t, size, o.offset) + 3, -1, -1};
    if (o.dict_start >= 0) {
      // Well formed: the dictionary closes and endobj or stream follows it.
      const int64_t close = doc_dict_close(d, o.dict_start);
      const int64_t k = close >= 0 ? skip_ws(t, close + 2, size) : -1;
      if (close >= 0 && (keyword_at(t, k, size, "endobj") || keyword_at(t, k, size, "stream"))) {
        h.span_start = o.dict_start;
        h.span_end = close + 2;
      }
    } else {
      h.span_start = skip_ws(t, h.kw_end, o.endobj);
      h.span_end = o.endobj;
    }
    heads.push_back(h);
  }
  // In file order already: the scan appends in the order of the obj
  // keywords, the removal pass keeps it, and a header holds no keyword.
  std::vector<int64_t> text;
  size_t reach = SIZE_MAX;  // the head whose well-formed value reaches furthest
  std::vector<std::pair<int64_t, int64_t>> strings;
  size_t strings_of = SIZE_MAX;
  bool encloses = false;  // every header within strings_of's value is in its strings
  auto inside = [&](const Head& h) {
    const auto it =
        std::upper_bound(strings.begin(), strings.end(), std::make_pair(h.offset, INT64_MAX));
    return it != strings.begin() && h.kw_end <= std::prev(it)->second;
  };
  for (size_t j = 0; j < heads.size(); ++j) {
    const Head& h = heads[j];
    if (reach != SIZE_MAX && h.offset > heads[reach].span_start && h.kw_end <= heads[reach].span_end) {
      if (strings_of != reach) {
        const Head& e = heads[reach];
        strings = strings_in(t, e.span_start, e.span_end);
        strings_of = reach;
        encloses = true;
        for (size_t k = reach + 1; k < heads.size() && heads[k].offset < e.span_end && encloses; ++k)
          encloses = inside(heads[k]);
      }
      if (encloses && inside(h)) {
        text.push_back(h.offset);
        continue;
      }
    }
    if (h.span_end >= 0 && (reach == SIZE_MAX || h.span_end > heads[reach].span_end)) reach = j;
  }
  return text;
}

bool endstream_at(const uint8_t* t, int64_t size, int64_t e) {
  return e >= 0 && e <= size - 9 && std::memcmp(t + e, "endstream", 9) == 0;
}

// Where data that a keyword at k follows ends: one end of line before k is
// left out, but never a byte before `start`.
int64_t end_before(const uint8_t* t, int64_t start, int64_t k) {
  int64_t end = k;
  if (k - 1 >= start && t[k - 1] == '\n') {
    end = (k - 2 >= start && t[k - 2] == '\r') ? k - 2 : k - 1;
  } else if (k - 1 >= start && t[k - 1] == '\r') {
    end = k - 1;
  }
  return end;
}

// The end of a stream's data when no endstream keyword stands before the
// next object's header (at bound, or the end of the file): "endstream" run
// into the data ("...endendstream") where only whitespace and endobj, or
// nothing, follow it before bound; else the /Length when it stays before
// bound; else the object's endobj; else bound without the whitespace before
// it. So a stream cut short, or with a /Length running over the objects
// after it, ends where its object does, and takes in no later object.
int64_t unterminated_end(const uint8_t* t, const Keywords& kw, int64_t start, int64_t bound,
                         int64_t length) {
  for (int64_t raw = find_bytes(t, bound, start, "endstream", 9); raw >= 0;
       raw = find_bytes(t, bound, raw + 1, "endstream", 9)) {
    const int64_t k = skip_ws(t, raw + 9, bound);
    if (k >= bound || std::binary_search(kw.endobj.begin(), kw.endobj.end(), k))
      return end_before(t, start, raw);
  }
  if (length >= 0 && length <= bound - start) return start + length;
  const int64_t e = next_at_or_after(kw.endobj, start);
  if (e >= 0 && e < bound) return end_before(t, start, e);
  int64_t end = bound;
  while (end > start && is_ws(t[end - 1])) --end;
  return end;
}

void stream_extents(Doc& d, Keywords& kw, const std::vector<int64_t>& headers) {
  const uint8_t* t = d.data.get();
  const int64_t size = d.size;
  std::unordered_map<int64_t, int32_t> first_of;  // built on the first /Length N G R
  bool have_first = false;
  for (Obj& o : d.objs) {
    if (!o.has_stream) continue;
    int64_t length = -1, ref = -1;
    parse_length(t, size, o.dict_start, o.stream_kw, &length, &ref);
    if (length < 0 && ref >= 0) {
      if (!have_first) {
        for (size_t i = 0; i < d.objs.size(); ++i)
          first_of.emplace(d.objs[i].num, static_cast<int32_t>(i));
        have_first = true;
      }
      const auto it = first_of.find(ref);
      if (it != first_of.end() && !d.objs[it->second].has_stream &&
          !obj_int(d, d.objs[it->second], &length))
        length = -1;
    }
    // A missing or unreadable /Length gets the endstream search, as a wrong
    // one does: dropping the stream would lose an image or a page's content.
    int64_t end = -1;
    int64_t kw_at_end = -1;  // the endstream keyword found, if any
    if (length >= 0 && length <= size - o.data_start) {
      const int64_t e = o.data_start + length;
      if (endstream_at(t, size, e)) {
        end = kw_at_end = e;
      } else if (e < size) {
        int64_t k = e;
        while (k < size && is_space(t[k])) ++k;
        if (endstream_at(t, size, k)) {
          end = e;
          kw_at_end = k;
        }
      }
    }
    int64_t bound = size;  // the next header: asked for only without endstream at /Length
    bool unterminated = false;
    if (end < 0) {
      const int64_t next = next_at_or_after(headers, o.data_start);
      if (next >= 0) bound = next;
      const int64_t f = next_endstream(t, size, kw, o.data_start + 1);
      unterminated = f < 0 || f > bound;
      end = unterminated ? unterminated_end(t, kw, o.data_start, bound, length)
                         : end_before(t, o.data_start, f);
      if (!unterminated) kw_at_end = f;
    }
    o.data_end = end;
    o.endobj = next_at_or_after(kw.endobj, end + 1);
    // The file's last object may end with its endstream.
    if (o.endobj < 0 && kw_at_end >= 0) o.endobj = kw_at_end + 9;
    // Without endstream the object ends at the next header at the latest;
    // data that runs up to it leaves no room for an end, and is dropped.
    if (unterminated && (o.endobj < 0 || o.endobj > bound)) o.endobj = end < bound ? bound : -1;
  }
}

// Drops stream entries without endobj and every entry whose header lies
// inside the data of a stream entry. File order is kept, so the copy that
// stands later in the file always wins the one-entry-per-number choice.
void remove_embedded(Doc& d) {
  struct R {
    int64_t start, end;
  };
  std::vector<R> ranges;
  for (const Obj& o : d.objs)
    if (o.has_stream && o.data_start >= 0 && o.data_start < o.data_end)
      ranges.push_back({o.data_start, o.data_end});
  std::sort(ranges.begin(), ranges.end(),
            [](const R& a, const R& b) { return a.start < b.start; });
  std::vector<int64_t> reach(ranges.size());  // largest end up to each range
  int64_t m = -1;
  for (size_t i = 0; i < ranges.size(); ++i) reach[i] = m = std::max(m, ranges[i].end);
  auto inside = [&](int64_t off) {
    const auto it = std::upper_bound(ranges.begin(), ranges.end(), off,
                                     [](int64_t v, const R& r) { return v < r.start; });
    if (it == ranges.begin()) return false;
    return off < reach[static_cast<size_t>(it - ranges.begin()) - 1];
  };
  std::erase_if(d.objs, [&](const Obj& o) {
    return (o.has_stream && o.endobj < 0) || inside(o.offset);
  });
}

}  // namespace

std::vector<int64_t> scan_object_table(Doc& d) {
  // Headers that turn out to be text in strings are left out and the table
  // is made again without them, so that none of them took part in finding
  // another object's extent. Each round leaves out at least one more header.
  Keywords kw;
  std::vector<int64_t> text_headers, headers, open;
  for (int round = 1;; ++round) {
    d.objs.clear();
    open.clear();
    scan_headers(d, kw, text_headers, headers, open);
    stream_extents(d, kw, headers);
    remove_embedded(d);
    if (round == kMaxScanRounds) break;
    const std::vector<int64_t> more = headers_in_strings(d);
    if (more.empty()) break;
    std::vector<int64_t> all;
    std::merge(text_headers.begin(), text_headers.end(), more.begin(), more.end(),
               std::back_inserter(all));
    text_headers = std::move(all);
  }
  return open;
}

}  // namespace qb
