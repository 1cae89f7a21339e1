// scan: PDF syntax read straight out of raw bytes.
//
// The loader and the merge never tokenise a file. They read it with a few
// forward scans over a byte range (a pointer to the first byte of a text and
// a length, sometimes narrowed by an end position): skip whitespace, find a
// keyword or a name key, walk a balanced dictionary, read an integer. The
// exact rules below (which bytes end a keyword or a name, how strings and
// nested dictionaries are stepped over, which occurrence wins) decide what the
// whole library accepts. Positions are int64_t indexes from the first byte of
// the text; -1 means not found. No scan keeps state between calls, and none
// reads outside [0, length).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "doc.h"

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
inline bool is_space(uint8_t c) { return kByteClass[c] & kSpace; }
inline bool is_blank(uint8_t c) { return kByteClass[c] & kBlank; }
// Bytes that end a regular token: PDF whitespace and delimiters.
inline bool ends_token(uint8_t c) { return kByteClass[c] & (kWs | kDelim); }

// ---- scanning primitives ------------------------------------------------

// First position in [pos, end) holding no PDF whitespace; end if none; pos
// itself when pos >= end.
int64_t skip_ws(const uint8_t* t, int64_t pos, int64_t end);

// 1 when `kw` stands at pos as a whole word: its bytes start at pos and fit
// into len, the byte before pos (looked at even at a search start) is not a
// word byte, and the byte after it, unless it ends at len, is not either.
int kw_at(const uint8_t* t, int64_t pos, int64_t len, const char* kw);

// First whole-word occurrence of kw at or after start (negative counts as 0).
int64_t find_kw(const uint8_t* t, int64_t len, int64_t start, const char* kw);

// Position of the "/" of the first /name in [start, min(end, len)): the name
// must fit, and the byte after it (unless it ends at the search end) must not
// continue a key (word bytes, + - _). Plain text search: strings, comments
// and nesting are not looked at.
int64_t find_name(const uint8_t* t, int64_t len, int64_t start, int64_t end,
                  const char* name);

// Position of the "/" of the first /Type at dictionary depth 0 or 1 counted
// from start, stepping over comments, literal and hexadecimal strings; the
// byte after "Type" must not be a word byte or - . _ . -1 also when any
// construct runs into the end.
int64_t find_name_top(const uint8_t* t, int64_t len, int64_t start, int64_t end);

// The dictionary walk shared by dict_text_at and dict_stream_kw: from pos
// with depth 0, "<<" up and ">>" down (two bytes each), literal strings
// skipped whole (backslash escapes, nested parentheses), hexadecimal strings
// ("<" not followed by "<") skipped to their ">", every other byte one step;
// comments have no meaning. Returns the position of the ">>" that brings the
// depth to exactly 0, or -1 when the walk reaches len first (or a string
// does not close before it). A hexadecimal string must be stepped over: in
// "/Panose <0105>>>" its ">" is not half of the dictionary's end.
int64_t dict_close(const uint8_t* t, int64_t len, int64_t pos);

// One construct of that walk, starting at i (below len): the position after
// it, or -1 when a string does not close before len; *depth_change is +1 for
// "<<", -1 for ">>", 0 otherwise.
int64_t walk_step(const uint8_t* t, int64_t len, int64_t i, int* depth_change);

// True when the walk over t[a, b) never goes below the depth it starts at,
// ends at that depth and leaves no string open: a value with this property,
// written into a dictionary, leaves that dictionary closing at its own ">>"
// (a value cut short by damage, or with ">>" in a comment, would not).
bool walk_neutral(const uint8_t* t, int64_t a, int64_t b);

// Position one past the ")" closing the literal string whose "(" is at pos,
// or -1 when it does not close before len.
int64_t skip_string(const uint8_t* t, int64_t len, int64_t pos);

// A copy of the balanced dictionary opening with "<<" at pos, through its
// closing ">>"; false when there is none before len.
bool dict_text_at(const uint8_t* t, int64_t len, int64_t pos, std::string* out);

// Position of the stream keyword (a whole word, after PDF whitespace) behind
// the dictionary walked from pos, or -1.
int64_t dict_stream_kw(const uint8_t* t, int64_t len, int64_t pos);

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

// First occurrence of the raw bytes s[0, n) in t[from, len), or -1. A vector
// search on the first and last byte, then a compare.
int64_t find_bytes(const uint8_t* t, int64_t len, int64_t from, const char* s,
                   int64_t n);

// ---- dictionary keys at a dictionary's own level -------------------------

// Position of the value of the first key /key of the dictionary opening at
// `dict` (after PDF whitespace), at that dictionary's own level: keys of
// nested dictionaries and arrays, strings and comments do not count. The
// value position is after the whitespace behind the key. `from` (a value
// position returned before, or -1) resumes after that key, for duplicate
// keys. -1 when there is no such key before the dictionary closes or end.
int64_t dict_key(const uint8_t* t, int64_t end, int64_t dict, const char* key,
                 int64_t from = -1);

// Every key of the dictionary opening at `dict`, at its own level, in order:
// the position and length of its name (after the slash) and the position of
// its value (-1 when the dictionary ends right after the key).
void dict_keys(const uint8_t* t, int64_t end, int64_t dict, std::vector<KeyPos>* out);

// Position one past the value starting at i (after whitespace and comments):
// a dictionary or array with everything nested in it, a string, a name, or a
// token, an "N G R" reference counting as one value; end at most.
int64_t skip_value(const uint8_t* t, int64_t i, int64_t end);

// ---- dictionary value readers -------------------------------------------

// 1 when the object's /Type is /Page, 2 when /Pages, 0 otherwise or without a
// dictionary. /Type is looked for with find_name_top; a non-page value is
// passed over and the search resumes after its slash with a fresh depth.
int obj_type(const Doc& d, const Obj& o);

// The object's own /Rotate integer, read at its dictionary's own level (and
// through a reference to an integer object): true with *rot as written (any
// sign, not reduced), false when absent or unread.
bool obj_rotate_own(const Doc& d, const Obj& o, int64_t* rot);

// Reads four numbers from the array whose "[" is at pos: signs, digits and
// one period; other bytes skipped one at a time. 1 with x0 y0 x1 y1 written
// when four finite numbers came before a "]" and x1 > 0 and y1 > 0, else 0
// with the outputs untouched.
int parse_box_array(const uint8_t* t, int64_t len, int64_t pos, double* x0,
                    double* y0, double* x1, double* y1);

// A stream dictionary's /Length in [start, end): *direct the integer, or
// *ref the object number of an "N G R" reference; both -1 when the first
// /Length with a usable value has none.
void parse_length(const uint8_t* t, int64_t len, int64_t start, int64_t end,
                  int64_t* direct, int64_t* ref);

// Reduces a rotation to 0..359.
inline int64_t norm_rotation(int64_t r) { return ((r % 360) + 360) % 360; }

}  // namespace qb
