// entries: one entry per object number, and the index by number (see
// entries.h).
#include "entries.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "objstm.h"

namespace qb {

void choose_entries(Doc& d) {
  std::vector<uint8_t> is_stm(d.objs.size(), 0);
  for (size_t i = 0; i < d.objs.size(); ++i) is_stm[i] = is_objstm(d, d.objs[i]);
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

int64_t add_text_entry(Doc& d, const uint8_t* text, int64_t len) {
  Obj o;
  o.num = d.max_num + 1;
  o.in_objstm = 1;
  o.body = text;
  o.body_len = len;
  if (o.num > kMaxObjNum || len < 1 || len > kMaxObjStmObjLen) return -1;
  const size_t at = d.objs.size();
  objvec_push(d.objs, o);
  if (d.objs.size() == at) return -1;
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
