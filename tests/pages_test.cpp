// The catalog and the page tree, through whole loads.
#include "pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.h"
#include "testutil.h"

using namespace qb;
using qbt::load;
using qbt::make_pdf;

namespace {

// ---- whole loads ---------------------------------------------------------

const std::string kCat = "<< /Type /Catalog /Pages 2 0 R >>";
// The list given to make_pdf becomes objects 1, 2, 3 and so on, in order, so kPage's place in a
// list sets its number. Its /Parent is fixed at 2 even where another node lists it. In the
// rotation test, pages 4 and 5 name object 2 as parent but take 270 from object 3, whose /Kids
// holds them.
const std::string kPage = "<< /Type /Page /Parent 2 0 R >>";

// One row of the load table. pages picks the check: 0 or more expects success and leaves message
// unread, while -1 expects failure with exactly that message.
struct LoadCase {
  const char* what;
  std::string pdf;
  // Counts places in the tree, not distinct page objects: /Kids [2 0 R 2 0 R] with one page object
  // expects 2. A /Pages node listed twice is a failure instead.
  int pages;            // expected page count, or -1
  // Compared whole, so wording, object number and file name must all match. The \xE2\x80\x94 in
  // some rows is the UTF-8 form of a dash.
  const char* message;  // expected message when pages is -1
};

TEST(DocLoad, PageCountsAndMessages) {
  // References inside a row depend on the order of its objects, so adding one in the middle means
  // renumbering the rest. As an example, in the [3 5 4 R] row object 3 is a page, and object 4 is
  // a node that lists page 5 twice, which gives 1 + 2 = 3 pages.
  const LoadCase cases[] = {
      {"one page", make_pdf({kCat, "<< /Type /Pages /Kids [3 0 R] >>", kPage}), 1, ""},
      {"no header, no xref: the catalog is found by /Catalog",
       "1 0 obj << /Type /Pages /Kids [3 0 R] >> endobj 2 0 obj << /Type /Catalog /Pages 1 0 R "
       ">> endobj 3 0 obj << /Type /Page >> endobj",
       1, ""},
      {"no root, no /Catalog: object 1 is the root node",
       "1 0 obj << /Type /Pages /Kids [2 0 R 2 0 R] >> endobj 2 0 obj << /Type /Page >> endobj",
       2, ""},
      {"a comment on the catalog's header line",
       "1 0 obj  % entry point\n<< /Type /Catalog /Pages 2 0 R >> endobj\n"
       "2 0 obj << /Type /Pages /Kids [3 0 R] >> endobj 3 0 obj << /Type /Page >> endobj",
       1, ""},
      {"a catalog without endobj, the page-tree root's header right after it",
       "1 0 obj << /Type /Catalog /Pages 2 0 R >>\n2 0 obj << /Type /Pages /Kids [3 0 R] >> endobj\n"
       "3 0 obj << /Type /Page >> endobj",
       1, ""},
      {"endobj with the next header right after it",
       "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj2 0 obj << /Type /Pages /Kids [3 0 R] >> "
       "endobj3 0 obj << /Type /Page >> endobj",
       1, ""},
      {"a catalog written in place as the trailer's /Root",
       make_pdf({"<< /Producer (x) >>", "<< /Type /Pages /Kids [3 0 R] >>", kPage},
                "/Root << /Type /Catalog /Pages 2 0 R >>"),
       1, ""},
      {"the catalog is itself a page", make_pdf({"<< /Type /Page >>"}), 1, ""},
      {"/Pages 0 0 R is passed over",
       make_pdf({"<< /Type /Catalog /Pages 0 0 R /Pages 2 0 R >>",
                 "<< /Type /Pages /Kids [3 0 R] >>", kPage}),
       1, ""},
      {"kids without R, and with R only: [3 5 4 R] is kid 3 (generation 5) and kid 4",
       make_pdf({kCat, "<< /Type /Pages /Kids [3 5 4 R] >>", kPage,
                 "<< /Type /Pages /Kids [5 R 5 R] >>", kPage}),
       3, ""},
      {"a negative kid number reads as positive",
       make_pdf({kCat, "<< /Type /Pages /Kids [-3 0 R] >>", kPage}), 1, ""},
      {"/Kids of a nested dictionary is not the node's",
       make_pdf({kCat, "<< /Type /Pages /X << /Kids [9 0 R] >> /Kids [3 0 R] >>", kPage}), 1, ""},
      {"empty kids", make_pdf({kCat, "<< /Type /Pages /Kids [] >>"}), -1, "document has no pages"},
      {"kids by reference only", make_pdf({kCat, "<< /Type /Pages /Kids 3 0 R >>", "[4 0 R]"}), -1,
       "document has no pages"},
      {"a node listed twice",
       make_pdf({kCat, "<< /Type /Pages /Kids [3 0 R 3 0 R] >>", "<< /Type /Pages /Kids [4 0 R] >>",
                 kPage}),
       -1,
       "could not resolve the page tree (obj 2 is not a /Pages or /Page object, or tree is "
       "broken)"},
      {"a cycle",
       make_pdf({kCat, "<< /Type /Pages /Kids [3 0 R] >>", "<< /Type /Pages /Kids [2 0 R] >>"}), -1,
       "could not resolve the page tree (obj 2 is not a /Pages or /Page object, or tree is "
       "broken)"},
      {"a missing kid is passed over", make_pdf({kCat, "<< /Type /Pages /Kids [9 0 R 3 0 R] >>", kPage}),
       1, ""},
      {"a missing kid only", make_pdf({kCat, "<< /Type /Pages /Kids [9 0 R] >>"}), -1,
       "document has no pages"},
      {"a kid that is no dictionary is passed over",
       make_pdf({kCat, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] >>", "42", "[/Type /Page]", kPage}), 1,
       ""},
      {"a leaf of another type, or of none, is a page",
       make_pdf({kCat, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] >>", "<< /Type /Font >>",
                 "<< /Parent 2 0 R >>", "<< /Type /Template >>"}),
       3, ""},
      {"nodes without /Type, or with a wrong one, that have /Kids",
       make_pdf({kCat, "<< /Kids [3 0 R 4 0 R] >>", "<< /Type /Pagez /Kids [5 0 R] >>",
                 "<< /Type /Font /Kids [5 0 R] >>", kPage}),
       2, ""},
      {"a root of another type without /Kids", make_pdf({kCat, "<< /Type /Font >>"}), -1,
       "could not resolve the page tree (obj 2 is not a /Pages or /Page object, or tree is "
       "broken)"},
      {"a root that is no dictionary", make_pdf({kCat, "[3 0 R]", kPage}), -1,
       "could not resolve the page tree (obj 2 is not a /Pages or /Page object, or tree is "
       "broken)"},
      {"pages written in place in /Kids, among indirect ones",
       make_pdf({kCat, "<< /Type /Pages /Kids [3 0 R] >>",
                 "<< /Type /Pages /Kids [<< /Type /Page >> 4 0 R <</Type/Page/Rotate 90>>] >>", kPage}),
       3, ""},
      {"a node written in place is passed over",
       make_pdf({kCat, "<< /Type /Pages /Kids [<< /Type /Pages /Kids [3 0 R] >> 3 0 R] >>", kPage}), 1, ""},
      {"a page written in place that does not close",
       make_pdf({kCat, "<< /Type /Pages /Kids [3 0 R] >>", "<< /Type /Pages /Kids [<< /Type /Page /T (x] >>"}),
       -1,
       "page tree uses inline page dictionaries in /Kids (obj 3) \xE2\x80\x94 pages must be "
       "indirect objects"},
      {"a catalog without /Pages", make_pdf({"<< /Type /Catalog >>"}), -1,
       "catalog (obj 1) has no /Pages reference"},
      {"/Root names a missing object: /Catalog is searched",
       make_pdf({kCat, "<< /Type /Pages /Kids [3 0 R] >>", kPage}, "/Root 9 0 R"), 1, ""},
      {"no objects at all", "%PDF-1.4\nnothing here\n", -1,
       "no PDF objects found \xE2\x80\x94 not a PDF: t.pdf"},
      {"an encrypted file",
       make_pdf({kCat, "<< /Type /Pages /Kids [3 0 R] >>", kPage}, "/Root 1 0 R /Encrypt 4 0 R"),
       -1, "encrypted PDFs are not supported: t.pdf"},
  };
  for (const LoadCase& c : cases) {
    // Names the row in any failure below, since all rows share the same checks.
    SCOPED_TRACE(c.what);
    // A new Doc for each row keeps pages of an earlier load out of the count.
    Doc d;
    const int r = load(c.pdf, d);
    // A tree that yields no page is an error, not a success with 0, so the rows for empty kids use
    // -1.
    if (c.pages >= 0) {
      EXPECT_EQ(r, 0) << g_err;
      EXPECT_EQ(static_cast<int>(d.pages.size()), c.pages);
    } else {
      EXPECT_EQ(r, -1);
      // STREQ compares the characters; EXPECT_EQ on C strings would compare addresses. g_err is
      // shared by all loads, so it is read before the next row runs.
      EXPECT_STREQ(g_err, c.message);
    }
    // Reached for failed loads too, because the EXPECT checks above record a failure and carry on.
    doc_free(d);
  }
}

// Page 6 is listed by nodes 2, 7 and 8 and gets a different source of rotation each time, so the
// value belongs to the path down through /Kids and not to the page object. Values are brought into
// one turn: 450 - 360 = 90 and -90 + 360 = 270.
TEST(DocLoad, InheritsRotationFromTheNearestNode) {
  Doc d;
  ASSERT_EQ(load(make_pdf({kCat, "<< /Type /Pages /Rotate 90 /Kids [3 0 R 6 0 R 7 0 R 8 0 R] >>",
                           "<< /Type /Pages /Rotate 270 /Kids [4 0 R 5 0 R] >>", kPage, kPage, kPage,
                           "<< /Type /Pages /Rotate 450 /Kids [6 0 R] >>",
                           "<< /Type /Pages /Rotate -90 /Kids [6 0 R] >>"}),
                 d),
            0)
      << g_err;
  std::vector<int64_t> rot;
  // Pages come in /Kids order, depth first, so comparing the whole vector checks count, order and
  // rotation together.
  for (const PageInfo& p : d.pages) rot.push_back(p.rotate);
  // 4 and 5 under 270; 6 under the root's 90; under 450 (90); under -90 (270).
  EXPECT_EQ(rot, (std::vector<int64_t>{270, 270, 90, 90, 270}));
}

// A chain with one kid per level: a walk that called itself for each level would need 100000
// nested calls and could run out of stack. The text has no header or xref, so the objects must
// also be found by scanning.
TEST(DocLoad, WalksAHundredThousandLevelTree) {
  const int levels = 100000;
  std::string pdf = "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
  // Writes nodes 2 to 100001, each with the next number as its only kid.
  for (int n = 2; n < levels + 2; ++n)
    pdf += std::to_string(n) + " 0 obj << /Type /Pages /Kids [" + std::to_string(n + 1) +
           " 0 R] >> endobj\n";
  // The last node, 100001, points here. Without this object its kid would be missing and the load
  // would end with no pages.
  pdf += std::to_string(levels + 2) + " 0 obj << /Type /Page >> endobj\n";
  Doc d;
  ASSERT_EQ(load(pdf, d), 0) << g_err;
  // Must stop the test on a mismatch, as the next line reads pages[0].
  ASSERT_EQ(d.pages.size(), 1u);
  // Object 100002 is the only page, so its number shows that the walk reached the bottom.
  EXPECT_EQ(d.pages[0].num, levels + 2);
}

}  // namespace
