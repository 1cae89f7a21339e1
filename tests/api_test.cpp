// The seven exported functions: results, the message buffer, exports.
#include "quirebind.h"  // first: the header stands alone in C++

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "testutil.h"

namespace {

using qbt::make_pdf;
using qbt::TempDir;
using qbt::write_file;

const std::string kOnePage = make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                       "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       "<< /Type /Page /MediaBox [0 0 100 100] >>"});

TEST(Exports, ExactlyTheSevenFunctions) {
  const std::string cmd = std::string("nm -D --defined-only ") + QB_LIBRARY;
  std::FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::istringstream in(line);
    std::string addr, kind, name;
    in >> addr >> kind >> name;
    if (!name.empty()) names.insert(name);
  }
  ASSERT_EQ(::pclose(p), 0);
  EXPECT_EQ(names, (std::set<std::string>{"quirebind_init", "quirebind_cleanup",
                                          "quirebind_last_error", "quirebind_page_count",
                                          "quirebind_files", "quirebind_two",
                                          "quirebind_append"}));
}

TEST(Api, InitCleanupAndTheMessageBuffer) {
  EXPECT_STREQ(quirebind_last_error(), "");  // before any other call
  EXPECT_EQ(quirebind_init(), 1);
  EXPECT_EQ(quirebind_init(), 1);
  EXPECT_EQ(quirebind_page_count(nullptr), -1);
  EXPECT_STREQ(quirebind_last_error(), "NULL path");
  EXPECT_EQ(quirebind_page_count("/nonexistent/x.pdf"), -1);  // a failure replaces it
  EXPECT_STREQ(quirebind_last_error(), "cannot open /nonexistent/x.pdf");
  quirebind_cleanup();
  EXPECT_STREQ(quirebind_last_error(), "");
}

TEST(Api, ASuccessEmptiesTheMessage) {
  TempDir dir;
  write_file(dir.file("a.pdf"), kOnePage);
  EXPECT_EQ(quirebind_page_count(nullptr), -1);
  EXPECT_EQ(quirebind_page_count(dir.file("a.pdf").c_str()), 1);
  EXPECT_STREQ(quirebind_last_error(), "");
  EXPECT_EQ(quirebind_page_count(nullptr), -1);
  EXPECT_EQ(quirebind_two(dir.file("a.pdf").c_str(), dir.file("a.pdf").c_str(),
                          dir.file("o.pdf").c_str()),
            0);
  EXPECT_STREQ(quirebind_last_error(), "");
  EXPECT_EQ(quirebind_page_count(dir.file("o.pdf").c_str()), 2);
}

TEST(Api, FileErrors) {
  TempDir dir;
  write_file(dir.file("empty.pdf"), "");
  const std::string d = dir.path.string();
  struct Case {
    std::string path, message;
  } cases[] = {
      {dir.file("missing.pdf"), "cannot open " + dir.file("missing.pdf")},
      {dir.file("empty.pdf"), "empty input file: " + dir.file("empty.pdf")},
      {d, "read error on " + d},  // a directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(quirebind_page_count(c.path.c_str()), -1);
    EXPECT_EQ(quirebind_last_error(), c.message);
  }
}

TEST(Api, MergeArgumentChecks) {
  TempDir dir;
  write_file(dir.file("a.pdf"), kOnePage);
  const std::string a = dir.file("a.pdf"), out = dir.file("out.pdf");
  const char* one[] = {a.c_str()};
  const char* with_null[] = {a.c_str(), nullptr};
  const std::string missing = dir.file("missing.pdf");
  const char* second_missing[] = {a.c_str(), missing.c_str()};
  struct Case {
    const char* what;
    const char* const* paths;
    int count;
    const char* output;
    std::string message;
  } cases[] = {
      {"null list", nullptr, 2, out.c_str(), "no input paths"},
      {"count 0", one, 0, out.c_str(), "no input paths"},
      {"count -1", one, -1, out.c_str(), "no input paths"},
      {"null list and null output", nullptr, 1, nullptr, "no input paths"},
      {"null output", one, 1, nullptr, "NULL output path"},
      {"a null entry", with_null, 2, out.c_str(), "input 2: NULL path argument"},
      {"a missing second input", second_missing, 2, out.c_str(),
       "input 2: cannot open " + missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(quirebind_files(c.paths, c.count, c.output), -1);
    EXPECT_EQ(quirebind_last_error(), c.message);
    EXPECT_FALSE(qbt::fs::exists(out));  // never created by a failure
  }
  EXPECT_EQ(quirebind_two(nullptr, a.c_str(), out.c_str()), -1);
  EXPECT_STREQ(quirebind_last_error(), "input 1: NULL path argument");
}

TEST(Api, TwoAndAppendWriteTheSameBytes) {
  TempDir dir;
  write_file(dir.file("a.pdf"), kOnePage);
  const std::string a = dir.file("a.pdf");
  ASSERT_EQ(quirebind_two(a.c_str(), a.c_str(), dir.file("two.pdf").c_str()), 0);
  ASSERT_EQ(quirebind_append(a.c_str(), a.c_str(), dir.file("append.pdf").c_str()), 0);
  const char* list[] = {a.c_str(), a.c_str()};
  ASSERT_EQ(quirebind_files(list, 2, dir.file("files.pdf").c_str()), 0);
  const std::string two = qbt::read_file(dir.file("two.pdf"));
  EXPECT_EQ(two, qbt::read_file(dir.file("append.pdf")));
  EXPECT_EQ(two, qbt::read_file(dir.file("files.pdf")));
}

TEST(Api, LongMessagesAreCut) {
  const std::string path = "/nonexistent/" + std::string(2000, 'x');
  EXPECT_EQ(quirebind_page_count(path.c_str()), -1);
  const std::string msg = quirebind_last_error();
  EXPECT_EQ(msg.size(), 1023u);
  EXPECT_EQ(msg, ("cannot open " + path).substr(0, 1023));
}

// Page counts of the shared corpus against the manifest's (taken with qpdf).
// Files whose count differs for a stated reason:
const std::map<std::string, std::string> kCountDiffers = {
    {"bad-xref-meta.pdf",
     "its catalog names /Pages 172 0 R, an object absent from the file: no page tree "
     "(the manifest's count is 0 as well)"},
    {"no-pages-root.pdf", "its catalog has no /Pages entry (the manifest's count is 0)"},
};
const std::set<std::string> kEncrypted = {"lo-password.pdf", "aes256-r6.pdf", "rc4-40.pdf",
                                          "epo-pdf12-enc.pdf"};

TEST(Corpus, PageCountsAgreeWithTheManifest) {
  const std::string dir = QB_CORPUS_DIR;
  std::ifstream manifest(dir + "/MANIFEST.tsv");
  if (!manifest) GTEST_SKIP() << "no corpus at " << dir;
  std::string line;
  std::getline(manifest, line);  // header
  int checked = 0;
  while (std::getline(manifest, line)) {
    std::istringstream row(line);
    std::string file, source, license, pages;
    std::getline(row, file, '\t');
    std::getline(row, source, '\t');
    std::getline(row, license, '\t');
    std::getline(row, pages, '\t');
    SCOPED_TRACE(file);
    const std::string path = dir + "/" + file;
    const int n = quirebind_page_count(path.c_str());
    if (kEncrypted.count(file)) {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(quirebind_last_error(), "encrypted PDFs are not supported: " + path);
    } else if (kCountDiffers.count(file)) {
      EXPECT_EQ(n, -1) << kCountDiffers.at(file);
    } else {
      EXPECT_EQ(n, std::stoi(pages)) << quirebind_last_error();
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
