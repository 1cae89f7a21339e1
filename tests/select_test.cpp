// The plan of a merge: the resource closure and what each page takes.
#include "select.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.h"
#include "merged.h"
#include "testutil.h"

using namespace qb;
using namespace qbt;

namespace {

TEST(Selection, BreadthFirstFromEveryPagesResourcesWithoutCaps) {
  // Page 3: fonts 4 (-> 6, 7) and image 5 (-> 8); an indirect /Widths array 6
  // (-> 9); 100 more fonts 10..109.
  std::string fonts;
  for (int i = 10; i < 110; ++i) fonts += "/G" + std::to_string(i) + " " + std::to_string(i) + " 0 R ";
  std::vector<std::string> objs = {
      "<< /Type /Page /Resources << /Font << /F1 4 0 R " + fonts + ">> /XObject << /Im1 5 0 R >> >> >>",
      "<< /Type /Font /Widths 6 0 R /FontDescriptor 7 0 R >>",
      stream_obj("/Type /XObject /Subtype /Image /SMask 8 0 R", "xx"),
      "[ 278 9 0 R ]", "<< /Type /FontDescriptor >>", "<< /S 1 >>", "(w)"};
  for (int i = 10; i < 110; ++i) objs.push_back("<< /Type /Font /N " + std::to_string(i) + " >>");
  InputPlan in;
  ASSERT_EQ(qbt::load(doc_with_pages(1, objs), in.doc()), 0) << g_err;
  EXPECT_EQ(select_input(in, 100), 100 + 106);
  std::vector<int64_t> want = {4};
  for (int i = 10; i < 110; ++i) want.push_back(i);
  for (int i : {5, 6, 7, 8, 9}) want.push_back(i);
  EXPECT_EQ(in.old_nums, want);
  EXPECT_EQ(in.copies.front().new_num, 100);
  EXPECT_EQ(in.map.get(9), 205);
}

// The writer renumbers each page's resources from the references the
// selection recorded. Pages taking the text of the page before share its
// record, and the record stays within its bound when many pages take large
// texts in turn: past it the text is walked again, with the same result.
TEST(Selection, RecordedReferencesSharedBoundedAndAsWalked) {
  const int pages = 200, refs = 1000;  // 100 dictionaries' worth of 1,000 each
  std::vector<std::string> objs;
  const int a = 3 + pages, b = a + 1, font = a + 2;
  for (int k = 0; k < pages; ++k)  // A A B B A A ...
    objs.push_back("<< /Type /Page /Resources " + std::to_string(k / 2 % 2 ? b : a) + " 0 R >>");
  for (int d = 0; d < 2; ++d) {
    std::string fonts;
    for (int i = 0; i < refs; ++i) fonts += "/F" + std::to_string(i) + " " + std::to_string(font) + " 0 R ";
    objs.push_back("<< /Font << " + fonts + ">> >>");
  }
  objs.push_back("<< /Type /Font >>");
  InputPlan in;
  ASSERT_EQ(qbt::load(doc_with_pages(pages, objs), in.doc()), 0) << g_err;
  select_input(in, 1000);
  ASSERT_EQ(in.pages.size(), static_cast<size_t>(pages));
  EXPECT_LE(static_cast<int64_t>(in.refs.size()),
            in.doc().size / kInputBytesPerRecordedRef + kMinRecordedRefs);
  int unrecorded = 0;
  for (int k = 0; k < pages; ++k) {
    SCOPED_TRACE(k);
    const PagePlan& p = in.pages[static_cast<size_t>(k)];
    const Range& r = p.resources;
    ASSERT_NE(r.t, nullptr);
    EXPECT_EQ(in.renumbered(r, p.resources_refs),
              renumbered_copy(r.t + r.start, r.end - r.start, in.map));
    if (k % 2 == 1) {
      EXPECT_EQ(p.resources_refs.first, in.pages[static_cast<size_t>(k - 1)].resources_refs.first);
      EXPECT_EQ(p.resources_refs.count, in.pages[static_cast<size_t>(k - 1)].resources_refs.count);
    }
    if (p.resources_refs.count == kNotRecorded) ++unrecorded;
    else EXPECT_EQ(p.resources_refs.count, static_cast<uint32_t>(refs));
  }
  EXPECT_GT(unrecorded, 0);  // the bound was reached
  EXPECT_LT(unrecorded, pages);
}

TEST(Selection, ResourcesInheritedThroughAtMost32Ancestors) {
  // Page 3 has no /Resources; its ancestors are nodes 2 and 4..(4+depth-1).
  for (int depth : {31, 32}) {
    SCOPED_TRACE(depth);
    std::vector<std::string> objs = {"<< /Type /Page /Parent 4 0 R >>"};
    for (int i = 0; i < depth; ++i) {
      const int n = 4 + i;
      const std::string up = i + 1 < depth ? std::to_string(n + 1) : "2";
      objs.push_back("<< /Type /Pages /Parent " + up + " 0 R >>");
    }
    std::string pdf = doc_with_pages(1, objs);
    const std::string root = "<< /Type /Pages /Kids [3 0 R ] >>";
    pdf.replace(pdf.find(root), root.size(),
                "<< /Type /Pages /Kids [3 0 R] /Resources 1 0 R /MediaBox [0 0 7 7] >>");
    InputPlan in;
    ASSERT_EQ(qbt::load(pdf, in.doc()), 0) << g_err;
    // Node 2 is the 33rd dictionary (depth 32 puts it 33 steps up). The one
    // walk for every inherited value keeps the bound, its parent's part held
    // or not.
    const Obj& page = *doc_find(in.doc(), 3);
    InheritMemo memo;
    for (InheritMemo* m : {&memo, &memo, static_cast<InheritMemo*>(nullptr)}) {
      const Inherited got = read_page(in.doc(), page, m).inherited;
      EXPECT_EQ(got.has_resources, depth == 31);
      EXPECT_EQ(got.has_media, depth == 31);
      EXPECT_FALSE(got.has_crop);
    }
  }
}

// The output catalog carries the first input's /OutputIntents, renumbered,
// with what they reach (their ICC profiles); a later input's are not taken,
// nor is a value that would unbalance the catalog, nor one whose dictionary
// says /Type /Page, which would make the output's catalog read as a page (as
// the input's is read: that input has one page, its catalog).
TEST(CatalogParts, TheFirstInputsOutputIntentsWithTheirProfiles) {
  auto doc = [](const std::string& intents, const std::string& profile) {
    return make_pdf({"<< /Type /Catalog /Pages 2 0 R" + intents + " >>", "<< /Type /Pages /Kids [3 0 R] >>",
                     "<< /Type /Page /MediaBox [0 0 1 1] >>",
                     "<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB) "
                     "/DestOutputProfile 5 0 R >>",
                     stream_obj("/N 3", profile), "[4 0 R]"});
  };
  const std::string direct = doc(" /OutputIntents [4 0 R]", "icc-one");
  const std::string by_ref = doc(" /OutputIntents 6 0 R", "icc-two");
  const std::string none = doc("", "icc-none");
  {
    // P = 2: the first input's 4 and 5 become 7 and 8.
    const std::string out = merge({direct, by_ref});
    ASSERT_NE(out, "") << g_err;
    EXPECT_EQ(object(out, 1), "<< /Type /Catalog /Pages 2 0 R /OutputIntents [7 0 R] >>");
    EXPECT_EQ(object(out, 7),
              "<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB) "
              "/DestOutputProfile 8 0 R >>");
    EXPECT_EQ(stream_data(out, 8), "icc-one");
    EXPECT_EQ(out.find("icc-two"), std::string::npos) << "a later input's intents are not copied";
  }
  {
    const std::string out = merge({by_ref, direct});
    ASSERT_NE(out, "") << g_err;
    EXPECT_EQ(object(out, 1), "<< /Type /Catalog /Pages 2 0 R /OutputIntents [7 0 R] >>");
    EXPECT_EQ(stream_data(out, 8), "icc-two");
  }
  for (const std::string& first :
       {none, doc(" /OutputIntents [<< /S /GTS_PDFA1 ]", "icc"),
        doc(" /OutputIntents [<< /Type /Page /S /GTS_PDFA1 >>]", "icc")}) {
    const std::string out = merge({first, direct});
    ASSERT_NE(out, "") << g_err;
    EXPECT_EQ(object(out, 1), "<< /Type /Catalog /Pages 2 0 R >>");
    EXPECT_EQ(out.find("icc-one"), std::string::npos);
    Doc d;
    ASSERT_EQ(load(out, d), 0) << g_err;
    EXPECT_EQ(d.pages.size(), 2u);
  }
}

}  // namespace
