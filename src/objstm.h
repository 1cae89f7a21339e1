// objstm: compressed object streams, expanded into the object table.
//
// An object stream ("/Type /ObjStm", /N objects, the first at /First) holds
// a header of N (number, offset) pairs and the objects' texts. Its data is
// Flate-decoded into blocks of the document's arena, or used in place when
// stored; each object found becomes an entry with in_objstm set and its text
// in body/body_len (doc.h). A stream that fails any check is passed over.
#pragma once

#include <cstdint>
#include <vector>

#include "doc.h"

namespace qb {

// Object streams whose stored data is longer than this are not expanded.
inline constexpr int64_t kMaxObjStmData = 0x10000000;
// An object stream may hold at most this many objects.
inline constexpr int64_t kMaxObjStmObjects = 100000;
// The text of one object inside an object stream is at most this long.
inline constexpr int64_t kMaxObjStmObjLen = 0x100000;

// Appends the objects of every object stream of the scanned table to
// d.objs, stream by stream in table order, each stream's in header order.
// An object stream is an entry read from the file, with a stream, whose
// dictionary names /ObjStm. Returns one flag per entry of the table so
// made, 1 for an object stream.
std::vector<uint8_t> expand_objstms(Doc& d);

}  // namespace qb
