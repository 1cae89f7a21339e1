// walk: the structure of PDF syntax over raw bytes.
//
// Strings, dictionaries, arrays and comments stepped over one construct at a
// time; where a value or a dictionary ends; the strict test of a whole value;
// the references found in a text; a dictionary's keys at its own level. Built
// on scan's byte classes and token readers, with the same conventions:
// positions are int64_t indexes from the first byte of the text, -1 means not
// found, nothing is read outside [0, length), and no walk keeps state between
// calls (the string hook of skip_string_with is the caller's).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qb {

// ---- the walk: one construct at a time --------------------------------------
//
// Every walk over PDF syntax in the library steps with walk_step. A construct
// is one of: "<<" or ">>" (two bytes each); a literal string, "(" to its ")"
// with nested parentheses counted and a backslash making the byte after it
// ordinary; a hexadecimal string, a "<" not followed by "<", to its ">";
// and, only with the options that ask for them, a comment ("%" up to, not
// including, the next CR or LF, or to the end), an array bracket and a name
// ("/" and the regular bytes after it). Any other byte is one step by itself.

enum WalkOpts : unsigned {
  kWalkComments = 1 << 0,  // "%" starts a comment (else it is an ordinary byte)
  kWalkArrays = 1 << 1,    // "[" and "]" are constructs
  kWalkNames = 1 << 2,     // "/" starts a name
  // The dictionary walk: strings, comments and "<<" ">>" only. A comment is
  // whitespace: a "(" or ">>" in one opens or closes nothing.
  kWalkDicts = kWalkComments,
};

enum class Construct : uint8_t {
  other, dict_open, dict_close, array_open, array_close, string, hex, comment, name,
};

struct Step {
  int64_t next;    // one past the construct; -1 when a string does not close
  Construct kind;  // (or a hexadecimal string) before the end of the range
};

// The string grammar, with hooks for a walk that shares its work between
// calls. At each nested "(" at k, h.nested(k) is asked for its end: >= 0 a
// known end to jump to (a balanced string), -1 a string known never to
// close, -2 unknown; an unknown one is entered with h.opened(k, depth) and
// every ")" is told with h.closing(k, depth) before it lowers the depth;
// h.unclosed() is told when the string runs into len. skip_string passes a
// hook that knows nothing.
struct NoStringMemo {
  int64_t nested(int64_t) const { return -2; }
  void opened(int64_t, int64_t) const {}
  void closing(int64_t, int64_t) const {}
  void unclosed() const {}
};
template <class Hook>
int64_t skip_string_with(const uint8_t* t, int64_t len, int64_t pos, Hook& h);

// Position one past the ")" closing the literal string whose "(" is at pos,
// or -1 when it does not close before len.
int64_t skip_string(const uint8_t* t, int64_t len, int64_t pos);

// Where a walk finds the ends of strings and hexadecimal strings: plainly, or
// (the document's shared walks) from what earlier walks found.
struct PlainEnds {
  int64_t string_end(const uint8_t* t, int64_t len, int64_t i) { return skip_string(t, len, i); }
  int64_t hex_end(const uint8_t* t, int64_t len, int64_t i) {
    const void* gt = std::memchr(t + i + 1, '>', static_cast<size_t>(len - i - 1));
    return gt == nullptr ? -1 : static_cast<const uint8_t*>(gt) - t + 1;
  }
};

// One construct at i (below len).
template <class Ends = PlainEnds>
Step walk_step(const uint8_t* t, int64_t len, int64_t i, unsigned opts, Ends&& ends = Ends());

// One past the ">" of the hexadecimal string that opens at pos when it is
// well formed (hexadecimal digits and whitespace only, up to its ">"), else -1.
int64_t hex_string_end(const uint8_t* t, int64_t len, int64_t pos);

// The first position from i, below end, whose byte may start a construct
// under opts (else end): the bytes before it are steps of one byte each,
// which a walk that only counts constructs passes over at once.
int64_t walk_plain(const uint8_t* t, int64_t i, int64_t end, unsigned opts);

// Position of the ">>" that brings the dictionary walk from pos, with depth
// 0, back to depth 0, or -1 when it reaches len first (or a string does not
// close before it). Comments have no meaning to this walk; a hexadecimal
// string must be stepped over: in "/Panose <0105>>>" its ">" is not half of
// the dictionary's end.
int64_t dict_close(const uint8_t* t, int64_t len, int64_t pos);

// True when the dictionary walk over t[a, b) never goes below the depth it
// starts at, ends at that depth and leaves no string open: a value with this
// property, written into a dictionary, leaves that dictionary closing at its
// own ">>" (a value cut short by damage, or with ">>" in a comment, would not).
bool walk_neutral(const uint8_t* t, int64_t a, int64_t b);

// Tokens a strict reader takes: longer regular tokens (numbers, keywords)
// and names are refused by some (MuPDF drops the whole object holding one).
inline constexpr int64_t kMaxStrictToken = 255;

// True when t[a, b) (comments and whitespace around it aside) is exactly one
// value that a strict reader parses: a dictionary of name keys each with a
// value, an array, a literal or hexadecimal string, a name, or a regular
// token (a number, a keyword, the parts of a reference), nested to any
// depth, every regular token and name at most kMaxStrictToken bytes long.
bool strict_value(const uint8_t* t, int64_t a, int64_t b);

// True when a dictionary opens at pos: "<<" there, both bytes below len.
inline bool dict_opens_at(const uint8_t* t, int64_t len, int64_t pos) {
  return pos >= 0 && pos + 1 < len && t[pos] == '<' && t[pos + 1] == '<';
}

// One past the ">>" closing the dictionary that opens with "<<" at pos, or
// -1 when no dictionary opens there or it does not close before len.
int64_t dict_end_at(const uint8_t* t, int64_t len, int64_t pos);

// A copy of the balanced dictionary opening with "<<" at pos, through its
// closing ">>"; false when there is none before len.
bool dict_text_at(const uint8_t* t, int64_t len, int64_t pos, std::string* out);

// The bytes a string stands for, the string starting at pos: a literal
// string with its escapes undone (\n \r \t \b \f, octal of one to three
// digits, a backslash before an end of line standing for nothing, before
// any other byte for that byte) or a hexadecimal string (pairs of digits,
// whitespace passed over, a last odd digit completed with 0). False, with
// *out untouched, when no string closing before len starts at pos. *out
// keeps its capacity from call to call, and must not hold t.
bool string_bytes(const uint8_t* t, int64_t len, int64_t pos, std::string* out);

// The bytes of the name whose "/" is at pos, each #xx (two hexadecimal
// digits) undone; false when no "/" stands at pos.
bool name_bytes(const uint8_t* t, int64_t len, int64_t pos, std::string* out);


// Position of the stream keyword (a whole word, after PDF whitespace) behind
// the dictionary walked from pos, or -1.
int64_t dict_stream_kw(const uint8_t* t, int64_t len, int64_t pos);

// Position of the "/" of the first /Type at dictionary depth 0 or 1 counted
// from start, outside comments, literal and hexadecimal strings; the byte
// after "Type" must not be a word byte or - . _ . -1 also when any construct
// runs into the end: a comment without CR or LF, an unclosed string, a "<",
// ">" or "(" as the last byte.
int64_t find_name_top(const uint8_t* t, int64_t len, int64_t start, int64_t end);

// Position one past the value starting at i (after whitespace and comments):
// a dictionary or array with everything nested in it, a string, a name, or a
// token, a strict "N G R" reference counting as one value; end at most.
int64_t skip_value(const uint8_t* t, int64_t i, int64_t end);

// Calls f(n, start, end) for each reference of RefForm::scan in t[s, e) whose
// N starts a token (at s, or after whitespace or a delimiter other than "/"),
// outside literal and hexadecimal strings, comments and names. [start, end)
// spans the reference from N's first digit through R.
template <class F>
void for_each_ref(const uint8_t* t, int64_t s, int64_t e, F&& f);

// ---- dictionary keys at a dictionary's own level -------------------------

// One key of a dictionary: where its name (after the slash) and value lie.
struct KeyPos {
  int64_t name;
  int64_t name_len;
  int64_t value;  // -1: the key has no value
  int64_t value_end = -1;  // one past the value (skip_value), -1 without one
};

// Position of the value of the first key /key of the dictionary opening at
// `dict` (after whitespace and comments), at that dictionary's own level:
// keys of nested dictionaries and arrays, strings and comments do not count.
// The value position is after the whitespace and comments behind the key.
// `from` (a value position returned before, or -1) resumes after that key,
// for duplicate keys. -1 when there is no such key before the dictionary
// closes or end.
int64_t dict_key(const uint8_t* t, int64_t end, int64_t dict, const char* key,
                 int64_t from = -1);

// Every key of the dictionary opening at `dict`, at its own level, in order.
void dict_keys(const uint8_t* t, int64_t end, int64_t dict, std::vector<KeyPos>* out);

// The value position of the first key of each of names[0, n) (n at most 64,
// the names distinct, none longer than 31 bytes) in the key list `keys` of a
// dictionary in t, into out[0, n) (-1 for a name that has none): one pass
// over the list, each key compared only with the names of its own length.
void key_values(const uint8_t* t, const std::vector<KeyPos>& keys, const std::string_view* names,
                size_t n, int64_t* out);

// ---- template definitions ----------------------------------------------

// string_plain past its first sixteen bytes: sixteen at a time where the
// processor can, the last bytes one at a time.
int64_t string_plain_far(const uint8_t* t, int64_t i, int64_t len);

// The first position from i, below len, holding "(", ")" or a backslash,
// the only bytes with a meaning inside a literal string (else i when i >=
// len, or len): the first sixteen bytes inline as one block where the
// processor can.
inline int64_t string_plain(const uint8_t* t, int64_t i, int64_t len) {
#if defined(__SSE2__)
  if (len - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    const __m128i m =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('(')),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8(')'))),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    if (const int bits = _mm_movemask_epi8(m); bits != 0)
      return i + __builtin_ctz(static_cast<unsigned>(bits));
    return string_plain_far(t, i + 16, len);
  }
#endif
  while (i < len && t[i] != '(' && t[i] != ')' && t[i] != '\\') ++i;
  return i;
}

template <class Hook>
int64_t skip_string_with(const uint8_t* t, int64_t len, int64_t pos, Hook& h) {
  int64_t depth = 1;
  int64_t k = pos + 1;
  while ((k = string_plain(t, k, len)) < len) {
    const uint8_t c = t[k];
    if (c == '\\') {
      k += 2;  // the escaped byte is ordinary
      continue;
    }
    if (c == '(') {
      const int64_t known = h.nested(k);
      if (known == -1) break;  // never closes, so neither does this one
      if (known >= 0) {        // a balanced nested string: depth unchanged
        k = known;
        continue;
      }
      ++depth;
      h.opened(k, depth);
    } else if (c == ')') {
      h.closing(k, depth);
      if (--depth == 0) return k + 1;
    }
    ++k;
  }
  h.unclosed();
  return -1;
}

// Per byte, the options under which it may start a construct (bit 0: under
// all of them).
constexpr std::array<uint8_t, 256> make_walk_starts() {
  std::array<uint8_t, 256> c{};
  c['('] = c['<'] = c['>'] = 1;
  c['%'] = kWalkComments << 1;
  c['['] = c[']'] = kWalkArrays << 1;
  c['/'] = kWalkNames << 1;
  return c;
}
inline constexpr std::array<uint8_t, 256> kWalkStarts = make_walk_starts();

// walk_plain past its first bytes: sixteen bytes at a time where the
// processor can, the last bytes one at a time.
int64_t walk_plain_far(const uint8_t* t, int64_t i, int64_t end, unsigned opts);

// The first sixteen bytes are looked at inline, as one block where the
// processor can (opts is a constant wherever a walk calls this, so the
// block compares only the bytes that start a construct under them): a
// construct is mostly within a few bytes.
inline int64_t walk_plain(const uint8_t* t, int64_t i, int64_t end, unsigned opts) {
#if defined(__SSE2__)
  if (end - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    __m128i m = _mm_or_si128(_mm_or_si128(is('<'), is('>')), is('('));
    if (opts & kWalkComments) m = _mm_or_si128(m, is('%'));
    if (opts & kWalkArrays) m = _mm_or_si128(m, _mm_or_si128(is('['), is(']')));
    if (opts & kWalkNames) m = _mm_or_si128(m, is('/'));
    if (const int bits = _mm_movemask_epi8(m); bits != 0)
      return i + __builtin_ctz(static_cast<unsigned>(bits));
    return walk_plain_far(t, i + 16, end, opts);
  }
#endif
  const unsigned mask = 1u | (opts << 1);
  while (i < end && !(kWalkStarts[t[i]] & mask)) ++i;
  return i;
}

// Past the regular bytes from i: the rest of a regular token (a number, a
// keyword) or of a name after its "/". Such bytes start no construct, and
// none after the first starts a token. Four bytes to one test of the end
// while four fit: names and numbers are mostly a few bytes long.
inline int64_t skip_token(const uint8_t* t, int64_t i, int64_t end) {
  for (; end - i >= 4; i += 4) {
    if (ends_token(t[i])) return i;
    if (ends_token(t[i + 1])) return i + 1;
    if (ends_token(t[i + 2])) return i + 2;
    if (ends_token(t[i + 3])) return i + 3;
  }
  while (i < end && !ends_token(t[i])) ++i;
  return i;
}

template <class Ends>
inline __attribute__((always_inline)) Step walk_step(const uint8_t* t, int64_t len, int64_t i,
                                                     unsigned opts, Ends&& ends) {
  const uint8_t c = t[i];
  switch (c) {
    case '<':
      if (dict_opens_at(t, len, i)) return {i + 2, Construct::dict_open};
      return {ends.hex_end(t, len, i), Construct::hex};
    case '>':
      if (i + 1 < len && t[i + 1] == '>') return {i + 2, Construct::dict_close};
      break;
    case '(':
      return {ends.string_end(t, len, i), Construct::string};
    case '%':
      if (opts & kWalkComments) {
        int64_t k = i + 1;
        while (k < len && t[k] != '\r' && t[k] != '\n') ++k;
        return {k, Construct::comment};
      }
      break;
    case '[':
      if (opts & kWalkArrays) return {i + 1, Construct::array_open};
      break;
    case ']':
      if (opts & kWalkArrays) return {i + 1, Construct::array_close};
      break;
    case '/':
      if (opts & kWalkNames) return {skip_token(t, i + 1, len), Construct::name};
      break;
    default:
      break;
  }
  return {i + 1, Construct::other};
}

// N's first digit at i starts a token: i is the start of the range, or the
// byte before it is whitespace or a delimiter other than "/".
inline bool starts_ref_token(const uint8_t* t, int64_t s, int64_t i) {
  if (i == s) return true;
  const uint8_t c = t[i - 1];
  return is_ws(c) || (ends_token(c) && c != '/');
}

// The walk of for_each_ref: strings and comments. Names need no steps of
// their own: a name's bytes are regular bytes, and a digit among them
// follows "/" or a regular byte, so it starts no reference token either way.
inline constexpr unsigned kRefWalk = kWalkComments;

// The bytes for_each_ref stops at: those that start a string or comment
// ("<" may start a hexadecimal string), and "R", which ends every reference.
constexpr std::array<bool, 256> make_ref_walk_stops() {
  std::array<bool, 256> c{};
  c['('] = c['<'] = c['%'] = c['R'] = true;
  return c;
}
inline constexpr std::array<bool, 256> kRefWalkStops = make_ref_walk_stops();

// The first position from i, below end, holding a byte of kRefWalkStops
// (else end).
int64_t ref_walk_plain(const uint8_t* t, int64_t i, int64_t end);

// Outside strings and comments a reference is read, as by RefForm::scan,
// from every digit run that starts a token and is not part of a reference
// read before it; a read that fails takes only its own run. Every reference
// ends with an "R" and holds nothing but digits and whitespace before it,
// so past a run that starts no reference the walk goes on to the next "R"
// (or construct), and at an "R" that ends a token reads from the runs of
// the digits and whitespace right before it, in order: the first that reads
// a reference reads the one that ends there. A run before that stretch
// cannot reach the "R", and a run in it reads no reference ending
// elsewhere. A run right after a reference (in a list of them) is read at
// once.
template <class F>
void for_each_ref(const uint8_t* t, int64_t s, int64_t e, F&& f) {
  int64_t i = s;  // no reference found later starts before i
  bool listed = false;  // i is the end of a reference
  for (;;) {
    int64_t p = i;
    if (listed) {
      listed = false;
      p = skip_ws(t, i, e);
      if (p < e && is_digit(t[p])) {  // after whitespace (an R ends its token): starts one
        int64_t num = 0;
        int64_t digits_end = p;
        if (const int64_t end = read_ref_as<RefForm::scan>(t, p, e, &num, &digits_end); end > 0) {
          f(num, p, end);
          i = end;
          listed = true;
          continue;
        }
        i = p = digits_end;
      }
    }
    // A stop is often a byte or two away.
    if (p < e && !kRefWalkStops[t[p]] && ++p < e && !kRefWalkStops[t[p]])
      p = ref_walk_plain(t, p + 1, e);
    if (p >= e) return;
    if (t[p] != 'R') {
      const Step st = walk_step(t, e, p, kRefWalk);
      if (st.next < 0) return;  // an unclosed string runs to the end
      i = st.next;
      continue;
    }
    const int64_t after = p + 1;
    if (after < e && !ends_token(t[after])) {  // "R" inside a token ("/Rect", "CMR10")
      i = after;
      continue;
    }
    int64_t w = p;
    while (w > i && (kByteClass[t[w - 1]] & (kWs | kDigit))) --w;
    i = after;
    for (int64_t j = w; j < p;) {
      if (!is_digit(t[j])) {
        ++j;
        continue;
      }
      int64_t num = 0;
      int64_t digits_end = j;
      if (!starts_ref_token(t, s, j)) {
        while (is_digit(t[digits_end])) ++digits_end;  // below p, which holds "R"
      } else if (const int64_t end = read_ref_as<RefForm::scan>(t, j, e, &num, &digits_end);
                 end > 0) {
        f(num, j, end);  // end is after
        listed = true;
        break;
      }
      j = digits_end;
    }
  }
}

}  // namespace qb
