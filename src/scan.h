// scan: PDF syntax read straight out of raw bytes.
//
// The loader and the merge never tokenise a file. They read it with a few
// forward scans over a byte range (a pointer to the first byte of a text and
// a length, sometimes narrowed by an end position): skip whitespace, find a
// keyword or a name key, walk a balanced dictionary, read an integer or a
// reference. The exact rules below (which bytes end a keyword or a name, how
// strings and nested dictionaries are stepped over, which occurrence wins)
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
int64_t skip_ws(const uint8_t* t, int64_t pos, int64_t end);

// The same, passing over comments too: a "%" runs to the next CR or LF.
int64_t skip_ws_comments(const uint8_t* t, int64_t pos, int64_t end);

// 1 when `kw` stands at pos as a whole word: its bytes start at pos and fit
// into len, the byte before pos (looked at even at a search start) is not a
// word byte, and the byte after it, unless it ends at len, is not either.
int kw_at(const uint8_t* t, int64_t pos, int64_t len, const char* kw);

// First whole-word occurrence of kw at or after start (negative counts as 0).
int64_t find_kw(const uint8_t* t, int64_t len, int64_t start, const char* kw);

// First occurrence of the raw bytes s[0, n) in t[from, len), or -1. A vector
// search on the first and last byte, then a compare.
int64_t find_bytes(const uint8_t* t, int64_t len, int64_t from, const char* s,
                   int64_t n);

// Position of the "/" of the first /name in [start, min(end, len)): the name
// must fit, and the byte after it (unless it ends at the search end) must not
// continue a key (word bytes, + - _). Plain text search: strings, comments
// and nesting are not looked at.
int64_t find_name(const uint8_t* t, int64_t len, int64_t start, int64_t end,
                  const char* name);

// True when a name key whose last byte is before `after` ends there: at the
// search end e, or before a byte that does not continue a key. find_name's
// rule, and every search that answers as find_name does.
inline bool key_ends(const uint8_t* t, int64_t e, int64_t after) {
  return after == e || !(kByteClass[t[after]] & kNameCont);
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
  kWalkDicts = 0,          // the dictionary walk: strings and "<<" ">>" only
  kWalkComments = 1 << 0,  // "%" starts a comment (else it is an ordinary byte)
  kWalkArrays = 1 << 1,    // "[" and "]" are constructs
  kWalkNames = 1 << 2,     // "/" starts a name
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

// ---- integers and references ------------------------------------------------
//
// Every integer the library reads is a run of digits read by read_digits;
// the readers below differ only in what they take around the run.

// Reads the digits from i (below end) into *v, with two's complement
// wrap-around; returns the position after them (i itself when there is none).
int64_t read_digits(const uint8_t* t, int64_t i, int64_t end, uint64_t* v);

// Reads an integer after optional PDF whitespace: one optional "-" (a "+" is
// not a sign), then digits, accumulated with two's complement wrap-around.
// On success *pos moves past the last digit; on failure it is unchanged and
// the result is -1 (so reading "-1" is told apart only by the moved *pos).
int64_t parse_int_at(const uint8_t* t, int64_t len, int64_t* pos);

// Reads an integer for walking a list of numbers, limited to end: optional
// whitespace, one "+" or "-", digits. Always moves *pos where reading stopped:
// past the digits; at end; or, when no digit came, one past the offending
// byte (at it when it is "R"), returning -1.
int64_t read_int_adv(const uint8_t* t, int64_t end, int64_t* pos);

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

// Calls f(n, start, end) for each reference of RefForm::scan in t[s, e) whose
// N starts a token (at s, or after whitespace or a delimiter other than "/"),
// outside literal and hexadecimal strings, comments and names. [start, end)
// spans the reference from N's first digit through R.
template <class F>
void for_each_ref(const uint8_t* t, int64_t s, int64_t e, F&& f);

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
// would stand (the caller tests it with kw_at).
int64_t header_obj_kw(const uint8_t* t, int64_t len, int64_t pos);

// Where the data of a stream begins behind its keyword at kw: past one end
// of line (CR LF, CR or LF), or past the one byte after the keyword when
// none follows it. With `blanks_before_eol` spaces and tabs before that end
// of line are passed over too (the loader's rule); without it (a stream
// written inside a page's dictionary) only the byte right after the keyword
// is looked at. At most len.
int64_t stream_data_start(const uint8_t* t, int64_t len, int64_t kw, bool blanks_before_eol);

// ---- dictionary keys at a dictionary's own level -------------------------

// One key of a dictionary: where its name (after the slash) and value lie.
struct KeyPos {
  int64_t name;
  int64_t name_len;
  int64_t value;  // -1: the key has no value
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

template <class Hook>
int64_t skip_string_with(const uint8_t* t, int64_t len, int64_t pos, Hook& h) {
  int64_t depth = 1;
  int64_t k = pos + 1;
  while (k < len) {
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

inline int64_t walk_plain(const uint8_t* t, int64_t i, int64_t end, unsigned opts) {
  const unsigned mask = 1u | (opts << 1);
  while (i < end && !(kWalkStarts[t[i]] & mask)) ++i;
  return i;
}

template <class Ends>
inline __attribute__((always_inline)) Step walk_step(const uint8_t* t, int64_t len, int64_t i,
                                                     unsigned opts, Ends&& ends) {
  const uint8_t c = t[i];
  switch (c) {
    case '<':
      if (i + 1 < len && t[i + 1] == '<') return {i + 2, Construct::dict_open};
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
      if (opts & kWalkNames) {
        int64_t k = i + 1;
        while (k < len && !ends_token(t[k])) ++k;
        return {k, Construct::name};
      }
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

template <class F>
void for_each_ref(const uint8_t* t, int64_t s, int64_t e, F&& f) {
  int64_t i = s;
  while (i < e) {
    if (is_digit(t[i])) {
      int64_t num = 0;
      const int64_t end = starts_ref_token(t, s, i) ? read_ref(t, i, e, RefForm::scan, &num) : -1;
      if (end > 0) {
        f(num, i, end);
        i = end;
      } else {
        while (i < e && is_digit(t[i])) ++i;  // the whole digit run
      }
      continue;
    }
    const Step st = walk_step(t, e, i, kWalkComments | kWalkNames);
    if (st.next < 0) return;  // an unclosed string runs to the end
    i = st.next;
  }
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
