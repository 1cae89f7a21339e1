// merge: the merge writer.
//
// merge_many loads every input, gives the output its object numbers, selects
// and renumbers what each input's pages need, builds the whole output file in
// one buffer and writes it. Output numbering, with P pages in all and M
// selected objects:
//   1                 the catalog
//   2                 the one page-tree node, listing every page
//   3 .. P+2          the page objects, input by input, in page-list order
//   P+3 .. 2P+2       their content streams (page n has content n + P)
//   2P+3 .. 2P+2+M    the copied objects, input by input, in selection order
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "doc.h"

namespace qb {

// Inheritable page keys are looked up through at most this many ancestors.
inline constexpr int kMaxAncestors = 32;
// Page size used when neither a page nor its ancestors give a MediaBox (A4).
inline constexpr double kDefaultMediaBox[4] = {0, 0, 595.28, 841.89};

// Old object number -> output number, for one input.
struct NumMap {
  std::vector<int64_t> flat;  // by old number when numbers are dense; 0 absent
  std::unordered_map<int64_t, int64_t> sparse;
  int64_t get(int64_t old) const;  // 0 when not mapped
};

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
};

// Merges the `count` PDF files of `paths`, in order, into a new PDF 1.4 file
// at `output`. Returns 0, or -1 with the message in g_err.
int merge_many(const char* const* paths, int count, const char* output);

// Calls f(n, start, end) for each reference "N G R" in t[s, e): N and G
// unsigned digit runs, any PDF whitespace between the parts, also the short
// forms "N R" and "N GR"; N starting at a token boundary and R ending one;
// none inside literal or hexadecimal strings or comments. [start, end) spans
// the reference from N's first digit through R.
template <class F>
void for_each_ref(const uint8_t* t, int64_t s, int64_t e, F&& f);

// The copy of t with every reference whose number the map knows rewritten
// as "new 0 R", and the first letter of every "obj" that completes an
// "N G obj", every "endobj" and every "trailer" escaped (\157 \145 \164
// outside names, #6F #65 #74 in names), so that no copied text passes for
// file structure of the output; everything else, bytes of strings and
// comments included, unchanged.
std::string remap_res_text(const uint8_t* t, int64_t len, const NumMap& map);

// The value of the page's own /Group (its transparency group), or false;
// false also for a value that would unbalance the dictionary it is copied
// into (an unclosed "<<" or string, a stray ">>").
bool page_group(const Doc& d, const Obj& page, Range* out);

// The resources dictionary that applies to the page object `page`: its own
// /Resources (a dictionary, or a reference to one), else its nearest
// ancestor's, up to kMaxAncestors steps up. False when there is none.
bool page_resources_dict_deep(const Doc& d, const Obj& page, std::string* out);

// The selection of one input: every object reachable from its pages'
// resources, each once, in breadth-first order, numbered from `first`.
// Returns the next free output number.
int64_t select_input(MergeInput& in, int64_t first);

// A coordinate as the output writes it: an integer when the value is one
// (and below 10^15 in magnitude), else with four decimals.
std::string fmt_f(double v);

// The decoded content of a page's content stream object, or false when it
// has none (no stream, no data, or data that cannot be decoded). `stored` is
// set when p points at the stream's own bytes in the document (no filter, or
// none it can undo), else p points into the scratch buffer; `raw` is set
// when the bytes could not be decoded, with the stream's /Filter and
// /DecodeParms texts in *filter_text (each left out when its value would
// unbalance the dictionary it is written into).
struct Content {
  const uint8_t* p = nullptr;
  uint64_t n = 0;
  bool stored = false;
  bool raw = false;
  std::string filter_text;  // " /Filter ... /DecodeParms ..." for raw content
};
bool decoded_stream(const Doc& d, const Obj& o, const NumMap& map, Buf& scratch,
                    Content* c);

// ---- template definitions ----------------------------------------------

namespace detail {
bool ref_boundary_before(const uint8_t* t, int64_t s, int64_t i);
int64_t ref_at(const uint8_t* t, int64_t i, int64_t e, int64_t* num);
int64_t skip_non_ref(const uint8_t* t, int64_t i, int64_t e);
}  // namespace detail

template <class F>
void for_each_ref(const uint8_t* t, int64_t s, int64_t e, F&& f) {
  int64_t i = s;
  while (i < e) {
    i = detail::skip_non_ref(t, i, e);  // to the next digit outside strings/comments
    if (i >= e) return;
    int64_t num = 0;
    const int64_t end = detail::ref_boundary_before(t, s, i) ? detail::ref_at(t, i, e, &num) : -1;
    if (end > 0) {
      f(num, i, end);
      i = end;
    } else {
      while (i < e && t[i] >= '0' && t[i] <= '9') ++i;  // the whole digit run
    }
  }
}

}  // namespace qb
