// walk: the structure of PDF syntax over raw bytes (see walk.h).
#include "walk.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qb {

// ---- the walk ---------------------------------------------------------------

namespace {

// The first position from i, below end, holding a byte that starts a
// construct under opts (else end): sixteen bytes at a time while a whole
// block lies below end, then one at a time.
template <unsigned opts>
int64_t plain_run(const uint8_t* t, int64_t i, int64_t end) {
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), paren = _mm_set1_epi8('(');
  const __m128i pct = _mm_set1_epi8('%'), open = _mm_set1_epi8('['), close = _mm_set1_epi8(']');
  const __m128i slash = _mm_set1_epi8('/');
  constexpr bool comments = opts & kWalkComments, arrays = opts & kWalkArrays,
                 names = opts & kWalkNames;
  for (; end - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)),
                             _mm_cmpeq_epi8(v, paren));
    if constexpr (comments) m = _mm_or_si128(m, _mm_cmpeq_epi8(v, pct));
    if constexpr (arrays)
      m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close)));
    if constexpr (names) m = _mm_or_si128(m, _mm_cmpeq_epi8(v, slash));
    if (const int bits = _mm_movemask_epi8(m); bits != 0)
      return i + __builtin_ctz(static_cast<unsigned>(bits));
  }
#endif
  constexpr unsigned mask = 1u | (opts << 1);
  while (i < end && !(kWalkStarts[t[i]] & mask)) ++i;
  return i;
}

}  // namespace

// One run per set of options, each with its bytes fixed when compiled.
int64_t walk_plain_far(const uint8_t* t, int64_t i, int64_t end, unsigned opts) {
  static_assert((kWalkComments | kWalkArrays | kWalkNames) == 7);
  switch (opts & 7) {
    case 0: return plain_run<0>(t, i, end);
    case 1: return plain_run<1>(t, i, end);
    case 2: return plain_run<2>(t, i, end);
    case 3: return plain_run<3>(t, i, end);
    case 4: return plain_run<4>(t, i, end);
    case 5: return plain_run<5>(t, i, end);
    case 6: return plain_run<6>(t, i, end);
    default: return plain_run<7>(t, i, end);
  }
}

// The stops of kRefWalkStops sixteen bytes at a time, as plain_run does.
int64_t ref_walk_plain(const uint8_t* t, int64_t i, int64_t end) {
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<'), paren = _mm_set1_epi8('('), pct = _mm_set1_epi8('%');
  const __m128i r = _mm_set1_epi8('R');
  for (; end - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, paren)),
                                   _mm_or_si128(_mm_cmpeq_epi8(v, pct), _mm_cmpeq_epi8(v, r)));
    if (const int bits = _mm_movemask_epi8(m); bits != 0)
      return i + __builtin_ctz(static_cast<unsigned>(bits));
  }
#endif
  while (i < end && !kRefWalkStops[t[i]]) ++i;
  return i;
}

int64_t string_plain_far(const uint8_t* t, int64_t i, int64_t len) {
#if defined(__SSE2__)
  const __m128i open = _mm_set1_epi8('('), close = _mm_set1_epi8(')'), esc = _mm_set1_epi8('\\');
  for (; len - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close)),
                                   _mm_cmpeq_epi8(v, esc));
    if (const int bits = _mm_movemask_epi8(m); bits != 0)
      return i + __builtin_ctz(static_cast<unsigned>(bits));
  }
#endif
  while (i < len && t[i] != '(' && t[i] != ')' && t[i] != '\\') ++i;
  return i;
}

int64_t skip_string(const uint8_t* t, int64_t len, int64_t pos) {
  NoStringMemo none;
  return skip_string_with(t, len, pos, none);
}

int64_t dict_close(const uint8_t* t, int64_t len, int64_t pos) {
  if (pos < 0) return -1;
  int64_t depth = 0;
  for (int64_t i = walk_plain(t, pos, len, kWalkDicts); i < len;
       i = walk_plain(t, i, len, kWalkDicts)) {
    const Step st = walk_step(t, len, i, kWalkDicts);
    if (st.next < 0) return -1;
    i = st.next;
    if (st.kind == Construct::dict_open) {
      ++depth;
    } else if (st.kind == Construct::dict_close && --depth == 0) {
      return i - 2;
    }
  }
  return -1;
}

bool walk_neutral(const uint8_t* t, int64_t a, int64_t b) {
  int64_t depth = 0;
  for (int64_t i = walk_plain(t, a, b, kWalkDicts); i < b; i = walk_plain(t, i, b, kWalkDicts)) {
    const Step st = walk_step(t, b, i, kWalkDicts);
    if (st.next < 0) return false;
    i = st.next;
    if (st.kind == Construct::dict_open) ++depth;
    if (st.kind == Construct::dict_close && --depth < 0) return false;
  }
  return depth == 0;
}

int64_t hex_string_end(const uint8_t* t, int64_t len, int64_t pos) {
  if (pos < 0 || pos >= len) return -1;
  const Step st = walk_step(t, len, pos, kWalkDicts);
  if (st.kind != Construct::hex || st.next < 0) return -1;
  for (int64_t i = pos + 1; i < st.next - 1; ++i)
    if (!is_ws(t[i]) && !is_hex_digit(t[i])) return -1;
  return st.next;
}

bool strict_value(const uint8_t* t, int64_t a, int64_t b) {
  // Open containers, innermost last: a dictionary whose next element is a
  // key, one whose next element is a value, or an array.
  enum Open : char { none, array, dict_key_next, dict_value_next };
  // A string as the stack of the containers around the innermost one, which
  // is kept in `top` (none at the top level): the levels of every usual
  // value fit in the string's own bytes, with no allocation.
  std::string outer;
  Open top = none;
  auto push = [&](Open o) {
    if (top != none) outer.push_back(top);
    top = o;
  };
  auto pop = [&] {
    if (outer.empty()) {
      top = none;
    } else {
      top = static_cast<Open>(outer.back());
      outer.pop_back();
    }
  };
  bool done = false;  // the one top-level value is complete
  for (int64_t i = skip_ws_comments(t, a, b); i < b; i = skip_ws_comments(t, i, b)) {
    if (done) return false;  // more than one value
    // A digit starts no construct: it is a one-byte step of its own.
    const Step st = is_digit(t[i]) ? Step{i + 1, Construct::other}
                                   : walk_step(t, b, i, kWalkComments | kWalkArrays | kWalkNames);
    if (st.next < 0) return false;
    const bool key_next = top == dict_key_next;
    bool value = false;  // the construct completes a value
    int64_t next = st.next;
    switch (st.kind) {
      case Construct::dict_open:
      case Construct::array_open:
        if (key_next) return false;
        push(st.kind == Construct::dict_open ? dict_key_next : array);
        break;
      case Construct::dict_close:
      case Construct::array_close:
        if (top != (st.kind == Construct::dict_close ? dict_key_next : array)) return false;
        pop();
        value = true;
        break;
      case Construct::name:
        if (st.next - i - 1 > kMaxStrictToken) return false;
        if (key_next) {
          top = dict_value_next;
          break;
        }
        value = true;
        break;
      case Construct::string:
      case Construct::hex:
        if (key_next) return false;
        value = true;
        break;
      case Construct::other: {
        if (kByteClass[t[i]] & kDelim) return false;  // a stray ) > { }
        const int64_t k = skip_token(t, i, b);
        if (key_next || k - i > kMaxStrictToken) return false;
        // "N G R" is one value: its parts go by as one.
        int64_t num = 0;
        const int64_t r =
            is_digit(t[i]) ? read_ref_as<RefForm::strict>(t, i, b, &num, nullptr) : -1;
        next = r > 0 ? r : k;
        value = true;
        break;
      }
      case Construct::comment:
        break;
    }
    i = next;
    if (value) {
      if (top == dict_value_next) top = dict_key_next;
      else if (top == none) done = true;
    }
  }
  return done;
}

int64_t dict_end_at(const uint8_t* t, int64_t len, int64_t pos) {
  if (!dict_opens_at(t, len, pos)) return -1;
  const int64_t close = dict_close(t, len, pos);
  return close < 0 ? -1 : close + 2;
}

bool dict_text_at(const uint8_t* t, int64_t len, int64_t pos, std::string* out) {
  const int64_t end = dict_end_at(t, len, pos);
  if (end < 0) return false;
  out->assign(reinterpret_cast<const char*>(t + pos), static_cast<size_t>(end - pos));
  return true;
}

bool string_bytes(const uint8_t* t, int64_t len, int64_t pos, std::string* out) {
  if (pos < 0 || pos >= len) return false;
  const Step st = walk_step(t, len, pos, kWalkDicts);
  if (st.next < 0 || (st.kind != Construct::string && st.kind != Construct::hex)) return false;
  // Nothing fails past this point: the bytes are written into *out itself,
  // which a caller reading many strings reuses. They never outnumber the
  // text between the delimiters, so they are written through a pointer
  // into room sized for that, and the string is cut to them at the end.
  const int64_t e = st.next - 1;  // the closing ")" or ">"
  out->resize(static_cast<size_t>(e - pos));
  char* const first = out->data();
  char* o = first;
  if (st.kind == Construct::hex) {
    int half = -1;
    for (int64_t i = pos + 1; i < e; ++i) {
      if (!is_hex_digit(t[i])) continue;  // whitespace (and damage) passed over
      if (half < 0) {
        half = hex_value(t[i]);
      } else {
        *o++ = static_cast<char>(half * 16 + hex_value(t[i]));
        half = -1;
      }
    }
    if (half >= 0) *o++ = static_cast<char>(half * 16);
    out->resize(static_cast<size_t>(o - first));
    return true;
  }
  for (int64_t i = pos + 1; i < e; ++i) {
    uint8_t c = t[i];
    if (c == '\r') {  // an end of line in a string reads as one LF
      if (i + 1 < e && t[i + 1] == '\n') ++i;
      *o++ = '\n';
      continue;
    }
    if (c != '\\') {
      *o++ = static_cast<char>(c);
      continue;
    }
    if (++i >= e) break;
    c = t[i];
    switch (c) {
      case 'n': *o++ = '\n'; break;
      case 'r': *o++ = '\r'; break;
      case 't': *o++ = '\t'; break;
      case 'b': *o++ = '\b'; break;
      case 'f': *o++ = '\f'; break;
      case '\r':
        if (i + 1 < e && t[i + 1] == '\n') ++i;
        break;
      case '\n': break;
      default:
        if (c >= '0' && c <= '7') {
          int v = c - '0';
          for (int k = 0; k < 2 && i + 1 < e && t[i + 1] >= '0' && t[i + 1] <= '7'; ++k)
            v = v * 8 + (t[++i] - '0');
          *o++ = static_cast<char>(v & 0xFF);
        } else {
          *o++ = static_cast<char>(c);
        }
    }
  }
  out->resize(static_cast<size_t>(o - first));
  return true;
}

bool name_bytes(const uint8_t* t, int64_t len, int64_t pos, std::string* out) {
  if (pos < 0 || pos >= len || t[pos] != '/') return false;
  const int64_t e = walk_step(t, len, pos, kWalkNames).next;
  out->clear();
  for (int64_t i = pos + 1; i < e; ++i) {
    if (t[i] == '#' && i + 2 < e && is_hex_digit(t[i + 1]) && is_hex_digit(t[i + 2])) {
      *out += static_cast<char>(hex_value(t[i + 1]) * 16 + hex_value(t[i + 2]));
      i += 2;
    } else {
      *out += static_cast<char>(t[i]);
    }
  }
  return true;
}

int64_t dict_stream_kw(const uint8_t* t, int64_t len, int64_t pos) {
  if (pos < 0 || pos >= len) return -1;
  const int64_t close = dict_close(t, len, pos);
  if (close < 0) return -1;
  const int64_t s = skip_ws(t, close + 2, len);
  return keyword_at(t, s, len, "stream") ? s : -1;
}

int64_t find_name_top(const uint8_t* t, int64_t len, int64_t start, int64_t end) {
  const int64_t e = end < len ? end : len;
  if (start < 0) start = 0;
  int64_t depth = 0;
  // "/" stops the plain run too: it may begin the /Type looked for.
  for (int64_t i = walk_plain(t, start, e, kWalkComments | kWalkNames); i < e;
       i = walk_plain(t, i, e, kWalkComments | kWalkNames)) {
    const uint8_t c = t[i];
    if (c == '/' && depth <= 1 && i + 5 <= e && std::memcmp(t + i + 1, "Type", 4) == 0 &&
        (i + 5 == e || !(kByteClass[t[i + 5]] & kTypeCont)))
      return i;
    if (c == '>' && i + 1 >= e) return -1;  // a ">" as the last byte ends the search
    if (c == '/') {  // not a name construct here: any "/" may start /Type
      ++i;
      continue;
    }
    const Step st = walk_step(t, e, i, kWalkComments);
    if (st.next < 0) return -1;
    if (st.kind == Construct::comment && st.next >= e) return -1;  // no line end
    if (st.kind == Construct::dict_open) ++depth;
    if (st.kind == Construct::dict_close && depth > 0) --depth;
    i = st.next;
  }
  return -1;
}

namespace {

// Past the dictionary or array whose opening "<<" or "[" ends at i, with
// everything nested in it; to end if it does not close. Dictionaries and
// arrays are counted alike, which is all a skip needs.
int64_t skip_compound(const uint8_t* t, int64_t i, int64_t end) {
  int64_t depth = 1;
  for (i = walk_plain(t, i, end, kWalkComments | kWalkArrays); i < end;
       i = walk_plain(t, i, end, kWalkComments | kWalkArrays)) {
    const Step st = walk_step(t, end, i, kWalkComments | kWalkArrays);
    if (st.next < 0) return end;
    i = st.next;
    if (st.kind == Construct::dict_open || st.kind == Construct::array_open) ++depth;
    if ((st.kind == Construct::dict_close || st.kind == Construct::array_close) && --depth == 0)
      return i;
  }
  return end;
}

// skip_value from i, where no whitespace or comment stands (the key walk
// has passed over them already).
int64_t skip_value_at(const uint8_t* t, int64_t i, int64_t end) {
  if (i >= end) return end;
  // The values a dictionary mostly holds, names and numbers, before the
  // walk step: a name's bytes are a token's, and an unsigned integer may be
  // the object number of a reference.
  const uint8_t c = t[i];
  if (c == '/') return skip_token(t, i + 1, end);
  if (is_digit(c)) {
    int64_t num = 0;
    int64_t digits_end = i;
    const int64_t r = read_ref_as<RefForm::strict>(t, i, end, &num, &digits_end);
    return r > 0 ? r : skip_token(t, digits_end, end);
  }
  const Step st = walk_step(t, end, i, kWalkComments | kWalkArrays);
  switch (st.kind) {
    case Construct::dict_open:
    case Construct::array_open:
      return skip_compound(t, st.next, end);
    case Construct::string:
    case Construct::hex:
      return st.next < 0 ? end : st.next;
    default:
      break;
  }
  if (kByteClass[t[i]] & kDelim) return i + 1;  // a stray ) ] > { }
  return skip_token(t, i, end);  // a token
}

}  // namespace

int64_t skip_value(const uint8_t* t, int64_t i, int64_t end) {
  return skip_value_at(t, skip_ws_comments(t, i, end), end);
}

// ---- dictionary keys at a dictionary's own level -------------------------

namespace {

// Calls f(name, name_len, value) for each key of the dictionary opening at
// `dict`, at its own level, from `from` (a value position) on, until f
// returns true. A key followed by the dictionary's end has no value and is
// passed with value -1. ended(e) follows each value walked over, e one past it.
template <class F, class Ended>
void for_each_key(const uint8_t* t, int64_t end, int64_t dict, int64_t from, F&& f, Ended&& ended) {
  const int64_t p = skip_ws_comments(t, dict, end);
  if (!dict_opens_at(t, end, p)) return;
  int64_t i = from >= 0 ? skip_value(t, from, end) : p + 2;
  for (;;) {
    i = skip_ws_comments(t, i, end);
    if (i >= end) return;
    const uint8_t c = t[i];
    if (c == '>' && i + 1 < end && t[i + 1] == '>') return;  // the dictionary ends
    if (c != '/') {  // a stray token where a key belongs
      i = skip_value_at(t, i, end);
      continue;
    }
    const int64_t ne = skip_token(t, i + 1, end);
    const int64_t v = skip_ws_comments(t, ne, end);
    const bool none = v >= end || (t[v] == '>' && v + 1 < end && t[v + 1] == '>');
    if (f(i + 1, ne - i - 1, none ? -1 : v)) return;
    if (none) {
      i = v;
    } else {
      i = skip_value_at(t, v, end);
      ended(i);
    }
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
  }, [](int64_t) {});
  return found;
}

void dict_keys(const uint8_t* t, int64_t end, int64_t dict, std::vector<KeyPos>* out) {
  out->clear();
  for_each_key(t, end, dict, -1, [&](int64_t name, int64_t len, int64_t value) {
    out->push_back({name, len, value});
    return false;
  }, [&](int64_t e) { out->back().value_end = e; });
}

void key_values(const uint8_t* t, const std::vector<KeyPos>& keys, const std::string_view* names,
                size_t n, int64_t* out) {
  // The names not yet met, by length.
  constexpr size_t kLongest = 31;
  uint64_t open[kLongest + 1] = {};
  size_t left = 0;
  for (size_t j = 0; j < n && j < 64; ++j) {
    out[j] = -1;
    if (names[j].size() <= kLongest) {
      open[names[j].size()] |= uint64_t{1} << j;
      ++left;
    }
  }
  for (const KeyPos& k : keys) {
    if (left == 0) break;
    if (k.name_len > static_cast<int64_t>(kLongest)) continue;
    uint64_t& same_len = open[k.name_len];
    for (uint64_t m = same_len; m != 0; m &= m - 1) {
      const int j = __builtin_ctzll(m);
      if (std::memcmp(t + k.name, names[j].data(), names[j].size()) != 0) continue;
      out[j] = k.value;
      same_len &= ~(uint64_t{1} << j);
      --left;
      break;
    }
  }
}

}  // namespace qb
