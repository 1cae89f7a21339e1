// values: readers of particular dictionary values, the rules the library
// applies to a page's boxes, a stream's /Length and a rotation.
//
// Each reads straight out of raw bytes with the scanning primitives
// (scan.h), like them knowing nothing of documents: the caller hands over
// the text of the value or dictionary.
#pragma once

#include <cstdint>

namespace qb {

// Reads four numbers (read_number) from the array whose "[" is at pos; other
// bytes are skipped one at a time. True with x0 y0 x1 y1 written when four
// finite numbers came before a "]" and x1 > 0 and y1 > 0, else false with
// the outputs untouched.
bool parse_box_array(const uint8_t* t, int64_t len, int64_t pos, double* x0,
                     double* y0, double* x1, double* y1);

// A stream dictionary's /Length in [start, end): *direct the integer, or
// *ref the object number of a RefForm::length reference; both -1 when the
// first /Length with a usable value has none.
void parse_length(const uint8_t* t, int64_t len, int64_t start, int64_t end,
                  int64_t* direct, int64_t* ref);

// Reduces a rotation to 0..359.
inline int64_t norm_rotation(int64_t r) { return ((r % 360) + 360) % 360; }

}  // namespace qb
