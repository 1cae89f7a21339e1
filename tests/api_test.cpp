// The seven exported functions: results, the message buffer, exports.
#include "quirebind.h"  // first: the header stands alone in C++

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "merge.h"
#include "testutil.h"

namespace {

using qbt::make_pdf;
using qbt::TempDir;
using qbt::write_file;

// The references 2 0 R and 3 0 R rely on the dictionaries being numbered 1, 2, 3 in list order.
// Tests count on exactly one page here: merging the file with itself must give 1 + 1 = 2.
const std::string kOnePage = make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                       "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       "<< /Type /Page /MediaBox [0 0 100 100] >>"});

// The names are compared as a whole set, so a helper that leaks out of the library fails the test
// just as a missing function does. A new exported function has to be added to the list here.
TEST(Exports, ExactlyTheSevenFunctions) {
  const std::string cmd = std::string("nm -D --defined-only ") + QB_LIBRARY;
  std::FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::istringstream in(line);
    // A line of nm reads "address kind name". One with fewer than three fields leaves name empty
    // and is passed over.
    std::string addr, kind, name;
    in >> addr >> kind >> name;
    if (!name.empty()) names.insert(name);
  }
  // popen succeeds even when the shell cannot run nm. The exit status is what tells a failed
  // command from a library without symbols.
  ASSERT_EQ(::pclose(p), 0);
  EXPECT_EQ(names, (std::set<std::string>{"quirebind_init", "quirebind_cleanup",
                                          "quirebind_last_error", "quirebind_page_count",
                                          "quirebind_files", "quirebind_two",
                                          "quirebind_append"}));
}

TEST(Api, InitCleanupAndTheMessageBuffer) {
  // The buffer outlives a single test, so this holds only while no earlier test in the process has
  // left a message behind.
  EXPECT_STREQ(quirebind_last_error(), "");  // before any other call
  EXPECT_EQ(quirebind_init(), 1);
  // A second init without a cleanup between them must succeed too.
  EXPECT_EQ(quirebind_init(), 1);
  EXPECT_EQ(quirebind_page_count(nullptr), -1);
  EXPECT_STREQ(quirebind_last_error(), "NULL path");
  EXPECT_EQ(quirebind_page_count("/nonexistent/x.pdf"), -1);  // a failure replaces it
  EXPECT_STREQ(quirebind_last_error(), "cannot open /nonexistent/x.pdf");
  // The buffer still holds the "cannot open" message at this point, so the empty string below can
  // only come from the cleanup.
  quirebind_cleanup();
  EXPECT_STREQ(quirebind_last_error(), "");
}

TEST(Api, ASuccessEmptiesTheMessage) {
  TempDir dir;
  write_file(dir.file("a.pdf"), kOnePage);
  // This failure fills the buffer first. Without it, the empty message after the next call would
  // prove nothing.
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
  // Opening a directory for reading succeeds on Linux and only the read fails, hence "read error"
  // and not "cannot open".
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
    // c.message is a std::string, so EXPECT_EQ compares the text. Between two char pointers it
    // would compare addresses, which is why literals are checked with EXPECT_STREQ.
    EXPECT_EQ(quirebind_last_error(), c.message);
  }
}

// Rows with two faults pin the order of the checks: a null list together with a null output
// reports "no input paths", so the list is looked at before the output.
TEST(Api, MergeArgumentChecks) {
  TempDir dir;
  write_file(dir.file("a.pdf"), kOnePage);
  const std::string a = dir.file("a.pdf"), out = dir.file("out.pdf");
  const char* one[] = {a.c_str()};
  // Messages count inputs from 1, so the null at index 1 is reported as "input 2". The valid first
  // entry shows that a later input is checked as well.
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
  // With separate arguments there is no list to be missing, so a null first path is reported by
  // its position instead of as "no input paths".
  EXPECT_EQ(quirebind_two(nullptr, a.c_str(), out.c_str()), -1);
  EXPECT_STREQ(quirebind_last_error(), "input 1: NULL path argument");
}

// The three outputs have different names, so equal bytes also show that a file's own name does not
// get into its contents.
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
  // The full message would be 12 characters of "cannot open ", 13 of "/nonexistent/" and 2000 of
  // x, 2025 in all. The first 1023 are kept, which makes 1024 bytes with the terminating zero.
  const std::string path = "/nonexistent/" + std::string(2000, 'x');
  EXPECT_EQ(quirebind_page_count(path.c_str()), -1);
  const std::string msg = quirebind_last_error();
  EXPECT_EQ(msg.size(), 1023u);
  EXPECT_EQ(msg, ("cannot open " + path).substr(0, 1023));
}

// ---- the output file ----------------------------------------------------

constexpr uid_t kNobody = 65534;  // the unprivileged user that root tests as

// While it lives, the effective user is kNobody when the test runs as root,
// so that permissions apply; unchanged otherwise.
struct AsNobody {
  // Only the effective user changes; the real user stays root, which is what lets the destructor
  // switch back. If seteuid fails, switched is false and the process is still root, so a test that
  // depends on the switch has to look at geteuid itself.
  bool switched = ::geteuid() == 0 && ::seteuid(kNobody) == 0;
  ~AsNobody() {
    // A destructor cannot fail the test, and later tests would run as the wrong user, so the
    // process ends here.
    if (switched && ::seteuid(0) != 0) std::abort();
  }
};

TEST(Output, FailuresLeaveTheSystemsReasonInErrno) {
  TempDir dir;
  write_file(dir.file("a.pdf"), kOnePage);
  const std::string a = dir.file("a.pdf");
  struct Case {
    std::string output, message;
    // The errno expected after the call: ENOENT for a missing directory, ENOTDIR where a regular
    // file stands in the middle of the path, EISDIR where the target is itself a directory.
    int err;
  } cases[] = {
      {dir.file("nodir/out.pdf"), "cannot write " + dir.file("nodir/out.pdf"), ENOENT},
      {a + "/out.pdf", "cannot write " + a + "/out.pdf", ENOTDIR},
      {dir.path.string(), "cannot write " + dir.path.string(), EISDIR},
      {"", "cannot write ", ENOENT},
      {"/proc/o.pdf", "cannot write /proc/o.pdf", ENOENT},     // no new file in /proc
      {"/dev/full", "short write to /dev/full", ENOSPC},      // a device: written in place
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    // /dev/full opens normally and fails each write with ENOSPC, so its message is "short write"
    // and not "cannot write". A system without the device skips this row alone.
    if (c.output == "/dev/full" && !qbt::fs::exists(c.output)) continue;
    // Successful calls need not reset errno, so a value left by the previous row could otherwise
    // satisfy the check.
    errno = 0;
    EXPECT_EQ(quirebind_two(a.c_str(), a.c_str(), c.output.c_str()), -1);
    EXPECT_EQ(errno, c.err) << std::strerror(errno);
    EXPECT_EQ(quirebind_last_error(), c.message);
  }
}

TEST(Output, ATargetTheCallerMayNotWriteIsRefusedAndUntouched) {
  TempDir dir;
  qbt::fs::permissions(dir.path, qbt::fs::perms::all);  // anyone may make files in it
  write_file(dir.file("a.pdf"), kOnePage);
  const std::string a = dir.file("a.pdf"), ro = dir.file("ro.pdf");
  write_file(ro, "old bytes");
  // Renaming a new file over this one would need write permission on the directory only, which
  // everyone has here. The refusal must therefore come from the target's own mode.
  ASSERT_EQ(::chmod(ro.c_str(), 0444), 0);
  int r, err;
  {
    AsNobody nobody;
    if (::geteuid() == 0) GTEST_SKIP() << "root writes any file, and cannot test as nobody";
    errno = 0;
    r = quirebind_two(a.c_str(), a.c_str(), ro.c_str());
    // Saved before the block ends, because the seteuid in the destructor of AsNobody may change
    // errno. The checks that follow run as the original user again.
    err = errno;
  }
  EXPECT_EQ(r, -1);
  EXPECT_EQ(err, EACCES);
  EXPECT_EQ(quirebind_last_error(), "cannot write " + ro);
  EXPECT_EQ(qbt::read_file(ro), "old bytes");
  // The listing shows that the refused merge left no temporary file beside the target.
  EXPECT_EQ(std::set<std::string>({"a.pdf", "ro.pdf"}), [&] {
    std::set<std::string> names;
    for (const auto& e : qbt::fs::directory_iterator(dir.path))
      names.insert(e.path().filename().string());
    return names;
  }());
}

TEST(Output, AReplacedFileKeepsItsModeAndGroup) {
  TempDir dir;
  write_file(dir.file("a.pdf"), kOnePage);
  const std::string a = dir.file("a.pdf"), out = dir.file("out.pdf");
  // A group the caller may give its files: any when root, else one it is in.
  gid_t group = ::getegid();
  if (::geteuid() == 0) {
    group = 4242;
  } else {
    gid_t groups[64];
    const int n = ::getgroups(64, groups);
    // The last group that differs from the effective one wins. With no such group, or when
    // getgroups fails and n is -1, group stays the caller's own and the group check below shows
    // less.
    for (int i = 0; i < n; ++i)
      if (groups[i] != ::getegid()) group = groups[i];
  }
  write_file(out, "old bytes");
  ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
  // An owner of -1 tells chown to leave the owner as it is.
  ASSERT_EQ(::chown(out.c_str(), static_cast<uid_t>(-1), group), 0);
  ASSERT_EQ(quirebind_two(a.c_str(), a.c_str(), out.c_str()), 0);
  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions along with setuid, setgid and
  // sticky.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(quirebind_page_count(out.c_str()), 2);
}

TEST(Output, AGroupTheCallerMayNotGiveFallsBackToItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of a foreign group";
  TempDir dir;
  qbt::fs::permissions(dir.path, qbt::fs::perms::all);
  write_file(dir.file("a.pdf"), kOnePage);
  const std::string a = dir.file("a.pdf"), out = dir.file("out.pdf");
  write_file(out, "old bytes");
  ASSERT_EQ(::chmod(out.c_str(), 0666), 0);
  // After the switch the caller may write the file, by its mode 0666, but may not give a new file
  // this group. The merge must succeed all the same.
  ASSERT_EQ(::chown(out.c_str(), kNobody, 4242), 0);  // a group nobody is not in
  int r;
  {
    AsNobody nobody;
    r = quirebind_two(a.c_str(), a.c_str(), out.c_str());
  }
  ASSERT_EQ(r, 0) << quirebind_last_error();
  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // AsNobody changes the user and not the group, so getegid gives the same value here as it did
  // during the merge.
  EXPECT_EQ(st.st_gid, ::getegid());
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

// ---- the merge options the program uses ---------------------------------

TEST(MergeOptions, KeepGoingLeavesOutWhatCannotBeLoaded) {
  TempDir dir;
  write_file(dir.file("a.pdf"), kOnePage);
  write_file(dir.file("text.pdf"), "no objects here");
  const std::string a = dir.file("a.pdf"), missing = dir.file("missing.pdf"),
                    text = dir.file("text.pdf"), out = dir.file("out.pdf");
  std::vector<std::pair<int, std::string>> left;
  qb::MergeOptions options;
  options.left_out_ctx = &left;
  // The lambda captures nothing and reaches the vector through left_out_ctx, so the cast must
  // match the type of left exactly. The message is copied into a std::string and does not depend
  // on the buffer later.
  options.left_out = [](void* context, int index, const char* message) {
    static_cast<std::vector<std::pair<int, std::string>>*>(context)->emplace_back(index, message);
  };
  // Indexes 0, 2 and 4 fail for three different reasons, while 1 and 3 both load a.pdf, giving the
  // two pages checked below. The callback counts inputs from 0, unlike the "input 1" of the error
  // messages.
  const char* some[] = {missing.c_str(), a.c_str(), text.c_str(), a.c_str(), nullptr};
  ASSERT_EQ(qb::merge_files(some, 5, out.c_str(), options), 0);
  EXPECT_STREQ(quirebind_last_error(), "");
  EXPECT_EQ(left, (std::vector<std::pair<int, std::string>>{
                      {0, "cannot open " + missing},
                      {2, "no PDF objects found \u2014 not a PDF: " + text},
                      {4, "NULL path argument"}}));
  EXPECT_EQ(quirebind_page_count(out.c_str()), 2);

  // Drops the three entries of the first merge, so that the size of 2 below counts this merge
  // alone.
  left.clear();
  const char* none[] = {missing.c_str(), text.c_str()};
  const std::string out2 = dir.file("out2.pdf");
  EXPECT_EQ(qb::merge_files(none, 2, out2.c_str(), options), -1);
  EXPECT_STREQ(quirebind_last_error(), "no input could be loaded");
  EXPECT_EQ(left.size(), 2u);
  EXPECT_FALSE(qbt::fs::exists(out2));

  // Without the callback, the first failure ends the merge, as in quirebind_files.
  EXPECT_EQ(qb::merge_files(some, 5, out2.c_str(), qb::MergeOptions{}), -1);
  EXPECT_EQ(quirebind_last_error(), "input 1: cannot open " + missing);
}

// Page counts of the shared corpus against the manifest's (taken with qpdf).
// Files whose count differs for a stated reason:
const std::map<std::string, std::string> kCountDiffers = {
    {"bad-xref-meta.pdf",
     "its catalog names /Pages 172 0 R, an object absent from the file: no page tree "
     "(the manifest's count is 0 as well)"},
    {"no-pages-root.pdf", "its catalog has no /Pages entry (the manifest's count is 0)"},
};
// These are looked up before kCountDiffers and must fail with the encryption message, whatever
// count the manifest gives.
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
    // The source and license columns are read only to step over them to the page count.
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
      // stoi throws on a field that is not a number, which fails the test. Files handled by the
      // branches above never have their count parsed.
      EXPECT_EQ(n, std::stoi(pages)) << quirebind_last_error();
    }
    ++checked;
  }
  // A manifest with nothing below its header would otherwise pass without a single file checked.
  EXPECT_GT(checked, 0);
}

}  // namespace
