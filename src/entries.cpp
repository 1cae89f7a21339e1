// entries: one entry per object number, and the index by number (see
// entries.h).
#include "entries.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "objstm.h"
#include "xref.h"

namespace qb {

namespace {

// Among the direct copies keys[a, a + directs) of one number (in table
// order, and so by offset), the one that the cross-reference rows from
// rows[row] on name, when every row given for the number points at the
// header of one of those copies (whitespace before it aside): the one the
// newest table's last row for it names. -1 when there is no row, or one
// points elsewhere (damaged or rebuilt data), and the later copy wins.
int32_t chosen_by_rows(const Doc& d, const std::vector<std::pair<int64_t, int32_t>>& keys,
                       size_t a, size_t directs, const std::vector<XrefRow>& rows, size_t row) {
  const int64_t num = keys[a].first;
  const auto first = keys.begin() + static_cast<std::ptrdiff_t>(a);
  const auto last = first + static_cast<std::ptrdiff_t>(directs);
  int32_t chosen = -1;
  for (size_t r = row; r < rows.size() && rows[r].num == num; ++r) {
    const int64_t at = skip_ws(d.data.get(), rows[r].offset, d.size);
    const auto it = std::lower_bound(first, last, at, [&](const std::pair<int64_t, int32_t>& k, int64_t v) {
      return d.objs[static_cast<size_t>(k.second)].offset < v;
    });
    if (it == last || d.objs[static_cast<size_t>(it->second)].offset != at) return -1;
    if (rows[r].section == rows[row].section) chosen = it->second;  // a table's last row wins
  }
  return chosen;
}

}  // namespace

std::vector<std::pair<int64_t, int32_t>> entries_by_number(const ObjVec& objs,
                                                           const std::vector<uint8_t>& skip) {
  auto taken = [&](size_t i) { return objs[i].num <= kMaxObjNum && !skip[i]; };
  size_t count = 0;
  int64_t lo = 0, hi = 0;
  for (size_t i = 0; i < objs.size(); ++i)
    if (taken(i)) {
      ++count;
      lo = std::min(lo, objs[i].num);
      hi = std::max(hi, objs[i].num);
    }
  std::vector<std::pair<int64_t, int32_t>> keys;
  // Numbers dense enough for the flat index (choose_entries) are counted into
  // place, in index order, so that copies of a number keep it: the sorted
  // order. The counts take no more memory than that index does. Other
  // numbers are sorted: linear memory whatever they are.
  if (lo < 0 || hi > 4 * static_cast<int64_t>(count) + 1024) {
    keys.reserve(count);
    for (size_t i = 0; i < objs.size(); ++i)
      if (taken(i)) keys.emplace_back(objs[i].num, static_cast<int32_t>(i));
    std::sort(keys.begin(), keys.end());
    return keys;
  }
  std::vector<int32_t> at(static_cast<size_t>(hi) + 2, 0);  // then: the next place of each number
  for (size_t i = 0; i < objs.size(); ++i)
    if (taken(i)) ++at[static_cast<size_t>(objs[i].num) + 1];
  for (size_t n = 1; n < at.size(); ++n) at[n] += at[n - 1];
  keys.resize(count);
  for (size_t i = 0; i < objs.size(); ++i)
    if (taken(i))
      keys[static_cast<size_t>(at[static_cast<size_t>(objs[i].num)]++)] = {objs[i].num,
                                                                          static_cast<int32_t>(i)};
  return keys;
}

void choose_entries(Doc& d, const std::vector<uint8_t>& objstm) {
  // Winner per number, found from the (number, index) pairs in order.
  const std::vector<std::pair<int64_t, int32_t>> keys = entries_by_number(d.objs, objstm);
  // The rows of the cross-reference tables by number, the newest table
  // first, each table's in file order: read at the first number with several
  // direct copies.
  std::vector<XrefRow> rows;
  bool have_rows = false;
  std::vector<uint8_t> keep(d.objs.size(), 0);
  size_t row = 0;
  size_t kept = 0;
  for (size_t a = 0; a < keys.size();) {
    size_t b = a;
    int32_t win_direct = -1, win_contained = -1, directs = 0;
    for (; b < keys.size() && keys[b].first == keys[a].first; ++b) {
      const int32_t i = keys[b].second;
      (d.objs[i].in_objstm ? win_contained : win_direct) = i;  // later index wins
      directs += d.objs[i].in_objstm ? 0 : 1;
    }
    if (directs > 1 && !have_rows) {
      rows = read_xref_rows(d);
      std::stable_sort(rows.begin(), rows.end(), [](const XrefRow& x, const XrefRow& y) {
        return x.num != y.num ? x.num < y.num : x.section < y.section;
      });
      have_rows = true;
    }
    while (row < rows.size() && rows[row].num < keys[a].first) ++row;
    if (directs > 1) {
      const int32_t chosen = chosen_by_rows(d, keys, a, static_cast<size_t>(directs), rows, row);
      if (chosen >= 0) win_direct = chosen;
    }
    const int32_t win = win_direct >= 0 ? win_direct : win_contained;
    if (win >= 0) {
      keep[static_cast<size_t>(win)] = 1;
      ++kept;
    }
    a = b;
  }
  ObjVec out;
  out.reserve(kept);  // fewer than the entries of the table, which is within kMaxEntries
  d.max_num = 0;
  for (size_t i = 0; i < d.objs.size(); ++i) {
    if (!keep[i]) continue;
    objvec_push(out, d.objs[i]);
    d.max_num = std::max(d.max_num, d.objs[i].num);
  }
  d.objs = std::move(out);
  d.keys.clear();  // its lists are held by index into the table just replaced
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

void close_open_dicts(Doc& d, const std::vector<int64_t>& open_starts) {
  if (open_starts.empty()) return;
  const uint8_t* t = d.data.get();
  std::vector<int64_t> heads;  // header offsets of the table, ascending; made when needed
  struct Open {
    size_t index;
    int64_t len;    // the text, without the whitespace before endobj
    int64_t depth;  // dictionaries left open
  };
  std::vector<Open> open;
  uint64_t total = 0;
  // The direct entries stand in file order, as open_starts does: one pass
  // over both.
  size_t c = 0;
  for (size_t i = 0; i < d.objs.size() && c < open_starts.size(); ++i) {
    const Obj& o = d.objs[i];
    if (o.in_objstm || o.dict_start < 0) continue;
    while (c < open_starts.size() && open_starts[c] < o.dict_start) ++c;
    if (c == open_starts.size() || open_starts[c] != o.dict_start) continue;
    if (o.has_stream || o.endobj <= o.dict_start || !dict_opens_at(t, o.endobj, o.dict_start)) continue;
    if (heads.empty()) {
      for (const Obj& h : d.objs)
        if (!h.in_objstm) heads.push_back(h.offset);
      std::sort(heads.begin(), heads.end());
    }
    const auto next = std::upper_bound(heads.begin(), heads.end(), o.offset);
    if (next != heads.end() && *next < o.endobj) continue;
    int64_t depth = 0;
    int64_t i_end = o.dict_start;
    for (int64_t k = o.dict_start; k < o.endobj && depth >= 0;) {
      const Step st = walk_step(t, o.endobj, k, kWalkDicts);
      if (st.next < 0) {
        depth = -1;
        break;
      }
      if (st.kind == Construct::dict_open) ++depth;
      if (st.kind == Construct::dict_close) --depth;
      k = i_end = st.next;
    }
    int64_t len = o.endobj - o.dict_start;
    while (len > 0 && is_ws(t[o.dict_start + len - 1])) --len;
    if (depth <= 0 || i_end < o.endobj || len + 3 * depth > kMaxObjStmObjLen) continue;
    open.push_back({i, len, depth});
    total += static_cast<uint64_t>(len + 3 * depth);
  }
  if (open.empty()) return;
  uint8_t* block = arena_alloc(d.arena, total);
  for (const Open& x : open) {
    Obj& o = d.objs[x.index];
    std::memcpy(block, t + o.dict_start, static_cast<size_t>(x.len));
    for (int64_t k = 0; k < x.depth; ++k) std::memcpy(block + x.len + 3 * k, " >>", 3);
    const Obj text{o.num, -1, -1, -1, -1, -1, -1, 0, 1, block, x.len + 3 * x.depth};
    o = text;
    block += x.len + 3 * x.depth;
  }
  d.keys.clear();  // the lists of the entries just changed
}

int64_t add_text_entry(Doc& d, const uint8_t* text, int64_t len) {
  Obj o;
  o.num = d.max_num + 1;
  o.in_objstm = 1;
  o.body = text;
  o.body_len = len;
  if (o.num > kMaxObjNum || len < 1 || len > kMaxObjStmObjLen) return -1;
  const size_t at = d.objs.size();
  objvec_push(d.objs, o);
  if (!d.index.flat.empty()) {
    d.index.flat.resize(static_cast<size_t>(o.num) + 1, -1);
    d.index.flat[static_cast<size_t>(o.num)] = static_cast<int32_t>(at);
  } else {
    d.index.sparse.emplace(o.num, static_cast<int32_t>(at));
  }
  d.max_num = o.num;
  return o.num;
}

}  // namespace qb
