// merge: the merge driver and the writer of the output file.
//
// merge_many loads every input (load.h), plans the output (select.h: its
// numbering, and what each page and copied object is made of) and writes
// the output file in one pass, object after object (outfile.h), from the
// plan alone.
#pragma once

#include <string>

namespace qb {

// Merges the `count` PDF files of `paths`, in order, into a new PDF 1.4 file
// at `output`. Returns 0, or -1 with the message in g_err.
int merge_many(const char* const* paths, int count, const char* output);

// A coordinate as the output writes it: an integer when the value is one
// (and below 10^15 in magnitude), else with four decimals when they read back
// as the same double, else the shortest fixed-point text that does.
std::string coord_text(double v);

}  // namespace qb
