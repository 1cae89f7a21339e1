// Walks over PDF syntax: values, dictionaries and their keys.
#include "walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

using namespace qb;
using qbt::u8;

namespace {

int64_t len(const std::string& s) { return static_cast<int64_t>(s.size()); }

// The random texts of the comparisons below: a linear congruential sequence,
// the same texts on every run, its high bits taken.
struct Lcg {
  uint32_t seed;
  uint32_t operator()() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  }
};

TEST(FindNameTop, OnlyAtDepthZeroOrOneOutsideStringsAndComments) {
  struct Case {
    std::string text;
    int64_t want;
  } cases[] = {
      {"<< /Type /Page >>", 3},
      {"<< /Resources << /Font << /Type /Font >> >> >>", -1},
      {"<< (/Type) >>", -1},
      {"<< % /Type\n >>", -1},
      {"<< /Type.x >>", -1},
      {"<< /Type+x >>", 3},
      {"<< <2F54797065> /Type >>", 16},  // a hex string is stepped over
      {"<< >> >> >> << /Type >>", 15},   // depth never goes below 0
      {"<< /A (unterminated /Type >>", -1},
      {"<< /A <", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(find_name_top(u8(c.text), len(c.text), 0, len(c.text)), c.want);
  }
}

// The plain run stops at the first byte that may start a construct under
// the options, whichever block of the fast search it falls in, and never
// reads past end (an exact-size copy, for the sanitizers).
TEST(WalkPlain, StopsAtTheFirstConstructStartAtAnyPlace) {
  const unsigned option_sets[] = {0, kWalkDicts, kWalkComments | kWalkArrays,
                                  kWalkComments | kWalkNames, kWalkComments | kWalkArrays | kWalkNames};
  for (const unsigned opts : option_sets)
    for (const char c : std::string("(<>%[]/a1")) {
      const bool starts = c == '(' || c == '<' || c == '>' || (c == '%' && (opts & kWalkComments)) ||
                          ((c == '[' || c == ']') && (opts & kWalkArrays)) ||
                          (c == '/' && (opts & kWalkNames));
      for (int64_t size = 0; size <= 50; ++size)
        for (int64_t at = 0; at < size; ++at) {
          std::string text(static_cast<size_t>(size), 'x');
          text[static_cast<size_t>(at)] = c;
          if (at + 5 < size) text[static_cast<size_t>(at + 5)] = '(';  // a second stop after it
          const std::vector<uint8_t> exact(text.begin(), text.end());
          for (int64_t from = 0; from <= at; from += 3) {
            SCOPED_TRACE(std::to_string(opts) + " " + c + " " + std::to_string(size) + " " +
                         std::to_string(at) + " " + std::to_string(from));
            const int64_t want = starts ? at : (at + 5 < size ? at + 5 : size);
            ASSERT_EQ(walk_plain(exact.data(), from, size, opts), want);
          }
        }
    }
}

struct FoundRef {
  int64_t num, start, end;
  bool operator==(const FoundRef&) const = default;
};

std::vector<FoundRef> refs_in(const std::string& s, int64_t a, int64_t b) {
  std::vector<FoundRef> out;
  for_each_ref(u8(s), a, b, [&](int64_t n, int64_t start, int64_t end) { out.push_back({n, start, end}); });
  return out;
}

// The rule, read one byte at a time: outside strings, hexadecimal strings
// and comments, a reference is read from every digit run that starts a
// token and is not part of a reference read before it.
std::vector<FoundRef> refs_read_bytewise(const std::string& s, int64_t a, int64_t b) {
  const uint8_t* t = u8(s);
  std::vector<FoundRef> out;
  for (int64_t i = a; i < b;) {
    if (t[i] == '(' || t[i] == '<' || t[i] == '%') {
      const Step st = walk_step(t, b, i, kWalkComments);
      if (st.next < 0) break;
      i = st.next;
      continue;
    }
    if (!is_digit(t[i])) {
      ++i;
      continue;
    }
    int64_t run_end = i;
    while (run_end < b && is_digit(t[run_end])) ++run_end;
    int64_t num = 0;
    if (const int64_t end = starts_ref_token(t, a, i) ? read_ref(t, i, b, RefForm::scan, &num) : -1;
        end > 0) {
      out.push_back({num, i, end});
      i = end;
    } else {
      i = run_end;
    }
  }
  return out;
}

TEST(ForEachRef, ReferencesOutsideStringsAndCommentsThatStartAToken) {
  struct Case {
    std::string text;
    std::vector<FoundRef> want;
  } cases[] = {
      {"<< /F1 5 0 R /A [7 0 R 8R] >>", {{5, 7, 12}, {7, 17, 22}, {8, 23, 25}}},
      {"1 2 3 R", {{2, 2, 7}}},              // a failed read takes its own run only
      {"1.2 0 R", {{0, 4, 7}}},              // a real's fraction starts nothing
      {"/F1 0 R a5 0 R /1 0 R", {{0, 4, 7}, {0, 11, 14}, {0, 18, 21}}},
      {"5 0 R0 R 5 0 Rx 5 0 R/", {{5, 16, 21}}},  // R must end its token
      {"5 0 R 0 R", {{5, 0, 5}, {0, 6, 9}}},
      {"%5 0\n 0 R", {{0, 6, 9}}},           // no reference starts in a comment
      {"(1 0 R) 2 0 R <3 0 R> 4 0 R", {{2, 8, 13}, {4, 22, 27}}},
      {"(x)5 0 R>6 0 R", {{5, 3, 8}, {6, 9, 14}}},  // after a delimiter
      {"1 0 R (unclosed 2 0 R", {{1, 0, 5}}},
      {"1 0 R <4", {{1, 0, 5}}},
      {"5 10\n\tR CMR10 /Rect 1R", {{5, 0, 7}, {1, 20, 22}}},
      {"18446744073709551621 0 R", {{5, 0, 24}}},  // wraps around
      {"R 0 R", {{0, 2, 5}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(refs_in(c.text, 0, len(c.text)), c.want);
  }
  // A range that starts inside a text: its first byte starts a token, and
  // nothing at or past its end is read.
  const std::string t = "x5 0 R 6 0 R";
  EXPECT_EQ(refs_in(t, 1, len(t)), (std::vector<FoundRef>{{5, 1, 6}, {6, 7, 12}}));
  EXPECT_EQ(refs_in(t, 0, 11), (std::vector<FoundRef>{{0, 3, 6}}));
  EXPECT_EQ(refs_in(t, 7, 11), (std::vector<FoundRef>{}));
}

// Any mix of digits, whitespace, letters and delimiters, long enough to
// cross the sixteen-byte blocks of the fast search, in any subrange: the
// walk finds what the bytewise reading of the rule finds.
TEST(ForEachRef, FindsWhatTheBytewiseReadingFinds) {
  const std::string alphabet = "0019  \n\tRR()%<>/x.\\[";
  Lcg next{12345};
  for (int round = 0; round < 20000; ++round) {
    const size_t n = next() % 70;
    std::string text;
    for (size_t k = 0; k < n; ++k) text += alphabet[next() % alphabet.size()];
    const std::vector<uint8_t> exact(text.begin(), text.end());  // for the sanitizers
    const int64_t a = n > 0 ? next() % (n + 1) : 0;
    const int64_t b = a + (n - a > 0 ? next() % (n - a + 1) : 0);
    SCOPED_TRACE(text + " [" + std::to_string(a) + ", " + std::to_string(b) + ")");
    std::vector<FoundRef> got;
    for_each_ref(exact.data(), a, b, [&](int64_t x, int64_t start, int64_t end) {
      got.push_back({x, start, end});
    });
    ASSERT_EQ(got, refs_read_bytewise(text, a, b));
  }
}

TEST(DictTextAt, BalancedDictionaries) {
  struct Case {
    std::string text;
    const char* want;  // null: no dictionary
  } cases[] = {
      {"<< /A (x)>> tail", "<< /A (x)>>"},
      {"<< /A (>>) >>", "<< /A (>>) >>"},
      {"<< /A (a\\)>>) >>", "<< /A (a\\)>>) >>"},
      {"<< /A << /B 1 >> >>", "<< /A << /B 1 >> >>"},
      {"<< /A <41>>>", "<< /A <41>>>"},  // a hex string's ">" is not half of the end
      {"<< /A <41 >> /B 1 >>", "<< /A <41 >> /B 1 >>"},
      {"<< /A <41", nullptr},
      {"<< /A 1", nullptr},
      {"< /A >", nullptr},
      {"<< /A (x>>", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out;
    const bool ok = dict_text_at(u8(c.text), len(c.text), 0, &out);
    EXPECT_EQ(ok, c.want != nullptr);
    if (c.want) {
      EXPECT_EQ(out, c.want);
    }
  }
}

TEST(StringBytes, EscapesLineEndsAndHexDigits) {
  struct Case {
    std::string text;
    const char* want;  // null: no string there
  } cases[] = {
      {"(plain) tail", "plain"},
      {"()", ""},
      {"(a(b)c)", "a(b)c"},
      {"(\\n\\r\\t\\b\\f\\(\\)\\\\\\q)", "\n\r\t\b\f()\\q"},
      {"(\\101\\60\\0071\\1234)", "A0\a1S4"},  // one to three octal digits
      {"(Arrays\\040and\\040matrices)", "Arrays and matrices"},
      {"(\\501)", "A"},  // an octal value past a byte keeps its low byte
      {"(a\\\nb\\\r\nc\\\rd)", "abcd"},  // a backslash before an end of line: nothing
      {"(a\rb\r\nc\nd)", "a\nb\nc\nd"},   // CR and CR LF read as LF
      {"(a\\)", nullptr},
      {"(a", nullptr},
      {"<41 42\n4>", "AB@"},  // whitespace passed over, a last odd digit completed
      {"<>", ""},
      {"<4x1>", "A"},  // damage passed over
      {"<41", nullptr},
      {"/Name", nullptr},
      {"<<41>>", nullptr},
  };
  // One buffer for every case, as the readers of many strings use it: a
  // longer string before a case leaves nothing of itself behind.
  std::string out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    out = "a longer string than any case gives";
    const bool ok = string_bytes(u8(c.text), len(c.text), 0, &out);
    EXPECT_EQ(ok, c.want != nullptr);
    EXPECT_EQ(out, c.want != nullptr ? std::string(c.want, std::char_traits<char>::length(c.want))
                                     : std::string("a longer string than any case gives"));
  }
}

TEST(DictStreamKw, OnlyRightBehindTheDictionary) {
  struct Case {
    std::string text;
    int64_t want;
  } cases[] = {
      {"<< /Length 5 >>\r\nstream", 17},
      {"<< >>endobj", -1},
      {"<< >> streams", -1},
      {"<< /A (x)>>stream", 11},
      {"<< /A << >> >> stream", 15},
      {"<4> << /A 1 >> stream", 15},  // a walk from a "<" that is no dictionary
      {"<< /A (", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dict_stream_kw(u8(c.text), len(c.text), 0), c.want);
  }
}

// Random texts over the bytes that matter to a value's end, every start,
// each end read from an exact-size copy (for the sanitizers): a token or a
// name runs to the first whitespace or delimiter, however many of its bytes
// the fast reading takes at once.
TEST(SkipToken, EndsWhereTheBytewiseReadingEnds) {
  const char bytes[] = "ab1.-#\x00 \t\n/()<>[]{}%";
  const std::string alphabet(bytes, sizeof bytes - 1);  // with its NUL
  Lcg next{777};
  for (int round = 0; round < 3000; ++round) {
    const size_t n = next() % 24;
    std::string text;
    for (size_t k = 0; k < n; ++k)
      text += next() % 3 == 0 ? alphabet[next() % alphabet.size()] : 'n';  // mostly long runs
    const std::vector<uint8_t> exact(text.begin(), text.end());
    for (int64_t from = 0; from <= len(text); ++from) {
      int64_t want = from;
      while (want < len(text) && !ends_token(exact[static_cast<size_t>(want)])) ++want;
      SCOPED_TRACE(text + " from " + std::to_string(from));
      ASSERT_EQ(skip_token(exact.data(), from, len(text)), want);
      if (from < len(text) && text[static_cast<size_t>(from)] == '/') {
        ASSERT_EQ(walk_step(exact.data(), len(text), from, kWalkNames).next,
                  skip_token(exact.data(), from + 1, len(text)));
      }
    }
  }
}

// A literal string's end, read one byte at a time: nested parentheses
// counted, a backslash making the byte after it ordinary.
int64_t string_end_bytewise(const std::vector<uint8_t>& t, int64_t pos) {
  int64_t depth = 0;
  for (int64_t k = pos; k < static_cast<int64_t>(t.size()); ++k) {
    if (t[static_cast<size_t>(k)] == '\\') ++k;
    else if (t[static_cast<size_t>(k)] == '(') ++depth;
    else if (t[static_cast<size_t>(k)] == ')' && --depth == 0) return k + 1;
  }
  return -1;
}

// Strings of every length up to a few blocks of the fast search, their
// special bytes anywhere (the last byte too), read from an exact-size copy.
TEST(SkipString, EndsWhereTheBytewiseReadingEnds) {
  const std::string alphabet = "(()\\xxxxxxxxxxxxxxxxxxxxxx";
  Lcg next{99};
  for (int round = 0; round < 20000; ++round) {
    std::string text = "(";
    const size_t n = next() % 60;
    for (size_t k = 0; k < n; ++k) text += alphabet[next() % alphabet.size()];
    const std::vector<uint8_t> exact(text.begin(), text.end());
    SCOPED_TRACE(text);
    ASSERT_EQ(skip_string(exact.data(), len(text), 0), string_end_bytewise(exact, 0));
  }
}

TEST(SkipValue, OneValueWithEverythingNestedInIt) {
  struct Case {
    std::string text;
    int64_t want;  // one past the value read from 0
  } cases[] = {
      {"/Link /Type", 5},
      {"/Subtype", 8},                 // a name up to the end
      {"  % note\n/A", 11},           // whitespace and a comment before it
      {"/A#20b(x)", 6},                // a name ends at a delimiter
      {"12 0 R /A", 6},                // a reference is one value
      {"12 0 Rx", 2},                  // "Rx" is no R: the number alone
      {"442.476 642.642", 7},
      {"[0 0 0] /Rect", 7},
      {"[442.476 642.642 450.545 652.605]/A", 33},
      {"<< /S /GoTo /D (1) >> /Border", 21},
      {"<< /D (a >> b) /E [<<>>] >>x", 27},  // ">>" inside a string closes nothing
      {"<< /D <3E3E> >>x", 15},              // nor the ">" of a hex string
      {"[1 [2 [3]] % ]\n ]x", 17},           // nor a "]" in a comment
      {"[1 2", 4},                            // left open: to the end
      {"(a\\) b) c", 7},                      // an escaped ")" closes nothing
      {"(open", 5},
      {") x", 1},                             // a stray delimiter is one byte
      {"true]", 4},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<uint8_t> exact(c.text.begin(), c.text.end());
    EXPECT_EQ(skip_value(exact.data(), 0, len(c.text)), c.want);
  }
}

TEST(DictKey, KeysAtTheDictionarysOwnLevelOnly) {
  struct Case {
    std::string text;
    const char* key;
    int64_t want;  // position of the value, or -1
  } cases[] = {
      {"<< /Contents 5 0 R >>", "Contents", 13},
      {"<< /Annots [<< /Contents (note) >>] /Contents 5 0 R >>", "Contents", 46},
      {"<< /A << /Contents 1 >> /Contents 2 >>", "Contents", 34},
      {"<< /A (/Contents 1) /Contents 2 >>", "Contents", 30},
      {"<< % /Contents 1\n/Contents 2 >>", "Contents", 27},
      {"<< /S /Contents /Contents 3 >>", "Contents", 26},  // a name value is no key
      {"<< /A 5 0 R /Contents 3 >>", "Contents", 22},
      {"<< /A 1 >> /Contents 2", "Contents", -1},  // after the dictionary closed
      {"<< /ContentsX 1 >>", "Contents", -1},
      {"<< /Contents>>", "Contents", -1},
      {"  << /Rotate 90 >>", "Rotate", 13},
      {"[ /Rotate 90 ]", "Rotate", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dict_key(u8(c.text), len(c.text), 0, c.key), c.want);
  }
  const std::string dup = "<< /Kids 4 0 R /Kids [5 0 R] >>";
  const int64_t first = dict_key(u8(dup), len(dup), 0, "Kids");
  EXPECT_EQ(first, 9);
  EXPECT_EQ(dict_key(u8(dup), len(dup), 0, "Kids", first), 21);
}

TEST(StrictValue, WhatAStrictReaderParses) {
  struct Case {
    std::string text;
    bool strict;
  } cases[] = {
      {"<< /Font << /F1 5 0 R >> /ProcSet [/PDF /Text] >>", true},
      {"<< /A (x) /B <41> /C true /D null /E -1.5 >>", true},
      {"<< % a comment\n/A 1 >>", true},
      {"[1 2 [3]]", true},
      {"5 0 R", true},
      {"<< /Pi 3." + std::string(300, '1') + " >>", false},  // a token too long
      {"<< /" + std::string(300, 'N') + " 1 >>", false},
      {"<< /A >>", false},        // a key without a value
      {"<< /A 1 2 >>", false},    // a value where a key belongs
      {"<< /A [1 2 >>", false},   // an array left open
      {"<< /A 1 ) >>", false},    // a stray delimiter
      {"<< /A 1 >> 2", false},    // more than one value
      {"<< /A (x >>", false},     // a string left open
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(strict_value(u8(c.text), 0, len(c.text)), c.strict);
  }
}

// The strict reading as a plain recursive descent: one value, nested to
// any depth, each construct read where it stands.
struct StrictReading {
  const uint8_t* t;
  int64_t b;

  int64_t gap(int64_t i) const { return skip_ws_comments(t, i, b); }

  // One past the value at i (no whitespace there), or -1.
  int64_t value(int64_t i) const {
    if (i >= b) return -1;
    const uint8_t c = t[i];
    if (c == '<' && i + 1 < b && t[i + 1] == '<') {
      for (i = gap(i + 2);; i = gap(i)) {
        if (i + 1 < b && t[i] == '>' && t[i + 1] == '>') return i + 2;
        if (i >= b || t[i] != '/') return -1;  // a key is a name
        const int64_t k = name(i);
        if (k < 0) return -1;
        if (i = value(gap(k)); i < 0) return -1;
      }
    }
    if (c == '[') {
      for (i = gap(i + 1);; i = gap(i)) {
        if (i < b && t[i] == ']') return i + 1;
        if (i = value(i); i < 0) return -1;
      }
    }
    if (c == '(') {
      int64_t depth = 0;
      for (; i < b; ++i) {
        if (t[i] == '\\') ++i;
        else if (t[i] == '(') ++depth;
        else if (t[i] == ')' && --depth == 0) return i + 1;
      }
      return -1;
    }
    if (c == '<') {
      while (i < b && t[i] != '>') ++i;
      return i < b ? i + 1 : -1;
    }
    if (c == '/') return name(i);
    if (kByteClass[c] & kDelim) return -1;  // ) > ] { } and a stray >>
    int64_t k = i;
    while (k < b && !ends_token(t[k])) ++k;
    if (k - i > kMaxStrictToken) return -1;
    int64_t num = 0;
    const int64_t r = is_digit(c) ? read_ref(t, i, b, RefForm::strict, &num) : -1;
    return r > 0 ? r : k;
  }

  int64_t name(int64_t i) const {
    int64_t k = i + 1;
    while (k < b && !ends_token(t[k])) ++k;
    return k - i - 1 > kMaxStrictToken ? -1 : k;
  }

  bool whole(int64_t a) const {
    const int64_t e = value(gap(a));
    return e >= 0 && gap(e) == b;
  }
};

TEST(StrictValue, AgreesWithARecursiveReading) {
  const char* const pieces[] = {"<<", ">>", "[", "]", "(x)", "(a(b)\\))", "<41>", "/A", "/B",
                                " ", " ", "\n", "1", "0", "12 0 R", "R", "%c\n", "(", ")",
                                "<", ">", "{", "x"};
  const std::string long_name = "/" + std::string(256, 'n');
  Lcg next{4242};
  int agreed_true = 0;
  for (int round = 0; round < 40000; ++round) {
    std::string text;
    const size_t n = next() % 14;
    for (size_t k = 0; k < n; ++k) {
      const size_t w = next() % (std::size(pieces) + 1);
      text += w < std::size(pieces) ? pieces[w] : long_name;
      if (next() % 2) text += ' ';
    }
    const std::vector<uint8_t> exact(text.begin(), text.end());  // for the sanitizers
    SCOPED_TRACE(text);
    const bool want = StrictReading{exact.data(), len(text)}.whole(0);
    ASSERT_EQ(strict_value(exact.data(), 0, len(text)), want);
    agreed_true += want;
  }
  EXPECT_GT(agreed_true, 1000);  // the texts reach deep into the grammar, not only its refusals
}

}  // namespace
