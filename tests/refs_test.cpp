// Renumbering references and masking copied text.
#include "refs.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "error.h"
#include "merged.h"
#include "testutil.h"
#include "walk.h"

using namespace qb;
using namespace qbt;

namespace {

// ---- references -------------------------------------------------------------

TEST(RemapResText, RewritesReferencesOnly) {
  NumMap map;
  map.sparse = {{5, 7}, {12, 20}, {3, 30}};
  struct Case {
    std::string in, out;
  } cases[] = {
      {"<< /F1 5 0 R /F2 6 0 R >>", "<< /F1 7 0 R /F2 6 0 R >>"},
      {"/XObject << /Im12 5 0 R >>", "/XObject << /Im12 7 0 R >>"},  // digits in a name stay
      {"[5 3 R]", "[7 0 R]"},
      {"5 0\nR 5\t0 R 5R 5 0R", "7 0 R 7 0 R 7 0 R 7 0 R"},  // any whitespace, short forms
      {"5 10 R", "7 0 R"},                                   // any generation
      {"(5 0 R) <05> % 5 0 R\n5 0 R", "(5 0 R) <05> % 5 0 R\n7 0 R"},
      {"/F1R 12 0 Rx 1.5 0 R -5 0 R", "/F1R 12 0 Rx 1.5 0 R -5 0 R"},
      {"12 3 R", "20 0 R"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(renumbered_copy(u8(c.in), static_cast<int64_t>(c.in.size()), map), c.out);
  }
  // Short references mapped to long numbers grow the text as far as needed.
  NumMap big;
  big.sparse = {{1, 123456789012}};
  std::string in, want;
  for (int i = 0; i < 200; ++i) {
    in += "1R ";
    want += "123456789012 0 R ";
  }
  EXPECT_EQ(renumbered_copy(u8(in), static_cast<int64_t>(in.size()), big), want);
}

// ---- copied objects ---------------------------------------------------------------

// Copied text is loaded again with the output: no word in it may read as the
// output's own structure, and each escape keeps the string or name it is in.
TEST(MaskStructure, EscapesStructureWordsKeepingTheirMeaning) {
  struct Case {
    Masked as;
    std::string in, out;
  } cases[] = {
      {Masked::text, "(see 4 0 obj) 4 0 obj", "(see 4 0 \\157bj) 4 0 \\157bj"},
      {Masked::text, "/Xobj (obj) 4 0 objx", "/Xobj (obj) 4 0 objx"},  // no header there
      {Masked::text, "(endobj) /endobj % trailer", "(\\145ndobj) /#65ndobj % \\164railer"},
      {Masked::text, "(\\trailer \\endobj)", "(\\011railer \\145ndobj)"},
      {Masked::text, "<< /Encrypt 5 0 R /XRef 1 >>", "<< /Encrypt 5 0 R /XRef 1 >>"},
      {Masked::stream_dict, "<< /Type /XRef /Encrypt 5 0 R /W [1 2 1] >>",
       "<< /Type /#58Ref /#45ncrypt 5 0 R /W [1 2 1] >>"},
      {Masked::stream_dict, "<< /Type/ObjStm /N 1 /X (/Encrypt) >>",
       "<< /Type/#4FbjStm /N 1 /X (/\\105ncrypt) >>"},
      {Masked::stream_dict, "<< /Encrypted 1 /XRefs 2 /ObjStm.x 3 >>",
       "<< /Encrypted 1 /XRefs 2 /#4FbjStm.x 3 >>"},  // as the loader finds names
      {Masked::stream_dict, "<< /A << /Length 5 >> /Length 9 /S (/Length) >>",
       "<< /A << /#4Cength 5 >> /Length 9 /S (/\\114ength) >>"},  // the own /Length stays first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string s = c.in;
    mask_structure(s, c.as);
    EXPECT_EQ(s, c.out);
  }
}

// A text found free of structure words is written in pieces, unmasked: the
// pieces are its renumbered, masked copy, and the words it does hold are
// found, in plain text, in strings and in a stream dictionary's names.
TEST(MaskStructure, TextWithoutWordsGoesOutInPieces) {
  NumMap map;
  map.sparse = {{5, 7}, {12, 123456}};
  struct Case {
    Masked as;
    std::string in;
    bool words;
  } cases[] = {
      {Masked::text, "<< /F1 5 0 R /A [12 0 R 1R] /S (5 0 R) >>", false},
      {Masked::text, "5 0 R", false},
      {Masked::text, "", false},
      {Masked::text, "<< /A 5 0 R /T (4 0 obj) >>", true},
      {Masked::text, "[5 0 R /trailer]", true},
      {Masked::text, "<< /Encrypt 5 0 R /XRef 1 >>", false},  // names matter in streams only
      {Masked::stream_dict, "<< /Length 12 0 R /F 5 0 R >>", false},
      {Masked::stream_dict, "<< /Type /XRef /Length 3 >>", true},
      {Masked::stream_dict, "<< /A << /Length 5 >> /Length 9 >>", true},
      {Masked::stream_dict, "<< /S (/ObjStm) >>", true},
      {Masked::stream_dict, "<< /Length 5 /Length 6 >>", true},
      {Masked::stream_dict, "<< /S (/Length) >>", true},  // no key of its own
      {Masked::stream_dict, "<< /Lengths 3 /Length% c\n 4 /F [/Encrypt1] >>", true},
      {Masked::stream_dict, "<< /Lengths 3 /Length% c\n 4 /Length1 /X >>", false},
  };
  auto join = [](void* ctx, const char* p, size_t n) { static_cast<std::string*>(ctx)->append(p, n); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const auto n = static_cast<int64_t>(c.in.size());
    EXPECT_EQ(may_pass_for_structure(u8(c.in), n, c.as), c.words);
    if (c.words) continue;
    const std::string want = renumbered_copy(u8(c.in), n, map, c.as);
    std::string walked, recorded;
    renumbered_pieces(u8(c.in), n, map, nullptr, 0, join, &walked);
    EXPECT_EQ(walked, want);
    std::vector<uint32_t> at;
    for_each_ref(u8(c.in), 0, n, [&](int64_t, int64_t a, int64_t) { at.push_back(static_cast<uint32_t>(a)); });
    renumbered_pieces(u8(c.in), n, map, at.data(), static_cast<int64_t>(at.size()), join, &recorded);
    EXPECT_EQ(recorded, want);
  }
}

int64_t len(const std::string& s) { return static_cast<int64_t>(s.size()); }

// A plain reference array (digits, spaces and "R" in brackets) needs neither
// masking nor a strictness walk: its renumbered copy is one again, strict,
// with no structure word, and its pieces are that copy. Tried on listed
// arrays and on random ones from the same bytes.
TEST(PlainRefArray, RenumberedCopyStaysPlain) {
  NumMap map;
  map.sparse = {{5, 7}, {12, 1000000000000000000}, {1, 2}, {0, 99}};
  struct Case {
    std::string in;
    bool plain;
  } cases[] = {
      {"[5 0 R 12 0 R]", true},
      {"[5R 12 0R 1 2 R]", true},
      {"[5 0 R12 0 R]", true},  // "R12" is one token: no reference after it
      {"[]", true},
      {"[ ]", true},
      {"[5 0 R\n12 0 R]", false},  // only spaces separate
      {"[5 0 R /X]", false},
      {"5 0 R", false},
      {"[5 0 R", false},
      {"[" + std::string(256, '1') + "]", false},
      {"[" + std::string(255, '1') + " 5 0 R]", true},
  };
  auto join = [](void* ctx, const char* p, size_t n) { static_cast<std::string*>(ctx)->append(p, n); };
  auto check = [&](const std::string& in) {
    const auto n = static_cast<int64_t>(in.size());
    const std::string out = renumbered_copy(u8(in), n, map);
    EXPECT_TRUE(plain_ref_array(u8(out), len(out))) << out;
    EXPECT_TRUE(strict_value(u8(out), 0, len(out))) << out;
    EXPECT_FALSE(may_pass_for_structure(u8(in), n));
    std::string pieces;
    renumbered_pieces(u8(in), n, map, nullptr, 0, join, &pieces);
    EXPECT_EQ(pieces, out);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    ASSERT_EQ(plain_ref_array(u8(c.in), len(c.in)), c.plain);
    if (c.plain) check(c.in);
  }
  std::mt19937 rng(12345);
  auto next = [&] { return static_cast<uint32_t>(rng()); };
  const char alphabet[] = "0125 R  ";
  for (int k = 0; k < 2000; ++k) {
    std::string in = "[";
    for (uint32_t m = next() % 24; m > 0; --m) in += alphabet[next() % 8];
    in += "]";
    SCOPED_TRACE(in);
    ASSERT_TRUE(plain_ref_array(u8(in), len(in)));
    check(in);
  }
}

}  // namespace
