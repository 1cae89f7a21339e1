// scan: PDF tokens read straight out of raw bytes.
//
// The loader and the merge never tokenise a file. They read it with a few
// forward scans over a byte range (a pointer to the first byte of a text and
// a length, sometimes narrowed by an end position). This module holds the
// token layer: byte classes, whitespace and comments, keywords and name keys,
// integers and references, object headers and stream starts, numbers. The
// structure above the tokens (strings, dictionaries and arrays stepped over,
// a dictionary's own keys, references found in a text) is walk.h's. The exact
// rules below (which bytes end a keyword or a name, which occurrence wins)
// decide what the whole library accepts, and each rule lives in one function
// here: a reader that needs a variant passes an option. Positions are int64_t
// indexes from the first byte of the text; -1 means not found. No scan keeps
// state between calls, and none reads outside [0, length). This module knows
// nothing of documents.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qb {

// ---- byte classes (ASCII only, whatever the process locale) -------------

enum : uint8_t {
  kWs = 1 << 0,        // PDF whitespace: 0, 9, 10, 12, 13, 32 (not 11)
  kWord = 1 << 1,      // A-Z a-z 0-9: the only bytes that continue a keyword
  kDigit = 1 << 2,     // 0-9
  kNameCont = 1 << 3,  // word bytes and + - _ : continue a key for find_name
  kTypeCont = 1 << 4,  // word bytes and - . _ : continue /Type for find_name_top
  kSpace = 1 << 5,     // 9, 10, 11, 12, 13, 32: the C locale's space class
  kBlank = 1 << 6,     // 32 and 9
  kDelim = 1 << 7,     // ( ) < > [ ] { } / % : end a name or a token
};

constexpr std::array<uint8_t, 256> make_byte_classes() {
  std::array<uint8_t, 256> c{};
  for (int b = 0; b < 256; ++b) {
    uint8_t v = 0;
    const bool digit = b >= '0' && b <= '9';
    const bool word = digit || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    if (b == 0 || b == 9 || b == 10 || b == 12 || b == 13 || b == 32) v |= kWs;
    if (word) v |= kWord;
    if (digit) v |= kDigit;
    if (word || b == '+' || b == '-' || b == '_') v |= kNameCont;
    if (word || b == '-' || b == '.' || b == '_') v |= kTypeCont;
    if ((b >= 9 && b <= 13) || b == 32) v |= kSpace;
    if (b == 32 || b == 9) v |= kBlank;
    if (b == '(' || b == ')' || b == '<' || b == '>' || b == '[' || b == ']' ||
        b == '{' || b == '}' || b == '/' || b == '%')
      v |= kDelim;
    c[b] = v;
  }
  return c;
}
inline constexpr std::array<uint8_t, 256> kByteClass = make_byte_classes();

inline bool is_ws(uint8_t c) { return kByteClass[c] & kWs; }
inline bool is_word(uint8_t c) { return kByteClass[c] & kWord; }
inline bool is_digit(uint8_t c) { return kByteClass[c] & kDigit; }

// The value of a hexadecimal digit (either case), or kNotHexDigit.
inline constexpr uint8_t kNotHexDigit = 0xFF;
constexpr std::array<uint8_t, 256> make_hex_values() {
  std::array<uint8_t, 256> v{};
  for (auto& x : v) x = kNotHexDigit;
  for (int c = '0'; c <= '9'; ++c) v[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) v[c] = static_cast<uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) v[c] = static_cast<uint8_t>(c - 'A' + 10);
  return v;
}
inline constexpr std::array<uint8_t, 256> kHexValue = make_hex_values();
inline uint8_t hex_value(uint8_t c) { return kHexValue[c]; }
inline bool is_hex_digit(uint8_t c) { return kHexValue[c] != kNotHexDigit; }
inline bool is_space(uint8_t c) { return kByteClass[c] & kSpace; }
inline bool is_blank(uint8_t c) { return kByteClass[c] & kBlank; }
// Bytes that end a regular token: PDF whitespace and delimiters.
inline bool ends_token(uint8_t c) { return kByteClass[c] & (kWs | kDelim); }

// ---- whitespace, keywords, names ------------------------------------------

// First position in [pos, end) holding no PDF whitespace; end if none; pos
// itself when pos >= end.
inline int64_t skip_ws(const uint8_t* t, int64_t pos, int64_t end) {
  while (pos < end && is_ws(t[pos])) ++pos;
  return pos;
}

// skip_ws for text that may hold long runs of whitespace (decoded data):
// the same position. A short run is passed byte by byte here; from its
// eighth byte on, whole 16-byte blocks of whitespace at once (skip_ws_blocks).
int64_t skip_ws_blocks(const uint8_t* t, int64_t pos, int64_t end);
inline int64_t skip_ws_far(const uint8_t* t, int64_t pos, int64_t end) {
  for (int k = 0; k < 8; ++k, ++pos)
    if (pos >= end || !is_ws(t[pos])) return pos;
  return skip_ws_blocks(t, pos, end);
}

// skip_ws_comments from the "%" of a comment at pos.
int64_t skip_comments_from(const uint8_t* t, int64_t pos, int64_t end);

// The same as skip_ws, passing over comments too: a "%" runs to the next CR
// or LF.
inline int64_t skip_ws_comments(const uint8_t* t, int64_t pos, int64_t end) {
  pos = skip_ws(t, pos, end);
  return pos < end && t[pos] == '%' ? skip_comments_from(t, pos, end) : pos;
}

// True when the keyword `kw` stands at pos as a whole word: its bytes start at pos and fit
// into len, the byte before pos (looked at even at a search start) is not a
// word byte, and the byte after it, unless it ends at len, is not either.
// Inline: its callers name the keyword as a literal, whose length and bytes
// are then known where it is compared.
inline bool keyword_at(const uint8_t* t, int64_t pos, int64_t len, const char* kw) {
  const int64_t n = static_cast<int64_t>(std::strlen(kw));
  if (pos < 0 || n > len - pos) return false;
  if (std::memcmp(t + pos, kw, static_cast<size_t>(n)) != 0) return false;
  if (pos > 0 && is_word(t[pos - 1])) return false;
  if (pos + n < len && is_word(t[pos + n])) return false;
  return true;
}

// First whole-word occurrence of kw at or after start (negative counts as 0).
int64_t find_kw(const uint8_t* t, int64_t len, int64_t start, const char* kw);

// First occurrence of the raw bytes s[0, n) in t[from, len), or -1. A vector
// search on the first and last byte, then a compare.
int64_t find_bytes(const uint8_t* t, int64_t len, int64_t from, const char* s,
                   int64_t n);

// First position in t[from, len) where a[0, na) or b[0, nb) occurs, or -1:
// find_bytes for both words in one pass (na, nb >= 1).
int64_t find_either(const uint8_t* t, int64_t len, int64_t from, const char* a, int64_t na,
                    const char* b, int64_t nb);

// The search find_bytes runs on this processor: "avx2", "sse2" or "scalar".
const char* find_bytes_path();

// True when a name key whose last byte is before `after` ends there: at the
// search end e, or before a byte that does not continue a key. find_name's
// rule, and every search that answers as find_name does.
inline bool key_ends(const uint8_t* t, int64_t e, int64_t after) {
  return after == e || !(kByteClass[t[after]] & kNameCont);
}

// Position of the "/" of the first /name in [start, min(end, len)): the name
// must fit, and the byte after it (unless it ends at the search end) must not
// continue a key (word bytes, + - _). Plain text search: strings, comments
// and nesting are not looked at. Inline, as keyword_at is: the name is a
// literal where it is called.
inline int64_t find_name(const uint8_t* t, int64_t len, int64_t start, int64_t end,
                         const char* name) {
  const int64_t e = end < len ? end : len;
  if (start < 0) return -1;
  const int64_t n = static_cast<int64_t>(std::strlen(name));
  int64_t i = start;
  while (i + 1 + n <= e) {
    const void* slash = std::memchr(t + i, '/', static_cast<size_t>(e - n - i));
    if (slash == nullptr) return -1;
    i = static_cast<const uint8_t*>(slash) - t;
    if (std::memcmp(t + i + 1, name, static_cast<size_t>(n)) == 0 && key_ends(t, e, i + 1 + n))
      return i;
    ++i;
  }
  return -1;
}

// Every occurrence of one name key in a stretch of text, for answering "the
// first /Name in [a, b)" as find_name does, in log time, when many ranges of
// one text are asked.
struct NameHits {
  std::vector<int64_t> all;     // every raw "/Name", ascending
  std::vector<int64_t> strong;  // those ended by a byte that ends a key
};
// The hits of slash_name ("/Name") in t[from, len).
NameHits collect_name(const uint8_t* t, int64_t len, int64_t from, const char* slash_name);
// find_name(t, len, a, b, name) from the hits, n being the length of
// "/Name": the first strong hit inside [a, b), or a hit ending exactly at b.
int64_t first_hit(const NameHits& h, int64_t n, int64_t a, int64_t b);

// ---- integers and references ------------------------------------------------
//
// Every integer the library reads is a run of digits read by read_digits;
// the readers below differ only in what they take around the run.

// Reads the digits from i (below end) into *v, with two's complement
// wrap-around; returns the position after them (i itself when there is none).
inline int64_t read_digits(const uint8_t* t, int64_t i, int64_t end, uint64_t* v) {
  uint64_t x = 0;  // unsigned: wraps like two's complement, without UB
  while (i < end && is_digit(t[i])) x = x * 10 + static_cast<uint64_t>(t[i++] - '0');
  *v = x;
  return i;
}

// Reads an integer after optional PDF whitespace: one optional "-" (a "+" is
// not a sign), then digits, accumulated with two's complement wrap-around.
// On success *pos moves past the last digit; on failure it is unchanged and
// the result is -1 (so reading "-1" is told apart only by the moved *pos).
int64_t parse_int_at(const uint8_t* t, int64_t len, int64_t* pos);

// Reads an integer for walking a list of numbers, limited to end: optional
// whitespace, one "+" or "-", digits. Always moves *pos where reading stopped:
// past the digits; at end; or, when no digit came, one past the offending
// byte (at it when it is "R"), returning -1. Inline: an object stream's
// header is a list of such numbers read one by one.
inline int64_t read_int_adv(const uint8_t* t, int64_t end, int64_t* pos) {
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
  *pos = read_digits(t, p, end, &v);
  return static_cast<int64_t>(neg ? 0 - v : v);
}

// An indirect reference "N G R": N and G unsigned runs of digits (N read with
// wrap-around, G's value unused), then the letter R; the parts apart by PDF
// whitespace. The forms differ in what else they take:
enum class RefForm {
  // N ws G ws R as three tokens: whitespace (comments count as whitespace)
  // before G and before R, and R followed by the end or a byte that ends a
  // token. The form of a value that is read as a value.
  strict,
  // The forms a text scan finds: also "N R", "N GR" and "NR" (whitespace
  // optional before R; G needs whitespace before it); no comments.
  scan,
  // A stream's /Length: N ws G, then R after optional whitespace, followed by
  // the end or a byte that is not a word byte; no comments.
  length,
  // An entry of a list of references (/Kids, a /Contents array) and a number
  // read as a reference: N alone suffices; a G after whitespace and then an R
  // after whitespace are stepped over when they are there, with the
  // whitespace after the R. Never fails once N is read.
  list,
};

// The reference whose N starts at i (a digit, below end): the position one
// past what the form took (with RefForm::list, past the whitespace behind
// the R), with *num set; -1 when the form does not match there. Whether i
// starts a token is the caller's concern.
int64_t read_ref(const uint8_t* t, int64_t i, int64_t end, RefForm form, int64_t* num);

// read_ref with the form fixed when compiled, inline: for the walks that
// try every digit run of a text (read_ref itself is this, dispatched). With
// n_end, *n_end is set to the end of N's digits, whether the form matched
// or not.
template <RefForm form>
int64_t read_ref_as(const uint8_t* t, int64_t i, int64_t end, int64_t* num,
                    int64_t* n_end = nullptr);

// Walks the array whose "[" is at v, up to its "]" or end, calling
// f(n, at) for every entry read in RefForm::list from a digit (at: the
// position of that digit); every other byte is stepped over by itself, except
// where stop(at) (asked at each byte that is no digit) returns true, which
// ends the walk with false. True when the walk reached "]" or end.
template <class F, class Stop>
bool for_each_listed_ref(const uint8_t* t, int64_t v, int64_t end, F&& f, Stop&& stop);

// ---- object headers and streams ------------------------------------------------

// How header_before reads: `exact` is the loader's header; `pattern` accepts
// any byte before N and N of 0 too (a superset, for masking copied text).
enum class HeaderRead { exact, pattern };

// Reads "N G" backwards from the byte before an "obj" keyword at p: space
// bytes (at least one), generation digits, space bytes (at least one),
// number digits, then (exact) the start of the text or a byte that is not a
// word byte. Returns the number (exact: 1 or more) with *offset at its first
// digit, or -1.
int64_t header_before(const uint8_t* t, int64_t p, int64_t* offset, HeaderRead how);

// Reads a header forward from N's first digit at pos: N, whitespace, G when
// a digit follows, whitespace. Returns where the obj keyword stands, or
// would stand (the caller tests it with keyword_at).
int64_t header_obj_kw(const uint8_t* t, int64_t len, int64_t pos);

// Where the data of a stream begins behind its keyword at kw: past one end
// of line (CR LF, CR or LF), or past the one byte after the keyword when
// none follows it. With `blanks_before_eol` spaces and tabs before that end
// of line are passed over too (the loader's rule); without it (a stream
// written inside a page's dictionary) only the byte right after the keyword
// is looked at. At most len.
int64_t stream_data_start(const uint8_t* t, int64_t len, int64_t kw, bool blanks_before_eol);

// ---- dictionary value readers -------------------------------------------

// True when a number starts at p: "+", "-", a digit, or a "." directly
// followed by a digit.
bool starts_number(const uint8_t* t, int64_t len, int64_t p);

// Reads the number starting at p (starts_number): one optional sign, digits,
// then a "." and more digits; the first byte that cannot continue it ends it.
// *v is the decimal value written, correctly rounded to a double (infinite
// when it is too large); a sign with no digit after it reads as 0 (negative
// zero after "-"). Returns the position after the number.
int64_t read_number(const uint8_t* t, int64_t len, int64_t p, double* v);

// ---- template definitions ----------------------------------------------

template <RefForm form>
inline __attribute__((always_inline)) int64_t read_ref_as(const uint8_t* t, int64_t i,
                                                          int64_t end, int64_t* num,
                                                          int64_t* n_end) {
  uint64_t v = 0;
  const int64_t j = read_digits(t, i, end, &v);
  if (n_end != nullptr) *n_end = j;
  if (j == i) return -1;
  constexpr bool strict = form == RefForm::strict;
  auto gap = [&](int64_t p) { return strict ? skip_ws_comments(t, p, end) : skip_ws(t, p, end); };
  // After N's digits comes a byte that is no digit, so a digit after the gap
  // always had whitespace before it.
  int64_t k = gap(j);
  const bool has_gen = k < end && is_digit(t[k]);
  if (has_gen) {
    while (k < end && is_digit(t[k])) ++k;
    const int64_t gen_end = k;
    k = gap(k);
    if (strict && k == gen_end) return -1;  // "0R" is one token, not G and R
  }
  if constexpr (form == RefForm::list) {
    *num = static_cast<int64_t>(v);
    return k < end && t[k] == 'R' ? skip_ws(t, k + 1, end) : k;
  }
  if (!has_gen && form != RefForm::scan) return -1;
  if (k >= end || t[k] != 'R') return -1;
  if (k + 1 < end && (form == RefForm::length ? is_word(t[k + 1]) : !ends_token(t[k + 1])))
    return -1;
  *num = static_cast<int64_t>(v);
  return k + 1;
}

template <class F, class Stop>
bool for_each_listed_ref(const uint8_t* t, int64_t v, int64_t end, F&& f, Stop&& stop) {
  int64_t p = v + 1;
  while (p < end && t[p] != ']') {
    if (!is_digit(t[p])) {
      if (stop(p)) return false;
      ++p;
      continue;
    }
    int64_t num = 0;
    const int64_t at = p;
    p = read_ref(t, p, end, RefForm::list, &num);
    f(num, at);
  }
  return true;
}

}  // namespace qb
