// Annotations, forms, outlines and attached files through the merge.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "error.h"
#include "merged.h"
#include "select.h"
#include "testutil.h"

using namespace qb;
using namespace qbt;

namespace {

const std::string kOnePage =
    make_pdf({kCat, "<< /Type /Pages /Kids [3 0 R] >>", "<< /Type /Page /Parent 2 0 R >>"});

// Objects written with "<< /Type /Page " in an output: the page objects.
int page_objects(const std::string& out) {
  int n = 0;
  for (size_t at = out.find("<< /Type /Page "); at != std::string::npos;
       at = out.find("<< /Type /Page ", at + 1))
    ++n;
  return n;
}

// ---- annotations and links ------------------------------------------------------------

// Behind a one-page input (so that every page moves by one): each page keeps
// its annotations, with /P naming the page that lists them; destinations lead
// to output pages, named ones (catalog /Dests, the /Names tree) made
// explicit, one that names nothing left out; JavaScript and Launch actions
// left out while their annotations stay; a popup stays paired with its
// parent; no input page is copied as an object of its own.
TEST(Annotations, LinksLeadToOutputPagesAndActionsAreCleaned) {
  const std::string in = make_pdf({
      "<< /Type /Catalog /Pages 2 0 R /Dests << /ch1 [4 0 R /Fit] >> /Names << /Dests 9 0 R >> >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] >>",
      "<< /Type /Page /Parent 2 0 R /Annots [5 0 R 6 0 R 7 0 R 8 0 R] >>",
      "<< /Type /Page /Parent 2 0 R /Annots 10 0 R >>",
      "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest /ch1 >>",
      "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /GoTo /D (sec2) >> >>",
      "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /JavaScript /JS (app.alert(1)) >> >>",
      "<< /Type /Annot /Subtype /Text /Rect [0 0 5 5] /P 4 0 R /Popup 11 0 R >>",
      "<< /Names [(sec2) 12 0 R] >>",
      "[11 0 R 13 0 R]",
      "<< /Type /Annot /Subtype /Popup /Parent 8 0 R /Rect [0 0 1 1] >>",
      "<< /D [3 0 R /XYZ 0 0 0] >>",
      "<< /Type /Annot /Subtype /Link /Rect [1 1 2 2] /Dest /nowhere /A << /S /Launch /F (x.exe) >> >>",
  });
  const std::string out = merge({kOnePage, in});
  ASSERT_NE(out, "") << g_err;
  // P = 3: pages 3 (the first input), 4 and 5; the annotations 5 6 7 8 11 13
  // become 9 to 14.
  EXPECT_EQ(object(out, 3), "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>");
  EXPECT_EQ(object(out, 4),
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [9 0 R 10 0 R 11 0 R 12 0 R] "
            "/Contents 7 0 R >>");
  EXPECT_EQ(object(out, 5),
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [13 0 R 14 0 R] "
            "/Contents 8 0 R >>");
  EXPECT_EQ(object(out, 9), "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [5 0 R /Fit] /P 4 0 R >>");
  EXPECT_EQ(object(out, 10),
            "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /GoTo /D [4 0 R /XYZ 0 0 0] >> /P 4 0 R >>");
  EXPECT_EQ(object(out, 11), "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /P 4 0 R >>");
  EXPECT_EQ(object(out, 12), "<< /Type /Annot /Subtype /Text /Rect [0 0 5 5] /Popup 13 0 R /P 4 0 R >>");
  EXPECT_EQ(object(out, 13), "<< /Type /Annot /Subtype /Popup /Parent 12 0 R /Rect [0 0 1 1] /P 5 0 R >>");
  EXPECT_EQ(object(out, 14), "<< /Type /Annot /Subtype /Link /Rect [1 1 2 2] /P 5 0 R >>");
  EXPECT_EQ(object(out, 15), "<none>");
  EXPECT_EQ(page_objects(out), 3);
  EXPECT_EQ(object(out, 1), "<< /Type /Catalog /Pages 2 0 R >>");
}

// An annotation listed twice by one page and again by the next is copied
// once, its /P naming the page that lists it first, and every listing names
// that copy.
TEST(Annotations, OneObjectListedAgainIsCopiedOnce) {
  const std::string in = make_pdf({
      kCat,
      "<< /Type /Pages /Kids [3 0 R 4 0 R] >>",
      "<< /Type /Page /Parent 2 0 R /Annots [5 0 R 5 0 R] >>",
      "<< /Type /Page /Parent 2 0 R /Annots [5 0 R 6 0 R] >>",
      "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /P 4 0 R >>",
      "<< /Type /Annot /Subtype /Text /Rect [0 0 2 2] >>",
  });
  const std::string out = merge({in});
  ASSERT_NE(out, "") << g_err;
  EXPECT_EQ(object(out, 3),
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [7 0 R 7 0 R] /Contents 5 0 R >>");
  EXPECT_EQ(object(out, 4),
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [7 0 R 8 0 R] /Contents 6 0 R >>");
  EXPECT_EQ(object(out, 7), "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /P 3 0 R >>");
  EXPECT_EQ(object(out, 8), "<< /Type /Annot /Subtype /Text /Rect [0 0 2 2] /P 4 0 R >>");
  EXPECT_EQ(object(out, 9), "<none>");
}

// A destination whose page is given by index becomes a reference to that
// page; one naming an object that is no page of the input is left out, and
// so is a name found only past the name-tree depth limit.
TEST(Annotations, DestinationsThatNameNoPageAreLeftOut) {
  struct Case {
    const char* name;
    std::string dest;
    std::string want;  // the /Dest the output annotation has, "" none
  } cases[] = {
      {"page index", "[1 /FitH 5]", "[4 0 R /FitH 5]"},
      {"index past the end", "[2 /Fit]", ""},
      {"a font, no page", "[6 0 R /Fit]", ""},
      {"the catalog", "[1 0 R /Fit]", ""},
      {"string through a dictionary", "(d)", "[3 0 R /Fit]"},
      {"name too deep", "(deep)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The /Dests tree: 7 holds (d), then a chain of 40 nodes from 8 with
    // (deep) at its bottom.
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R /Names << /Dests << /Kids [7 0 R 8 0 R] >> >> >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /Annots [5 0 R] >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest " + c.dest + " >>",
        "<< /Type /Font >>",
        "<< /Names [(d) << /D [3 0 R /Fit] >>] >>"};
    for (int i = 0; i < 40; ++i)
      objs.push_back(i < 39 ? "<< /Kids [" + std::to_string(9 + i) + " 0 R] >>"
                            : "<< /Names [(deep) [3 0 R /Fit]] >>");
    const std::string out = merge({make_pdf(objs)});
    ASSERT_NE(out, "") << g_err;
    const std::string want = "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1]" +
                             (c.want.empty() ? "" : " /Dest " + c.want) + " /P 3 0 R >>";
    EXPECT_EQ(object(out, 7), want);
    EXPECT_EQ(page_objects(out), 2);
  }
}

// Named destinations are found by their bytes, escapes undone on both
// sides: a name among the strings and a string among the names when its own
// kind has none; the first entry of a name wins; every entry of a large tree
// is found. A name standing for another is followed kMaxDestHops deep,
// however often and in whatever order its entries were reached before.
TEST(Annotations, NamedDestinationsAreFoundByTheirBytes) {
  // The tree's first leaf holds k0 ... k39 besides the names looked up; the
  // chain c0 -> c1 -> ... -> c4 -> page is one hop too long from c0, and
  // short enough from c3.
  std::string leaf = "<< /Names [(sec\\0402) [4 0 R /XYZ 1 2 3] <6865> [4 0 R /FitH 7] (dup) [4 0 R /FitV 1] "
                     "(c0) (c1) (c1) << /D (c2) >> (c2) /c3 (c3) (c4) (c4) 13 0 R";
  for (int k = 0; k < 40; ++k) leaf += " (k" + std::to_string(k) + ") [3 0 R /FitR " + std::to_string(k) + "]";
  leaf += "] >>";
  struct Case {
    const char* name;
    std::vector<std::string> dests;  // the /Dest of each annotation, in order
    std::vector<std::string> want;   // what each has in the output, "" none
  } cases[] = {
      {"escaped string, and its duplicate later", {"(sec 2)", "(sec\\0402)", "<73656320 32>"},
       {"[4 0 R /XYZ 1 2 3]", "[4 0 R /XYZ 1 2 3]", "[4 0 R /XYZ 1 2 3]"}},
      {"hexadecimal key", {"(he)"}, {"[4 0 R /FitH 7]"}},
      {"escaped name, as a name and as a string", {"/n#20a", "(n a)"}, {"[4 0 R /Fit]", "[4 0 R /Fit]"}},
      {"each kind in its own table first", {"/dup", "(dup)"}, {"[3 0 R /Fit]", "[4 0 R /FitV 1]"}},
      {"many names", {"(k0)", "(k23)", "(k39)", "(k40)", "(last)"},
       {"[3 0 R /FitR 0]", "[3 0 R /FitR 23]", "[3 0 R /FitR 39]", "", "[4 0 R /FitB]"}},
      {"too deep, then near enough", {"(c0)", "(c3)", "(c0)", "/c3"},
       {"", "[4 0 R /Fit]", "", "[4 0 R /Fit]"}},
      {"near enough, then too deep", {"(c3)", "(c0)", "(c1)", "(c2)"},
       {"[4 0 R /Fit]", "", "", "[4 0 R /Fit]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string annots = "[";
    for (size_t k = 0; k < c.dests.size(); ++k) annots += std::to_string(14 + k) + " 0 R ";
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R /Dests << /n#20a [4 0 R /Fit] /dup [3 0 R /Fit] >> "
        "/Names << /Dests 9 0 R >> >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /Annots 5 0 R >>",
        "<< /Type /Page /Parent 2 0 R >>",
        annots + "]",
        "null", "null", "null",
        "<< /Kids [10 0 R 11 0 R] >>",
        leaf,
        "<< /Names [(sec 2) [3 0 R /Fit] (last) [4 0 R /FitB] (he) [3 0 R /Fit]] >>",
        "null",
        "<< /D [4 0 R /Fit] >>"};
    for (const std::string& dest : c.dests)
      objs.push_back("<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest " + dest + " >>");
    const std::string out = merge({make_pdf(objs)});
    ASSERT_NE(out, "") << g_err;
    // Pages 3 and 4, their contents 5 and 6, the annotations from 7 on.
    for (size_t k = 0; k < c.want.size(); ++k)
      EXPECT_EQ(object(out, 7 + static_cast<int64_t>(k)),
                "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1]" +
                    (c.want[k].empty() ? "" : " /Dest " + c.want[k]) + " /P 3 0 R >>")
          << c.dests[k];
  }
}

// Actions are cleaned one by one along their /Next chains and in /AA: a
// dropped action leaves its siblings in place, a chain of dropped ones goes
// with its key, a GoTo gets its destination made explicit wherever it
// stands (or goes when it has none), and a chain stops at its depth limit.
TEST(Annotations, ActionChainsAreCleanedActionByAction) {
  auto uri = [](int k) { return "<< /S /URI /URI (" + std::to_string(k) + ")"; };
  // Ten actions chained through /Next; the output keeps kMaxActionDepth.
  std::string chain, kept;
  for (int k = 9; k >= 0; --k) chain = uri(k) + (k < 9 ? " /Next " + chain : "") + " >>";
  for (int k = kMaxActionDepth - 1; k >= 0; --k)
    kept = uri(k) + (k < kMaxActionDepth - 1 ? " /Next " + kept + " >>" : "  >>");
  struct Case {
    const char* name;
    std::string in;    // the annotation's action keys
    std::string want;  // what the output annotation has in their place
  } cases[] = {
      {"array of actions",
       "/A << /S /URI /URI (u) /Next [<< /S /JavaScript /JS (1) >> << /S /GoTo /D /ch >> "
       "<< /S /Launch /F (a) >> << /S /Named /N /NextPage >>] >>",
       " /A << /S /URI /URI (u) /Next [<< /S /GoTo /D [4 0 R /Fit] >> << /S /Named /N /NextPage >>] >>"},
      // The key goes with the space before it, the space after its value
      // stays.
      {"next dropped", "/A << /S /URI /URI (u) /Next << /S /JavaScript /JS (1) >> >>",
       " /A << /S /URI /URI (u)  >>"},
      {"array all dropped", "/A << /S /URI /URI (u) /Next [<< /S /GoTo /D /nowhere >>] >>",
       " /A << /S /URI /URI (u)  >>"},
      {"goto to nowhere", "/A << /S /GoTo /D /nowhere /Next << /S /URI /URI (u) >> >>", ""},
      {"escaped names", "/A << /S /Go#54o /D /ch /Next << /S /Java#53cript /JS (1) >> >>",
       " /A << /S /Go#54o /D [4 0 R /Fit] >>"},
      {"additional actions",
       "/AA << /E << /S /JavaScript /JS (1) >> /X << /S /GoTo /D /ch >> /D << /S /URI /URI (u) >> >>",
       " /AA << /X << /S /GoTo /D [4 0 R /Fit] >> /D << /S /URI /URI (u) >> >>"},
      {"additional actions all dropped", "/AA << /E << /S /Launch /F (a) >> >>", ""},
      {"chain past the limit", "/A " + chain, " /A " + kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = merge({make_pdf({
        "<< /Type /Catalog /Pages 2 0 R /Dests << /ch [4 0 R /Fit] >> >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /Annots [5 0 R] >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] " + c.in + " >>",
    })});
    ASSERT_NE(out, "") << g_err;
    // Pages 3 and 4, their contents 5 and 6, the annotation 7.
    EXPECT_EQ(object(out, 7), "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1]" + c.want + " /P 3 0 R >>");
  }
}

// Links whose actions are written alike, directly or through one object,
// each get the same rewrite, one left out as often as it appears, and the
// keys after an action stay their link's own.
TEST(Annotations, ActionsWrittenAlikeAreCarriedAlike) {
  const std::string go = "/A << /S /GoTo /D (sec) >>";
  const std::string js = "/A << /S /JavaScript /JS (x) >>";
  struct Link {
    std::string in, want;
  } links[] = {
      {go, " /A << /S /GoTo /D [4 0 R /Fit] >>"},
      {"/A 6 0 R", " /A << /S /URI /URI (u) >>"},
      {js, ""},
      {go + " /Border [0 0 0]", " /Border [0 0 0] /A << /S /GoTo /D [4 0 R /Fit] >>"},
      {"/A 6 0 R", " /A << /S /URI /URI (u) >>"},
      {js, ""},
      {"/AA << /E 6 0 R /X << /S /GoTo /D (sec) >> >>",
       " /AA << /E << /S /URI /URI (u) >> /X << /S /GoTo /D [4 0 R /Fit] >> >>"},
      {go, " /A << /S /GoTo /D [4 0 R /Fit] >>"},
  };
  std::string annots = "[";
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R /Names << /Dests << /Names [(sec) [4 0 R /Fit]] >> >> >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] >>", "<< /Type /Page /Parent 2 0 R /Annots 5 0 R >>",
      "<< /Type /Page /Parent 2 0 R >>", "", "<< /S /URI /URI (u) >>"};
  for (const Link& l : links) {
    annots += std::to_string(objs.size() + 1) + " 0 R ";
    objs.push_back("<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] " + l.in + " >>");
  }
  objs[4] = annots + "]";
  const std::string out = merge({make_pdf(objs)});
  ASSERT_NE(out, "") << g_err;
  // Pages 3 and 4, their contents 5 and 6, the links from 7 on, object 6
  // of the input last.
  for (size_t k = 0; k < std::size(links); ++k)
    EXPECT_EQ(object(out, 7 + static_cast<int64_t>(k)),
              "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1]" + links[k].want + " /P 3 0 R >>")
        << k;
}

// ---- forms ------------------------------------------------------------------------------

// One form twice, the second copy binding /Helv to another font: the merged
// /AcroForm lists both fields, the second renamed apart; the second /Helv
// renamed in /DR and in its field's /DA; NeedAppearances, SigFlags and CO
// carried; XFA dropped.
TEST(Forms, CopiesOfOneFormAreKeptApart) {
  auto form = [](const char* font, const char* need) {
    return make_pdf({std::string("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] "
                                 "/DR << /Font << /Helv 5 0 R >> >> /DA (/Helv 0 Tf 0 g) ") +
                         need + " /SigFlags 1 /CO [4 0 R] /XFA 6 0 R >> >>",
                     "<< /Type /Pages /Kids [3 0 R] >>",
                     "<< /Type /Page /Parent 2 0 R /Annots [4 0 R] >>",
                     "<< /FT /Tx /T (Name) /V (abc) /Type /Annot /Subtype /Widget /Rect [0 0 100 20] "
                     "/DA (/Helv 12 Tf 0 g) /P 3 0 R >>",
                     std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + font + " >>",
                     qbt::stream_obj("", "<xdp/>")});
  };
  const std::string out = merge({form("Helvetica", "/NeedAppearances true"), form("Courier", "")});
  ASSERT_NE(out, "") << g_err;
  // P = 2: the first input's 4 and 5 become 7 and 8, the second's 9 and 10.
  EXPECT_EQ(object(out, 1),
            "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R 9 0 R] "
            "/DR << /Font << /Helv 8 0 R /Helv_2 10 0 R >> >> /DA (/Helv 0 Tf 0 g) "
            "/NeedAppearances true /SigFlags 1 /CO [7 0 R 9 0 R] >> >>");
  EXPECT_EQ(object(out, 7),
            "<< /FT /Tx /T (Name) /V (abc) /Type /Annot /Subtype /Widget /Rect [0 0 100 20] "
            "/DA (/Helv 12 Tf 0 g) /P 3 0 R >>");
  const std::string second = object(out, 9);
  EXPECT_NE(second.find("/T (Name+1)"), std::string::npos) << second;
  EXPECT_NE(second.find("/DA (/Helv_2 12 Tf 0 g)"), std::string::npos) << second;
  EXPECT_NE(second.find("/P 4 0 R"), std::string::npos) << second;
  EXPECT_EQ(out.find("xdp"), std::string::npos);
  // The same font under the same name is one resource, kept once.
  const std::string same = merge({form("Helvetica", ""), form("Helvetica", "")});
  EXPECT_NE(object(same, 1).find("/DR << /Font << /Helv 8 0 R >> >>"), std::string::npos)
      << object(same, 1);
}

// A field's appearance text keeps naming the font it named: a later input
// whose default appearance differs from the merged form's gives it to its
// top-level fields without one; a field with resources of its own keeps its
// /DA as written, since its names are looked up there first.
TEST(Forms, DefaultAppearancesStayWithTheirFields) {
  auto form = [](const char* font, const char* da) {
    return make_pdf({std::string("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 6 0 R] "
                                 "/DR << /Font << /Helv 5 0 R >> >> /DA ") + da + " >> >>",
                     "<< /Type /Pages /Kids [3 0 R] >>", "<< /Type /Page /Parent 2 0 R >>",
                     "<< /FT /Tx /T (a) >>",
                     std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + font + " >>",
                     "<< /FT /Tx /T (b) /DR << /Font << /Helv 5 0 R >> >> /DA (/Helv 8 Tf 0 g) >>"});
  };
  const std::string out =
      merge({form("Helvetica", "(/Helv 0 Tf 0 g)"), form("Courier", "(/Helv 10 Tf 1 g)")});
  ASSERT_NE(out, "") << g_err;
  // P = 2: the fields, then the resources: the first input's 4 6 5 become
  // 7 8 9, the second's 10 11 12.
  EXPECT_EQ(object(out, 1),
            "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R 8 0 R 10 0 R 11 0 R] "
            "/DR << /Font << /Helv 9 0 R /Helv_2 12 0 R >> >> /DA (/Helv 0 Tf 0 g) >> >>");
  EXPECT_EQ(object(out, 7), "<< /FT /Tx /T (a) >>");
  EXPECT_EQ(object(out, 10), "<< /FT /Tx /T (a+1) /DA (/Helv_2 10 Tf 1 g) >>");
  EXPECT_EQ(object(out, 11), "<< /FT /Tx /DR << /Font << /Helv 12 0 R >> >> /DA (/Helv 8 Tf 0 g) /T (b+1) >>");
}

// The merged form's default quadding is the first form's; a later form
// whose default differs (an absent or unknown /Q being left, 0) gives its
// own to its top-level fields without one, and a field's own /Q stays.
TEST(Forms, DefaultQuaddingStaysWithTheFields) {
  auto form = [](const char* q) {
    return make_pdf({std::string("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R] ") +
                         q + " >> >>",
                     "<< /Type /Pages /Kids [3 0 R] >>", "<< /Type /Page /Parent 2 0 R >>",
                     "<< /FT /Tx /T (a) >>", "<< /FT /Tx /T (b) /Q 2 >>"});
  };
  struct Case {
    const char* first;
    const char* second;
    const char* merged;    // the merged /AcroForm's keys after /Fields
    const char* second_a;  // the second input's field (a), renamed apart
  };
  const Case cases[] = {
      {"/Q 1", "", " /Q 1", "<< /FT /Tx /T (a+1) /Q 0 >>"},
      {"", "/Q 1", "", "<< /FT /Tx /T (a+1) /Q 1 >>"},
      {"/Q 1", "/Q 1", " /Q 1", "<< /FT /Tx /T (a+1) >>"},
      {"/Q 2", "/Q 7", " /Q 2", "<< /FT /Tx /T (a+1) /Q 0 >>"},
      {"/Q 0", "", "", "<< /FT /Tx /T (a+1) >>"},
      {"/Q 9 0 R", "/Q 1", "", "<< /FT /Tx /T (a+1) /Q 1 >>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " | " + c.second);
    const std::string out = merge({form(c.first), form(c.second)});
    ASSERT_NE(out, "") << g_err;
    // P = 3: the first input's fields 4 5 become 7 8, the second's 9 10.
    EXPECT_EQ(object(out, 1), std::string("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields "
                                          "[7 0 R 8 0 R 9 0 R 10 0 R]") + c.merged + " >> >>");
    EXPECT_EQ(object(out, 7), "<< /FT /Tx /T (a) >>");
    EXPECT_EQ(object(out, 9), c.second_a);
    EXPECT_EQ(object(out, 10), "<< /FT /Tx /Q 2 /T (b+1) >>");
  }
}

// ---- outlines and attachments -------------------------------------------------------------

// Each input's items at the top level, in input order; links and /Count made
// anew (a /Next that cycles back is cut), the open state kept; destinations
// made explicit.
TEST(Outlines, EveryInputsItemsAtTheTopLevel) {
  const std::string in = make_pdf({
      "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R /Dests << /ch [3 0 R /Fit] >> >>",
      "<< /Type /Pages /Kids [3 0 R] >>",
      "<< /Type /Page /Parent 2 0 R >>",
      "<< /Type /Outlines /First 5 0 R /Last 6 0 R /Count 99 >>",
      "<< /Title (One) /Parent 4 0 R /Next 6 0 R /Dest [3 0 R /Fit] /First 7 0 R /Last 7 0 R /Count 1 >>",
      "<< /Title (Two) /Parent 4 0 R /Prev 5 0 R /Next 5 0 R /A << /S /GoTo /D /ch >> /F 2 >>",
      "<< /Title (Kid) /Parent 5 0 R /Dest [3 0 R /XYZ 1 2 3] /First 7 0 R >>",
  });
  const std::string out = merge({in, kOnePage, in});
  ASSERT_NE(out, "") << g_err;
  // P = 3, no copied objects: the root is 9, the items 10 to 15.
  EXPECT_EQ(object(out, 1), "<< /Type /Catalog /Pages 2 0 R /Outlines 9 0 R >>");
  EXPECT_EQ(object(out, 9), "<< /Type /Outlines /First 10 0 R /Last 15 0 R /Count 6 >>");
  EXPECT_EQ(object(out, 10),
            "<< /Title (One) /Dest [3 0 R /Fit] /Parent 9 0 R /Next 12 0 R /First 11 0 R /Last 11 0 R /Count 1 >>");
  EXPECT_EQ(object(out, 11), "<< /Title (Kid) /Dest [3 0 R /XYZ 1 2 3] /Parent 10 0 R >>");
  EXPECT_EQ(object(out, 12),
            "<< /Title (Two) /A << /S /GoTo /D [3 0 R /Fit] >> /F 2 /Parent 9 0 R /Prev 10 0 R /Next 13 0 R >>");
  EXPECT_EQ(object(out, 13),
            "<< /Title (One) /Dest [5 0 R /Fit] /Parent 9 0 R /Prev 12 0 R /Next 15 0 R /First 14 0 R /Last 14 0 R /Count 1 >>");
  EXPECT_EQ(object(out, 16), "<none>");
  EXPECT_EQ(page_objects(out), 3);
}

// Links and counts of a deeper tree: an item's /Count is its children and,
// below every open child, that child's shown descendants; negative for a
// closed item. At the top a (open) and b (closed); a's children a1 (open,
// one child) and a2 (closed, one child); b's child b1 (open, one child).
TEST(Outlines, CountsAndLinksOfANestedTree) {
  const std::string out = merge({make_pdf({
      "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] >>",
      "<< /Type /Page /Parent 2 0 R >>",
      "<< /Type /Outlines /First 5 0 R >>",
      "<< /Title (a) /Next 10 0 R /First 6 0 R /Count 3 >>",
      "<< /Title (a1) /Next 8 0 R /First 7 0 R /Count 1 >>",
      "<< /Title (a1x) >>",
      "<< /Title (a2) /First 9 0 R /Count -1 >>",
      "<< /Title (a2x) >>",
      "<< /Title (b) /First 11 0 R /Count -2 >>",
      "<< /Title (b1) /First 12 0 R /Count 1 >>",
      "<< /Title (b1x) >>",
  })});
  ASSERT_NE(out, "") << g_err;
  // P = 3, its content 4: the root is 5, the items 6 to 13 in document order.
  const char* const want[] = {
      "<< /Type /Outlines /First 6 0 R /Last 11 0 R /Count 5 >>",
      "<< /Title (a) /Parent 5 0 R /Next 11 0 R /First 7 0 R /Last 9 0 R /Count 3 >>",
      "<< /Title (a1) /Parent 6 0 R /Next 9 0 R /First 8 0 R /Last 8 0 R /Count 1 >>",
      "<< /Title (a1x) /Parent 7 0 R >>",
      "<< /Title (a2) /Parent 6 0 R /Prev 7 0 R /First 10 0 R /Last 10 0 R /Count -1 >>",
      "<< /Title (a2x) /Parent 9 0 R >>",
      "<< /Title (b) /Parent 5 0 R /Prev 6 0 R /First 12 0 R /Last 12 0 R /Count -2 >>",
      "<< /Title (b1) /Parent 11 0 R /First 13 0 R /Last 13 0 R /Count 1 >>",
      "<< /Title (b1x) /Parent 12 0 R >>",
  };
  for (int k = 0; k < 9; ++k) EXPECT_EQ(object(out, 5 + k), want[k]) << "object " << 5 + k;
}

// What one item carries: the first of a repeated key, nothing of a key whose
// name only shares its first letters with one; a /Dest before an /A, the /A
// when the /Dest leads nowhere; its colour and flags; "()" for a title
// that is no string; words that would pass for file structure in titles and
// actions escaped.
TEST(Outlines, WhatAnItemCarries) {
  struct Case {
    const char* item;  // object 5 of the second input, its outline's only item
    const char* body;  // what the output item 8 holds before its /Parent
  };
  const Case cases[] = {
      {"<< /Title (first) /F 1 /Title (second) /F 2 >>", "/Title (first) /F 1"},
      {"<< /Titl (no) /TitleX (no) /Title (yes) /Dests [3 0 R /Fit] /Cc [1 0 0] /Fl 2 >>", "/Title (yes)"},
      {"<< /Title (d) /A << /S /GoTo /D [3 0 R /Fit] >> /Dest [3 0 R /XYZ 0 0 0] >>",
       "/Title (d) /Dest [4 0 R /XYZ 0 0 0]"},
      {"<< /Title (e) /Dest /nowhere /A << /S /GoTo /D [3 0 R /Fit] >> >>",
       "/Title (e) /A << /S /GoTo /D [4 0 R /Fit] >>"},
      {"<< /F 3 /C [1 0 0] /Title <4142> >>", "/Title <4142> /C [1 0 0] /F 3"},
      {"<< /Title 7 /Dest [3 0 R /Fit] >>", "/Title () /Dest [4 0 R /Fit]"},
      {"<< /Title (see 3 0 obj, a trailer) >>", "/Title (see 3 0 \\157bj, a \\164railer)"},
      {"<< /Title (u) /A << /S /URI /URI (x trailer) >> >>", "/Title (u) /A << /S /URI /URI (x \\164railer) >>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const std::string out = merge({kOnePage, make_pdf({
        "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Outlines /First 5 0 R >>",
        c.item,
    })});
    ASSERT_NE(out, "") << g_err;
    // Pages 3 and 4, their contents 5 and 6: the root is 7, the item 8.
    EXPECT_EQ(object(out, 8), std::string("<< ") + c.body + " /Parent 7 0 R >>");
    Doc d;
    ASSERT_EQ(qbt::load(out, d), 0) << g_err;
    EXPECT_EQ(d.pages.size(), 2u);
    doc_free(d);
  }
}

TEST(Attachments, OneTreeWithUniqueNames) {
  auto doc = [](const char* data) {
    return make_pdf({"<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles 4 0 R >> >>",
                     "<< /Type /Pages /Kids [3 0 R] >>", "<< /Type /Page /Parent 2 0 R >>",
                     "<< /Names [(b.txt) 5 0 R (a.txt) 5 0 R] >>",
                     "<< /Type /Filespec /F (a.txt) /EF << /F 6 0 R >> >>",
                     qbt::stream_obj("/Type /EmbeddedFile", data)});
  };
  const std::string out = merge({doc("one"), doc("two")});
  ASSERT_NE(out, "") << g_err;
  // P = 2: each input's 5 and 6 become 7 8 and 9 10.
  EXPECT_EQ(object(out, 1),
            "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [ (a.txt) 7 0 R "
            "(a.txt \\(2\\)) 9 0 R (b.txt) 7 0 R (b.txt \\(2\\)) 9 0 R ] >> >> >>");
  EXPECT_NE(out.find("two"), std::string::npos);
}

// ---- hostile input ------------------------------------------------------------------------

// Damaged parts are left out in bounded time; every page stays, and the
// output loads again with its pages.
TEST(Extras, DamagedPartsAreLeftOutAndPagesStay) {
  std::string chain;  // an outline of 150,000 items in one /Next chain
  struct Case {
    const char* name;
    std::vector<std::string> objs;  // from object 4 on; page 3 lists /Annots 4 0 R
    std::string catalog_extra;
  };
  std::vector<std::string> many = {"<< /Type /Outlines /First 5 0 R >>"};
  for (int i = 0; i < 150000; ++i)
    many.push_back("<< /Title (x) /Next " + std::to_string(6 + i) + " 0 R >>");
  std::string self_refs = "[";
  for (int i = 0; i < 100000; ++i) self_refs += "4 0 R ";
  const Case cases[] = {
      {"annots array naming itself", {self_refs + "]"}, ""},
      {"annots naming the page and the catalog", {"[3 0 R 1 0 R 2 0 R]"}, ""},
      {"outline cycle", {"[]", "<< /First 6 0 R >>", "<< /Title (a) /Next 7 0 R /First 6 0 R >>",
                         "<< /Title (b) /Next 6 0 R /First 5 0 R >>"}, " /Outlines 5 0 R"},
      {"huge outline", many, " /Outlines 4 0 R"},
      {"name tree in a cycle", {"[5 0 R]", "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest (x) >>",
                                "<< /Kids [6 0 R 6 0 R] >>"}, " /Names << /Dests 6 0 R >>"},
      {"fields in a cycle", {"[5 0 R]", "<< /FT /Tx /T (a) /Kids [6 0 R] /Subtype /Widget /Rect [0 0 1 1] >>",
                             "<< /Parent 5 0 R /Kids [5 0 R 6 0 R] >>"}, " /AcroForm << /Fields [5 0 R 6 0 R] >>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R" + c.catalog_extra + " >>",
                                     "<< /Type /Pages /Kids [3 0 R] >>",
                                     "<< /Type /Page /Parent 2 0 R /Annots 4 0 R >>"};
    objs.insert(objs.end(), c.objs.begin(), c.objs.end());
    const std::string out = merge({make_pdf(objs)});
    ASSERT_NE(out, "") << g_err;
    Doc d;
    ASSERT_EQ(qbt::load(out, d), 0) << g_err;
    EXPECT_EQ(d.pages.size(), 1u);
    EXPECT_EQ(page_objects(out), 1);
    doc_free(d);
  }
}

// One large action named by every link of a page: each rewrite holds its
// own copy of it, so the input's room for rewritten text runs out after a
// few, and the links beyond are left out; the page stays.
TEST(Extras, SharedValuesCannotMultiplyTheOutput) {
  std::vector<std::string> links;
  std::string annots = "[";
  for (int i = 0; i < 2000; ++i) {
    annots += std::to_string(6 + i) + " 0 R ";
    links.push_back("<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A 5 0 R >>");
  }
  std::vector<std::string> objs = {kCat, "<< /Type /Pages /Kids [3 0 R] >>",
                                   "<< /Type /Page /Parent 2 0 R /Annots 4 0 R >>", annots + "]",
                                   "<< /S /URI /URI (" + std::string(100000, 'u') + ") >>"};
  objs.insert(objs.end(), links.begin(), links.end());
  const std::string in = make_pdf(objs);
  const std::string out = merge({in});
  ASSERT_NE(out, "") << g_err;
  EXPECT_EQ(page_objects(out), 1);
  // 2,000 copies of the action would make 200 MB; the room is 4 times the
  // input and 1 MiB.
  EXPECT_LT(out.size(), 5 * in.size() + (2u << 20));
  EXPECT_NE(object(out, 3).find("/Annots"), std::string::npos);
}

// Rewritten texts stay where they were put while many more are added, one
// far larger than a block among them: the copies of an input point into
// them. A text given again replaces the first; an object number beyond the
// document's table has one as well, and so may an empty text, the first.
TEST(Extras, RewrittenTextsStayPut) {
  Doc d;
  ASSERT_EQ(qbt::load(kOnePage, d), 0) << g_err;
  Extras x;
  x.set_text(d, 3000, "");
  Range none;
  ASSERT_TRUE(x.own_text(3000, &none));
  EXPECT_NE(none.t, nullptr);
  EXPECT_EQ(none.end - none.start, 0);
  auto text = [](int64_t k) {
    return "<< /N " + std::to_string(k) + (k == 500 ? std::string(3u << 20, ' ') : "") + " >>";
  };
  std::vector<Range> first;
  for (int64_t k = 0; k < 3000; ++k) {
    x.set_text(d, k, text(k));
    Range r;
    ASSERT_TRUE(x.own_text(k, &r));
    first.push_back(r);
  }
  x.set_text(d, 7, "<< /Again >>");
  x.set_text(d, int64_t{1} << 40, "(far)");
  for (int64_t k = 0; k < 3000; ++k) {
    SCOPED_TRACE(k);
    const Range& r = first[static_cast<size_t>(k)];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.t + r.start), static_cast<size_t>(r.end - r.start)),
              text(k));
    Range now;
    ASSERT_TRUE(x.text_of(d, k, &now));
    EXPECT_EQ(now.t == r.t, k != 7);
  }
  Range r;
  ASSERT_TRUE(x.own_text(int64_t{1} << 40, &r));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.t), static_cast<size_t>(r.end)), "(far)");
  ASSERT_TRUE(x.own_text(7, &r));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.t), static_cast<size_t>(r.end)), "<< /Again >>");
  EXPECT_FALSE(x.has_text(3001));
  EXPECT_EQ(x.text_nums().size(), 3002u);
  doc_free(d);
}

// What the rewrites remember is bounded by the input's room for rewritten
// text: distinct actions that all lead to one large destination (as the
// fields of a form may, whose rewriting goes on when the room is used up)
// are each rewritten in full, and the memory kept for them stays bounded.
TEST(Extras, RememberedRewritesStayBounded) {
  std::string fit;
  for (int k = 0; k < 40000; ++k) fit += " 0";
  Doc d;
  ASSERT_EQ(qbt::load(make_pdf({"<< /Type /Catalog /Pages 2 0 R /Dests << /big [3 0 R /XYZ" + fit + "] >> >>",
                                "<< /Type /Pages /Kids [3 0 R] >>", "<< /Type /Page /Parent 2 0 R >>"}),
                      d),
            0)
      << g_err;
  const LinkTargets lt = read_link_targets(d);
  RewriteScratch s;
  std::vector<std::string> actions;
  for (int k = 0; k < 200; ++k) actions.push_back("<< /S /GoTo /D /big /K " + std::to_string(k) + " >>");
  const std::string want_tail = " /D [3 0 R /XYZ" + fit + "] >>";
  for (const std::string& a : actions) {
    std::string out;
    const auto* t = reinterpret_cast<const uint8_t*>(a.data());
    ASSERT_TRUE(append_action(d, lt, {t, 0, static_cast<int64_t>(a.size())}, &out, &s));
    ASSERT_GE(out.size(), want_tail.size());
    EXPECT_EQ(out.substr(out.size() - want_tail.size()), want_tail);
  }
  EXPECT_LE(static_cast<int64_t>(lt.memo.size()), kRewriteGrowth * d.size + kRewriteSlack);
  doc_free(d);
}

// The catalog's parts are found in one pass over its key list, walked once
// for all its readers: as the walk for one key finds them, on catalogs whose
// keys are repeated, nested, spelled inside strings or left without a value.
TEST(Extras, CatalogPartsAsTheWalkForOneKeyFindsThem) {
  const char* catalogs[] = {
      "<< /Type /Catalog /Pages 2 0 R /Dests << /a [3 0 R /Fit] >> /Dests << /b [3 0 R /Fit] >> >>",
      "<< /Type /Catalog /Pages 2 0 R /Names << /Dests << /Names [(a) [3 0 R /Fit]] >> >> >>",
      "<< /Type /Catalog /Pages 2 0 R /OpenAction (/Dests /AcroForm) /Outlines 4 0 R >>",
      "<< /Type /Catalog /Pages 2 0 R % /Dests << >>\n /AcroForm 4 0 R /Dests >>",
      "<< /Type /Catalog /Pages 2 0 R /Dests 4 0 R /Names [/Dests] /Outlines >>",
      "<< /Type /Catalog /Pages 2 0 R /X << /Dests 4 0 R >> /Names 5 0 R /Names 4 0 R >>",
  };
  for (const char* cat : catalogs) {
    SCOPED_TRACE(cat);
    Doc d;
    ASSERT_EQ(qbt::load(make_pdf({cat, "<< /Type /Pages /Kids [3 0 R] >>", "<< /Type /Page /Parent 2 0 R >>",
                                  "<< /Dests << /c [3 0 R /Fit] >> >>", "[1 2 3]"}),
                        d),
              0)
        << g_err;
    Range c;
    ASSERT_TRUE(obj_dict_range(d, *doc_find(d, d.catalog), &c));
    const CatalogParts parts = read_catalog_parts(d);
    const std::pair<const char*, const Range*> keys[] = {
        {"Dests", &parts.dests}, {"Names", &parts.names}, {"AcroForm", &parts.acroform},
        {"Outlines", &parts.outlines}};
    for (const auto& [key, got] : keys) {
      SCOPED_TRACE(key);
      Range want{};
      ASSERT_EQ(got->t != nullptr, key_value(d, c, key, &want));
      if (got->t == nullptr) continue;
      EXPECT_EQ(got->t, want.t);
      EXPECT_EQ(got->start, want.start);
      EXPECT_EQ(got->end, want.end);
    }
    doc_free(d);
  }
}

// One file named several times is loaded once, and the plans of its later
// copies take what the first one read of its annotations, outline and
// attachments; a form is read for each copy, renamed apart from the ones
// before it. Either way the output is the one that copies of its bytes
// under other names give, each read on its own.
TEST(Extras, OneFileNamedAgainGivesWhatCopiesOfItGive) {
  const std::string links = make_pdf({
      "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R /Names << /Dests 7 0 R /EmbeddedFiles 9 0 R >> >>",
      "<< /Type /Pages /Kids [3 0 R 11 0 R] >>",
      "<< /Type /Page /Parent 2 0 R /Annots [5 0 R << /Subtype /Link /Rect [1 1 2 2] /Dest (b) >> 6 0 R] >>",
      "<< /Type /Outlines /First 8 0 R /Last 8 0 R /Count 1 >>",
      "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A << /S /GoTo /D (a) >> >>",
      "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /Popup 12 0 R >>",
      "<< /Names [(a) [11 0 R /Fit] (b) << /D [3 0 R /XYZ 0 0 0] >>] >>",
      "<< /Title (Top) /Parent 4 0 R /A << /S /GoTo /D (b) >> >>",
      "<< /Names [(f.txt) 10 0 R] >>",
      "<< /Type /Filespec /F (f.txt) >>",
      "<< /Type /Page /Parent 2 0 R /Annots [13 0 R] >>",
      "<< /Type /Annot /Subtype /Popup /Parent 6 0 R /Rect [0 0 1 1] >>",
      "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest (a) >>",
  });
  const std::string form = make_pdf({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /DR << /Font << /Helv 5 0 R >> >> >> >>",
      "<< /Type /Pages /Kids [3 0 R] >>",
      "<< /Type /Page /Parent 2 0 R /Annots [4 0 R 6 0 R] >>",
      "<< /FT /Tx /T (Name) /V (abc) /Type /Annot /Subtype /Widget /Rect [0 0 9 9] /DA (/Helv 9 Tf) >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest [3 0 R /Fit] >>",
  });
  struct Case {
    const char* name;
    std::vector<int> order;  // which document each input is: 0 links, 1 form
  };
  const Case cases[] = {
      {"links thrice", {0, 0, 0}},
      {"form twice", {1, 1}},
      {"interleaved", {0, 1, 0, 1, 0}},
  };
  const std::string docs[] = {links, form};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> shared, apart;  // one path per document; one per input
    for (size_t k = 0; k < 2; ++k) {
      shared.push_back(dir.file("doc" + std::to_string(k) + ".pdf"));
      write_file(shared.back(), docs[k]);
    }
    for (size_t i = 0; i < c.order.size(); ++i) {
      apart.push_back(dir.file("copy" + std::to_string(i) + ".pdf"));
      write_file(apart.back(), docs[c.order[i]]);
    }
    std::string outs[2];
    for (int way = 0; way < 2; ++way) {
      std::vector<const char*> p;
      for (size_t i = 0; i < c.order.size(); ++i)
        p.push_back(way == 0 ? shared[static_cast<size_t>(c.order[i])].c_str() : apart[i].c_str());
      const std::string out = dir.file("out.pdf");
      ASSERT_EQ(merge_many(p.data(), static_cast<int>(p.size()), out.c_str()), 0) << g_err;
      outs[way] = read_file(out);
    }
    EXPECT_EQ(outs[0], outs[1]);
    // What each copy carries is there: its links lead to its own pages, its
    // field renamed apart from the ones before it.
    const size_t links_in = static_cast<size_t>(std::count(c.order.begin(), c.order.end(), 0));
    size_t lines = 0;
    for (size_t at = outs[0].find("/Subtype /Link"); at != std::string::npos;
         at = outs[0].find("/Subtype /Link", at + 1))
      ++lines;
    const size_t forms_in = c.order.size() - links_in;
    EXPECT_EQ(lines, 3 * links_in + forms_in);
    EXPECT_EQ(outs[0].find("/T (Name+1)") != std::string::npos, forms_in > 1);
  }
}

// An input with none of these parts gives the same bytes as ever: nothing
// changes in its selection, pages or catalog.
TEST(Extras, InputsWithoutThemAreUntouched) {
  const std::string in = make_pdf({kCat, "<< /Type /Pages /Kids [3 0 R] >>",
                                   "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /P 3 0 R >> >> >>"});
  InputPlan plan;
  ASSERT_EQ(qbt::load(in, plan.doc()), 0) << g_err;
  select_input(plan, 5);
  EXPECT_FALSE(plan.has_extras);
  // A page reached through resources is copied as it always was, with the
  // page-tree node its /Parent names.
  EXPECT_EQ(plan.old_nums, (std::vector<int64_t>{3, 2}));
}

}  // namespace
