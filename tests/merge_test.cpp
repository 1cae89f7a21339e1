// The merge writer: output bytes, the resource closure, page values, content
// streams, copied objects and the output file.
#include "merge.h"
#include "page.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <csignal>
#include <random>
#include <cstring>
#include <string>
#include <vector>

#include "error.h"
#include "quirebind.h"
#include "testutil.h"

using namespace qb;
using qbt::make_pdf;
using qbt::zlib;
using qbt::read_file;
using qbt::stream_obj;
using qbt::TempDir;
using qbt::u8;
using qbt::write_file;

namespace {

const std::string kCat = "<< /Type /Catalog /Pages 2 0 R >>";

// A document whose page-tree root (object 2) lists `pages` (object numbers
// 3...), followed by further objects; objs[0] is object 3.
std::string doc_with_pages(int pages, const std::vector<std::string>& objs) {
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(3 + i) + " 0 R ";
  std::vector<std::string> all = {kCat, "<< /Type /Pages /Kids [" + kids + "] >>"};
  all.insert(all.end(), objs.begin(), objs.end());
  return make_pdf(all);
}

// Merges the given input files' bytes; returns the output's bytes ("" on
// failure, with the message in g_err).
std::string merge(const std::vector<std::string>& inputs) {
  TempDir dir;
  std::vector<std::string> paths;
  for (size_t i = 0; i < inputs.size(); ++i) {
    paths.push_back(dir.file("in" + std::to_string(i) + ".pdf"));
    write_file(paths.back(), inputs[i]);
  }
  std::vector<const char*> p;
  for (const std::string& s : paths) p.push_back(s.c_str());
  const std::string out = dir.file("out.pdf");
  if (merge_many(p.data(), static_cast<int>(p.size()), out.c_str()) != 0) return "";
  return read_file(out);
}

// The text of object n in an output: between "n 0 obj\n" and "\nendobj\n".
std::string object(const std::string& out, int64_t n) {
  const std::string head = "\n" + std::to_string(n) + " 0 obj\n";
  const size_t a = out.find(head);
  if (a == std::string::npos) return "<none>";
  const size_t b = out.find("\nendobj\n", a + head.size());
  return out.substr(a + head.size(), b - a - head.size());
}

// The bytes of the content stream object n of an output.
std::string stream_data(const std::string& out, int64_t n) {
  const std::string o = object(out, n);
  const size_t a = o.find(">>\nstream\n");
  const size_t b = o.rfind("\nendstream");
  if (a == std::string::npos || b == std::string::npos) return "<no stream>";
  return o.substr(a + 10, b - a - 10);
}

// ---- the file frame ------------------------------------------------------

TEST(MergeOutput, OnePageWithoutResourcesByteForByte) {
  const std::string out =
      merge({doc_with_pages(1, {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"})});
  // The expected file, built from its parts with the positions they land at.
  std::string want = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> at;
  auto obj = [&](const std::string& text) {
    at.push_back(want.size());
    want += text;
  };
  obj("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
  obj("2 0 obj\n<< /Type /Pages /Count 1 /Kids [3 0 R]\n>>\nendobj\n");
  obj("3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>\nendobj\n");
  obj("4 0 obj\n<< /Length 0 >>\nstream\n\nendstream\nendobj\n");
  const size_t x = want.size();
  want += "xref\n0 5\n0000000000 65535 f \n";
  for (size_t a : at) {
    char row[21];
    std::snprintf(row, sizeof row, "%010zu 00000 n \n", a);
    want += row;
  }
  want += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref " + std::to_string(x) + "\n%%EOF\n";
  EXPECT_EQ(at[0], 15u);
  EXPECT_EQ(out, want);
}

TEST(MergeOutput, NumbersPagesThenContentsThenCopiedObjects) {
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  const std::string page = "<< /Type /Page /Resources << /Font << /F1 9 0 R >> >> >>";
  const std::string a = doc_with_pages(2, {page, page, "1", "2", "3", "4", font});
  const std::string b = doc_with_pages(3, {page, page, page, "1", "2", "3", font});
  const std::string out = merge({a, b});
  EXPECT_NE(object(out, 2).find("/Count 5 /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R]"), std::string::npos);
  for (int n = 3; n <= 7; ++n)
    EXPECT_NE(object(out, n).find("/Contents " + std::to_string(n + 5) + " 0 R"), std::string::npos) << n;
  // Each input's font is copied once, the first input's first.
  EXPECT_NE(object(out, 3).find("/F1 13 0 R"), std::string::npos);
  EXPECT_NE(object(out, 7).find("/F1 14 0 R"), std::string::npos);
  EXPECT_EQ(object(out, 13), font);
  EXPECT_EQ(object(out, 14), font);
  EXPECT_NE(out.find("trailer\n<< /Size 15 /Root 1 0 R >>"), std::string::npos);
}

TEST(MergeOutput, ADanglingReferenceGetsAFreeRow) {
  const std::string page = "<< /Type /Page /Resources << /A 4 0 R /B 99 0 R /C 5 0 R >> >>";
  const std::string out = merge({doc_with_pages(1, {page, "(a)", "(c)"})});
  // Output numbers: 5 for 4, 6 for 99 (absent), 7 for 5.
  EXPECT_NE(object(out, 3).find("/A 5 0 R /B 6 0 R /C 7 0 R"), std::string::npos);
  EXPECT_EQ(object(out, 6), "<none>");
  const std::string head = "xref\n0 8\n0000000000 65535 f \n";
  const std::string rows = out.substr(out.find(head) + head.size());  // rows 1, 2, ...
  const std::string row5 = rows.substr(4 * 20, 20), row6 = rows.substr(5 * 20, 20);
  EXPECT_EQ(row6, row5.substr(0, 10) + " 65535 f \n");  // the position of object 5
}

TEST(MergeOutput, FailuresAndTheirMessages) {
  TempDir dir;
  const std::string page = "<< /Type /Page >>";
  write_file(dir.file("a.pdf"), doc_with_pages(1, {page}));
  const std::string a = dir.file("a.pdf");
  const char* one[] = {a.c_str()};
  struct Case {
    std::string output, message;
  } cases[] = {
      {dir.file("no/such/dir/out.pdf"), "cannot write " + dir.file("no/such/dir/out.pdf")},
      {dir.path.string(), "cannot write " + dir.path.string()},  // a directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(merge_many(one, 1, c.output.c_str()), -1);
    EXPECT_EQ(g_err, c.message);
  }
}

// ---- the output file ---------------------------------------------------------

TEST(MergeFile, TheOutputMayNameAnInput) {
  TempDir dir;
  const std::string a = dir.file("a.pdf");
  write_file(a, doc_with_pages(1, {"<< /Type /Page >>"}));
  const char* both[] = {a.c_str(), a.c_str()};
  ASSERT_EQ(merge_many(both, 2, a.c_str()), 0) << g_err;
  EXPECT_EQ(quirebind_page_count(a.c_str()), 2);
  EXPECT_EQ(std::distance(qbt::fs::directory_iterator(dir.path), {}), 1);  // no leftovers
}

TEST(MergeFile, KeepsPermissionsAndLeavesTheOldFileOnFailure) {
  TempDir dir;
  const std::string a = dir.file("a.pdf"), out = dir.file("out.pdf");
  write_file(a, doc_with_pages(1, {"<< /Type /Page >>"}));
  write_file(out, "old");
  ::chmod(out.c_str(), 0640);
  const char* one[] = {a.c_str()};
  ASSERT_EQ(merge_many(one, 1, out.c_str()), 0);
  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  const std::string fresh = dir.file("new.pdf");
  const mode_t old = ::umask(027);
  ASSERT_EQ(merge_many(one, 1, fresh.c_str()), 0);
  ::umask(old);
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // 0666 less the umask

  // A directory that cannot take the new file: the old output stays.
  if (::geteuid() != 0) {
    write_file(out, "old");
    ::chmod(dir.path.c_str(), 0500);
    EXPECT_EQ(merge_many(one, 1, out.c_str()), -1);
    EXPECT_EQ(g_err, "cannot write " + out);
    ::chmod(dir.path.c_str(), 0700);
    EXPECT_EQ(read_file(out), "old");
  }
}

TEST(MergeFile, AShortWriteLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  const std::string a = dir.file("a.pdf"), out = dir.file("out.pdf");
  write_file(a, doc_with_pages(1, {"<< /Type /Page >>"}));
  write_file(out, "old");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {  // files may not grow past 100 bytes in the child
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit lim = {100, 100};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    const char* one[] = {a.c_str()};
    const int r = merge_many(one, 1, out.c_str());
    const bool ok = r == -1 && (std::string(g_err) == "short write to " + out ||
                                std::string(g_err) == "close error on " + out);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(out), "old");
  EXPECT_EQ(std::distance(qbt::fs::directory_iterator(dir.path), {}), 2);
}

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
    EXPECT_EQ(remap_res_text(u8(c.in), static_cast<int64_t>(c.in.size()), map), c.out);
  }
  // Short references mapped to long numbers grow the text as far as needed.
  NumMap big;
  big.sparse = {{1, 123456789012}};
  std::string in, want;
  for (int i = 0; i < 200; ++i) {
    in += "1R ";
    want += "123456789012 0 R ";
  }
  EXPECT_EQ(remap_res_text(u8(in), static_cast<int64_t>(in.size()), big), want);
}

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
  MergeInput in;
  ASSERT_EQ(qbt::load(doc_with_pages(1, objs), in.doc()), 0) << g_err;
  EXPECT_EQ(select_input(in, 100), 100 + 106);
  std::vector<int64_t> want = {4};
  for (int i = 10; i < 110; ++i) want.push_back(i);
  for (int i : {5, 6, 7, 8, 9}) want.push_back(i);
  EXPECT_EQ(in.old_nums, want);
  EXPECT_EQ(in.new_nums.front(), 100);
  EXPECT_EQ(in.map.get(9), 205);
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
    pdf.replace(pdf.find(root), root.size(), "<< /Type /Pages /Kids [3 0 R] /Resources 1 0 R >>");
    MergeInput in;
    ASSERT_EQ(qbt::load(pdf, in.doc()), 0) << g_err;
    std::string res;
    // Node 2 is the 33rd dictionary (depth 32 puts it 33 steps up).
    EXPECT_EQ(page_resources_dict_deep(in.doc(), *doc_find(in.doc(), 3), &res), depth == 31);
  }
}

// ---- page objects ------------------------------------------------------------------

TEST(PageValues, BoxesRotationAndResources) {
  struct Case {
    const char* what;
    std::string node;  // entries of the root node
    std::string page;  // the page dictionary
    std::vector<std::string> more;  // objects 4...
    std::string want;  // the page object's keys between /Parent 2 0 R and /Contents
  } cases[] = {
      {"default size", "", "<< /Type /Page >>", {}, " /MediaBox [0 0 595.2800 841.8900]"},
      {"own boxes", "", "<< /Type /Page /MediaBox [0 0 612.5 792] /CropBox [10 10 600 780] >>", {},
       " /MediaBox [0 0 612.5000 792] /CropBox [10 10 600 780]"},
      {"inherited boxes", "/MediaBox [0 0 300 400] /CropBox [1 1 299 399]", "<< /Type /Page >>", {},
       " /MediaBox [0 0 300 400] /CropBox [1 1 299 399]"},
      {"a box by reference", "", "<< /Type /Page /MediaBox 4 0 R >>", {"[0 0 200 100]"},
       " /MediaBox [0 0 200 100]"},
      {"an annotation's box is not the page's", "",
       "<< /Type /Page /Annots [<< /MediaBox [0 0 9 9] >>] >>", {}, " /MediaBox [0 0 595.2800 841.8900]"},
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

TEST(PageValues, FormatsCoordinates) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{612, "612"},       {595.28, "595.2800"}, {-0.5, "-0.5000"},
               {-0.0, "0"},        {1e15, "1000000000000000.0000"}, {-7, "-7"}};
  for (const Case& c : cases) EXPECT_EQ(fmt_f(c.v), c.text) << c.v;
  // Any other value reads as printf's "%.4f" when that reads back as the
  // value, else as the shortest fixed-point text that does.
  std::mt19937_64 rng(3);
  for (int i = 0; i < 20000; ++i) {
    const double v = std::ldexp(static_cast<double>(rng() % 2000001) - 1000000.0, static_cast<int>(rng() % 80) - 40);
    if (v == std::trunc(v) && std::fabs(v) < 1e15) continue;
    char four[64];
    std::snprintf(four, sizeof four, "%.4f", v);
    const std::string got = fmt_f(v);
    if (std::strtod(four, nullptr) == v) {
      ASSERT_EQ(got, four) << v;
      continue;
    }
    ASSERT_EQ(std::strtod(got.c_str(), nullptr), v) << got;
    ASSERT_EQ(got.find_first_of("eE"), std::string::npos) << got;
    const size_t decimals = got.size() - got.find('.') - 1;
    char shorter[128];
    std::snprintf(shorter, sizeof shorter, "%.*f", static_cast<int>(decimals - 1), v);
    ASSERT_NE(std::strtod(shorter, nullptr), v) << got;  // no shorter text reads back
  }
  // Five decimals, as image-to-PDF converters write page sizes.
  EXPECT_EQ(fmt_f(841.95919), "841.95919");
  EXPECT_EQ(fmt_f(609.8823), "609.8823");
  char full[128];
  std::snprintf(full, sizeof full, "%.4f", 1e70);  // 77 characters
  EXPECT_EQ(fmt_f(1e70), std::string(full).substr(0, 63));
}

// ---- optional content ---------------------------------------------------------------

// Each input's groups keep the state its default configuration gives them:
// a /BaseState /OFF becomes explicit /OFF entries; /Order stays per input,
// /RBGroups and /Locked are carried; inputs without layers add nothing.
TEST(Layers, EveryGroupKeepsItsDefaultState) {
  auto doc = [](const std::string& ocprops) {
    return make_pdf({"<< /Type /Catalog /Pages 2 0 R /OCProperties " + ocprops + " >>",
                     "<< /Type /Pages /Kids [3 0 R] >>",
                     "<< /Type /Page /Parent 2 0 R /Resources << /Properties << /L 4 0 R >> >> >>",
                     "<< /Type /OCG /Name (a) >>", "<< /Type /OCG /Name (b) >>",
                     "<< /Type /OCG /Name (c) /Usage 7 0 R >>", "<< /Print << /PrintState /OFF >> >>"});
  };
  const std::string first = doc(
      "<< /OCGs [4 0 R 5 0 R 6 0 R] /D << /BaseState /OFF /ON [4 0 R] /Order [(Set) 4 0 R [5 0 R 6 0 R]] "
      "/RBGroups [[5 0 R 6 0 R]] /Locked [6 0 R] /AS [<< /Event /View >>] >> /Configs [<< >>] >>");
  const std::string second = doc("8 0 R");  // /OCProperties by reference, objects 8 and 9
  const std::string second_full =
      second.substr(0, second.find("xref")) +
      "8 0 obj\n<< /OCGs [4 0 R 5 0 R] /D 9 0 R >>\nendobj\n9 0 obj\n<< /OFF [5 0 R 99 0 R] >>\nendobj\n";
  const std::string none = make_pdf({kCat, "<< /Type /Pages /Kids [3 0 R] >>", "<< /Type /Page >>"});
  const std::string out = merge({first, none, second_full});
  ASSERT_NE(out, "") << g_err;
  // P = 3: the first input's selection 4 5 6 7 becomes 9 10 11 12 (4 through
  // the page, 5 and 6 as groups, 7 through 6); the second's 4 5 becomes 13 14.
  EXPECT_EQ(object(out, 1),
            "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [9 0 R 10 0 R 11 0 R 13 0 R 14 0 R] "
            "/D << /Order [[(Set) 9 0 R [10 0 R 11 0 R]]] /OFF [10 0 R 11 0 R 14 0 R] "
            "/RBGroups [[10 0 R 11 0 R]] /Locked [11 0 R] >> >> >>");
  EXPECT_EQ(object(out, 12), "<< /Print << /PrintState /OFF >> >>");
  EXPECT_EQ(object(merge({none}), 1), "<< /Type /Catalog /Pages 2 0 R >>");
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
    std::vector<std::string> objs = {"<< /Type /Page /MediaBox [0 0 1 1] " + c.page + " >>"};
    objs.insert(objs.end(), c.more.begin(), c.more.end());
    const std::string out = merge({doc_with_pages(1, objs)});
    ASSERT_NE(out, "") << g_err;
    const std::string want_dict = "<< /Length " + std::to_string(c.data.size()) + " >>";
    EXPECT_EQ(object(out, 4).substr(0, want_dict.size()), want_dict);
    EXPECT_EQ(stream_data(out, 4), c.data);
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

TEST(CopiedObjects, EveryKindAsWritten) {
  const std::string image = "\xFF\xD8\xFF\xE0";
  const std::string page =
      "<< /Type /Page /Resources << /Font << /F1 4 0 R >> /XObject << /Im1 5 0 R >> "
      "/ColorSpace << /CS0 6 0 R >> >> >>";
  const std::vector<std::string> objs = {
      page,
      "<< /Type /Font /FontDescriptor 7 0 R /Widths 8 0 R >>",
      // The written /Length is wrong: the copy states the bytes copied.
      "<< /Length 99 /Filter /DCTDecode >>\nstream\r\n" + image + "\nendstream",
      "[/ICCBased 9 0 R]",
      "<</Type/FontDescriptor/Style<</Panose<0105>>>>>",  // ends in a hex string
      "[ 278 556 ]",
      stream_obj("/N 3", "icc"),
  };
  const std::string out = merge({doc_with_pages(1, objs)});
  ASSERT_NE(out, "") << g_err;
  // Selection order 4, 5, 6, 7, 8, 9 gives output numbers 5 to 10.
  EXPECT_EQ(object(out, 5), "<< /Type /Font /FontDescriptor 8 0 R /Widths 9 0 R >>");
  EXPECT_EQ(object(out, 6), "<< /Length 4 /Filter /DCTDecode >>\nstream\n" + image + "\nendstream");
  EXPECT_EQ(object(out, 7), "[/ICCBased 10 0 R]");
  EXPECT_EQ(object(out, 8), "<</Type/FontDescriptor/Style<</Panose<0105>>>>>");
  EXPECT_EQ(object(out, 9), "[ 278 556 ]");
  EXPECT_EQ(object(out, 10), "<< /N 3 /Length 3 >>\nstream\nicc\nendstream");
}

// An object-stream member whose text leaves a dictionary open is not
// copied: as its own object it would take in the objects after it.
TEST(CopiedObjects, AMemberLeavingADictionaryOpenIsNotWritten) {
  const std::string out = merge({doc_with_pages(
      1, {"<< /Type /Page /Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> >>",
          stream_obj("/Type /ObjStm /N 2 /First 9",
                     "5 0 6 10 << /K [ 1 << /Type /Font /Subtype /Type1 /BaseFont /Courier >>")})});
  ASSERT_NE(out, "") << g_err;
  EXPECT_EQ(object(out, 5), "<none>");
  EXPECT_EQ(object(out, 6), "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
}

TEST(CopiedObjects, AStreamDictionaryWithoutLengthGetsOne) {
  const std::string out = merge({doc_with_pages(
      1, {"<< /Type /Page /Resources << /XObject << /X 4 0 R >> >> >>",
          "<< /Subtype /Form >>\nstream\nabc\nendstream"})});
  EXPECT_EQ(object(out, 5), "<< /Subtype /Form /Length 3 >>\nstream\nabc\nendstream");
}

}  // namespace
