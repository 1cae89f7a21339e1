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

// What the output page takes from input page `pg`; memo serves the pages of
// one document.
PagePlan plan_page(const Doc& d, const PageInfo& pg, InheritMemo* memo) {
  PagePlan p;
  const Obj* page = doc_find(d, pg.num);
  if (page == nullptr || (!page->in_objstm && page->dict_start < 0)) return p;
  p.page = page;
  const PageValues v = read_page(d, *page, memo);
  const Inherited& in = v.inherited;
  if (in.has_media)
    std::copy(std::begin(in.media), std::end(in.media), p.media);
  else
    std::copy(std::begin(kDefaultMediaBox), std::end(kDefaultMediaBox), p.media);
  p.has_crop = in.has_crop;
  std::copy(std::begin(in.crop), std::end(in.crop), p.crop);
  p.rotate = norm_rotation(v.has_rotate ? v.rotate : pg.rotate);
  p.has_unit = v.has_unit;
  if (v.has_unit) p.unit = v.unit;
  p.resources = in.has_resources ? in.resources : Range{};
  p.group = v.group;
  p.content = v.content;
  return p;
}

// Reads what the input's annotations, form, outline and attachments carry
// into the output, its form renamed apart from `names`.
void read_extras(InputPlan& in, FormNames* names) {
  const Doc& d = in.doc();
  const LinkTargets lt = read_link_targets(d);
  read_annots(d, lt, &in.extras);
  in.form = read_form(d, lt, &in.extras);
  if (in.form.present) {
    FormNames own;
    FormNames& n = names != nullptr ? *names : own;
    rename_form(d, in.form, &in.extras, &n);
  }
  in.outline = read_outline(d, lt, &in.extras);
  in.files = read_attachments(d, lt, &in.extras);
  in.has_extras =
      !in.extras.empty() || in.form.present || !in.outline.empty() || !in.files.empty();
}

// Whether `in` may take what `from` read (read_extras), an earlier plan of
// its document: when that document has no form. A form is renamed apart
// from the names of the inputs before it; nothing else read there depends
// on more than the document.
bool may_share_extras(const InputPlan& in, const InputPlan& from) {
  return from.shared == in.shared && !from.form.present;
}

// Gives `in` what read_extras gave `from` (may_share_extras); out of line,
// as only copies of one document come here.
[[gnu::noinline]] void share_extras(InputPlan& in, const InputPlan& from) {
  in.extras.share_texts(from.extras);
  // The first plan moved its pages' /Annots values into its pages.
  if (!from.extras.annots.empty()) {
    in.extras.annots.resize(from.pages.size());
    for (size_t k = 0; k < from.pages.size(); ++k) in.extras.annots[k] = from.pages[k].annots;
  }
  in.form = from.form;
  in.outline = from.outline;
  in.files = from.files;
  in.has_extras = from.has_extras;
}

void map_set(NumMap& map, int64_t old, int64_t n) {
  if (map.flat.empty())
    map.sparse.emplace(old, n);
  else if (old >= 0 && old < static_cast<int64_t>(map.flat.size()) && map.flat[old] == 0)
    map.flat[old] = n;
}

// The /OutputIntents array of the document's catalog (a reference to the
// array followed), or t null when there is none or it would unbalance the
// catalog it is written into.
Range output_intents(const Doc& d) {
  const Obj* cat = doc_find(d, d.catalog);
  Range c;
  if (cat == nullptr || !obj_dict_range(d, *cat, &c)) return Range{};
  const int64_t v = obj_key(d, *cat, "OutputIntents");
  if (v < 0) return Range{};
  const Range a = resolve(d, {c.t, v, c.end});
  if (a.start >= a.end || a.t[a.start] != '[') return Range{};
  const int64_t e = skip_value(a.t, a.start, a.end);
  if (!walk_neutral(a.t, a.start, e)) return Range{};
  return {a.t, a.start, e};
}

}  // namespace

std::string InputPlan::renumbered(const Range& r, const RefRun& run, Masked as) const {
  const uint8_t* t = r.t + r.start;
  const int64_t n = r.end - r.start;
  if (run.count == kNotRecorded) return renumbered_copy(t, n, map, as);
  return renumbered_copy(t, n, map, refs.data() + run.first, static_cast<int64_t>(run.count), as);
}

int64_t select_input(InputPlan& in, int64_t first, int64_t first_page, FormNames* names,
                     const InputPlan* same) {
  const Doc& d = in.doc();
  if (same == nullptr || !may_share_extras(in, *same))
    read_extras(in, names);
  else
    share_extras(in, *same);
  std::vector<uint8_t> flag(static_cast<size_t>(d.max_num) + 1, 0);
  // Page objects and the catalog stand for the output's own: never selected.
  const bool extras = in.has_extras;
  if (extras) {
    for (const PageInfo& pg : d.pages)
      if (pg.num >= 0 && pg.num <= d.max_num) flag[pg.num] = 1;
    if (d.catalog >= 0 && d.catalog <= d.max_num) flag[d.catalog] = 1;
  }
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
  // Selects what the text r refers to, its references recorded for the
  // writer. A text is recorded once for each page that takes it (inherited
  // resources), so the record is bounded by the input's size: a page tree
  // could otherwise make it pages times a dictionary's references. Past the
  // bound texts are walked again when written, as unrecorded ones are.
  in.refs.clear();
  const size_t max_refs = static_cast<size_t>(
      std::min<int64_t>(kMaxRecorded, d.size / kInputBytesPerRecordedRef + kMinRecordedRefs));
  auto select_in = [&](const Range& r) {
    const size_t first = in.refs.size();
    if (r.end - r.start > kMaxRecorded) {
      for_each_ref(r.t, r.start, r.end, [&](int64_t n, int64_t, int64_t) { select(n); });
      return RefRun{0, kNotRecorded};
    }
    for_each_ref(r.t, r.start, r.end, [&](int64_t n, int64_t a, int64_t) {
      in.refs.push_back(static_cast<uint32_t>(a - r.start));
      select(n);
    });
    if (in.refs.size() > max_refs) {
      in.refs.resize(first);
      return RefRun{0, kNotRecorded};
    }
    return RefRun{static_cast<uint32_t>(first), static_cast<uint32_t>(in.refs.size() - first)};
  };
  // A page that takes the same text as the page before it (inherited) has
  // its references already selected: it shares that page's record.
  auto same_text = [](const Range& a, const Range& b) {
    return a.t == b.t && a.start == b.start && a.end == b.end;
  };
  in.pages.clear();
  in.pages.reserve(d.pages.size());
  InheritMemo memo;
  for (size_t k = 0; k < d.pages.size(); ++k) {
    in.pages.push_back(plan_page(d, d.pages[k], &memo));
    PagePlan& p = in.pages.back();
    const PagePlan* before = k > 0 ? &in.pages[k - 1] : nullptr;
    if (p.group.t != nullptr)
      p.group_refs = before != nullptr && same_text(before->group, p.group) ? before->group_refs
                                                                        : select_in(p.group);
    if (p.resources.t != nullptr)
      p.resources_refs = before != nullptr && same_text(before->resources, p.resources)
                             ? before->resources_refs
                             : select_in(p.resources);
    if (extras && p.page != nullptr && k < in.extras.annots.size())
      p.annots = std::move(in.extras.annots[k]);
  }
  for (int64_t n : in.layers.groups) select(n);
  for (int64_t n : in.extras.roots) select(n);
  in.intents = in.takes_intents ? output_intents(d) : Range{};
  if (in.intents.t != nullptr) in.intents_refs = select_in(in.intents);
  in.copies.clear();
  for (size_t k = 0; k < list.size(); ++k) {  // grows while it is walked
    in.copies.emplace_back();
    CopyPlan& c = in.copies.back();
    c.new_num = first + static_cast<int64_t>(k);
    const Obj* o = doc_find(d, list[k]);
    if (o == nullptr) continue;
    Range text;
    // A rewritten text (an annotation or a field) has no stream.
    if (!extras || !in.extras.own_text(list[k], &text)) {
      if (!obj_range(d, *o, ObjPart::copy, &text)) continue;
      if (!obj_range(d, *o, ObjPart::data, &c.data)) c.data = Range{};
    }
    c.text = text;
    c.refs = select_in(text);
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
  if (extras) {
    for (size_t k = 0; k < d.pages.size(); ++k)  // a page listed twice: its first place
      map_set(in.map, d.pages[k].num, first_page + static_cast<int64_t>(k));
    map_set(in.map, d.catalog, 1);
  }
  return first + static_cast<int64_t>(list.size());
}

}  // namespace qb

namespace qb {

int64_t plan_catalog(const InputPlan* inputs, int count, int64_t next, CatalogPlan* out) {
  std::vector<const Form*> forms;
  std::vector<const Outline*> outlines;
  std::vector<const std::vector<Attachment>*> files;
  std::vector<const NumMap*> maps;
  for (int k = 0; k < count; ++k) {
    forms.push_back(&inputs[k].form);
    outlines.push_back(&inputs[k].outline);
    files.push_back(&inputs[k].files);
    maps.push_back(&inputs[k].map);
  }
  out->acroform = merged_form(forms, maps);
  out->outlines = merged_outline(outlines, maps, &next, &out->objects);
  out->names = merged_names(files, maps);
  // Titles, field names and attachment names are the inputs' bytes: none
  // may pass for the output's structure.
  for (std::string* s : {&out->acroform, &out->names}) mask_structure(*s);
  for (NewObject& o : out->objects) mask_structure(o.text);
  return next;
}

}  // namespace qb
