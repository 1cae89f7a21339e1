// merge: the merge writer.
//
// merge_many loads every input, gives the output its object numbers, selects
// and renumbers what each input's pages need, and writes the output file in
// one pass, object after object (outfile.h). Output numbering, with P pages
// in all and M selected objects:
//   1                 the catalog
//   2                 the one page-tree node, listing every page
//   3 .. P+2          the page objects, input by input, in page-list order
//   P+3 .. 2P+2       their content streams (page n has content n + P)
//   2P+3 .. 2P+2+M    the copied objects, input by input, in selection order
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "doc.h"
#include "layers.h"
#include "refs.h"

namespace qb {

// One input of a merge: its document and renumbering map. old_nums[i] is
// written as output object new_nums[i]; the new numbers of one input are
// consecutive. Inputs that name the same file share one loaded document
// (each keeps its own map, so its pages still get their own copies).
struct MergeInput {
  std::shared_ptr<Doc> shared = std::make_shared<Doc>();
  Doc& doc() const { return *shared; }
  std::vector<int64_t> old_nums;
  std::vector<int64_t> new_nums;
  std::vector<uint8_t> has_refs;  // per entry: its copied text holds a reference
  NumMap map;
  Layers layers;  // its optional content, whose groups are selected too
};

// Merges the `count` PDF files of `paths`, in order, into a new PDF 1.4 file
// at `output`. Returns 0, or -1 with the message in g_err.
int merge_many(const char* const* paths, int count, const char* output);

// The selection of one input: every object reachable from its pages'
// resources (and transparency groups) and from its optional-content groups,
// each once, in breadth-first order, numbered from `first`. Returns the next
// free output number.
int64_t select_input(MergeInput& in, int64_t first);

// A coordinate as the output writes it: an integer when the value is one
// (and below 10^15 in magnitude), else with four decimals when they read back
// as the same double, else the shortest fixed-point text that does.
std::string fmt_f(double v);

}  // namespace qb
