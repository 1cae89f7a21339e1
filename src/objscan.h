// objscan: the object table found by scanning every byte for object headers.
//
// The cross-reference data is not trusted to find objects: every whole-word
// "obj" keyword with "N G" before it is a header. Each entry records where its
// dictionary, stream keyword, stream data and endobj lie (the layout of Obj,
// doc.h); a stream's data runs for its /Length when endstream stands there,
// else up to the next endstream, or where its object ends when no endstream
// comes before the next header. A dictionary without endobj before the next
// object's header, or the file's end, ends where it closes; a stream there
// ends with its endstream. Entries whose header lies inside stream data
// are dropped, and so are headers that stand inside a literal string of a
// well-formed object before them: text, not objects.
#pragma once

#include <cstdint>
#include <vector>

#include "doc.h"

namespace qb {

// Scans made of one file: each leaves out the headers the one before found
// in strings. Valid files need two at most; the bound keeps a hostile file
// from costing a whole scan per header.
inline constexpr int kMaxScanRounds = 16;

// Fills d.objs with the scanned table, in file order (so that a later copy of
// a number stands after an earlier one), and makes the table's dictionaries
// the starts of the document's shared walks (doc_walk_starts). d.objs holds
// every copy of a number; choose_entries (entries.h) keeps one. Returns the
// dictionary starts of the entries without stream whose dictionary does not
// close, ascending: what close_open_dicts (entries.h) looks at.
std::vector<int64_t> scan_object_table(Doc& d);

}  // namespace qb
