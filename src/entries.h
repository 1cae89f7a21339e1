// entries: the final object table, one entry per object number.
//
// The scan and the object streams leave every copy of a number in the table,
// in the order found: direct copies in file order, then the objects of each
// object stream. One is kept, as an incremental update means them to be read.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "doc.h"

namespace qb {

// Keeps, per object number, the last direct copy in table order that is not
// an object stream (or, among several, the one the newest cross-reference
// row names when every row for the number points at one of them), else the
// last copy taken from an object stream; object streams themselves (the
// entries flagged in objstm, one flag per entry, as expand_objstms returns
// them) and numbers above kMaxObjNum are dropped. Table order is kept. Sets
// d.max_num and builds d.index, and drops the key lists cached by index into
// the table it replaces.
void choose_entries(Doc& d, const std::vector<uint8_t>& objstm);

// The (number, index) pairs of the entries of objs whose number is at most
// kMaxObjNum and whose flag in skip (one per entry) is 0, sorted: by number,
// copies of one number by index. What choose_entries reads the copies by.
std::vector<std::pair<int64_t, int32_t>> entries_by_number(const ObjVec& objs,
                                                           const std::vector<uint8_t>& skip);

// After the choice: an entry whose dictionary does not close before its
// endobj (an open dictionary, "<< /Type /Font ... endobj"; `open` holds the
// dictionary starts the scan found so, ascending) is read as ending where
// the object ends. Its text, with the missing ">>" added, moves into
// one block of the arena, and the entry holds it in body/body_len as an
// object-stream entry does. Passed over: a text with an unclosed string, one
// holding another object's header, one longer than kMaxObjStmObjLen.
void close_open_dicts(Doc& d, const std::vector<int64_t>& open);

// After the choice: appends an entry for a dictionary written in place where
// an object is expected (a page in a /Kids array, the trailer's /Root), with
// its text in body/body_len as an object-stream entry holds its own,
// numbered after every other entry and indexed. Its number, or -1 when that
// number would pass kMaxObjNum or the text is longer than kMaxObjStmObjLen.
int64_t add_text_entry(Doc& d, const uint8_t* text, int64_t len);

}  // namespace qb
