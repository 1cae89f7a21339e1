// Page values and page content, as the merged page shows them.
#include "page.h"

#include <cstring>
#include <iterator>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.h"
#include "merged.h"
#include "testutil.h"

using namespace qb;
using namespace qbt;

namespace {

// ---- page objects ------------------------------------------------------------------

TEST(PageValues, BoxesRotationAndResources) {
  struct Case {
    const char* what;
    std::string node;  // entries of the root node
    std::string page;  // the page dictionary
    std::vector<std::string> more;  // objects 4...
    std::string want;  // the page object's keys between /Parent 2 0 R and /Contents
  } cases[] = {
      {"default size: Letter", "", "<< /Type /Page >>", {}, " /MediaBox [0 0 612 792]"},
      {"own boxes", "", "<< /Type /Page /MediaBox [0 0 612.5 792] /CropBox [10 10 600 780] >>", {},
       " /MediaBox [0 0 612.5000 792] /CropBox [10 10 600 780]"},
      {"inherited boxes", "/MediaBox [0 0 300 400] /CropBox [1 1 299 399]", "<< /Type /Page >>", {},
       " /MediaBox [0 0 300 400] /CropBox [1 1 299 399]"},
      {"a box by reference", "", "<< /Type /Page /MediaBox 4 0 R >>", {"[0 0 200 100]"},
       " /MediaBox [0 0 200 100]"},
      {"an annotation's box is not the page's", "",
       "<< /Type /Page /Annots [<< /MediaBox [0 0 9 9] >>] >>", {},
       " /MediaBox [0 0 612 792] /Annots [<< /MediaBox [0 0 9 9] /P 3 0 R >>]"},
      {"corners in another order, normalised", "", "<< /Type /Page /MediaBox [0 792 612 0] /CropBox [600 780 10 10] >>",
       {}, " /MediaBox [0 0 612 792] /CropBox [10 10 600 780]"},
      {"a negative height", "", "<< /Type /Page /MediaBox [0 0 300 -400] >>", {}, " /MediaBox [0 -400 300 0]"},
      {"numbers by reference", "", "<< /Type /Page /MediaBox [0 0 4 0 R 5 0 R] >>", {"300", "400.5"},
       " /MediaBox [0 0 300 400.5000]"},
      {"numbers by reference in a box by reference", "", "<< /Type /Page /MediaBox 4 0 R >>",
       {"[0 0 5 0 R 400]", "300"}, " /MediaBox [0 0 300 400]"},
      {"a reference to no number: no box", "", "<< /Type /Page /MediaBox [0 0 4 0 R 400] >>", {"/Three"},
       " /MediaBox [0 0 612 792]"},
      {"boxes no reader uses: Letter, no CropBox", "",
       "<< /Type /Page /MediaBox [0 0 0 0] /CropBox [0 0 /X 9 9] >>", {}, " /MediaBox [0 0 612 792]"},
      {"three numbers: Letter", "", "<< /Type /Page /MediaBox [0 0 300] >>", {}, " /MediaBox [0 0 612 792]"},
      {"an unusable own box gives way to the node's", "/MediaBox [0 0 300 400]",
       "<< /Type /Page /MediaBox [100 0 100 400] >>", {}, " /MediaBox [0 0 300 400]"},
      {"rotation 450", "", "<< /Type /Page /MediaBox [0 0 1 1] /Rotate 450 >>", {},
       " /MediaBox [0 0 1 1] /Rotate 90"},
      {"rotation 45 is not written", "", "<< /Type /Page /MediaBox [0 0 1 1] /Rotate 45 >>", {},
       " /MediaBox [0 0 1 1]"},
      {"inherited rotation", "/Rotate 270", "<< /Type /Page /MediaBox [0 0 1 1] >>", {},
       " /MediaBox [0 0 1 1] /Rotate 270"},
      {"-90 is 270 and wins over the node's", "/Rotate 180",
       "<< /Type /Page /MediaBox [0 0 1 1] /Rotate -90 >>", {}, " /MediaBox [0 0 1 1] /Rotate 270"},
      {"rotation by reference", "/Rotate 5 0 R", "<< /Type /Page /MediaBox [0 0 1 1] /Rotate 4 0 R >>",
       {"270", "90"}, " /MediaBox [0 0 1 1] /Rotate 270"},
      {"inherited rotation by reference", "/Rotate 5 0 R", "<< /Type /Page /MediaBox [0 0 1 1] >>",
       {"270", "90"}, " /MediaBox [0 0 1 1] /Rotate 90"},
      {"the transparency group, its colour space renumbered", "",
       "<< /Type /Page /MediaBox [0 0 1 1] /Group << /S /Transparency /CS 4 0 R >> >>",
       {"[/ICCBased 5 0 R]", stream_obj("/N 4", "icc")},
       " /MediaBox [0 0 1 1] /Group << /S /Transparency /CS 5 0 R >>"},
      {"resources by reference", "", "<< /Type /Page /MediaBox [0 0 1 1] /Resources 4 0 R >>",
       {"<< /Font << /F1 5 0 R >> >>", "<< /Type /Font >>"},
       " /MediaBox [0 0 1 1] /Resources << /Font << /F1 5 0 R >> >>"},
      {"an unusable own /Resources gives way to the node's", "/Resources << /ProcSet [/PDF] >>",
       "<< /Type /Page /MediaBox [0 0 1 1] /Resources 99 0 R >>", {},
       " /MediaBox [0 0 1 1] /Resources << /ProcSet [/PDF] >>"},
      {"five decimals are kept", "", "<< /Type /Page /MediaBox [0 0 609.8823 841.95919] >>", {},
       " /MediaBox [0 0 609.8823 841.95919]"},
      {"the page's own user unit", "/UserUnit 3", "<< /Type /Page /MediaBox [0 0 1 1] /UserUnit 2 >>", {},
       " /MediaBox [0 0 1 1] /UserUnit 2"},
      {"a user unit by reference", "", "<< /Type /Page /MediaBox [0 0 1 1] /UserUnit 4 0 R >>", {"2.5"},
       " /MediaBox [0 0 1 1] /UserUnit 2.5000"},
      {"resources a strict reader rejects go into an object of their own", "",
       "<< /Type /Page /MediaBox [0 0 1 1] /Resources << /Pi 3." + std::string(300, '1') + " >> >>", {},
       " /MediaBox [0 0 1 1] /Resources 5 0 R"},
      {"a group array of numbers as long as a strict reader takes, in the page", "",
       "<< /Type /Page /MediaBox [0 0 1 1] /Group [2 " + std::string(255, '7') + "] >>", {},
       " /MediaBox [0 0 1 1] /Group [2 " + std::string(255, '7') + "]"},
      {"one digit longer: into an object of its own", "",
       "<< /Type /Page /MediaBox [0 0 1 1] /Group [2 " + std::string(256, '7') + "] >>", {},
       " /MediaBox [0 0 1 1] /Group 5 0 R"},
      {"no user unit inherited, none that is not positive", "/UserUnit 3",
       "<< /Type /Page /MediaBox [0 0 1 1] /UserUnit -2 >>", {}, " /MediaBox [0 0 1 1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string page = c.page;
    page.insert(page.find("/Type /Page") + 11, " /Parent 2 0 R");
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R] " + c.node + " >>", page};
    objs.insert(objs.end(), c.more.begin(), c.more.end());
    const std::string out = merge({make_pdf(objs)});
    ASSERT_NE(out, "") << g_err;
    EXPECT_EQ(object(out, 3),
              "<< /Type /Page /Parent 2 0 R" + c.want + " /Contents 4 0 R >>");
  }
}

// The pages of one node each take their own values over the node's and the
// root's, whichever page comes first; a /Parent loop above a page ends at
// the bound on ancestors.
TEST(PageValues, PagesOfOneNodeTakeTheirOwnOverInheritedValues) {
  const std::string out = merge({make_pdf({
      kCat,
      "<< /Type /Pages /Kids [3 0 R] /Count 5 /MediaBox [0 0 100 100] /Resources << /ProcSet [/PDF] >> >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R 6 0 R 7 0 R] /Count 4 /CropBox [0 0 50 50] >>",
      "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 10 10] /CropBox [1 1 9 9] >>",
      "<< /Type /Page /Parent 3 0 R >>",
      "<< /Type /Page /Parent 3 0 R /Resources << /ProcSet [/Text] >> /MediaBox [0 0 20 20] >>",
      "<< /Type /Page /Parent 8 0 R >>",
      "<< /Type /Pages /Parent 9 0 R /MediaBox [0 0 30 30] >>",
      "<< /Type /Pages /Parent 8 0 R >>",
  })});
  ASSERT_NE(out, "") << g_err;
  const char* want[] = {
      " /MediaBox [0 0 10 10] /CropBox [1 1 9 9] /Resources << /ProcSet [/PDF] >>",
      " /MediaBox [0 0 100 100] /CropBox [0 0 50 50] /Resources << /ProcSet [/PDF] >>",
      " /MediaBox [0 0 20 20] /CropBox [0 0 50 50] /Resources << /ProcSet [/Text] >>",
      " /MediaBox [0 0 30 30]",
  };
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(object(out, 3 + k), "<< /Type /Page /Parent 2 0 R" + std::string(want[k]) + " /Contents " +
                                      std::to_string(7 + k) + " 0 R >>")
        << k;
}

// A page kept in an object stream whose text begins with a comment (as
// qpdf's QDF mode writes every member) keeps its keys.
TEST(PageValues, APageInAnObjectStreamAfterAComment) {
  const std::string member = "%% Page 1\n%% Original object ID: 6 0\n"
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Rotate 90 "
                             "/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>\n";
  const std::string out = merge({make_pdf(
      {kCat, "<< /Type /Pages /Kids [6 0 R] /Count 1 >>",
       stream_obj("/Type /ObjStm /N 1 /First 4", "6 0\n" + member), stream_obj("", "0 0 m 9 9 l S"),
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"})});
  ASSERT_NE(out, "") << g_err;
  EXPECT_EQ(object(out, 3),
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Rotate 90 /Resources << /Font "
            "<< /F1 5 0 R >> >> /Contents 4 0 R >>");
  EXPECT_EQ(stream_data(out, 4), "0 0 m 9 9 l S");
}

// ---- content streams ----------------------------------------------------------------

std::string lzw_uncompressed(const std::string& s) {
  // LZW codes of 9 bits, every byte a literal, a clear code every 250 codes
  // so the width never grows; ends with EOD (257).
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  auto put = [&](unsigned code) {
    acc = (acc << 9) | code;
    bits += 9;
    while (bits >= 8) {
      out += static_cast<char>((acc >> (bits - 8)) & 0xFF);
      bits -= 8;
    }
  };
  put(256);
  int n = 0;
  for (unsigned char ch : s) {
    if (++n == 250) {
      put(256);
      n = 0;
    }
    put(ch);
  }
  put(257);
  if (bits > 0) out += static_cast<char>((acc << (8 - bits)) & 0xFF);
  return out;
}

// The merge of a one-page document whose page holds `entries`, followed by
// objects 4... (`more`).
std::string merged_page(const std::string& entries, const std::vector<std::string>& more) {
  std::vector<std::string> objs = {"<< /Type /Page /MediaBox [0 0 1 1] " + entries + " >>"};
  objs.insert(objs.end(), more.begin(), more.end());
  return merge({doc_with_pages(1, objs)});
}

TEST(Content, DecodedAndJoined) {
  const std::string ops = "BT /F1 12 Tf (Hi) Tj ET";
  struct Case {
    const char* what;
    std::string page;  // /Contents entry and anything else of the page
    std::vector<std::string> more;  // objects 4...
    std::string data;  // the output stream's bytes
  } cases[] = {
      {"Flate", "/Contents 4 0 R", {stream_obj("/Filter /FlateDecode", zlib(ops))}, ops},
      {"no filter", "/Contents 4 0 R", {stream_obj("", ops)}, ops},
      {"LZW", "/Contents 4 0 R", {stream_obj("/Filter /LZWDecode", lzw_uncompressed(ops))}, ops},
      {"ASCIIHex then Flate: a chain", "/Contents 4 0 R",
       {stream_obj("/Filter [/AHx /Fl]", [&] {
          std::string hex;
          for (unsigned char ch : zlib(ops)) {
            char b[3];
            std::snprintf(b, sizeof b, "%02X", ch);
            hex += b;
          }
          return hex + ">";
        }())},
       ops},
      {"an array of pieces", "/Contents [4 0 R 5 0 R 6 0 R]",
       {stream_obj("/Filter /FlateDecode", zlib("q\n")), stream_obj("", "1 0 0 1 0 0 cm"),
        stream_obj("/Filter /FlateDecode", zlib("Q"))},
       "q\n1 0 0 1 0 0 cm\nQ"},
      {"a piece that fails is left out", "/Contents [4 0 R 5 0 R]",
       {stream_obj("/Filter /FlateDecode", "not zlib"), stream_obj("", ops)}, ops},
      {"an empty array", "/Contents []", {}, ""},
      {"an array held as an object", "/Contents 4 0 R",
       {"[5 0 R 6 0 R]", stream_obj("", "q"), stream_obj("/Filter /FlateDecode", zlib("Q"))},
       "q\nQ"},
      {"a missing stream", "/Contents 9 0 R", {}, ""},
      {"no /Contents", "", {}, ""},
      {"an annotation's /Contents comes first", "/Annots [<< /Contents (note) >>] /Contents 4 0 R",
       {stream_obj("", ops)}, ops},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = merged_page(c.page, c.more);
    ASSERT_NE(out, "") << g_err;
    const std::string want_dict = "<< /Length " + std::to_string(c.data.size()) + " >>";
    EXPECT_EQ(object(out, 4).substr(0, want_dict.size()), want_dict);
    EXPECT_EQ(stream_data(out, 4), c.data);
  }
}

// Flate content damaged part-way, made from one zlib stream: cut in the
// middle, or followed after its first half by a block of the reserved type 3
// (a data error there), or with a header check readers refuse. A stream that
// is the page's whole content keeps its bytes and its filter, so a reader
// recovers from it what it recovers from the source; a piece of an array
// gives what zlib recovers.
TEST(Content, DamagedFlate) {
  std::string ops;
  for (int i = 0; i < 60; ++i)
    ops += "BT /F1 9 Tf 20 " + std::to_string(700 - 10 * i) + " Td (line " + std::to_string(i) + ") Tj ET\n";
  const std::string z = zlib(ops);
  const std::string cut = z.substr(0, z.size() / 2);
  const std::string half = ops.substr(0, ops.size() / 2);
  // The first half in non-final blocks, then BFINAL 1 with BTYPE 3.
  std::string bad(z.size() + 64, '\0');
  {
    z_stream s{};
    deflateInit(&s, 6);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(half.data()));
    s.avail_in = static_cast<uInt>(half.size());
    s.next_out = reinterpret_cast<Bytef*>(bad.data());
    s.avail_out = static_cast<uInt>(bad.size());
    deflate(&s, Z_SYNC_FLUSH);
    bad.resize(s.total_out);
    deflateEnd(&s);
    bad += '\x07';
  }
  std::string no_check = z;
  no_check[1] = 0;  // CM 8, FDICT clear, but not a multiple of 31
  ASSERT_EQ(zlib_recovered(bad), half);
  const std::string from_cut = zlib_recovered(cut);
  ASSERT_GT(from_cut.size(), 0u);
  ASSERT_LT(from_cut.size(), ops.size());
  ASSERT_EQ(from_cut, ops.substr(0, from_cut.size()));

  struct Case {
    const char* what;
    std::string page;               // /Contents entry
    std::vector<std::string> more;  // objects 4...
    std::string filter;             // the output stream's filter entries
    std::string data;               // its bytes
  } cases[] = {
      {"one stream, cut", "/Contents 4 0 R", {stream_obj("/Filter /FlateDecode", cut)},
       " /Filter /FlateDecode", cut},
      {"one stream, a data error, parameters kept", "/Contents 4 0 R",
       {stream_obj("/Filter /FlateDecode /DecodeParms << /Colors 1 >>", bad)},
       " /Filter /FlateDecode /DecodeParms << /Colors 1 >>", bad},
      {"one stream, a header readers refuse", "/Contents 4 0 R",
       {stream_obj("/Filter [/FlateDecode]", no_check)}, " /Filter [/FlateDecode]", no_check},
      {"one stream without its checksum is whole", "/Contents 4 0 R",
       {stream_obj("/Filter /FlateDecode", z.substr(0, z.size() - 4))}, "", ops},
      {"array: a cut piece gives what zlib recovers", "/Contents [4 0 R 5 0 R]",
       {stream_obj("/Filter /FlateDecode", cut), stream_obj("", " Q")}, "", from_cut + " Q"},
      {"array: a piece with a data error", "/Contents [4 0 R 5 0 R]",
       {stream_obj("", "q "), stream_obj("/Filter /FlateDecode", bad)}, "", "q " + half},
      {"array: a refused header gives nothing", "/Contents [4 0 R 5 0 R]",
       {stream_obj("/Filter /FlateDecode", no_check), stream_obj("", "Q")}, "", "Q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = merged_page(c.page, c.more);
    ASSERT_NE(out, "") << g_err;
    const std::string want_dict = "<< /Length " + std::to_string(c.data.size()) + c.filter + " >>\nstream";
    EXPECT_EQ(object(out, 4).substr(0, want_dict.size()), want_dict);
    EXPECT_EQ(stream_data(out, 4), c.data);
  }
}

// Decoded content is made where the writer keeps it until its header is
// written; pages whose content is larger than the writer's buffer, between
// pages of short content, keep every byte, and each page its own; a long
// stream cut short keeps its stored bytes and its filter, as a short one does.
TEST(Content, LargeDecodedContentBetweenShortOnes) {
  struct Page {
    size_t size;  // of its content
    bool cut;     // its stream cut in the middle
  } pages[] = {{30, false},    {1500000, false}, {700, false}, {3000000, false},
               {250000, true}, {9000, false},    {9, false},   {400000, true}};
  const int n = static_cast<int>(std::size(pages));
  std::vector<std::string> objs, want;
  for (int i = 0; i < n; ++i)
    objs.push_back("<< /Type /Page /MediaBox [0 0 1 1] /Contents " + std::to_string(3 + n + i) +
                   " 0 R >>");
  for (int i = 0; i < n; ++i) {
    std::string ops;
    for (uint64_t k = 0; ops.size() < pages[i].size; ++k)
      ops.append(std::to_string(i)).append(" ").append(std::to_string(k * 7919 % 100003)).append(" m\n");
    ops.resize(pages[i].size);
    std::string z = zlib(ops);
    if (pages[i].cut) z.resize(z.size() / 2);
    objs.push_back(stream_obj("/Filter /FlateDecode", z));
    want.push_back(pages[i].cut ? z : ops);
  }
  const std::string out = merge({doc_with_pages(n, objs)});
  ASSERT_NE(out, "") << g_err;
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    // Built by appends: GCC 12 at -O3 warns falsely (-Wrestrict) on a sum of temporaries.
    std::string want_dict = "<< /Length ";
    want_dict.append(std::to_string(want[i].size()))
        .append(pages[i].cut ? " /Filter /FlateDecode" : "")
        .append(" >>\nstream\n");
    EXPECT_EQ(object(out, 3 + n + i).substr(0, want_dict.size()), want_dict);
    EXPECT_TRUE(stream_data(out, 3 + n + i) == want[i]);
  }
}

TEST(Content, UndecodableContentKeepsItsFilter) {
  const std::string data = "\x01\x02 stored";
  const std::string out = merge({doc_with_pages(
      1, {"<< /Type /Page /Contents 4 0 R >>",
          stream_obj("/Filter /JBIG2Decode /DecodeParms << /K -1 >>", data)})});
  EXPECT_EQ(object(out, 4).substr(0, 60),
            ("<< /Length 9 /Filter /JBIG2Decode /DecodeParms << /K -1 >> >>\nstream\n" + data)
                .substr(0, 60));
  EXPECT_EQ(stream_data(out, 4), data);
}

}  // namespace
