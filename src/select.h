// select: the plan of a merge, worked out once from the loaded inputs.
//
// For each input, the selection reads what every page needs (its boxes,
// rotation, unit, resources, transparency group and where its content
// lies), collects every object those reach (breadth-first, each once) with
// the byte ranges the writer copies, and gives the output its numbers. The
// writer (merge.h) emits bytes from this plan only. Output numbering, with P
// pages in all and M selected objects:
//   1                 the catalog
//   2                 the one page-tree node, listing every page
//   3 .. P+2          the page objects, input by input, in page-list order
//   P+3 .. 2P+2       their content streams (page n has content n + P)
//   2P+3 .. 2P+2+M    the copied objects, input by input, in selection order
// Per-page extras (annotations) and per-document catalog parts (optional
// content, output intents, the form, the outline, attached files) hang off the input's plan;
// the catalog parts of all inputs are merged once every input is planned
// (CatalogPlan), the outline's new objects numbered after the copied ones.
// In an input that has extras, a reference to one of its page objects
// stands for that page's output page object and one to its catalog for the
// output's catalog: the selection never copies either.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "annots.h"
#include "doc.h"
#include "forms.h"
#include "layers.h"
#include "outline.h"
#include "page.h"
#include "refs.h"

namespace qb {

// The references the selection found in one copied text, which the writer
// rewrites without looking for them again: InputPlan::refs[first, first +
// count), where each starts, from the text's first byte. Four bytes a
// reference, and a run in eight, keep the plan of a large input small; a
// text too long for four-byte positions, or one whose references would take
// the list past four-byte indexes, is not recorded (count kNotRecorded) and
// is walked again when it is written.
struct RefRun {
  uint32_t first = 0;
  uint32_t count = 0;
};
inline constexpr uint32_t kNotRecorded = UINT32_MAX;
inline constexpr int64_t kMaxRecorded = UINT32_MAX - 1;  // text length, and list size
// The list of one input holds at most its size over this many references
// (a quarter of its bytes in all, four bytes each), and this many at least:
// far more than the inputs hold unless one text is taken by many pages.
inline constexpr int64_t kInputBytesPerRecordedRef = 16;
inline constexpr int64_t kMinRecordedRefs = 1 << 16;

// One output page, as read from its input page.
struct PagePlan {
  const Obj* page = nullptr;  // the input page object; null when it has no dictionary
  double media[4] = {0, 0, 0, 0};  // its MediaBox, or the default size
  double crop[4] = {0, 0, 0, 0};
  bool has_crop = false;
  bool has_unit = false;
  double unit = 0;           // its own /UserUnit, when has_unit
  int64_t rotate = 0;        // its rotation, 0..359
  Range resources;           // the resources dictionary (t null: none)
  RefRun resources_refs;
  Range group;               // its own /Group value (t null: none)
  RefRun group_refs;
  ContentSource content;     // where its content lies
  std::string annots;        // its /Annots value as carried, in the input's
                             // numbering ("" none)
};

// One object copied into the output.
struct CopyPlan {
  int64_t new_num = 0;
  Range text;            // what is copied (t null: nothing; the number stays free)
  Range data;            // its stream data (t null: no stream)
  RefRun refs;           // the references in text
};

// One input of a merge: its document and what the output takes from it.
// Inputs that name the same file share one loaded document (each keeps its
// own plan, so its pages still get their own copies).
struct InputPlan {
  std::shared_ptr<Doc> shared = std::make_shared<Doc>();
  Doc& doc() const { return *shared; }
  std::vector<PagePlan> pages;   // in page-list order
  std::vector<int64_t> old_nums; // selected input numbers, in selection order
  std::vector<CopyPlan> copies;  // per entry of old_nums
  NumMap map;                    // old_nums[i] -> copies[i].new_num
  std::vector<uint32_t> refs;    // every reference of every copied text (RefRun)
  // The copy of the text r with its references (run) renumbered.
  std::string renumbered(const Range& r, const RefRun& run, Masked as = Masked::text) const;
  // Its pieces, unmasked, to emit(p, size) (renumbered_pieces): for a text
  // that may_pass_for_structure passes.
  template <class Emit>
  void renumbered_pieces(const Range& r, const RefRun& run, Emit&& emit) const {
    const bool walk = run.count == kNotRecorded;
    qb::renumbered_pieces(r.t + r.start, r.end - r.start, map,
                          walk ? nullptr : refs.data() + run.first,
                          walk ? 0 : static_cast<int64_t>(run.count), emit);
  }
  Layers layers;                 // its optional content, whose groups are selected too
  // Annotations, form, outline and attachments, read by the selection.
  bool has_extras = false;       // any of them present: pages and catalog mapped
  Extras extras;                 // rewritten texts (copies point into them), roots
  Form form;
  Outline outline;
  std::vector<Attachment> files;
  // Set before select_input: the output catalog carries this input's
  // /OutputIntents (the first input's: one document has one set of them).
  bool takes_intents = false;
  Range intents;                 // its catalog's /OutputIntents array, selected with
                                 // what it reaches (t null: none taken)
  RefRun intents_refs;
};

// Plans input `in` (loaded): reads its pages and selects every object
// reachable from their resources (and transparency groups), from its
// optional-content groups, from its annotations, form, outline and
// attachments and, when it takes them, from its output intents (their ICC
// profiles), numbered from `first`; its page objects are `first_page` on.
// Its form is renamed apart from `names` (when given), which then grow by
// its own. `same`, when given, is the plan of an earlier input of the same
// document (planned already, and kept as long as this one): when that
// document has no form, what its annotations, outline and attachments carry
// is a function of the document alone, and this plan takes it from there
// instead of reading it again (its copies then view that plan's rewritten
// texts). Returns the next free output number.
int64_t select_input(InputPlan& in, int64_t first, int64_t first_page = 3,
                     FormNames* names = nullptr, const InputPlan* same = nullptr);

// The merged catalog's parts from every input's plan: the values of
// /AcroForm, /Outlines and /Names ("" each when no input has one), and the
// outline's objects, numbered from `next`. Returns the next free number.
struct CatalogPlan {
  std::string acroform;
  std::string outlines;
  std::string names;
  std::vector<NewObject> objects;
};
int64_t plan_catalog(const InputPlan* inputs, int count, int64_t next, CatalogPlan* out);

}  // namespace qb
