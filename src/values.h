// values: readers of particular dictionary values, the rules the library
// applies to a page's boxes, a stream's /Length and a rotation.
//
// Each reads straight out of raw bytes with the scanning primitives
// (scan.h), like them knowing nothing of documents: the caller hands over
// the text of the value or dictionary.
#pragma once

#include <cstdint>

namespace qb {

// Gives the number that object `num` holds, for an element of a box array
// that is a reference: true with *v set. ctx is the caller's.
using BoxNumberOf = bool (*)(const void* ctx, int64_t num, double* v);

// The rectangle of the array whose "[" is at pos, as readers take it: its
// first four elements, each a number (read_number, ending its token) or,
// given number_of, a reference (RefForm::strict) to one; whitespace and
// comments between them. Its corners may come in either order: box[] gets
// the lower-left corner, then the upper-right one. False, with box[]
// untouched, when an element among the first four is anything else (a name,
// null, "3e2", an unresolved reference) or the array ends before them, when
// a coordinate is not finite, and when the width or the height is zero.
bool parse_box_array(const uint8_t* t, int64_t len, int64_t pos, double box[4],
                     BoxNumberOf number_of = nullptr, const void* ctx = nullptr);

// A stream dictionary's /Length in [start, end): *direct the integer, or
// *ref the object number of a RefForm::length reference; both -1 when the
// first /Length with a usable value has none.
void parse_length(const uint8_t* t, int64_t len, int64_t start, int64_t end,
                  int64_t* direct, int64_t* ref);

// Reduces a rotation to 0..359.
inline int64_t norm_rotation(int64_t r) { return ((r % 360) + 360) % 360; }

}  // namespace qb
