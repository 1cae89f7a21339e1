// values: readers of particular dictionary values (see values.h).
#include "values.h"

#include <cmath>

#include "scan.h"

namespace qb {

bool parse_box_array(const uint8_t* t, int64_t len, int64_t pos, double* x0,
                     double* y0, double* x1, double* y1) {
  int64_t p = skip_ws(t, pos + 1, len);
  if (p >= len) return false;
  double v[4] = {0, 0, 0, 0};
  int n = 0;
  for (;;) {
    p = skip_ws(t, p, len);
    if (p >= len || n == 4) break;
    if (t[p] == ']') return false;
    if (!starts_number(t, len, p)) {
      ++p;  // a letter, a slash, a lone period: skipped by itself
      continue;
    }
    p = read_number(t, len, p, &v[n++]);
  }
  if (n != 4 || !(v[2] > 0) || !(v[3] > 0)) return false;
  for (double x : v)
    if (!std::isfinite(x)) return false;  // hundreds of digits: no usable coordinate
  *x0 = v[0];
  *y0 = v[1];
  *x1 = v[2];
  *y1 = v[3];
  return true;
}

void parse_length(const uint8_t* t, int64_t len, int64_t start, int64_t end,
                  int64_t* direct, int64_t* ref) {
  *direct = -1;
  *ref = -1;
  for (int64_t p = find_name(t, len, start, end, "Length"); p >= 0;
       p = find_name(t, len, p + 1, end, "Length")) {
    // The byte right after the name is passed over unexamined.
    const int64_t q = skip_ws(t, p + 8, end);
    if (q >= end) return;
    const uint8_t c = t[q];
    if (is_digit(c) || c == '-') {
      // The digits of a direct length may run past end, up to len.
      int64_t r = q;
      const int64_t v = parse_int_at(t, len, &r);
      if (r == q || v < 0) continue;
      int64_t num;
      if (read_ref(t, c == '-' ? q + 1 : q, end, RefForm::length, &num) > 0) {
        *ref = v;  // "-0 0 R" too: the value read is not negative
        return;
      }
      *direct = v;
      return;
    }
    if (c == '[') {
      if (q == end - 1) continue;
      int64_t last = -1;
      int64_t a = q + 1;
      while (a < end && t[a] != ']') {
        int64_t r = a;
        const int64_t v = parse_int_at(t, end, &r);
        if (r == a) {
          ++a;
          continue;
        }
        if (v >= 0) last = v;
        a = r;
      }
      if (last >= 0) {
        *direct = last;
        return;
      }
    }
  }
}

}  // namespace qb
