// objstm: compressed object streams, expanded into the object table.
//
// An object stream ("/Type /ObjStm", /N objects, the first at /First) holds
// a header of N (number, offset) pairs and the objects' texts. Its data is
// Flate-decoded into blocks of the document's arena, or used in place when
// stored; each object found becomes an entry with in_objstm set and its text
// in body/body_len (doc.h). A stream that fails any check is passed over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "doc.h"

namespace qb {

// Object streams whose stored data is longer than this are not expanded.
inline constexpr int64_t kMaxObjStmData = 0x10000000;
// An object stream may hold at most this many objects.
inline constexpr int64_t kMaxObjStmObjects = 100000;
// The text of one object inside an object stream is at most this long.
inline constexpr int64_t kMaxObjStmObjLen = 0x100000;

// The header of an object stream, "N1 off1 N2 off2 ...", read from decoded
// data given in pieces (as the decoder hands them over), exactly as
// read_int_adv reads it from the whole data, limited to its end. A number
// that a piece ends in is carried to the next in short: its sign and the
// value of its digits so far, as at most 20 digits (the value wraps, so the
// digits that follow add to it alike), with a count of the bytes it stands
// for; once it ends, the rest of the piece is read in place. So each byte is
// read once, however long the numbers or small the pieces.
struct HeaderReader {
  int64_t want;              // numbers still to read (2N at the start)
  uint64_t carry_limit;      // a number longer than this ends the reading
  std::vector<int64_t> nums;  // read so far
  std::string carry;         // the number being read, in short
  uint64_t carried = 0;      // bytes of it read but no longer in carry
  bool failed = false;

  bool done() const { return failed || want == 0; }
  // Reads the next piece, p[0, n); `last` once the data ends there.
  void feed(const uint8_t* p, uint64_t n, bool last);
  void take(int64_t v);
  void shorten_carry();
};

// Appends the objects of every object stream of the scanned table to
// d.objs, stream by stream in table order, each stream's in header order.
// An object stream is an entry read from the file, with a stream, whose
// dictionary names /ObjStm. Returns one flag per entry of the table so
// made, 1 for an object stream.
std::vector<uint8_t> expand_objstms(Doc& d);

}  // namespace qb
