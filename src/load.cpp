// load: doc_load, from a file's bytes to a Doc (see load.h).
//
// Loading runs in four stages, each on the result of the one before:
//   1. read the file whole; walk the cross-reference data from the last
//      startxref for /Root and /Encrypt only;
//   2. scan every byte for "N G obj" headers, find each stream's extent from
//      /Length or the next endstream, drop headers lying inside stream data;
//   3. expand object streams and keep one entry per object number;
//   4. refuse empty and encrypted files, choose the catalog, walk the page
//      tree into the page list (pages.cpp).
#include "load.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "error.h"
#include "inflate.h"
#include "pages.h"
#include "values.h"
#include "walk.h"

namespace qb {

namespace {

// ---- stage 1: the file and its cross-reference data ----------------------

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads what remains of f to its end into d (a pipe, a FIFO, a terminal: an
// input whose size no seek tells). 0, or -1 on a read error or past
// kMaxStreamInput bytes.
int read_to_end(std::FILE* f, Doc& d) {
  constexpr size_t kFirst = size_t{1} << 16;
  std::unique_ptr<uint8_t[]> buf;
  size_t cap = 0, len = 0;
  for (;;) {
    if (len == cap) {
      if (cap >= kMaxStreamInput) return -1;
      const size_t grown = cap == 0 ? kFirst : std::min<size_t>(2 * cap, kMaxStreamInput);
      std::unique_ptr<uint8_t[]> more(new (std::nothrow) uint8_t[grown]);
      if (!more) return -1;
      if (len > 0) std::memcpy(more.get(), buf.get(), len);
      buf = std::move(more);
      cap = grown;
    }
    const size_t got = std::fread(buf.get() + len, 1, cap - len, f);
    len += got;
    if (got == 0) break;
  }
  if (std::ferror(f)) return -1;
  d.data = std::move(buf);
  d.size = static_cast<int64_t>(len);
  return 0;
}

int read_file(const char* path, Doc& d) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path, "rb"));
  if (!f) {
    set_error("cannot open %s", path);
    return -1;
  }
  // A directory opens for reading but has no bytes to read (its seek
  // position is meaningless, and would be taken for a size of 8 EiB).
  struct stat st;
  const bool known = ::fstat(::fileno(f.get()), &st) == 0;
  if (known && S_ISDIR(st.st_mode)) {
    set_error("read error on %s", path);
    return -1;
  }
  // A file (or a disk) tells its size by a seek to its end and is read in
  // one piece; anything else is read until it ends.
  long size = -1;
  const bool sized = known && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) &&
                     std::fseek(f.get(), 0, SEEK_END) == 0 && (size = std::ftell(f.get())) >= 0 &&
                     std::fseek(f.get(), 0, SEEK_SET) == 0;
  if (!sized) {
    if (read_to_end(f.get(), d) != 0) {
      d.data.reset();
      d.size = 0;
      set_error("read error on %s", path);
      return -1;
    }
    if (d.size == 0) {
      d.data.reset();
      set_error("empty input file: %s", path);
      return -1;
    }
    return 0;
  }
  if (size == 0) {
    set_error("empty input file: %s", path);
    return -1;
  }
  d.data.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
  if (!d.data ||
      std::fread(d.data.get(), 1, static_cast<size_t>(size), f.get()) !=
          static_cast<size_t>(size)) {
    d.data.reset();
    set_error("read error on %s", path);
    return -1;
  }
  d.size = size;
  return 0;
}

// Every trailer from the classic table at x to the end of the file, in file
// order: the last one with a usable /Root sets root_num; any /Encrypt sets
// encrypted. Each trailer's region runs from its dictionary to the next
// startxref (or the end of the file), so regions may overlap; the name hits
// are collected once, making each trailer a binary search.
void read_trailers(Doc& d, int64_t x) {
  const uint8_t* t = d.data.get();
  const int64_t size = d.size;
  const NameHits roots = collect_name(t, size, x, "/Root");
  const NameHits encrypts = collect_name(t, size, x, "/Encrypt");
  // A /Root is usable when the integer read from the second byte after the
  // name is 0 or more. That value does not depend on the region: where the
  // whitespace skip stops at a region's bound, parse_int_at skips on.
  NameHits usable;
  std::unordered_map<int64_t, int64_t> value;
  for (int64_t p : roots.all) {
    int64_t q = p + 6;
    const int64_t v = parse_int_at(t, size, &q);
    if (v < 0) continue;
    usable.all.push_back(p);
    value.emplace(p, v);
  }
  for (int64_t p : roots.strong)
    if (value.count(p)) usable.strong.push_back(p);
  int64_t next_sx = -1;  // first startxref at or after next_sx_from
  int64_t next_sx_from = -1;
  for (int64_t tr = find_kw(t, size, x + 4, "trailer"); tr >= 0;
       tr = find_kw(t, size, tr + 1, "trailer")) {
    const int64_t dpos = skip_ws(t, tr + 7, size);
    if (dpos >= size || t[dpos] != '<') continue;
    if (next_sx_from < 0 || (next_sx >= 0 && dpos > next_sx)) {
      next_sx = find_kw(t, size, dpos, "startxref");
      next_sx_from = dpos;
    }
    const int64_t bound = next_sx < 0 ? size : next_sx;
    const int64_t r = first_hit(usable, 5, dpos, bound);
    if (r >= 0) d.root_num = value[r];
    if (first_hit(encrypts, 8, dpos, bound) >= 0) d.encrypted = 1;
  }
}

// /Encrypt in any trailer dictionary or cross-reference stream dictionary of
// the file, whether or not the walk reaches it: an incremental update may
// drop the key from its own trailer while older objects stay encrypted.
void find_encrypt_anywhere(Doc& d) {
  const uint8_t* t = d.data.get();
  const int64_t size = d.size;
  // A "trailer" inside a stream's data is data (an embedded file, page
  // content), not a trailer; and neither a trailer nor a cross-reference
  // stream's dictionary lies inside stream data.
  std::vector<std::pair<int64_t, int64_t>> data;  // (start, end), by start
  for (const Obj& o : d.objs)
    if (o.has_stream && o.data_start < o.data_end) data.emplace_back(o.data_start, o.data_end);
  std::sort(data.begin(), data.end());
  for (size_t i = 1; i < data.size(); ++i)  // each end the largest so far
    data[i].second = std::max(data[i].second, data[i - 1].second);
  // /Encrypt is searched between the streams' data only, which in a file of
  // images or fonts is a small part of it.
  NameHits encrypts;
  int64_t from = 0;
  for (size_t i = 0; i <= data.size(); ++i) {
    const int64_t to = i < data.size() ? data[i].first : size;
    if (to > from) {
      const NameHits h = collect_name(t, std::min(size, to + 7), from, "/Encrypt");
      encrypts.all.insert(encrypts.all.end(), h.all.begin(), h.all.end());
      encrypts.strong.insert(encrypts.strong.end(), h.strong.begin(), h.strong.end());
    }
    if (i < data.size()) from = std::max(from, data[i].second);
  }
  if (encrypts.all.empty()) return;
  auto in_data = [&](int64_t p) {
    const auto it = std::upper_bound(data.begin(), data.end(), std::make_pair(p, INT64_MAX));
    return it != data.begin() && p < std::prev(it)->second;
  };
  int64_t sx_from = -1, sx = -1;  // first startxref at or after sx_from
  for (int64_t tr = find_kw(t, size, 0, "trailer"); tr >= 0 && !d.encrypted;
       tr = find_kw(t, size, tr + 1, "trailer")) {
    if (in_data(tr)) continue;
    const int64_t dpos = skip_ws(t, tr + 7, size);
    if (dpos >= size || t[dpos] != '<') continue;
    if (sx_from < 0 || (sx >= 0 && dpos > sx)) {
      sx = find_kw(t, size, dpos, "startxref");
      sx_from = dpos;
    }
    if (first_hit(encrypts, 8, dpos, sx < 0 ? size : sx) >= 0) d.encrypted = 1;
  }
  if (d.encrypted) return;
  const NameHits xrefs = collect_name(t, size, 0, "/XRef");
  for (const Obj& o : d.objs)
    if (o.has_stream && first_hit(xrefs, 5, o.dict_start, o.stream_kw) >= 0 &&
        first_hit(encrypts, 8, o.dict_start, o.stream_kw) >= 0) {
      d.encrypted = 1;
      return;
    }
}

void walk_xref(Doc& d) {
  const uint8_t* t = d.data.get();
  const int64_t size = d.size;
  // The last whole-word startxref, searched backwards: it normally stands
  // in the file's last bytes.
  int64_t last = -1;
  // The x of "startxref" stands 5 bytes into it, so 3 or more bytes before the end.
  for (int64_t room = size - 3; room > 5 && last < 0;) {
    const void* x = memrchr(t, 'x', static_cast<size_t>(room));
    if (x == nullptr) break;
    room = static_cast<const uint8_t*>(x) - t;  // next, an x before this one
    if (keyword_at(t, room - 5, size, "startxref")) last = room - 5;
  }
  if (last < 0) return;
  int64_t q = last + 9;
  int64_t off = parse_int_at(t, size, &q);
  if (q == last + 9 || off < 0 || off >= size) return;
  int sections = 0;
  while (off >= 0 && off < size && sections < kMaxXrefSections) {
    int64_t p = skip_ws(t, off, size);
    if (p >= size) return;
    if (keyword_at(t, p, size, "xref")) return read_trailers(d, p);
    if (!is_digit(t[p])) return;
    // A cross-reference stream: "N G obj << ... >> stream".
    p = header_obj_kw(t, size, p);
    ++sections;
    if (!keyword_at(t, p, size, "obj")) return;
    const int64_t region = skip_ws(t, p + 3, size);
    int64_t bound = size;
    if (region < size && t[region] == '<') {
      const int64_t s = dict_stream_kw(t, size, region);
      if (s >= 0) bound = s;
    }
    int64_t next = -1;
    const int64_t prev = find_name(t, size, region, bound, "Prev");
    if (prev >= 0) {
      int64_t v = skip_ws(t, prev + 5, bound);
      const int64_t n = parse_int_at(t, size, &v);
      if (v != skip_ws(t, prev + 5, bound) && n >= 0 && n < size) next = n;
    }
    const int64_t root = find_name(t, size, region, bound, "Root");
    if (root >= 0 && d.root_num == -1) {
      int64_t v = skip_ws(t, root + 6, bound);
      const int64_t n = parse_int_at(t, size, &v);
      if (n >= 0) d.root_num = n;
    }
    if (find_name(t, size, region, bound, "Encrypt") >= 0) d.encrypted = 1;
    off = next;
  }
}

// ---- stage 2: object scan and stream extents ----------------------------

// Every whole-word position of the keywords the scan needs, found in one
// pass each, so that "the first endobj after p" is a binary search.
struct Keywords {
  std::vector<int64_t> obj;     // "obj" at p <= size - 4
  std::vector<int64_t> endobj;
  std::vector<int64_t> endstream;
  bool have_obj = false;
  bool have_endstream = false;
};

void find_obj_keywords(const uint8_t* t, int64_t size, Keywords& k) {
  k.have_obj = true;
  // Each raw "obj" is either the keyword itself or the tail of "endobj".
  for (int64_t i = find_bytes(t, size, 0, "obj", 3); i >= 0;
       i = find_bytes(t, size, i + 1, "obj", 3)) {
    if (i <= size - 4 && keyword_at(t, i, size, "obj")) k.obj.push_back(i);
    if (i >= 3 && std::memcmp(t + i - 3, "end", 3) == 0 && keyword_at(t, i - 3, size, "endobj"))
      k.endobj.push_back(i - 3);
  }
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

void scan_objects(Doc& d, Keywords& kw, const std::vector<int64_t>& text_headers) {
  const uint8_t* t = d.data.get();
  const int64_t size = d.size;
  if (!kw.have_obj) find_obj_keywords(t, size, kw);

  struct Header {
    int64_t num, offset, p, dict_start;
  };
  std::vector<Header> heads;
  for (int64_t p : kw.obj) {
    int64_t offset = -1;
    const int64_t num = header_before(t, p, &offset, HeaderRead::exact);
    if (num < 0 || std::binary_search(text_headers.begin(), text_headers.end(), offset)) continue;
    // A "<" opens the object's dictionary, damaged ones ("<|", "</Pages")
    // included, unless the value is a well-formed hexadecimal string right
    // before endobj: that is a bare value like any other, which neither
    // takes the stream of a later object nor loses its own text.
    const int64_t q = skip_ws(t, p + 3, size);
    bool dict = q < size && t[q] == '<';
    if (dict && q + 1 < size && t[q + 1] != '<') {
      const int64_t e = hex_string_end(t, size, q);
      dict = e < 0 || !keyword_at(t, skip_ws(t, e, size), size, "endobj");
    }
    heads.push_back({num, offset, p, dict ? q : -1});
  }
  // Every dictionary start is a walk start shared by all walks (doc_dict_close).
  std::vector<int64_t> starts;
  for (const Header& h : heads)
    if (h.dict_start >= 0) starts.push_back(h.dict_start);
  doc_walk_starts(d, std::move(starts));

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
      if (o.endobj < 0) continue;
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

void stream_extents(Doc& d, Keywords& kw) {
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
    if (length >= 0 && length <= size - o.data_start) {
      const int64_t e = o.data_start + length;
      if (endstream_at(t, size, e)) {
        end = e;
      } else if (e < size) {
        int64_t k = e;
        while (k < size && is_space(t[k])) ++k;
        if (endstream_at(t, size, k)) end = e;
      }
    }
    if (end < 0) {
      const int64_t f = next_endstream(t, size, kw, o.data_start + 1);
      if (f < 0) {
        end = size;
      } else if (t[f - 1] == '\n') {
        end = (f - 2 >= o.data_start && t[f - 2] == '\r') ? f - 2 : f - 1;
      } else if (t[f - 1] == '\r') {
        end = f - 1;
      } else {
        end = f;
      }
      if (end < o.data_start) end = o.data_start;
    }
    o.data_end = end;
    o.endobj = next_at_or_after(kw.endobj, end + 1);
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

// ---- stage 3: object streams and the final table ------------------------

// True for an object stream: a stream whose dictionary names /ObjStm; *s and
// *e are its dictionary range.
bool objstm_dict(const Doc& d, const Obj& o, int64_t* s, int64_t* e) {
  Range r;
  if (o.in_objstm || !o.has_stream || !obj_range(d, o, ObjPart::dict, &r)) return false;
  *s = r.start;
  *e = r.end;
  return find_name(d.data.get(), d.size, *s, *e, "ObjStm") >= 0;
}

// First integer after /name in [s, e) that passes `ok`, or -1.
template <class Ok>
int64_t name_int(const uint8_t* t, int64_t size, int64_t s, int64_t e, const char* name,
                 Ok ok) {
  const int64_t n = static_cast<int64_t>(std::strlen(name));
  for (int64_t p = find_name(t, size, s, e, name); p >= 0;
       p = find_name(t, size, p + 1, e, name)) {
    int64_t q = p + 1 + n;
    const int64_t from = q;
    const int64_t v = parse_int_at(t, size, &q);
    if (q != from && ok(v)) return v;
  }
  return -1;
}

// The largest output capacity that retrying with 8L + 64 bytes, then four
// times as much while the capacity is at most 0xFFFFFFF, would reach; 0 when
// even the first exceeds what the decoder accepts.
uint64_t objstm_capacity(int64_t stored) {
  uint64_t k = 8 * static_cast<uint64_t>(stored) + 64;
  if (k > kInflateMaxOutput) return 0;
  while (k <= 0xFFFFFFF) k *= 4;
  return k;
}

// Decoded object-stream data is kept whole up to this much more than the
// first capacity tried (8L + 64): beyond it, only the texts of the objects
// found are kept, so that memory follows the input rather than what a stream
// inflates to.
constexpr uint64_t kObjStmKeep = uint64_t{16} << 20;

// The header of an object stream, "N1 off1 N2 off2 ...", read from decoded
// data given in pieces, exactly as read_int_adv reads it from the whole data
// (limited to its end): the bytes of the number being read are carried from
// one piece to the next, whitespace before it dropped.
struct HeaderReader {
  int64_t want;              // numbers still to read (2N at the start)
  uint64_t carry_limit;      // a number longer than this ends the reading
  std::vector<int64_t> nums;  // read so far
  std::string carry;
  bool failed = false;

  bool done() const { return failed || want == 0; }

  void feed(const uint8_t* p, uint64_t n, bool last) {
    while (!done()) {
      if (n > 0 && carry.empty()) {  // read straight from the piece when possible
        int64_t pos = 0;
        const int64_t len = static_cast<int64_t>(n);
        const int64_t v = read_int_adv(p, len, &pos);
        if (pos < len || (last && pos == len)) {
          take(v);
          p += pos;
          n -= static_cast<uint64_t>(pos);
          continue;
        }
      }
      carry.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
      n = 0;
      const auto* c = reinterpret_cast<const uint8_t*>(carry.data());
      const auto len = static_cast<int64_t>(carry.size());
      int64_t pos = 0;
      const int64_t v = read_int_adv(c, len, &pos);
      if (pos == len && !last) {  // the number may go on in the next piece
        if (skip_ws(c, 0, len) == len) carry.clear();
        if (carry.size() > carry_limit) failed = true;
        return;
      }
      take(v);
      carry.erase(0, static_cast<size_t>(pos));
      if (carry.empty() && !last) return;
    }
  }

  void take(int64_t v) {
    if (v < 0) {
      failed = true;
      return;
    }
    nums.push_back(v);
    --want;
  }
};

// One contained object: its number and where its text lies in the decoded
// data.
struct Member {
  int64_t num, at, len;
};

// The objects of an object stream whose header gave nums (number, offset
// pairs), with `dlen` decoded bytes and its /First.
std::vector<Member> members(const std::vector<int64_t>& nums, int64_t dlen, int64_t first) {
  std::vector<Member> out;
  const size_t n = nums.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    const int64_t num = nums[2 * i], off = nums[2 * i + 1];
    const int64_t len = i + 1 < n ? nums[2 * i + 3] - off : dlen - first - off;
    if (num <= 0 || len < 1 || len > kMaxObjStmObjLen) continue;
    // Texts are cut at the end of the decoded data; one starting past it is skipped.
    if (off >= dlen - first) continue;
    out.push_back({num, first + off, std::min(len, dlen - first - off)});
  }
  return out;
}

// The decoded data of a stream that inflates past what is kept whole, read
// twice as it is decoded: once for its length and header, once for the
// texts of the objects that header names, copied into one block.
void expand_streamed(Doc& d, const uint8_t* data, uint64_t stored, uint64_t cap, int64_t n,
                     int64_t first) {
  HeaderReader header{2 * n, kObjStmKeep, {}, {}};
  header.nums.reserve(static_cast<size_t>(2 * n));
  uint64_t dlen = 0;
  auto to_header = [](void* ctx, const uint8_t* p, uint64_t k) {
    static_cast<HeaderReader*>(ctx)->feed(p, k, false);
  };
  if (inflate_stream(data, stored, cap, to_header, &header, &dlen) != 0) return;
  header.feed(nullptr, 0, true);
  if (header.failed || header.want != 0 || first > static_cast<int64_t>(dlen)) return;
  std::vector<Member> found = members(header.nums, static_cast<int64_t>(dlen), first);
  if (found.empty()) return;
  // The texts' spans, merged where they overlap, back to back in one block.
  struct Span {
    int64_t from, to, at;  // decoded range, and where it lies in the block
  };
  std::vector<Member> by_start = found;
  std::sort(by_start.begin(), by_start.end(), [](const Member& a, const Member& b) { return a.at < b.at; });
  std::vector<Span> spans;
  int64_t total = 0;
  for (const Member& m : by_start) {
    if (!spans.empty() && m.at <= spans.back().to) {
      if (m.at + m.len > spans.back().to) {
        total += m.at + m.len - spans.back().to;
        spans.back().to = m.at + m.len;
      }
      continue;
    }
    spans.push_back({m.at, m.at + m.len, total});
    total += m.len;
  }
  auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(total)));
  if (block == nullptr || !arena_adopt(d.arena, block)) return;
  struct Copy {
    const std::vector<Span>& spans;
    uint8_t* block;
    size_t next = 0;  // the first span not yet complete
    int64_t pos = 0;  // decoded position of the piece
  } copy{spans, block};
  auto to_block = [](void* ctx, const uint8_t* p, uint64_t k) {
    Copy& c = *static_cast<Copy*>(ctx);
    const int64_t from = c.pos, to = c.pos + static_cast<int64_t>(k);
    for (size_t i = c.next; i < c.spans.size() && c.spans[i].from < to; ++i) {
      const Span& s = c.spans[i];
      const int64_t a = std::max(s.from, from), b = std::min(s.to, to);
      if (a < b) std::memcpy(c.block + s.at + (a - s.from), p + (a - from), static_cast<size_t>(b - a));
      if (s.to <= to) c.next = i + 1;
    }
    c.pos = to;
  };
  uint64_t again = 0;
  if (inflate_stream(data, stored, cap, to_block, &copy, &again) != 0 || again != dlen) return;
  for (const Member& m : found) {
    const auto s = std::upper_bound(spans.begin(), spans.end(), m.at,
                                    [](int64_t v, const Span& sp) { return v < sp.from; });
    const Span& sp = *std::prev(s);
    Obj c;
    c.num = m.num;
    c.in_objstm = 1;
    c.body = block + sp.at + (m.at - sp.from);
    c.body_len = m.len;
    objvec_push(d.objs, c);
  }
}

void expand_one(Doc& d, size_t idx) {
  const Obj o = d.objs[idx];  // copied: pushes below may move the table
  int64_t s = 0, e = 0;
  if (!objstm_dict(d, o, &s, &e)) return;
  const uint8_t* t = d.data.get();
  const int64_t stored = o.data_end - o.data_start;
  if (stored < 0 || stored > kMaxObjStmData) return;
  const int64_t n = name_int(t, d.size, s, e, "N", [](int64_t v) { return v > 0; });
  const int64_t first = name_int(t, d.size, s, e, "First", [](int64_t v) { return v >= 0; });
  const bool usable = first >= 0 && n >= 1 && n <= kMaxObjStmObjects;
  const uint8_t* dec = t + o.data_start;  // stored data is used in place
  int64_t dlen = stored;
  if (find_name(t, d.size, s, e, "FlateDecode") >= 0) {
    const uint64_t cap = objstm_capacity(stored);
    if (cap == 0) return;
    // Decoding with `cap` (the largest capacity tried) gives what the first
    // capacity that holds the output gives: the same bytes.
    const uint64_t keep = std::min(cap, 8 * static_cast<uint64_t>(stored) + 64 + kObjStmKeep);
    uint8_t* block = nullptr;
    uint64_t block_cap = 0, len = 0;
    const int r = inflate_grow(t + o.data_start, static_cast<uint64_t>(stored), keep, &block,
                               &block_cap, &len);
    if (r != 0) {
      std::free(block);
      if (keep < cap && usable)  // it may inflate past what is kept whole
        expand_streamed(d, t + o.data_start, static_cast<uint64_t>(stored), cap, n, first);
      return;
    }
    // Give back the room the last doubling left unused: the block lives as
    // long as the document. No text points into it yet.
    if (block != nullptr && len < block_cap)
      if (auto* shrunk = static_cast<uint8_t*>(std::realloc(block, len ? len : 1))) block = shrunk;
    if (block == nullptr) block = static_cast<uint8_t*>(std::malloc(1));
    if (block == nullptr || !arena_adopt(d.arena, block)) return;
    dec = block;
    dlen = static_cast<int64_t>(len);
  }
  if (!usable || first > dlen) return;
  HeaderReader header{2 * n, UINT64_MAX, {}, {}};
  header.nums.reserve(static_cast<size_t>(2 * n));
  header.feed(dec, static_cast<uint64_t>(dlen), true);
  if (header.failed || header.want != 0) return;
  for (const Member& m : members(header.nums, dlen, first)) {
    Obj c;
    c.num = m.num;
    c.in_objstm = 1;
    c.body = dec + m.at;
    c.body_len = m.len;
    objvec_push(d.objs, c);
  }
}

void expand_objstms(Doc& d) {
  const size_t direct = d.objs.size();  // appended entries are never object streams
  for (size_t i = 0; i < direct; ++i) expand_one(d, i);
}

// One entry per object number: the last direct copy in table order that is
// not an object stream, else the last copy taken from an object stream.
// Object streams themselves and numbers above kMaxObjNum are dropped.
void choose_entries(Doc& d) {
  std::vector<uint8_t> is_stm(d.objs.size(), 0);
  for (size_t i = 0; i < d.objs.size(); ++i) {
    int64_t s, e;
    is_stm[i] = objstm_dict(d, d.objs[i], &s, &e);
  }
  // Winner per number, found by sorting (number, index) pairs: linear memory
  // whatever the numbers are.
  std::vector<std::pair<int64_t, int32_t>> keys;
  keys.reserve(d.objs.size());
  for (size_t i = 0; i < d.objs.size(); ++i)
    if (d.objs[i].num <= kMaxObjNum && !is_stm[i])
      keys.emplace_back(d.objs[i].num, static_cast<int32_t>(i));
  std::sort(keys.begin(), keys.end());
  std::vector<uint8_t> keep(d.objs.size(), 0);
  for (size_t a = 0; a < keys.size();) {
    size_t b = a;
    int32_t win_direct = -1, win_contained = -1;
    for (; b < keys.size() && keys[b].first == keys[a].first; ++b) {
      const int32_t i = keys[b].second;
      (d.objs[i].in_objstm ? win_contained : win_direct) = i;  // later index wins
    }
    const int32_t win = win_direct >= 0 ? win_direct : win_contained;
    if (win >= 0) keep[static_cast<size_t>(win)] = 1;
    a = b;
  }
  ObjVec out;
  d.max_num = 0;
  for (size_t i = 0; i < d.objs.size(); ++i) {
    if (!keep[i]) continue;
    objvec_push(out, d.objs[i]);
    d.max_num = std::max(d.max_num, d.objs[i].num);
  }
  d.objs = std::move(out);
  // The index by number: a flat table when numbers are dense enough.
  d.index = ObjIndex{};
  if (d.max_num <= 4 * static_cast<int64_t>(d.objs.size()) + 1024) {
    d.index.flat.assign(static_cast<size_t>(d.max_num) + 1, -1);
    for (size_t i = 0; i < d.objs.size(); ++i)
      d.index.flat[d.objs[i].num] = static_cast<int32_t>(i);
  } else {
    d.index.sparse.reserve(d.objs.size());
    for (size_t i = 0; i < d.objs.size(); ++i)
      d.index.sparse.emplace(d.objs[i].num, static_cast<int32_t>(i));
  }
}

}  // namespace

int doc_load_bytes(std::unique_ptr<uint8_t[]> data, int64_t size, const char* name,
                   Doc& d) {
  d = Doc{};
  d.data = std::move(data);
  d.size = size;
  walk_xref(d);
  // The scanned table. Headers that turn out to be text in strings are left
  // out and the table is made again without them, so that none of them
  // took part in finding another object's extent. Each round leaves out at
  // least one more header; valid files need two rounds at most, and the
  // bound keeps a hostile file from costing a round per header.
  constexpr int kMaxScanRounds = 16;
  Keywords kw;
  std::vector<int64_t> text_headers;
  for (int round = 1;; ++round) {
    d.objs.clear();
    scan_objects(d, kw, text_headers);
    stream_extents(d, kw);
    remove_embedded(d);
    if (round == kMaxScanRounds) break;
    const std::vector<int64_t> more = headers_in_strings(d);
    if (more.empty()) break;
    std::vector<int64_t> all;
    std::merge(text_headers.begin(), text_headers.end(), more.begin(), more.end(),
               std::back_inserter(all));
    text_headers = std::move(all);
  }
  if (!d.encrypted) find_encrypt_anywhere(d);
  expand_objstms(d);
  choose_entries(d);
  return load_page_tree(d, name);
}

int doc_load(const char* path, Doc& d) {
  d = Doc{};
  if (path == nullptr) {
    set_error("NULL path argument");
    return -1;
  }
  if (read_file(path, d) != 0) return -1;
  std::unique_ptr<uint8_t[]> data = std::move(d.data);
  return doc_load_bytes(std::move(data), d.size, path, d);
}

}  // namespace qb
