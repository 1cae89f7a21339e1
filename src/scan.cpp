// scan: PDF syntax read straight out of raw bytes (see scan.h).
#include "scan.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qb {

int64_t skip_ws(const uint8_t* t, int64_t pos, int64_t end) {
  while (pos < end && is_ws(t[pos])) ++pos;
  return pos;
}

int kw_at(const uint8_t* t, int64_t pos, int64_t len, const char* kw) {
  const int64_t n = static_cast<int64_t>(std::strlen(kw));
  if (pos < 0 || n > len - pos) return 0;
  if (std::memcmp(t + pos, kw, static_cast<size_t>(n)) != 0) return 0;
  if (pos > 0 && is_word(t[pos - 1])) return 0;
  if (pos + n < len && is_word(t[pos + n])) return 0;
  return 1;
}

namespace {

// The tail of a search, and the whole of it without vector instructions.
int64_t find_bytes_scalar(const uint8_t* t, int64_t i, int64_t stop, const char* s, int64_t n) {
  const uint8_t first = static_cast<uint8_t>(s[0]);
  const uint8_t last = static_cast<uint8_t>(s[n - 1]);
  for (; i <= stop; ++i)
    if (t[i] == first && t[i + n - 1] == last &&
        std::memcmp(t + i, s, static_cast<size_t>(n)) == 0)
      return i;
  return -1;
}

// The first start among the candidates of a block at i (bit k of m set: the
// first and last bytes match at i + k) where all of s matches, or -1.
inline int64_t first_candidate(uint32_t m, const uint8_t* t, int64_t i, const char* s,
                               int64_t n) {
  for (; m != 0; m &= m - 1) {
    const int k = __builtin_ctz(m);
    if (n <= 2 || std::memcmp(t + i + k + 1, s + 1, static_cast<size_t>(n - 2)) == 0)
      return i + k;
  }
  return -1;
}

#if defined(__x86_64__)
// Thirty-two starts at a time: a start is a candidate when its first and
// last bytes match; only candidates are compared in full. Both loads stay
// below len because i + 31 <= stop.
__attribute__((target("avx2"))) int64_t find_bytes_avx2(const uint8_t* t, int64_t i,
                                                        int64_t stop, const char* s, int64_t n) {
  const __m256i vf = _mm256_set1_epi8(s[0]);
  const __m256i vl = _mm256_set1_epi8(s[n - 1]);
  for (; i + 31 <= stop; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i + n - 1));
    const auto m = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, vf), _mm256_cmpeq_epi8(b, vl))));
    if (const int64_t at = first_candidate(m, t, i, s, n); at >= 0) return at;
  }
  return find_bytes_scalar(t, i, stop, s, n);
}
#endif

#if defined(__SSE2__)
// The same sixteen starts at a time.
int64_t find_bytes_sse2(const uint8_t* t, int64_t i, int64_t stop, const char* s, int64_t n) {
  const __m128i vf = _mm_set1_epi8(s[0]);
  const __m128i vl = _mm_set1_epi8(s[n - 1]);
  for (; i + 15 <= stop; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + n - 1));
    const auto m = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, vf), _mm_cmpeq_epi8(b, vl))));
    if (const int64_t at = first_candidate(m, t, i, s, n); at >= 0) return at;
  }
  return find_bytes_scalar(t, i, stop, s, n);
}
#endif

using FindFn = int64_t (*)(const uint8_t*, int64_t, int64_t, const char*, int64_t);

FindFn pick_find_bytes() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return find_bytes_avx2;
#endif
#if defined(__SSE2__)
  return find_bytes_sse2;
#else
  return find_bytes_scalar;
#endif
}

}  // namespace

int64_t find_bytes(const uint8_t* t, int64_t len, int64_t from, const char* s, int64_t n) {
  static const FindFn impl = pick_find_bytes();  // the CPU does not change
  if (from < 0) from = 0;
  if (n <= 0 || len - from < n) return -1;
  return impl(t, from, len - n, s, n);
}

int64_t find_kw(const uint8_t* t, int64_t len, int64_t start, const char* kw) {
  if (start < 0) start = 0;
  const int64_t n = static_cast<int64_t>(std::strlen(kw));
  for (int64_t i = find_bytes(t, len, start, kw, n); i >= 0;
       i = find_bytes(t, len, i + 1, kw, n))
    if (kw_at(t, i, len, kw)) return i;
  return -1;
}

int64_t find_name(const uint8_t* t, int64_t len, int64_t start, int64_t end,
                  const char* name) {
  const int64_t e = end < len ? end : len;
  if (start < 0) return -1;
  const int64_t n = static_cast<int64_t>(std::strlen(name));
  int64_t i = start;
  while (i + 1 + n <= e) {
    const void* slash = std::memchr(t + i, '/', static_cast<size_t>(e - n - i));
    if (slash == nullptr) return -1;
    i = static_cast<const uint8_t*>(slash) - t;
    if (std::memcmp(t + i + 1, name, static_cast<size_t>(n)) == 0 &&
        (i + 1 + n == e || !(kByteClass[t[i + 1 + n]] & kNameCont)))
      return i;
    ++i;
  }
  return -1;
}

int64_t skip_string(const uint8_t* t, int64_t len, int64_t pos) {
  int64_t depth = 1;
  int64_t k = pos + 1;
  while (k < len) {
    const uint8_t c = t[k];
    if (c == '\\') {
      k += 2;  // the escaped byte is ordinary
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return k + 1;
    }
    ++k;
  }
  return -1;
}

int64_t find_name_top(const uint8_t* t, int64_t len, int64_t start, int64_t end) {
  const int64_t e = end < len ? end : len;
  if (start < 0) start = 0;
  if (start >= e) return -1;
  int64_t depth = 0;
  int64_t i = start;
  while (i < e) {
    const uint8_t c = t[i];
    switch (c) {
      case '%': {  // comment: on at the line end, which is then an ordinary byte
        int64_t k = i + 1;
        while (k < e && t[k] != '\r' && t[k] != '\n') ++k;
        if (k >= e) return -1;
        i = k;
        break;
      }
      case '(': {
        if (i + 1 >= e) return -1;
        i = skip_string(t, e, i);
        if (i < 0) return -1;
        break;
      }
      case '<': {
        if (i + 1 >= e) return -1;
        if (t[i + 1] == '<') {
          ++depth;
          i += 2;
        } else {  // hexadecimal string
          const void* gt = std::memchr(t + i + 1, '>', static_cast<size_t>(e - i - 1));
          if (gt == nullptr) return -1;
          i = static_cast<const uint8_t*>(gt) - t + 1;
        }
        break;
      }
      case '>': {
        if (i + 1 >= e) return -1;
        if (t[i + 1] == '>') {
          if (depth > 0) --depth;
          i += 2;
        } else {
          ++i;
        }
        break;
      }
      case '/': {
        if (depth <= 1 && i + 5 <= e && std::memcmp(t + i + 1, "Type", 4) == 0 &&
            (i + 5 == e || !(kByteClass[t[i + 5]] & kTypeCont)))
          return i;
        ++i;
        break;
      }
      default:
        ++i;
    }
  }
  return -1;
}

int64_t walk_step(const uint8_t* t, int64_t len, int64_t i, int* depth_change) {
  *depth_change = 0;
  const uint8_t c = t[i];
  if (c == '<' && i + 1 < len && t[i + 1] == '<') {
    *depth_change = 1;
    return i + 2;
  }
  if (c == '<') {  // a hexadecimal string, to its ">"
    const void* gt = std::memchr(t + i + 1, '>', static_cast<size_t>(len - i - 1));
    return gt == nullptr ? -1 : static_cast<const uint8_t*>(gt) - t + 1;
  }
  if (c == '>' && i + 1 < len && t[i + 1] == '>') {
    *depth_change = -1;
    return i + 2;
  }
  if (c == '(') return skip_string(t, len, i);
  return i + 1;
}

int64_t dict_close(const uint8_t* t, int64_t len, int64_t pos) {
  if (pos < 0) return -1;
  int64_t depth = 0;
  for (int64_t i = pos; i < len;) {
    int change;
    i = walk_step(t, len, i, &change);
    if (i < 0) return -1;
    depth += change;
    if (change < 0 && depth == 0) return i - 2;
  }
  return -1;
}

bool walk_neutral(const uint8_t* t, int64_t a, int64_t b) {
  int64_t depth = 0;
  for (int64_t i = a; i < b;) {
    int change;
    i = walk_step(t, b, i, &change);
    if (i < 0 || (depth += change) < 0) return false;
  }
  return depth == 0;
}

bool dict_text_at(const uint8_t* t, int64_t len, int64_t pos, std::string* out) {
  if (pos < 0 || pos + 1 >= len || t[pos] != '<' || t[pos + 1] != '<') return false;
  const int64_t close = dict_close(t, len, pos);
  if (close < 0) return false;
  out->assign(reinterpret_cast<const char*>(t + pos), static_cast<size_t>(close + 2 - pos));
  return true;
}

int64_t dict_stream_kw(const uint8_t* t, int64_t len, int64_t pos) {
  if (pos < 0 || pos >= len) return -1;
  const int64_t close = dict_close(t, len, pos);
  if (close < 0) return -1;
  const int64_t s = skip_ws(t, close + 2, len);
  return kw_at(t, s, len, "stream") ? s : -1;
}

int64_t parse_int_at(const uint8_t* t, int64_t len, int64_t* pos) {
  int64_t p = *pos;
  if (p < 0) return -1;
  p = skip_ws(t, p, len);
  if (p >= len) return -1;
  bool neg = false;
  if (t[p] == '-') {
    neg = true;
    if (++p >= len) return -1;
  }
  if (!is_digit(t[p])) return -1;
  uint64_t v = 0;  // unsigned: wraps like two's complement, without UB
  while (p < len && is_digit(t[p])) v = v * 10 + static_cast<uint64_t>(t[p++] - '0');
  *pos = p;
  return static_cast<int64_t>(neg ? 0 - v : v);
}

int64_t read_int_adv(const uint8_t* t, int64_t end, int64_t* pos) {
  int64_t p = *pos;
  if (p < 0 || p >= end) return -1;
  p = skip_ws(t, p, end);
  if (p >= end) {
    *pos = end;
    return -1;
  }
  bool neg = false;
  if (t[p] == '+' || t[p] == '-') {
    neg = t[p] == '-';
    if (++p >= end) {
      *pos = end;
      return -1;
    }
  }
  if (!is_digit(t[p])) {
    *pos = t[p] == 'R' ? p : p + 1;
    return -1;
  }
  uint64_t v = 0;
  while (p < end && is_digit(t[p])) v = v * 10 + static_cast<uint64_t>(t[p++] - '0');
  *pos = p;
  return static_cast<int64_t>(neg ? 0 - v : v);
}

// ---- dictionary keys at a dictionary's own level -------------------------

namespace {

// Past whitespace and comments (a comment runs to the next CR or LF).
int64_t skip_ws_comments(const uint8_t* t, int64_t i, int64_t end) {
  for (;;) {
    i = skip_ws(t, i, end);
    if (i >= end || t[i] != '%') return i;
    while (i < end && t[i] != '\r' && t[i] != '\n') ++i;
  }
}

// Past the regular token (a number, a keyword) starting at i.
int64_t skip_token(const uint8_t* t, int64_t i, int64_t end) {
  while (i < end && !ends_token(t[i])) ++i;
  return i;
}

// Past a hexadecimal string opening at i (to end if it does not close).
int64_t skip_hex(const uint8_t* t, int64_t i, int64_t end) {
  const void* gt = std::memchr(t + i + 1, '>', static_cast<size_t>(end - i - 1));
  return gt == nullptr ? end : static_cast<const uint8_t*>(gt) - t + 1;
}

// Past the dictionary or array opening at i, with the strings, hexadecimal
// strings and comments inside it; to end if it does not close. Dictionaries
// and arrays are counted alike, which is all a skip needs.
int64_t skip_compound(const uint8_t* t, int64_t i, int64_t end) {
  int64_t depth = 0;
  while (i < end) {
    const uint8_t c = t[i];
    if (c == '<') {
      if (i + 1 < end && t[i + 1] == '<') {
        ++depth;
        i += 2;
      } else {
        i = skip_hex(t, i, end);
        continue;
      }
    } else if (c == '>') {
      if (i + 1 < end && t[i + 1] == '>') {
        i += 2;
        if (--depth == 0) return i;
      } else {
        ++i;
      }
      continue;
    } else if (c == '[') {
      ++depth;
      ++i;
    } else if (c == ']') {
      ++i;
      if (--depth == 0) return i;
    } else if (c == '(') {
      i = skip_string(t, end, i);
      if (i < 0) return end;
    } else if (c == '%') {
      i = skip_ws_comments(t, i, end);
    } else {
      ++i;
    }
    if (depth == 0) return i;
  }
  return end;
}

}  // namespace

int64_t skip_value(const uint8_t* t, int64_t i, int64_t end) {
  i = skip_ws_comments(t, i, end);
  if (i >= end) return end;
  const uint8_t c = t[i];
  if (c == '(') {
    const int64_t k = skip_string(t, end, i);
    return k < 0 ? end : k;
  }
  if (c == '<') {
    if (i + 1 < end && t[i + 1] == '<') return skip_compound(t, i, end);
    return skip_hex(t, i, end);
  }
  if (c == '[') return skip_compound(t, i, end);
  if (c == '/') return skip_token(t, i + 1, end);
  if (kByteClass[c] & kDelim) return i + 1;  // a stray ) ] > { }
  const int64_t k = skip_token(t, i, end);
  // An unsigned integer may be the object number of a reference N G R.
  bool uint = k > i;
  for (int64_t j = i; j < k && uint; ++j) uint = is_digit(t[j]);
  if (!uint) return k;
  const int64_t g = skip_ws_comments(t, k, end);
  const int64_t ge = skip_token(t, g, end);
  if (ge == g) return k;
  for (int64_t j = g; j < ge; ++j)
    if (!is_digit(t[j])) return k;
  const int64_t r = skip_ws_comments(t, ge, end);
  if (r < end && t[r] == 'R' && (r + 1 == end || ends_token(t[r + 1]))) return r + 1;
  return k;
}

namespace {

// Calls f(name, name_len, value) for each key of the dictionary opening at
// `dict`, at its own level, from `from` (a value position) on, until f
// returns true. A key followed by the dictionary's end has no value and is
// passed with value -1.
template <class F>
void for_each_key(const uint8_t* t, int64_t end, int64_t dict, int64_t from, F&& f) {
  const int64_t p = skip_ws(t, dict, end);
  if (p < 0 || p + 1 >= end || t[p] != '<' || t[p + 1] != '<') return;
  int64_t i = from >= 0 ? skip_value(t, from, end) : p + 2;
  for (;;) {
    i = skip_ws_comments(t, i, end);
    if (i >= end) return;
    const uint8_t c = t[i];
    if (c == '>' && i + 1 < end && t[i + 1] == '>') return;  // the dictionary ends
    if (c != '/') {  // a stray token where a key belongs
      i = skip_value(t, i, end);
      continue;
    }
    const int64_t ne = skip_token(t, i + 1, end);
    int64_t v = skip_ws_comments(t, ne, end);
    const bool none = v >= end || (t[v] == '>' && v + 1 < end && t[v + 1] == '>');
    if (f(i + 1, ne - i - 1, none ? -1 : v)) return;
    i = none ? v : skip_value(t, v, end);
  }
}

}  // namespace

int64_t dict_key(const uint8_t* t, int64_t end, int64_t dict, const char* key,
                 int64_t from) {
  const int64_t n = static_cast<int64_t>(std::strlen(key));
  int64_t found = -1;
  for_each_key(t, end, dict, from, [&](int64_t name, int64_t len, int64_t value) {
    if (len != n || std::memcmp(t + name, key, static_cast<size_t>(n)) != 0) return false;
    found = value;
    return true;
  });
  return found;
}

void dict_keys(const uint8_t* t, int64_t end, int64_t dict, std::vector<KeyPos>* out) {
  out->clear();
  for_each_key(t, end, dict, -1, [&](int64_t name, int64_t len, int64_t value) {
    out->push_back({name, len, value});
    return false;
  });
}

// ---- dictionary value readers -------------------------------------------

int obj_type(const Doc& d, const Obj& o) {
  Range r;
  if (!obj_dict_range(d, o, &r)) return 0;
  const uint8_t* t = r.t;
  const int64_t e = r.end;
  for (int64_t p = find_name_top(t, e, r.start, e); p >= 0;
       p = find_name_top(t, e, p + 1, e)) {
    const int64_t q = skip_ws(t, p + 5, e);
    if (q < e && t[q] == '/' && q + 5 <= e && std::memcmp(t + q + 1, "Page", 4) == 0) {
      if (q + 5 == e || !is_word(t[q + 5])) return 1;
      if (t[q + 5] != 's') return 0;
      return (q + 6 == e || !is_word(t[q + 6])) ? 2 : 0;
    }
  }
  return 0;
}

bool obj_rotate_own(const Doc& d, const Obj& o, int64_t* rot) {
  Range r;
  if (!obj_dict_range(d, o, &r)) return false;
  const int64_t v = obj_key(d, o, "Rotate");
  return v >= 0 && int_value(d, r.t, v, r.end, rot);
}

int parse_box_array(const uint8_t* t, int64_t len, int64_t pos, double* x0,
                    double* y0, double* x1, double* y1) {
  int64_t p = skip_ws(t, pos + 1, len);
  if (p >= len) return 0;
  double v[4] = {0, 0, 0, 0};
  int n = 0;
  for (;;) {
    p = skip_ws(t, p, len);
    if (p >= len || n == 4) break;
    const uint8_t c = t[p];
    if (c == ']') return 0;
    const bool starts = c == '+' || c == '-' || is_digit(c) ||
                        (c == '.' && p + 1 < len && is_digit(t[p + 1]));
    if (!starts) {
      ++p;  // a letter, a slash, a lone period: skipped by itself
      continue;
    }
    const bool neg = c == '-';
    if (c == '+' || c == '-') ++p;
    double x = 0;
    while (p < len && is_digit(t[p])) x = x * 10 + (t[p++] - '0');
    if (p < len && t[p] == '.') {
      ++p;
      double scale = 0.1;
      while (p < len && is_digit(t[p])) {
        x += (t[p++] - '0') * scale;
        scale *= 0.1;
      }
    }
    v[n++] = neg ? -x : x;
  }
  if (n != 4 || !(v[2] > 0) || !(v[3] > 0)) return 0;
  for (double x : v)
    if (!std::isfinite(x)) return 0;  // hundreds of digits: no usable coordinate
  *x0 = v[0];
  *y0 = v[1];
  *x1 = v[2];
  *y1 = v[3];
  return 1;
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
      int64_t r = q;
      const int64_t v = parse_int_at(t, len, &r);
      if (r == q || v < 0) continue;
      const int64_t g = skip_ws(t, r, end);
      if (g < end && is_digit(t[g])) {
        int64_t ge = g;
        parse_int_at(t, len, &ge);
        const int64_t rr = skip_ws(t, ge, end);
        if (rr < end && t[rr] == 'R' && (rr == end - 1 || !is_word(t[rr + 1]))) {
          *ref = v;
          return;
        }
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
