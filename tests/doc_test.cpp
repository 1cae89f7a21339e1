// The document record, its containers and its shared dictionary walks.
#include "doc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "error.h"
#include "scan.h"
#include "testutil.h"
#include "walk.h"

using namespace qb;
using qbt::load;
using qbt::make_pdf;

namespace {

// ---- containers ---------------------------------------------------------

TEST(Containers, GrowByDoublingFromTheirFirstCapacity) {
  ObjVec v;
  for (int i = 0; i < 129; ++i) objvec_push(v, Obj{});
  EXPECT_EQ(v.capacity(), 256u);
  for (int i = 129; i < 257; ++i) objvec_push(v, Obj{});
  EXPECT_EQ(v.capacity(), 512u);
  PageVec p;
  pagevec_push(p, {});
  EXPECT_EQ(p.capacity(), 64u);
  for (int i = 1; i < 65; ++i) pagevec_push(p, {});
  EXPECT_EQ(p.capacity(), 128u);
  Arena a;
  for (int i = 0; i < 5; ++i) ASSERT_NE(arena_alloc(a, 16), nullptr);
  EXPECT_EQ(a.capacity(), 8u);
}

TEST(Buf, ReservesAMebibyteFirstThenDoubles) {
  struct Case {
    uint64_t len, n, want_cap;
  } cases[] = {
      {0, 0, 1048576},          {0, 1048575, 1048576}, {0, 1048576, 2097152},
      {0, 4999999, 8388608},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    Buf b;
    buf_reserve(b, c.len);
    buf_reserve(b, c.n);
    EXPECT_EQ(b.cap, c.want_cap);
  }
  Buf b;
  buf_str(b, "");
  EXPECT_EQ(b.len, 0u);
  EXPECT_EQ(b.data[0], 0);
  buf_str(b, "ab");
  buf_bytes(b, "\0c", 2);
  EXPECT_EQ(b.len, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data), 5), std::string("ab\0c\0", 5));
}

TEST(Buf, AReservationThatCannotBeMetThrowsAndKeepsTheContent) {
  Buf b;
  buf_str(b, "kept");
  EXPECT_THROW(buf_reserve(b, UINT64_MAX / 2), std::bad_alloc);
  ASSERT_NE(b.data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data), b.len), "kept");
  buf_str(b, "!");
  EXPECT_STREQ(reinterpret_cast<char*>(b.data), "kept!");
}

TEST(DocFree, LeavesAnEmptyRecordAndMayRunTwice) {
  Doc d;
  ASSERT_EQ(load(make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                           "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "<< /Type /Page >>"}),
                 d),
            0);
  doc_free(d);
  doc_free(d);
  EXPECT_EQ(d.data, nullptr);
  EXPECT_EQ(d.size, 0);
  EXPECT_TRUE(d.objs.empty() && d.pages.empty() && d.arena.empty());
}

// ---- keys at a dictionary's own level ----------------------------------------

// The key lists are kept per entry of the final table; an Obj that is not one
// of them (here a copy moved to another object's dictionary, asked first) is
// answered from its own dictionary and leaves the entry's answers alone.
TEST(ObjKey, AnswersForTheObjItIsGiven) {
  Doc d;
  ASSERT_EQ(load(make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                           "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "<< /Type /Page /Rotate 90 >>"}),
                 d),
            0)
      << g_err;
  const Obj* node = doc_find(d, 2);
  const Obj* page = doc_find(d, 3);
  ASSERT_TRUE(node && page);
  auto own_key = [&](const Obj& o, const char* key) { return dict_key(d.data.get(), o.endobj, o.dict_start, key); };
  ASSERT_GE(own_key(*page, "Rotate"), 0);
  ASSERT_GE(own_key(*node, "Kids"), 0);
  Obj moved = *page;
  moved.dict_start = node->dict_start;
  moved.endobj = node->endobj;
  EXPECT_EQ(obj_key(d, moved, "Kids"), own_key(*node, "Kids"));
  EXPECT_EQ(obj_key(d, moved, "Rotate"), -1);
  EXPECT_EQ(obj_key(d, *page, "Rotate"), own_key(*page, "Rotate"));
  EXPECT_EQ(obj_key(d, *page, "Kids"), -1);
  const Obj copy = *page;
  EXPECT_EQ(obj_key(d, copy, "Rotate"), own_key(*page, "Rotate"));
}

// One pass for several names gives each name obj_key's answer: the first of
// a repeated key, -1 for a key without a value or one only in a nested
// dictionary, names of one length told apart.
TEST(ObjKey, SeveralNamesInOnePassAnswerAsOneByOne) {
  const std::vector<std::string> dicts = {
      "<< /Type /Page /Rotate 90 /Rotate 180 /Group << /Rotate 1 /UserUnit 2 >> /CropBox [0 0 1 1] >>",
      "<< /Type /Page /MediaBox [0 0 5 5] /Contents 9 0 R /Parent 2 0 R /Resources /Group >>",
      "<< /Type /Page /UserUnit >>",
      "<< /Type /Page /Rotat 1 /Rotatee 2 /MediaBo [1] /Group/Contents/Parent[] >>",
  };
  const std::vector<std::string_view> names = {"MediaBox", "CropBox", "Resources", "Parent",
                                               "UserUnit", "Group",   "Contents",  "Rotate"};
  for (const std::string& dict : dicts) {
    SCOPED_TRACE(dict);
    Doc d;
    ASSERT_EQ(load(make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", dict}),
                   d),
              0)
        << g_err;
    const Obj* page = doc_find(d, 3);
    ASSERT_NE(page, nullptr);
    std::vector<int64_t> got(names.size(), -7);
    obj_keys(d, *page, names.data(), names.size(), got.data());
    for (size_t j = 0; j < names.size(); ++j)
      EXPECT_EQ(got[j], obj_key(d, *page, std::string(names[j]).c_str())) << names[j];
    Obj other = *page;  // no entry of the table: its keys parsed for the call
    other.num = 99;
    obj_keys(d, other, names.data(), names.size(), got.data());
    for (size_t j = 0; j < names.size(); ++j)
      EXPECT_EQ(got[j], obj_key(d, *page, std::string(names[j]).c_str())) << names[j];
  }
}

// ---- shared dictionary walks ---------------------------------------------------

TEST(DictWalks, SharedWalksGiveThePlainWalksAnswers) {
  // Random texts over the bytes that steer the walk; every "<" is a walk start.
  std::mt19937 rng(7);
  const std::string alphabet = "<<<>>>(()\\ x";
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int n = 1 + static_cast<int>(rng() % (round % 4 ? 300 : 3000));
    for (int i = 0; i < n; ++i) text += alphabet[rng() % alphabet.size()];
    Doc d;
    d.size = static_cast<int64_t>(text.size());
    d.data.reset(new uint8_t[text.size()]);
    std::copy(text.begin(), text.end(), d.data.get());
    std::vector<int64_t> starts;
    for (int64_t i = 0; i < d.size; ++i)
      if (text[i] == '<') starts.push_back(i);
    std::vector<int64_t> order = starts;
    doc_walk_starts(d, std::move(starts), 64);
    std::shuffle(order.begin(), order.end(), rng);
    for (int64_t s : order) {
      SCOPED_TRACE(text + " @" + std::to_string(s));
      ASSERT_EQ(doc_dict_close(d, s), dict_close(d.data.get(), d.size, s));
    }
  }
}

}  // namespace
