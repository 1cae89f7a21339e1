// scan: PDF syntax read straight out of raw bytes (see scan.h).
#include "scan.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qb {

int64_t skip_ws_blocks(const uint8_t* t, int64_t pos, int64_t end) {
#if defined(__SSE2__)
  const __m128i nul = _mm_setzero_si128(), tab = _mm_set1_epi8(9), lf = _mm_set1_epi8(10);
  const __m128i ff = _mm_set1_epi8(12), cr = _mm_set1_epi8(13), sp = _mm_set1_epi8(32);
  while (end - pos >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + pos));
    const __m128i ws = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, tab)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, ff))),
        _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, sp)));
    const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(ws));
    if (bits != 0xFFFF) return pos + std::countr_one(bits);
    pos += 16;
  }
#endif
  return skip_ws(t, pos, end);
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

#if defined(__SSE2__)
// Sixteen starts at a time: a start is a candidate when its first and last
// bytes match; only candidates are compared in full. Both loads stay below
// len because i + 15 <= stop. The last starts, fewer than sixteen, are
// looked at in one block that ends at stop and overlaps the block before it
// (whose starts are masked off), when the search spans a block at all.
int64_t find_bytes_sse2(const uint8_t* t, int64_t i, int64_t stop, const char* s, int64_t n) {
  if (i + 15 > stop) return find_bytes_scalar(t, i, stop, s, n);
  const __m128i vf = _mm_set1_epi8(s[0]);
  const __m128i vl = _mm_set1_epi8(s[n - 1]);
  for (;;) {
    uint32_t keep = ~0u;
    if (i + 15 > stop) {
      if (i > stop) return -1;
      keep <<= i - (stop - 15);
      i = stop - 15;
    }
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + n - 1));
    const auto m = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, vf), _mm_cmpeq_epi8(b, vl))));
    if (const int64_t at = first_candidate(m & keep, t, i, s, n); at >= 0) return at;
    if (keep != ~0u) return -1;  // that was the last block
    i += 16;
  }
}
#endif

#if defined(__x86_64__)
// The starts among the thirty-two at p whose first and last bytes match
// (bytes of 0xFF): vf and vl hold the first and last byte of an n-byte word.
__attribute__((target("avx2"), always_inline)) inline __m256i candidates_avx2(const uint8_t* p,
                                                                              int64_t n, __m256i vf,
                                                                              __m256i vl) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + n - 1));
  return _mm256_and_si256(_mm256_cmpeq_epi8(a, vf), _mm256_cmpeq_epi8(b, vl));
}

// The first i' of i, i + 64, ... where the pair of blocks at i' holds a
// candidate, or the first past stop - 63 (where a pair no longer fits): most
// of a file holds none. Out of line, so that the loop keeps vf and vl in
// registers (a comparison of candidates calls memcmp).
__attribute__((target("avx2"), noinline)) int64_t quiet_pairs_end(const uint8_t* t, int64_t i,
                                                                  int64_t stop, int64_t n,
                                                                  __m256i vf, __m256i vl) {
  for (; i + 63 <= stop; i += 64) {
    const __m256i any = _mm256_or_si256(candidates_avx2(t + i, n, vf, vl),
                                        candidates_avx2(t + i + 32, n, vf, vl));
    if (!_mm256_testz_si256(any, any)) break;
  }
  return i;
}

// The same thirty-two starts at a time; a search shorter than that is
// sixteen's.
__attribute__((target("avx2"))) int64_t find_bytes_avx2(const uint8_t* t, int64_t i,
                                                        int64_t stop, const char* s, int64_t n) {
  if (i + 31 > stop) return find_bytes_sse2(t, i, stop, s, n);
  const __m256i vf = _mm256_set1_epi8(s[0]);
  const __m256i vl = _mm256_set1_epi8(s[n - 1]);
  // Two blocks at a time while both fit (i + 63 <= stop), one test for the
  // pair; each block of a pair with a candidate is looked at.
  for (; (i = quiet_pairs_end(t, i, stop, n, vf, vl)) + 63 <= stop; i += 64) {
    const auto k0 = static_cast<uint32_t>(_mm256_movemask_epi8(candidates_avx2(t + i, n, vf, vl)));
    if (const int64_t at = first_candidate(k0, t, i, s, n); at >= 0) return at;
    const auto k1 =
        static_cast<uint32_t>(_mm256_movemask_epi8(candidates_avx2(t + i + 32, n, vf, vl)));
    if (const int64_t at = first_candidate(k1, t, i + 32, s, n); at >= 0) return at;
  }
  for (;;) {
    uint32_t keep = ~0u;
    if (i + 31 > stop) {
      if (i > stop) return -1;
      keep <<= i - (stop - 31);
      i = stop - 31;
    }
    const auto m = static_cast<uint32_t>(_mm256_movemask_epi8(candidates_avx2(t + i, n, vf, vl)));
    if (const int64_t at = first_candidate(m & keep, t, i, s, n); at >= 0) return at;
    if (keep != ~0u) return -1;  // that was the last block
    i += 32;
  }
}
#endif

// find_either's searches: a start is a candidate where the first and last
// bytes of either word match there. The loads of a block of `width` starts
// at k read up to k + width - 2 + reach, so the last block starts at len -
// width + 1 - reach and overlaps the one before it (whose starts are masked
// off); the starts after it, where only the shorter word fits, are looked
// at for that word alone. Each returns the first match, or -1.
struct Either {
  const char* a;
  int64_t na;
  const char* b;
  int64_t nb;
  int64_t reach;    // the longer length
  int64_t shorter;  // the shorter one: no word starts after len - shorter
  bool at(const uint8_t* t, int64_t len, int64_t i) const {
    auto starts = [&](const char* s, int64_t n) {
      return n <= len - i && t[i] == static_cast<uint8_t>(s[0]) &&
             std::memcmp(t + i, s, static_cast<size_t>(n)) == 0;
    };
    return starts(a, na) || starts(b, nb);
  }
};

int64_t either_scalar(const uint8_t* t, int64_t len, int64_t i, const Either& w) {
  for (; i <= len - w.shorter; ++i)
    if (w.at(t, len, i)) return i;
  return -1;
}

#if defined(__SSE2__)
int64_t either_sse2(const uint8_t* t, int64_t len, int64_t i, const Either& w) {
  if (len - i < 15 + w.reach) return either_scalar(t, len, i, w);
  const int64_t last = len - 15 - w.reach;
  const __m128i fa = _mm_set1_epi8(w.a[0]), la = _mm_set1_epi8(w.a[w.na - 1]);
  const __m128i fb = _mm_set1_epi8(w.b[0]), lb = _mm_set1_epi8(w.b[w.nb - 1]);
  for (int64_t k = i;; k += 16) {
    uint32_t keep = 0xFFFF;
    if (k > last) {
      keep = (keep << (k - last)) & 0xFFFF;
      k = last;
    }
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + k));
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + k + w.na - 1));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + k + w.nb - 1));
    const __m128i m = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(v, fa), _mm_cmpeq_epi8(va, la)),
                                   _mm_and_si128(_mm_cmpeq_epi8(v, fb), _mm_cmpeq_epi8(vb, lb)));
    for (uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(m)) & keep; bits != 0;
         bits &= bits - 1)
      if (const int64_t at = k + __builtin_ctz(bits); w.at(t, len, at)) return at;
    if (k == last) break;
  }
  return either_scalar(t, len, last + 16, w);
}
#endif

#if defined(__x86_64__)
__attribute__((target("avx2"))) int64_t either_avx2(const uint8_t* t, int64_t len, int64_t i,
                                                    const Either& w) {
  if (len - i < 31 + w.reach) return either_sse2(t, len, i, w);
  const int64_t last = len - 31 - w.reach;
  const __m256i fa = _mm256_set1_epi8(w.a[0]), la = _mm256_set1_epi8(w.a[w.na - 1]);
  const __m256i fb = _mm256_set1_epi8(w.b[0]), lb = _mm256_set1_epi8(w.b[w.nb - 1]);
  for (int64_t k = i;; k += 32) {
    uint32_t keep = ~0u;
    if (k > last) {
      keep <<= k - last;
      k = last;
    }
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + k));
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + k + w.na - 1));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + k + w.nb - 1));
    const __m256i m =
        _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(v, fa), _mm256_cmpeq_epi8(va, la)),
                        _mm256_and_si256(_mm256_cmpeq_epi8(v, fb), _mm256_cmpeq_epi8(vb, lb)));
    for (uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(m)) & keep; bits != 0;
         bits &= bits - 1)
      if (const int64_t at = k + __builtin_ctz(bits); w.at(t, len, at)) return at;
    if (k == last) break;
  }
  // The starts after the last block, where only the shorter word fits: one
  // more block for that word alone, ending at len, masked to those starts.
  const int64_t after = last + 32;  // len - reach + 1
  if (w.reach == w.shorter) return -1;
  if (w.reach - w.shorter > 31) return either_scalar(t, len, after, w);
  const bool a_short = w.na == w.shorter;
  const char* s = a_short ? w.a : w.b;
  const int64_t k = len - 31 - w.shorter;
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + k));
  const __m256i vs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + k + w.shorter - 1));
  const __m256i m = _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(s[0])),
                                     _mm256_cmpeq_epi8(vs, _mm256_set1_epi8(s[w.shorter - 1])));
  for (uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(m)) & (~0u << (after - k));
       bits != 0; bits &= bits - 1)
    if (const int64_t at = k + __builtin_ctz(bits); w.at(t, len, at)) return at;
  return -1;
}
#endif

using FindFn = int64_t (*)(const uint8_t*, int64_t, int64_t, const char*, int64_t);
using EitherFn = int64_t (*)(const uint8_t*, int64_t, int64_t, const Either&);

struct FindPath {
  FindFn fn;
  EitherFn either;
  const char* name;
};

FindPath pick_find_bytes() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return {find_bytes_avx2, either_avx2, "avx2"};
#endif
#if defined(__SSE2__)
  return {find_bytes_sse2, either_sse2, "sse2"};
#else
  return {find_bytes_scalar, either_scalar, "scalar"};
#endif
}

const FindPath& find_path() {
  static const FindPath path = pick_find_bytes();  // the CPU does not change
  return path;
}

}  // namespace

const char* find_bytes_path() { return find_path().name; }

int64_t find_bytes(const uint8_t* t, int64_t len, int64_t from, const char* s, int64_t n) {
  static const FindFn impl = find_path().fn;
  if (from < 0) from = 0;
  if (n <= 0 || len - from < n) return -1;
  return impl(t, from, len - n, s, n);
}

int64_t find_either(const uint8_t* t, int64_t len, int64_t from, const char* a, int64_t na,
                    const char* b, int64_t nb) {
  static const EitherFn impl = find_path().either;
  if (from < 0) from = 0;
  if (from >= len) return -1;
  return impl(t, len, from, Either{a, na, b, nb, na > nb ? na : nb, na < nb ? na : nb});
}

int64_t find_kw(const uint8_t* t, int64_t len, int64_t start, const char* kw) {
  if (start < 0) start = 0;
  const int64_t n = static_cast<int64_t>(std::strlen(kw));
  for (int64_t i = find_bytes(t, len, start, kw, n); i >= 0;
       i = find_bytes(t, len, i + 1, kw, n))
    if (keyword_at(t, i, len, kw)) return i;
  return -1;
}

NameHits collect_name(const uint8_t* t, int64_t len, int64_t from, const char* slash_name) {
  NameHits h;
  const int64_t n = static_cast<int64_t>(std::strlen(slash_name));
  for (int64_t i = find_bytes(t, len, from, slash_name, n); i >= 0;
       i = find_bytes(t, len, i + 1, slash_name, n)) {
    h.all.push_back(i);
    if (key_ends(t, len, i + n)) h.strong.push_back(i);
  }
  return h;
}

int64_t first_hit(const NameHits& h, int64_t n, int64_t a, int64_t b) {
  const auto s = std::lower_bound(h.strong.begin(), h.strong.end(), a);
  if (s != h.strong.end() && *s + n <= b) return *s;
  const auto w = std::lower_bound(h.all.begin(), h.all.end(), b - n);
  if (w != h.all.end() && *w == b - n && *w >= a) return *w;
  return -1;
}

int64_t skip_comments_from(const uint8_t* t, int64_t pos, int64_t end) {
  for (;;) {
    while (pos < end && t[pos] != '\r' && t[pos] != '\n') ++pos;
    pos = skip_ws(t, pos, end);
    if (pos >= end || t[pos] != '%') return pos;
  }
}

// ---- integers and references ------------------------------------------------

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
  uint64_t v = 0;
  *pos = read_digits(t, p, len, &v);
  return static_cast<int64_t>(neg ? 0 - v : v);
}

int64_t read_ref(const uint8_t* t, int64_t i, int64_t end, RefForm form, int64_t* num) {
  switch (form) {
    case RefForm::strict: return read_ref_as<RefForm::strict>(t, i, end, num);
    case RefForm::scan: return read_ref_as<RefForm::scan>(t, i, end, num);
    case RefForm::length: return read_ref_as<RefForm::length>(t, i, end, num);
    case RefForm::list: return read_ref_as<RefForm::list>(t, i, end, num);
  }
  return -1;
}

// ---- object headers and streams ------------------------------------------------

int64_t header_before(const uint8_t* t, int64_t p, int64_t* offset, HeaderRead how) {
  int64_t i = p - 1;
  auto run = [&](bool (*in)(uint8_t)) {
    const int64_t from = i;
    while (i >= 0 && in(t[i])) --i;
    return i < from;
  };
  if (!run(is_space) || !run(is_digit) || !run(is_space)) return -1;
  const int64_t last = i;
  if (!run(is_digit)) return -1;
  if (how == HeaderRead::pattern) {
    *offset = i + 1;
    return 0;
  }
  if (i >= 0 && is_word(t[i])) return -1;
  uint64_t v = 0;
  read_digits(t, i + 1, last + 1, &v);
  const auto num = static_cast<int64_t>(v);
  if (num < 1) return -1;
  *offset = i + 1;
  return num;
}

int64_t header_obj_kw(const uint8_t* t, int64_t len, int64_t pos) {
  int64_t p = pos;
  while (p < len && is_digit(t[p])) ++p;
  p = skip_ws(t, p, len);
  if (p < len && is_digit(t[p])) {
    while (p < len && is_digit(t[p])) ++p;
    p = skip_ws(t, p, len);
  }
  return p;
}

int64_t stream_data_start(const uint8_t* t, int64_t len, int64_t kw, bool blanks_before_eol) {
  const int64_t a = kw + 6;
  if (a >= len) return a;
  int64_t i = a;
  if (blanks_before_eol)
    while (i < len && is_blank(t[i])) ++i;
  if (i < len && (t[i] == '\r' || t[i] == '\n')) {
    if (t[i] == '\r' && i + 1 < len && t[i + 1] == '\n') return i + 2;
    return i + 1;
  }
  return a + 1;
}

// ---- dictionary value readers -------------------------------------------

bool starts_number(const uint8_t* t, int64_t len, int64_t p) {
  const uint8_t c = t[p];
  return c == '+' || c == '-' || is_digit(c) || (c == '.' && p + 1 < len && is_digit(t[p + 1]));
}

int64_t read_number(const uint8_t* t, int64_t len, int64_t p, double* v) {
  const bool neg = t[p] == '-';
  if (t[p] == '+' || t[p] == '-') ++p;
  const int64_t from = p;
  // Up to 15 significant digits with up to 22 after the period: the digits
  // as an integer and the power of ten are both exact doubles, so one
  // division rounds correctly (the common case, at a fraction of the cost
  // of from_chars, which takes the others).
  static constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  uint64_t m = 0;
  int digits = 0;  // significant digits in m (leading zeros are none)
  auto digit = [&](uint8_t c) {
    if (digits <= 15) {
      m = m * 10 + static_cast<uint64_t>(c - '0');
      digits += m != 0;
    }
  };
  while (p < len && is_digit(t[p])) digit(t[p++]);
  int64_t decimals = 0;
  if (p < len && t[p] == '.') {
    ++p;
    for (; p < len && is_digit(t[p]); ++p, ++decimals) digit(t[p]);
  }
  double x = 0;
  if (digits <= 15 && decimals <= 22) {
    x = static_cast<double>(m) / kPow10[decimals];
  } else {
    const char* first = reinterpret_cast<const char*>(t + from);
    const char* last = reinterpret_cast<const char*>(t + p);
    const auto r = std::from_chars(first, last, x, std::chars_format::fixed);
    if (r.ec == std::errc::result_out_of_range) {  // too large, or too small to be told from 0
      bool large = false;
      for (const char* c = first; c < last && *c != '.'; ++c) large = large || *c != '0';
      x = large ? HUGE_VAL : 0.0;
    }
  }
  *v = neg ? -x : x;
  return p;
}

}  // namespace qb
