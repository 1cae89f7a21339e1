// The scanning primitives and value readers of scan.h, and the reference
// scan of merge.h, on arbitrary text and ranges. The input is an 8-byte
// header (three 16-bit positions, a selector, a needle length) and the text;
// the positions are reduced into [0, text length]. Every call keeps to its
// documented preconditions; the checks are the documented results, with the
// search primitives compared with plain byte-by-byte searches.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "refs.h"
#include "scan.h"
#include "values.h"
#include "walk.h"

namespace {

using qb::is_digit;
using qb::is_ws;

const char* const kWords[] = {"obj", "endobj", "stream", "endstream", "xref", "trailer",
                              "startxref", "R", "Type", "Kids", "Length", "Resources",
                              "Parent", "MediaBox", "Filter", "Rotate", "N", "First"};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

int64_t naive_find_bytes(const uint8_t* t, int64_t len, int64_t from, const uint8_t* s,
                         int64_t n) {
  if (from < 0) from = 0;
  for (int64_t i = from; n > 0 && i + n <= len; ++i)
    if (std::memcmp(t + i, s, static_cast<size_t>(n)) == 0) return i;
  return -1;
}

int64_t naive_find_kw(const uint8_t* t, int64_t len, int64_t start, const char* kw) {
  for (int64_t i = start < 0 ? 0 : start; i < len; ++i)
    if (qb::keyword_at(t, i, len, kw)) return i;
  return -1;
}

bool naive_kw_at(const uint8_t* t, int64_t pos, int64_t len, const char* kw) {
  const int64_t n = static_cast<int64_t>(std::strlen(kw));
  if (pos < 0 || pos + n > len || std::memcmp(t + pos, kw, static_cast<size_t>(n)) != 0)
    return false;
  if (pos > 0 && qb::is_word(t[pos - 1])) return false;
  return pos + n == len || !qb::is_word(t[pos + n]);
}

int64_t naive_find_name(const uint8_t* t, int64_t len, int64_t start, int64_t end,
                        const char* name) {
  const int64_t e = end < len ? end : len;
  const int64_t n = static_cast<int64_t>(std::strlen(name));
  for (int64_t i = start; i >= 0 && i + 1 + n <= e; ++i) {
    if (t[i] != '/' || std::memcmp(t + i + 1, name, static_cast<size_t>(n)) != 0) continue;
    if (i + 1 + n == e || !(qb::kByteClass[t[i + 1 + n]] & qb::kNameCont)) return i;
  }
  return -1;
}

// parse_int_at by its definition: whitespace, one "-", digits, wrapping.
bool naive_int(const uint8_t* t, int64_t len, int64_t pos, int64_t* v, int64_t* after) {
  int64_t p = pos;
  while (p < len && is_ws(t[p])) ++p;
  bool neg = p < len && t[p] == '-';
  if (neg) ++p;
  if (p >= len || !is_digit(t[p])) return false;
  uint64_t x = 0;
  while (p < len && is_digit(t[p])) x = x * 10 + static_cast<uint64_t>(t[p++] - '0');
  *v = static_cast<int64_t>(neg ? 0 - x : x);
  *after = p;
  return true;
}

// True when the text holds a word the loader reads as file structure: an
// "obj" after "N G" (space, digits, space, digits), an "endobj" or a "trailer".
bool has_structure(const std::string& s) {
  const auto* t = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int64_t>(s.size());
  if (naive_find_kw(t, n, 0, "trailer") >= 0 || naive_find_kw(t, n, 0, "endobj") >= 0)
    return true;
  for (int64_t i = naive_find_kw(t, n, 0, "obj"); i >= 0; i = naive_find_kw(t, n, i + 1, "obj")) {
    int64_t k = i - 1, parts = 0;
    for (; parts < 4; ++parts) {
      const int64_t from = k;
      while (k >= 0 && (parts % 2 ? is_digit(t[k]) : qb::is_space(t[k]))) --k;
      if (k == from) break;
    }
    if (parts == 4) return true;
  }
  return false;
}

// True when `out` is `in` with nothing changed but the first letter of some
// of the words obj, endobj, trailer written as an escape: octal or #xx for
// the letter, or octal for a backslash sequence "\e" or "\t" (in a string).
bool only_masked(const std::string& in, const std::string& out) {
  struct Form {
    const char* in;
    const char* out;
  };
  static const Form kForms[] = {{"\\endobj", "\\145ndobj"}, {"\\trailer", "\\011railer"},
                                {"obj", "\\157bj"},         {"obj", "#6Fbj"},
                                {"endobj", "\\145ndobj"},   {"endobj", "#65ndobj"},
                                {"trailer", "\\164railer"}, {"trailer", "#74railer"}};
  size_t i = 0, j = 0;
  while (i < in.size() || j < out.size()) {
    bool masked = false;
    for (const Form& f : kForms) {
      const size_t ni = std::strlen(f.in), no = std::strlen(f.out);
      if (in.compare(i, ni, f.in) == 0 && out.compare(j, no, f.out) == 0) {
        i += ni;
        j += no;
        masked = true;
        break;
      }
    }
    if (masked) continue;
    if (i >= in.size() || j >= out.size() || in[i] != out[j]) return false;
    ++i;
    ++j;
  }
  return true;
}

void check_refs(const uint8_t* t, int64_t s, int64_t e) {
  std::vector<int64_t> nums;
  std::vector<uint32_t> starts;  // as the selection records them, from s
  int64_t last = s;
  qb::for_each_ref(t, s, e, [&](int64_t num, int64_t a, int64_t b) {
    QB_CHECK(a >= last && a < b && b <= e);
    QB_CHECK(is_digit(t[a]) && t[b - 1] == 'R');
    last = b;
    nums.push_back(num);
    starts.push_back(static_cast<uint32_t>(a - s));
  });
  // Rewriting with an empty map only masks structure words: no copy holds
  // one, and nothing else changes. With every number mapped, the
  // copy holds the same references with the new numbers.
  qb::NumMap none;
  const std::string same = qb::renumbered_copy(t + s, e - s, none);
  QB_CHECK(!has_structure(same));
  QB_CHECK(only_masked(std::string(reinterpret_cast<const char*>(t + s), static_cast<size_t>(e - s)),
                       same));
  qb::NumMap map;
  for (int64_t n : nums) map.sparse.emplace(n, 7 + (n & 0xFFFF));
  const std::string moved = qb::renumbered_copy(t + s, e - s, map);
  // From the recorded starts, without the walk: the same copy.
  QB_CHECK(qb::renumbered_copy(t + s, e - s, map, starts.data(),
                               static_cast<int64_t>(starts.size())) == moved);
  const auto* m = reinterpret_cast<const uint8_t*>(moved.data());
  size_t k = 0;
  qb::for_each_ref(m, 0, static_cast<int64_t>(moved.size()), [&](int64_t num, int64_t, int64_t) {
    QB_CHECK(k < nums.size() && num == map.get(nums[k]));
    ++k;
  });
  QB_CHECK(k == nums.size());
}

void check_dict(const uint8_t* t, int64_t len, int64_t pos, int64_t end, const char* key) {
  const int64_t close = qb::dict_close(t, len, pos);
  QB_CHECK(close == -1 || (close >= pos && close + 1 < len && t[close] == '>' &&
                           t[close + 1] == '>'));
  std::string text;
  const bool opens = pos + 1 < len && t[pos] == '<' && t[pos + 1] == '<';
  QB_CHECK(qb::dict_text_at(t, len, pos, &text) == (opens && close >= 0));
  if (opens && close >= 0)
    QB_CHECK(text.size() == static_cast<size_t>(close + 2 - pos) &&
             std::memcmp(text.data(), t + pos, text.size()) == 0);
  const int64_t s = qb::dict_stream_kw(t, len, pos);
  QB_CHECK(s == -1 || (close >= 0 && s >= close + 2 && qb::keyword_at(t, s, len, "stream")));
  // Duplicate keys: each value after the one before, the walk finite.
  int64_t prev = -1, count = 0;
  for (int64_t v = qb::dict_key(t, end, pos, key); v >= 0;
       v = qb::dict_key(t, end, pos, key, v)) {
    QB_CHECK(v > prev && v < end && v > pos);
    QB_CHECK(++count <= end - pos);
    prev = v;
  }
  const int64_t top = qb::find_name_top(t, len, pos, end);
  QB_CHECK(top == -1 || (top >= pos && top + 5 <= end && t[top] == '/' &&
                         std::memcmp(t + top + 1, "Type", 4) == 0));
}

void check_values(const uint8_t* t, int64_t len, int64_t a, int64_t b, int64_t c) {
  // skip_value always moves on, and stays within its end.
  for (int64_t i = a, steps = 0; i < b; ++steps) {
    const int64_t j = qb::skip_value(t, i, b);
    QB_CHECK(j > i && j <= b);
    QB_CHECK(steps <= b - a);
    i = j;
  }
  if (c < len && t[c] == '[') {
    double v[4] = {1, 2, 3, 4};
    if (qb::parse_box_array(t, len, c, v)) {
      for (double x : v) QB_CHECK(std::isfinite(x));
      QB_CHECK(v[0] < v[2] && v[1] < v[3]);
    } else {
      QB_CHECK(v[0] == 1 && v[1] == 2 && v[2] == 3 && v[3] == 4);
    }
  }
  if (c < len && t[c] == '(') {
    const int64_t r = qb::skip_string(t, len, c);
    QB_CHECK(r == -1 || (r > c + 1 && r <= len && t[r - 1] == ')'));
  }
  int64_t direct = 0, ref = 0;
  qb::parse_length(t, len, a, b, &direct, &ref);
  QB_CHECK(direct >= -1 && ref >= -1 && (direct < 0 || ref < 0));
  // An object-stream entry over [a, b): its own /Type and /Rotate.
  if (b > a) {
    qb::Doc d;
    qb::Obj entry;
    entry.num = 1;
    entry.in_objstm = 1;
    entry.body = t + a;
    entry.body_len = b - a;
    d.objs.push_back(entry);
    const qb::Obj& o = d.objs[0];
    const int type = static_cast<int>(qb::obj_type(d, o));
    QB_CHECK(type >= 0 && type <= 2);
    int64_t rot = 12345;
    if (!qb::obj_rotate_own(d, o, &rot)) QB_CHECK(rot == 12345);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const auto text = qbfuzz::copy_bytes(data + 8, size - 8);
  const uint8_t* t = text.get();
  const auto len = static_cast<int64_t>(size - 8);
  auto at = [&](int k) { return (data[2 * k] | data[2 * k + 1] << 8) % (len + 1); };
  const int64_t p0 = at(0), p1 = at(1), c = at(2);
  const int64_t a = p0 < p1 ? p0 : p1, b = p0 < p1 ? p1 : p0;
  const char* word = kWords[data[6] % kWordCount];

  const int64_t w = qb::skip_ws(t, a, b);
  QB_CHECK(w >= a && w <= b);
  for (int64_t i = a; i < w; ++i) QB_CHECK(is_ws(t[i]));
  QB_CHECK(w == b || !is_ws(t[w]));

  // Needles from the text itself, so that matches occur.
  const int64_t n = 1 + data[7] % 16;
  if (c + n <= len)
    QB_CHECK(qb::find_bytes(t, len, a, reinterpret_cast<const char*>(t + c), n) ==
             naive_find_bytes(t, len, a, t + c, n));
  const auto* wu = reinterpret_cast<const uint8_t*>(word);
  const auto wn = static_cast<int64_t>(std::strlen(word));
  QB_CHECK(qb::find_bytes(t, len, a, word, wn) == naive_find_bytes(t, len, a, wu, wn));
  QB_CHECK(qb::keyword_at(t, c, len, word) == naive_kw_at(t, c, len, word));
  QB_CHECK(qb::find_kw(t, len, a, word) == naive_find_kw(t, len, a, word));
  QB_CHECK(qb::find_name(t, len, a, b, word) == naive_find_name(t, len, a, b, word));

  int64_t q = c, want = 0, after = -1;
  const int64_t v = qb::parse_int_at(t, len, &q);
  if (naive_int(t, len, c, &want, &after)) {
    QB_CHECK(v == want && q == after);
  } else {
    QB_CHECK(v == -1 && q == c);
  }
  int64_t r = a;
  const int64_t rv = qb::read_int_adv(t, b, &r);
  QB_CHECK(r >= a && r <= (b > a ? b : a));
  if (rv == -1 && r == a) QB_CHECK(a >= b || t[a] == 'R');

  check_dict(t, len, c, b > c ? b : len, word);
  check_values(t, len, a, b, c);
  check_refs(t, a, b);
  return 0;
}
