// select: the plan of a merge (see select.h).
#include "select.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "pages.h"
#include "values.h"
#include "walk.h"

namespace qb {

namespace {

// What the output page takes from input page `pg`.
PagePlan plan_page(const Doc& d, const PageInfo& pg) {
  PagePlan p;
  const Obj* page = doc_find(d, pg.num);
  if (page == nullptr || (!page->in_objstm && page->dict_start < 0)) return p;
  p.page = page;
  if (!page_box(d, *page, "MediaBox", p.media))
    std::copy(std::begin(kDefaultMediaBox), std::end(kDefaultMediaBox), p.media);
  p.has_crop = page_box(d, *page, "CropBox", p.crop);
  int64_t own = 0;
  p.rotate = norm_rotation(obj_rotate_own(d, *page, &own) ? own : pg.rotate);
  p.has_unit = page_user_unit(d, *page, &p.unit);
  if (!page_resources(d, *page, &p.resources)) p.resources = Range{};
  if (!page_group(d, *page, &p.group)) p.group = Range{};
  p.content = page_content_source(d, *page);
  return p;
}

}  // namespace

int64_t select_input(InputPlan& in, int64_t first) {
  const Doc& d = in.doc();
  std::vector<uint8_t> flag(static_cast<size_t>(d.max_num) + 1, 0);
  std::unordered_set<int64_t> beyond;  // selected numbers above max_num (no object)
  std::vector<int64_t>& list = in.old_nums;
  list.clear();
  auto select = [&](int64_t n) {
    if (n >= 0 && n <= d.max_num) {
      if (flag[n]) return;
      flag[n] = 1;
    } else if (!beyond.insert(n).second) {
      return;
    }
    list.push_back(n);
  };
  auto select_in = [&](const Range& r) {
    for_each_ref(r.t, r.start, r.end, [&](int64_t n, int64_t, int64_t) { select(n); });
  };
  in.pages.clear();
  in.pages.reserve(d.pages.size());
  for (const PageInfo& pg : d.pages) {
    in.pages.push_back(plan_page(d, pg));
    const PagePlan& p = in.pages.back();
    if (p.group.t != nullptr) select_in(p.group);
    if (p.resources.t != nullptr) select_in(p.resources);
  }
  for (int64_t n : in.layers.groups) select(n);
  in.copies.clear();
  for (size_t k = 0; k < list.size(); ++k) {  // grows while it is walked
    in.copies.emplace_back();
    CopyPlan& c = in.copies.back();
    c.new_num = first + static_cast<int64_t>(k);
    const Obj* o = doc_find(d, list[k]);
    Range text;
    if (o == nullptr || !obj_range(d, *o, ObjPart::copy, &text)) continue;
    c.text = text;
    if (!obj_range(d, *o, ObjPart::data, &c.data)) c.data = Range{};
    for_each_ref(text.t, text.start, text.end, [&](int64_t n, int64_t, int64_t) {
      c.has_refs = true;
      select(n);
    });
  }
  // A flat map when every number is in the table's range and they are dense.
  in.map = NumMap{};
  if (!list.empty() && beyond.empty() &&
      d.max_num <= 4 * static_cast<int64_t>(list.size()) + 1024) {
    in.map.flat.assign(static_cast<size_t>(d.max_num) + 1, 0);
    for (size_t k = 0; k < list.size(); ++k) in.map.flat[list[k]] = in.copies[k].new_num;
  } else {
    for (size_t k = 0; k < list.size(); ++k) in.map.sparse.emplace(list[k], in.copies[k].new_num);
  }
  return first + static_cast<int64_t>(list.size());
}

}  // namespace qb
