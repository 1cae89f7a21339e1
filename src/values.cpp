// values: readers of particular dictionary values (see values.h).
#include "values.h"

#include <algorithm>
#include <cmath>

#include "scan.h"

namespace qb {

bool parse_box_array(const uint8_t* t, int64_t len, int64_t pos, double box[4],
                     BoxNumberOf number_of, const void* ctx) {
  double v[4] = {0, 0, 0, 0};
  int64_t p = pos + 1;
  for (double& x : v) {
    p = skip_ws_comments(t, p, len);
    if (p >= len || !starts_number(t, len, p)) return false;
    int64_t num = 0;
    const int64_t ref_end = is_digit(t[p]) ? read_ref(t, p, len, RefForm::strict, &num) : -1;
    if (ref_end > 0) {
      if (number_of == nullptr || !number_of(ctx, num, &x)) return false;
      p = ref_end;
      continue;
    }
    p = read_number(t, len, p, &x);
    if (p < len && !ends_token(t[p])) return false;  // "3e2", "300R": no number
  }
  for (double x : v)
    if (!std::isfinite(x)) return false;  // hundreds of digits: no usable coordinate
  if (v[0] == v[2] || v[1] == v[3]) return false;
  box[0] = std::min(v[0], v[2]);
  box[1] = std::min(v[1], v[3]);
  box[2] = std::max(v[0], v[2]);
  box[3] = std::max(v[1], v[3]);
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
