// merge: the merge writer, merge_many.
#pragma once

namespace qb {

// Merges the `count` PDF files of `paths`, in order, into a new PDF 1.4 file
// at `output`. Returns 0, or -1 with the message in g_err.
int merge_many(const char* const* paths, int count, const char* output);

}  // namespace qb
