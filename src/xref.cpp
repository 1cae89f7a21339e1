// xref: /Root and /Encrypt from the cross-reference data (see xref.h).
#include "xref.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <utility>
#include <vector>

#include "walk.h"

namespace qb {

namespace {

// The /Encrypt keys of a stretch of the file, and the one test made of them:
// every decision that a file is encrypted asks `in`.
struct EncryptKeys {
  NameHits hits;

  // Adds the keys of t[from, len), which must lie after those added before.
  void add(const uint8_t* t, int64_t len, int64_t from) {
    NameHits h = collect_name(t, len, from, "/Encrypt");
    hits.all.insert(hits.all.end(), h.all.begin(), h.all.end());
    hits.strong.insert(hits.strong.end(), h.strong.begin(), h.strong.end());
  }
  bool empty() const { return hits.all.empty(); }
  // An /Encrypt key in [a, b), as find_name reads one.
  bool in(int64_t a, int64_t b) const { return first_hit(hits, 8, a, b) >= 0; }
};

// Calls f(dict, bound) for every trailer dictionary from `from` on, in file
// order: a whole-word "trailer" that skip(position) does not pass over, then
// PDF whitespace and the "<" at dict. A trailer's region runs from its
// dictionary to the first startxref at or after it (or the end of the file),
// so regions may overlap. Stops when f returns false.
template <class Skip, class F>
void for_each_trailer(const uint8_t* t, int64_t size, int64_t from, Skip&& skip, F&& f) {
  int64_t sx = -1, sx_from = -1;  // the first startxref at or after sx_from
  for (int64_t tr = find_kw(t, size, from, "trailer"); tr >= 0;
       tr = find_kw(t, size, tr + 1, "trailer")) {
    if (skip(tr)) continue;
    const int64_t dpos = skip_ws(t, tr + 7, size);
    if (dpos >= size || t[dpos] != '<') continue;
    if (sx_from < 0 || (sx >= 0 && dpos > sx)) {
      sx = find_kw(t, size, dpos, "startxref");
      sx_from = dpos;
    }
    if (!f(dpos, sx < 0 ? size : sx)) return;
  }
}

// Every trailer from the classic table at x to the end of the file, in file
// order: the last one with a usable /Root sets root_num; any /Encrypt sets
// encrypted. The name hits are collected once, making each trailer a binary
// search.
void read_trailers(Doc& d, int64_t x) {
  const uint8_t* t = d.data.get();
  const int64_t size = d.size;
  const NameHits roots = collect_name(t, size, x, "/Root");
  EncryptKeys encrypts;
  encrypts.add(t, size, x);
  // A /Root is usable when the integer read from the second byte after the
  // name is 0 or more. That value does not depend on the region: where the
  // whitespace skip stops at a region's bound, parse_int_at skips on.
  // A dictionary written in place of the reference is usable too: the
  // value is then -1 - its position.
  NameHits usable;
  std::unordered_map<int64_t, int64_t> value;
  for (int64_t p : roots.all) {
    int64_t q = p + 6;
    int64_t v = parse_int_at(t, size, &q);
    if (v < 0) {
      const int64_t at = skip_ws(t, p + 5, size);
      if (!dict_opens_at(t, size, at)) continue;
      v = -1 - at;
    }
    usable.all.push_back(p);
    value.emplace(p, v);
  }
  for (int64_t p : roots.strong)
    if (value.count(p)) usable.strong.push_back(p);
  for_each_trailer(
      t, size, x + 4, [](int64_t) { return false; },
      [&](int64_t dict, int64_t bound) {
        const int64_t r = first_hit(usable, 5, dict, bound);
        if (r >= 0) {
          const int64_t v = value[r];
          d.root_num = v >= 0 ? v : -1;
          d.root_dict = v >= 0 ? -1 : -1 - v;
        }
        if (encrypts.in(dict, bound)) d.encrypted = 1;
        return true;
      });
}

// Appends the in-use rows of the classic table whose "xref" is at x to rows
// as `section`: subsections of "first count" and rows of "offset generation
// n|f", read while they are well formed. Returns where reading stopped (the
// trailer keyword, in a sound table).
int64_t read_table(const Doc& d, int64_t x, int32_t section, std::vector<XrefRow>& rows) {
  const uint8_t* t = d.data.get();
  const int64_t size = d.size;
  int64_t p = x + 4;
  for (;;) {
    p = skip_ws(t, p, size);
    if (p >= size || !is_digit(t[p])) return p;
    int64_t q = p;
    const int64_t first = parse_int_at(t, size, &q);
    int64_t r = q;
    const int64_t count = parse_int_at(t, size, &r);
    if (count < 0 || r == q) return p;
    p = r;
    for (int64_t i = 0; i < count; ++i) {
      const int64_t row = skip_ws(t, p, size);
      if (row >= size || !is_digit(t[row])) return row;
      int64_t a = row;
      const int64_t off = parse_int_at(t, size, &a);
      int64_t b = a;
      if (!(b < size && is_ws(t[b])) || parse_int_at(t, size, &b) < 0) return row;
      const int64_t k = skip_ws(t, b, size);
      if (k >= size || (t[k] != 'n' && t[k] != 'f')) return row;
      if (t[k] == 'n' && first >= 0 && first <= kMaxObjNum - i && off >= 0 && off < size)
        rows.push_back({first + i, off, section});
      p = k + 1;
    }
  }
}

}  // namespace

std::vector<XrefRow> read_xref_rows(const Doc& d) {
  const uint8_t* t = d.data.get();
  const int64_t size = d.size;
  std::vector<XrefRow> rows;
  std::vector<int64_t> seen;
  int64_t x = d.xref_table;
  for (int32_t section = 0; x >= 0 && section < kMaxXrefSections; ++section) {
    if (std::find(seen.begin(), seen.end(), x) != seen.end()) break;
    seen.push_back(x);
    const int64_t tr = read_table(d, x, section, rows);
    if (!keyword_at(t, tr, size, "trailer")) break;
    const int64_t dict = skip_ws(t, tr + 7, size);
    const int64_t end = dict_end_at(t, size, dict);
    if (end < 0) break;
    const int64_t prev = find_name(t, size, dict, end, "Prev");
    if (prev < 0) break;
    int64_t v = prev + 5;
    const int64_t off = parse_int_at(t, end, &v);
    if (off < 0 || off >= size) break;
    const int64_t next = skip_ws(t, off, size);
    x = keyword_at(t, next, size, "xref") ? next : -1;
  }
  return rows;
}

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
  EncryptKeys encrypts;
  int64_t from = 0;
  for (size_t i = 0; i <= data.size(); ++i) {
    const int64_t to = i < data.size() ? data[i].first : size;
    if (to > from) encrypts.add(t, std::min(size, to + 7), from);
    if (i < data.size()) from = std::max(from, data[i].second);
  }
  if (encrypts.empty()) return;
  auto in_data = [&](int64_t p) {
    const auto it = std::upper_bound(data.begin(), data.end(), std::make_pair(p, INT64_MAX));
    return it != data.begin() && p < std::prev(it)->second;
  };
  for_each_trailer(t, size, 0, in_data, [&](int64_t dict, int64_t bound) {
    if (encrypts.in(dict, bound)) d.encrypted = 1;
    return !d.encrypted;
  });
  if (d.encrypted) return;
  const NameHits xrefs = collect_name(t, size, 0, "/XRef");
  for (const Obj& o : d.objs)
    if (o.has_stream && first_hit(xrefs, 5, o.dict_start, o.stream_kw) >= 0 &&
        encrypts.in(o.dict_start, o.stream_kw)) {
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
    if (keyword_at(t, p, size, "xref")) {
      // Rows only of a walk that began at a classic table: a stream section
      // before it may define numbers anew.
      if (sections == 0) d.xref_table = p;
      return read_trailers(d, p);
    }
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
    if (root >= 0 && d.root_num == -1 && d.root_dict == -1) {
      int64_t v = skip_ws(t, root + 6, bound);
      const int64_t n = parse_int_at(t, size, &v);
      const int64_t at = skip_ws(t, root + 5, bound);
      if (n >= 0)
        d.root_num = n;
      else if (dict_opens_at(t, bound, at))
        d.root_dict = at;
    }
    // The section's own keys: its dictionary, up to the stream keyword.
    EncryptKeys encrypts;
    encrypts.add(t, bound, region);
    if (encrypts.in(region, bound)) d.encrypted = 1;
    off = next;
  }
}

}  // namespace qb
