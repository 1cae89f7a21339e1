// Token readers: byte classes, keywords, names, integers, references.
#include "scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "testutil.h"

using namespace qb;
using qbt::u8;

namespace {

int64_t len(const std::string& s) { return static_cast<int64_t>(s.size()); }

TEST(ByteClasses, MatchTheirDefinitions) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const bool digit = b >= '0' && b <= '9';
    const bool alpha = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    EXPECT_EQ(is_ws(b), b == 0 || b == 9 || b == 10 || b == 12 || b == 13 || b == 32);
    EXPECT_EQ(is_word(b), digit || alpha);
    EXPECT_EQ(is_digit(b), digit);
    EXPECT_EQ(bool(kByteClass[b] & kNameCont),
              digit || alpha || b == '+' || b == '-' || b == '_');
    EXPECT_EQ(bool(kByteClass[b] & kTypeCont),
              digit || alpha || b == '-' || b == '.' || b == '_');
    EXPECT_EQ(is_space(b), (b >= 9 && b <= 13) || b == 32);
    EXPECT_EQ(is_blank(b), b == 32 || b == 9);
    EXPECT_EQ(ends_token(b), is_ws(b) || (b != 0 && std::strchr("()<>[]{}/%", b) != nullptr));
    const char* hex = "0123456789abcdef";
    const char* at = b != 0 ? std::strchr(hex, b | (alpha ? 0x20 : 0)) : nullptr;
    EXPECT_EQ(hex_value(b), at != nullptr && (digit || (alpha && (b | 0x20) <= 'f'))
                                ? at - hex : kNotHexDigit);
    EXPECT_EQ(is_hex_digit(b), hex_value(b) != kNotHexDigit);
  }
}

TEST(SkipWs, StopsAtFirstNonWhitespace) {
  const std::string t("\0\t\n\f\r x", 7);
  EXPECT_EQ(skip_ws(u8(t), 0, len(t)), 6);
  EXPECT_EQ(skip_ws(u8("\v"), 0, 1), 0);  // vertical tab is not PDF whitespace
  EXPECT_EQ(skip_ws(u8("   "), 0, 3), 3);
  EXPECT_EQ(skip_ws(u8("   "), 5, 3), 5);
}

// The block-wise skip gives skip_ws's position for every start and end, on
// texts that are mostly whitespace, with bytes next to the whitespace values
// (11, 31, 33, and 0x80 above each) among them; each text in a buffer of its
// own size, so that a read past the end shows under the sanitizer.
TEST(SkipWs, FarGivesTheSamePositionAsSkipWs) {
  const uint8_t ws[] = {0, 9, 10, 12, 13, 32};
  const uint8_t other[] = {11, 31, 33, 'x', 0x80, 0x89, 0x8a, 0xa0, 0xff, 1, 8, 14};
  std::mt19937 rng(5);
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> t(rng() % 90);
    const unsigned rare = 1 + rng() % 40;
    for (uint8_t& c : t) c = rng() % rare == 0 ? other[rng() % sizeof other] : ws[rng() % sizeof ws];
    const int64_t n = static_cast<int64_t>(t.size());
    for (int64_t from = 0; from <= n + 1; ++from)
      for (int64_t end = from > 0 ? from - 1 : 0; end <= n; end += 1 + static_cast<int64_t>(rng() % 7))
        ASSERT_EQ(skip_ws_far(t.data(), from, end), skip_ws(t.data(), from, end))
            << "round " << round << " from " << from << " end " << end;
  }
}

TEST(FindKw, WholeWordsOnly) {
  struct Case {
    std::string text;
    int64_t start, want;
  } cases[] = {
      {"xendobj endobjs", 0, -1},  {"endobj\n", 0, 0},        {"a endobj<", 0, 2},
      {"a endobj%", 0, 2},         {"a endobj", 0, 2},        {"endobj", -5, 0},
      {"endobj endobj", 1, 7},     {"endob", 0, -1},          {"1endobj", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(find_kw(u8(c.text), len(c.text), c.start, "endobj"), c.want);
  }
  EXPECT_EQ(keyword_at(u8("stream"), -1, 6, "stream"), false);
  EXPECT_EQ(keyword_at(u8("x stream"), 2, 8, "stream"), true);
  EXPECT_EQ(keyword_at(u8("xstream"), 1, 7, "stream"), false);  // byte before is looked at
}

TEST(FindName, ContinuationBytesEndOnlyOutsideTheClass) {
  struct Case {
    std::string text;
    int64_t want;
  } cases[] = {
      {"/Length1 /Length+1 /Length- /Length_a", -1},
      {"/Length 12", 0},
      {"/Length/Filter", 0},
      {"/Length(", 0},
      {"/Length.x", 0},
      {"(/Length 5)", 1},  // strings are not skipped
      {"x/Length", 1},     // and the name may end at the end of the range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(find_name(u8(c.text), len(c.text), 0, len(c.text), "Length"), c.want);
  }
  const std::string t = "/Lengthx";
  EXPECT_EQ(find_name(u8(t), len(t), 0, 7, "Length"), 0);  // ends exactly at the search end
}

TEST(IntegerReaders, DifferOnSignsAndFailurePositions) {
  struct Case {
    std::string text;
    int64_t parse_value, parse_pos, adv_value, adv_pos;
  } cases[] = {
      {"  -12 0 R", -12, 5, -12, 5},
      {"+5", -1, 0, 5, 2},
      {"abc", -1, 0, -1, 1},
      {"x12", -1, 0, -1, 1},
      {"R", -1, 0, -1, 0},
      {"   ", -1, 0, -1, 3},
      {"-", -1, 0, -1, 1},
      {"42", 42, 2, 42, 2},
      {"99999999999999999999", static_cast<int64_t>(7766279631452241919ull), 20,
       static_cast<int64_t>(7766279631452241919ull), 20},  // wraps, no overflow trap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t p = 0;
    EXPECT_EQ(parse_int_at(u8(c.text), len(c.text), &p), c.parse_value);
    EXPECT_EQ(p, c.parse_pos);
    p = 0;
    EXPECT_EQ(read_int_adv(u8(c.text), len(c.text), &p), c.adv_value);
    EXPECT_EQ(p, c.adv_pos);
  }
}

TEST(FindBytes, AgreesWithANaiveSearchAtEveryAlignment) {
  std::string hay(300, 'a');
  for (size_t at : {0u, 1u, 15u, 16u, 17u, 100u, 290u, 295u}) hay.replace(at, 5, "endob");
  hay.replace(297, 3, "obj");
  for (const char* needle : {"endob", "obj", "b", "ao", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
    const int64_t n = static_cast<int64_t>(std::strlen(needle));
    for (int64_t from = 0; from < len(hay); from += 7) {
      const size_t want = hay.find(needle, static_cast<size_t>(from));
      SCOPED_TRACE(std::string(needle) + " from " + std::to_string(from));
      EXPECT_EQ(find_bytes(u8(hay), len(hay), from, needle, n),
                want == std::string::npos ? -1 : static_cast<int64_t>(want));
    }
  }
}

// Short texts end inside a block of starts: the last block overlaps the one
// before it (or the whole search is one short block), so a match must be
// found there once, first occurrence first, and nothing read past the end
// (a copy of exactly the text's length, for the sanitizers).
TEST(FindBytes, EveryLengthEveryPlaceAndFirstOfTwo) {
  for (int64_t size = 0; size <= 80; ++size)
    for (int64_t at = -1; at + 3 <= size; ++at) {
      std::string hay(static_cast<size_t>(size), 'o');  // every start a first-byte candidate
      if (at >= 0) hay.replace(static_cast<size_t>(at), 3, "obj");
      if (at >= 0 && at + 40 <= size) hay.replace(static_cast<size_t>(at + 37), 3, "obj");
      const std::vector<uint8_t> exact(hay.begin(), hay.end());
      for (int64_t from = 0; from <= size; from += size > 40 ? 3 : 1) {
        const size_t want = hay.find("obj", static_cast<size_t>(from));
        SCOPED_TRACE(std::to_string(size) + " " + std::to_string(at) + " " + std::to_string(from));
        ASSERT_EQ(find_bytes(exact.data(), size, from, "obj", 3),
                  want == std::string::npos ? -1 : static_cast<int64_t>(want));
      }
    }
}

// Texts of a few letters, so that first and last bytes match often where the
// word does not (in either block of a pair the search tests at once, and in
// both): the first match from every start, as a plain search finds it.
TEST(FindBytes, RandomTextsWithManyNearMatches) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    std::string hay(rng() % 400, ' ');
    for (char& c : hay) c = "objx"[rng() % 4];
    const std::vector<uint8_t> exact(hay.begin(), hay.end());
    for (const char* needle : {"obj", "oj", "objob", "o"}) {
      const int64_t n = static_cast<int64_t>(std::strlen(needle));
      for (int64_t from = 0; from <= len(hay); from += 1 + static_cast<int64_t>(rng() % 9)) {
        const size_t want = hay.find(needle, static_cast<size_t>(from));
        ASSERT_EQ(find_bytes(exact.data(), len(hay), from, needle, n),
                  want == std::string::npos ? -1 : static_cast<int64_t>(want))
            << hay << " " << needle << " from " << from;
      }
    }
  }
}

// Two words looked for at once: the first place either starts, in every
// block of the fast search, in the last block that overlaps the one before
// it, and in the starts after it, where the longer word no longer fits but
// the shorter one does; nothing read past the end.
TEST(FindEither, FirstOfTwoWordsAtEveryPlace) {
  for (int64_t size = 0; size <= 100; ++size)
    for (int64_t at = -1; at < size; ++at)
      for (const char* word : {"obj", "trailer"}) {
        std::string hay(static_cast<size_t>(size), 't');  // every start a first-byte candidate
        for (size_t k = 2; k < hay.size(); k += 5) hay[k] = 'r';
        const auto n = static_cast<int64_t>(std::strlen(word));
        if (at >= 0 && at + n <= size) hay.replace(static_cast<size_t>(at), static_cast<size_t>(n), word);
        if (size >= 12) hay.replace(static_cast<size_t>(size - 3), 3, "obj");
        const std::vector<uint8_t> exact(hay.begin(), hay.end());
        for (int64_t from = 0; from <= size; from += size > 30 ? 5 : 1) {
          const size_t want = std::min(hay.find("obj", static_cast<size_t>(from)),
                                       hay.find("trailer", static_cast<size_t>(from)));
          SCOPED_TRACE(hay + " " + std::to_string(from));
          const int64_t w = want == std::string::npos ? -1 : static_cast<int64_t>(want);
          ASSERT_EQ(find_either(exact.data(), size, from, "obj", 3, "trailer", 7), w);
          ASSERT_EQ(find_either(exact.data(), size, from, "trailer", 7, "obj", 3), w);
        }
      }
}

}  // namespace
