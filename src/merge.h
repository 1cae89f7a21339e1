// merge: the merge driver and the writer of the output file.
//
// merge_many loads every input (load.h), plans the output (select.h: its
// numbering, and what each page and copied object is made of) and writes
// the output file in one pass, object after object (outfile.h), from the
// plan alone.
#pragma once

#include <string>

namespace qb {

// What a merge does beyond the merge of the exported functions, which use
// the defaults; the program asks for more.
struct MergeOptions {
  // Set: an input that cannot be loaded is left out. left_out is called
  // with left_out_ctx, the input's index in `paths` and the loader's
  // message (valid during the call only), and the others are merged in
  // order; the merge fails only when every input was left out, with "no
  // input could be loaded". Null: the first such input fails the merge
  // with "input %ld: %s".
  void (*left_out)(void* ctx, int index, const char* message) = nullptr;
  void* left_out_ctx = nullptr;
};

// Merges the `count` PDF files of `paths`, in order, into a new PDF 1.4 file
// at `output`. Returns 0, or -1 with the message in g_err and, for a failure
// of the output file, errno at the system's reason. Exceptions (from
// allocation, or from the callbacks) pass through.
int merge_many(const char* const* paths, int count, const char* output,
               const MergeOptions& options = {});

// merge_many behind the library's guard, as the exported functions call it:
// no exception leaves it (any is "out of memory").
int merge_files(const char* const* paths, int count, const char* output,
                const MergeOptions& options) noexcept;

// A coordinate as the output writes it: an integer when the value is one
// (and below 10^15 in magnitude), else with four decimals when they read back
// as the same double, else the shortest fixed-point text that does.
std::string coord_text(double v);

}  // namespace qb
