// Hostile input through the public functions. Every call runs in a child
// process, so that a crash, a sanitizer report or a leak check fails its row
// rather than the whole suite, and so that the child's peak resident memory
// can be read (wait4) and held against a bound derived from what the call
// reads and writes. A hang shows as the test's ctest timeout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../testutil.h"
#include "error.h"
#include "doc.h"
#include "quirebind.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

using qbt::make_pdf;
using qbt::read_file;
using qbt::stream_obj;
using qbt::TempDir;
using qbt::write_file;
namespace fs = qbt::fs;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// ---- a call in a child process ---------------------------------------------

struct Outcome {
  std::string how;      // "" when the child ran to its end, else what stopped it
  int rc = 0;           // the call's result
  std::string message;  // quirebind_last_error() after it
  int64_t peak = 0;     // the child's peak resident memory, in bytes
};

struct ChildSetup {
  bool unprivileged = false;  // as root: become nobody first (permissions then apply)
  int64_t file_limit = -1;    // RLIMIT_FSIZE: files cannot grow past it (a full disk)
};

Outcome in_child(const std::function<int()>& call, const ChildSetup& setup = {}) {
  Outcome out;
  int fds[2];
  if (::pipe(fds) != 0) {
    out.how = "no pipe";
    return out;
  }
  std::fflush(nullptr);  // or the child writes the parent's buffered output again
  const pid_t pid = ::fork();
  if (pid < 0) {
    out.how = "no fork";
    return out;
  }
  if (pid == 0) {
    ::close(fds[0]);
    if (setup.unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(3);
    if (setup.file_limit >= 0) {
      ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      const rlimit lim = {static_cast<rlim_t>(setup.file_limit),
                          static_cast<rlim_t>(setup.file_limit)};
      ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    const int rc = call();
    const std::string msg = quirebind_last_error();
    bool sent = ::write(fds[1], &rc, sizeof rc) == static_cast<ssize_t>(sizeof rc);
    sent = sent && ::write(fds[1], msg.data(), msg.size()) == static_cast<ssize_t>(msg.size());
    ::close(fds[1]);
    std::exit(sent ? 0 : 4);  // exit, not _exit: the leak checker runs at exit
  }
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  out.peak = static_cast<int64_t>(ru.ru_maxrss) * 1024;
  if (WIFSIGNALED(status))
    out.how = "signal " + std::to_string(WTERMSIG(status));
  else if (WEXITSTATUS(status) != 0)
    out.how = "exit status " + std::to_string(WEXITSTATUS(status));
  if (got.size() >= sizeof out.rc) {
    std::memcpy(&out.rc, got.data(), sizeof out.rc);
    out.message = got.substr(sizeof out.rc);
  } else if (out.how.empty()) {
    out.how = "no result";
  }
  return out;
}

// Peak memory allowed for a call that reads `in` bytes and writes `out`: the
// loader's table costs under a hundred bytes per object, and an object takes
// at least a dozen bytes of input, hence 16 per input byte (decoded object
// streams are kept whole only up to a bound of the same order, beyond which
// only the objects' texts are kept); the merge writes the output as it goes
// and holds at most one decoded content stream, which the output then holds
// too, hence 1 per output byte; then the process itself (with the
// sanitizers' shadow memory and quarantine, more, and twice the output: their
// realloc always moves a block and keeps the old one in quarantine). Under
// valgrind the figure is valgrind's own.
void expect_memory(const Outcome& o, int64_t in, int64_t out) {
  if (RUNNING_ON_VALGRIND) return;
  const int64_t base = kSanitized ? (int64_t{768} << 20) : (int64_t{64} << 20);
  const int64_t bound = 16 * in + (kSanitized ? 2 : 1) * out + base;
  if (in + out >= (1 << 19))  // the figures worth a look
    std::printf("  peak %lld MiB (bound %lld MiB): %lld bytes in, %lld bytes out\n",
                static_cast<long long>(o.peak >> 20), static_cast<long long>(bound >> 20),
                static_cast<long long>(in), static_cast<long long>(out));
  EXPECT_LE(o.peak, bound) << "peak " << (o.peak >> 20) << " MiB for " << in << " bytes in, "
                           << out << " bytes out";
}

int64_t file_size(const std::string& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  return ec ? 0 : static_cast<int64_t>(n);
}

// "qpdf --check" on a written file, when qpdf is there: a valid output is
// one that a reader which trusts the cross-reference table reads too.
void expect_qpdf_accepts(const std::string& path) {
  if (RUNNING_ON_VALGRIND || ::access("/usr/bin/qpdf", X_OK) != 0) return;
  const std::string cmd = "/usr/bin/qpdf --check '" + path + "' >/dev/null 2>&1";
  const int rc = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << "qpdf --check " << path;
}

std::string cut(const std::string& s) { return s.substr(0, qb::kErrSize - 1); }

// ---- fixtures ------------------------------------------------------------------

const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";

std::string content(const std::string& ops) { return stream_obj("", ops); }

// One page (object 3) with the given dictionary entries and content object 4.
std::string one_page(const std::string& entries, const std::string& content_obj,
                     const std::vector<std::string>& more = {}) {
  std::vector<std::string> objs = {kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + entries + " >>",
                                   content_obj};
  objs.insert(objs.end(), more.begin(), more.end());
  return make_pdf(objs);
}

// Objects written by number, in the order given; no cross-reference table.
std::string numbered(const std::vector<std::pair<std::string, std::string>>& objs) {
  std::string s = "%PDF-1.4\n";
  for (const auto& [num, body] : objs) s += num + " 0 obj\n" + body + "\nendobj\n";
  return s + "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

// A zlib stream of `head` then `n` zero bytes, deflated at the best ratio
// (about 1:1000 for the zeros).
std::string zeros_deflated(const std::string& head, uint64_t n) {
  z_stream z{};
  deflateInit(&z, 9);
  const std::string chunk(1 << 20, '\0');
  std::string out;
  char buf[1 << 16];
  uint64_t left = n;
  int rc = Z_OK;
  bool first = true;
  while (rc != Z_STREAM_END) {
    const uInt take = static_cast<uInt>(std::min<uint64_t>(left, chunk.size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(first ? head.data() : chunk.data()));
    z.avail_in = first ? static_cast<uInt>(head.size()) : take;
    if (!first) left -= take;
    first = false;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// A valid document, in several shapes at once: a page tree of two levels,
// inherited resources, Flate content, an object stream and a stream
// cross-reference section.
std::string rich_pdf() {
  const std::string text = "BT /F1 12 Tf 20 40 Td (Hello) Tj ET\n";
  uLongf zn = compressBound(text.size() * 20);
  std::string z(zn, '\0');
  std::string plain;
  for (int i = 0; i < 20; ++i) plain += text;
  compress2(reinterpret_cast<Bytef*>(z.data()), &zn, reinterpret_cast<const Bytef*>(plain.data()),
            plain.size(), 9);
  z.resize(zn);
  // Objects 5 and 6 live in object stream 9.
  const std::string o5 = "<< /Type /Page /Parent 3 0 R /Contents 7 0 R >>";
  const std::string o6 = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  const std::string head = "5 0 6 " + std::to_string(o5.size() + 1) + "\n";
  const std::string objstm = stream_obj(
      "/Type /ObjStm /N 2 /First " + std::to_string(head.size()), head + o5 + "\n" + o6 + "\n");
  std::string s = "%PDF-1.5\n";
  std::vector<int64_t> at(11, -1);
  auto add = [&](int n, const std::string& body) {
    at[n] = static_cast<int64_t>(s.size());
    s += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  };
  add(1, kCatalog);
  add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 /MediaBox [0 0 300 300]"
         " /Resources << /Font << /F1 6 0 R >> >> >>");
  add(3, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 8 0 R] /Count 2 /Rotate 90 >>");
  add(4, "<< /Type /Page /Parent 2 0 R /Contents [7 0 R 7 0 R] >>");
  add(7, "<< /Filter /FlateDecode /Length " + std::to_string(z.size()) + " >>\nstream\n" + z +
             "\nendstream");
  add(8, "<< /Type /Page /Parent 3 0 R /Contents 7 0 R /CropBox [10 10 200 200] >>");
  add(9, objstm);
  // A cross-reference stream (object 10), rows of widths 1 2 1, stored unfiltered.
  at[10] = static_cast<int64_t>(s.size());
  std::string rows;
  auto row = [&](int type, int64_t a, int b) {
    rows += static_cast<char>(type);
    rows += static_cast<char>(a >> 8);
    rows += static_cast<char>(a & 0xFF);
    rows += static_cast<char>(b);
  };
  row(0, 0, 255);
  for (int n = 1; n <= 10; ++n) {
    if (n == 5 || n == 6)
      row(2, 9, n - 5);
    else
      row(1, at[n], 0);
  }
  s += "10 0 obj\n" + stream_obj("/Type /XRef /Size 11 /W [1 2 1] /Root 1 0 R", rows) +
       "\nendobj\nstartxref\n" + std::to_string(at[10]) + "\n%%EOF\n";
  return s;
}

const std::string& valid_pdf() {  // two pages
  static const std::string pdf = make_pdf(
      {kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 5 0 R >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 5 0 R >>",
       content("0 0 m 50 50 l S")});
  return pdf;
}

// ---- loading and merging one hostile file ------------------------------------

struct LoadCase {
  const char* what;
  std::function<std::string()> make;
  int pages;            // the page count, or -1 when the file is refused
  std::string message;  // when refused; "@" stands for the file's path
};

std::string with_path(const std::string& m, const std::string& path) {
  const size_t at = m.find('@');
  return at == std::string::npos ? m : m.substr(0, at) + path + m.substr(at + 1);
}

const std::string kBrokenTree = "could not resolve the page tree (obj ";
const std::string kBrokenTreeEnd = " is not a /Pages or /Page object, or tree is broken)";

std::vector<LoadCase> load_cases() {
  std::vector<LoadCase> cases;
  cases.push_back({"a /Length near 2^63", [] {
                     return one_page("", "<< /Length 9223372036854775807 >>\nstream\n0 0 m S\nendstream");
                   }, 1, ""});
  cases.push_back({"a /Length past the end of the file", [] {
                     return one_page("", "<< /Length 1000000 >>\nstream\n0 0 m S\nendstream");
                   }, 1, ""});
  cases.push_back({"object numbers near 2^63: dropped, a reference to one dangles", [] {
                     return one_page("/Resources << /Font << /F1 9223372036854775807 0 R /F2 8388607 0 R >> >>",
                                     content("BT /F1 9 Tf ET"), {})
                            + "9223372036854775807 0 obj\n<< /Type /Font >>\nendobj\n"
                              "8388607 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>\nendobj\n";
                   }, 1, ""});
  cases.push_back({"a page-tree root numbered near 2^63", [] {
                     return numbered({{"1", "<< /Type /Catalog /Pages 9223372036854775807 0 R >>"},
                                      {"9223372036854775807", "<< /Type /Pages /Kids [3 0 R] >>"},
                                      {"3", "<< /Type /Page >>"}});
                   }, -1, kBrokenTree + "9223372036854775807" + kBrokenTreeEnd});
  cases.push_back({"an object stream whose header claims 100,000 objects", [] {
                     // It holds two: the stream is not expanded, so the page in it is missing
                     // (and passed over as a kid).
                     const std::string body = "3 0 4 30\n<< /Type /Page /Parent 2 0 R >>\n<< >>\n";
                     return make_pdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "null", stream_obj("/Type /ObjStm /N 100000 /First 9", body)});
                   }, -1, "document has no pages"});
  cases.push_back({"a page tree 100,000 levels deep", [] {
                     std::vector<std::pair<std::string, std::string>> objs = {{"1", kCatalog}};
                     const int depth = 100000;
                     for (int n = 2; n < depth + 2; ++n)
                       objs.push_back({std::to_string(n), "<< /Type /Pages /Parent " + std::to_string(n - 1) +
                                                              " 0 R /Kids [" + std::to_string(n + 1) + " 0 R] >>"});
                     objs.push_back({std::to_string(depth + 2),
                                     "<< /Type /Page /Parent " + std::to_string(depth + 1) + " 0 R >>"});
                     return numbered(objs);
                   }, 1, ""});
  cases.push_back({"a cyclic page tree", [] {
                     return make_pdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] >>",
                                      "<< /Type /Pages /Kids [4 0 R 2 0 R] >>", "<< /Type /Page >>"});
                   }, -1, kBrokenTree + "2" + kBrokenTreeEnd});
  cases.push_back({"a /Parent cycle above a page, for inherited values", [] {
                     return make_pdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] >>",
                                      "<< /Type /Page /Parent 4 0 R /Contents 6 0 R >>",
                                      "<< /Type /Pages /Parent 5 0 R >>", "<< /Type /Pages /Parent 4 0 R >>",
                                      content("0 0 m S")});
                   }, 1, ""});
  cases.push_back({"a million tiny objects", [] {
                     std::string s = one_page("", content("0 0 m S"));
                     for (int n = 5; n < 1000005; ++n)
                       s += std::to_string(n) + " 0 obj " + std::to_string(n) + " endobj\n";
                     return s;
                   }, 1, ""});
  cases.push_back({"100,000 pages under one node", [] {
                     std::string kids;
                     std::vector<std::pair<std::string, std::string>> objs;
                     for (int n = 4; n < 100004; ++n) {
                       kids += std::to_string(n) + " 0 R ";
                       objs.push_back({std::to_string(n), "<< /Type /Page /Parent 2 0 R /Contents 3 0 R >>"});
                     }
                     objs.insert(objs.begin(), {{"1", kCatalog},
                                                {"2", "<< /Type /Pages /Kids [" + kids + "] /MediaBox [0 0 9 9] >>"},
                                                {"3", content("0 0 m 9 9 l S")}});
                     return numbered(objs);
                   }, 100000, ""});
  // Damaged syntax that the load recovers, at a size where a recovery that
  // is not linear would show.
  cases.push_back({"100,000 dictionaries left open, one endobj after them all", [] {
                     std::string s = one_page("", content("0 0 m S"));
                     for (int n = 5; n < 100005; ++n) s += std::to_string(n) + " 0 obj << /A (x) /B << /C [1\n";
                     return s + "endobj\n";
                   }, 1, ""});
  cases.push_back({"100,000 streams without endstream, each /Length past the end of the file", [] {
                     std::string s = one_page("", content("0 0 m S"));
                     for (int n = 5; n < 100005; ++n)
                       s += std::to_string(n) + " 0 obj << /Length 99999999 >>\nstream\nendend 0 0 m S\n";
                     return s;
                   }, 1, ""});
  cases.push_back({"100,000 pages written in place in /Kids", [] {
                     std::string kids;
                     for (int n = 0; n < 100000; ++n) kids += "<</Type/Page/Contents 3 0 R>>";
                     return numbered({{"1", kCatalog},
                                      {"2", "<< /Type /Pages /Kids [" + kids + "] /MediaBox [0 0 9 9] >>"},
                                      {"3", content("0 0 m 9 9 l S")}});
                   }, 100000, ""});
  cases.push_back({"100,000 copies of one number, a table row for each in 8 tables", [] {
                     std::string s = one_page("", content("0 0 m S"));
                     std::string rows;
                     for (int n = 0; n < 100000; ++n) {
                       char row[32];
                       std::snprintf(row, sizeof row, "%010zu 00000 n \n", s.size());
                       rows += "7 1\n" + std::string(row);
                       s += "7 0 obj (copy) endobj\n";
                     }
                     size_t prev = 0;
                     for (int k = 0; k < 8; ++k) {
                       const size_t at = s.size();
                       s += "xref\n" + rows + "trailer\n<< /Root 1 0 R" +
                            (k > 0 ? " /Prev " + std::to_string(prev) : std::string()) + " >>\n";
                       prev = at;
                     }
                     return s + "startxref\n" + std::to_string(prev) + "\n%%EOF\n";
                   }, 1, ""});
  // Text in a valid file that reads like file structure: copied into the
  // output, it must not be taken for structure there.
  cases.push_back({"a string holding an object header", [] {
                     // Object 4 does not exist here; in the output it is the second page.
                     return numbered({{"1", kCatalog}, {"2", "<< /Type /Pages /Kids [10 0 R 11 0 R] >>"},
                                      {"10", "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 12 0 R >> >> >>"},
                                      {"11", "<< /Type /Page /Parent 2 0 R >>"},
                                      {"12", "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Note (4 0 obj) >>"}});
                   }, 2, ""});
  cases.push_back({"a string holding a trailer keyword, a name /Encrypt elsewhere", [] {
                     // In the output the string comes first; the file is not encrypted.
                     return one_page("/Resources << /Font << /F1 6 0 R /F2 5 0 R >> >>", content("0 0 m S"),
                                     {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Note /Encrypt >>",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Note (trailer <<) >>"});
                   }, 1, ""});
  cases.push_back({"page content showing a trailer that names /Encrypt", [] {
                     // Stream data, not a trailer: the file is not encrypted.
                     return one_page("", content("BT (trailer << /Encrypt 9 0 R >>) Tj ET"));
                   }, 1, ""});
  return cases;
}

TEST(Hostile, LoadAndMergeOneFile) {
  TempDir dir;
  const std::string valid = dir.file("valid.pdf");
  write_file(valid, valid_pdf());
  for (const LoadCase& c : load_cases()) {
    SCOPED_TRACE(c.what);
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    write_file(in, c.make());
    const int64_t in_size = file_size(in);
    const Outcome count = in_child([&] { return quirebind_page_count(in.c_str()); });
    ASSERT_EQ(count.how, "");
    const Outcome merge = in_child([&] { return quirebind_two(in.c_str(), valid.c_str(), out.c_str()); });
    ASSERT_EQ(merge.how, "");
    if (c.pages > 0) {
      EXPECT_EQ(count.rc, c.pages) << count.message;
      EXPECT_EQ(count.message, "");
      ASSERT_EQ(merge.rc, 0) << merge.message;
      EXPECT_EQ(quirebind_page_count(out.c_str()), c.pages + 2) << quirebind_last_error();
      expect_qpdf_accepts(out);
    } else {
      EXPECT_EQ(count.rc, -1);
      EXPECT_EQ(count.message, with_path(c.message, in));
      EXPECT_EQ(merge.rc, -1);
      EXPECT_EQ(merge.message, cut("input 1: " + with_path(c.message, in)));
      EXPECT_FALSE(fs::exists(out));
    }
    expect_memory(count, in_size, 0);
    expect_memory(merge, in_size, file_size(out));
    fs::remove(out);
  }
}

// Every input that ever made a fuzz target fail, counted and merged with a
// valid file: memory within the same bound (the replays check the results).
TEST(Hostile, FuzzRegressionInputsWithinMemory) {
  TempDir dir;
  const std::string valid = dir.file("valid.pdf"), out = dir.file("out.pdf");
  write_file(valid, valid_pdf());
  int seen = 0;
  for (const auto& target : fs::directory_iterator(fs::path(QB_SOURCE_DIR) / "fuzz" / "regress")) {
    if (target.path().filename() == "inflate" || target.path().filename() == "filters") continue;
    for (const auto& f : fs::directory_iterator(target.path())) {
      SCOPED_TRACE(f.path().string());
      const std::string in = f.path().string();
      ++seen;
      const Outcome count = in_child([&] { return quirebind_page_count(in.c_str()); });
      ASSERT_EQ(count.how, "");
      const Outcome merge = in_child([&] { return quirebind_two(in.c_str(), valid.c_str(), out.c_str()); });
      ASSERT_EQ(merge.how, "");
      expect_memory(count, file_size(in), 0);
      expect_memory(merge, file_size(in), fs::exists(out) ? file_size(out) : 0);
      fs::remove(out);
    }
  }
  EXPECT_GT(seen, 0);
}

// Loaded again by the library, a merge's output keeps what the merge wrote:
// an "endobj" in a string of a page's resources (taken from an object stream,
// where nothing ends an object's text early) does not end the output page
// there, so a second merge still finds the page's content.
TEST(Hostile, AStringHoldingEndobjKeepsTheContentOfAMergeOfAMerge) {
  TempDir dir;
  const std::string in = dir.file("in.pdf"), once = dir.file("once.pdf"),
                    twice = dir.file("twice.pdf");
  write_file(in, one_page("/Resources 6 0 R", content("0 0 m 7 7 l S"),
                          {stream_obj("/Type /ObjStm /N 1 /First 4",
                                      "6 0\n<< /ProcSet [/PDF] /Note (endobj) >>\n")}));
  ASSERT_EQ(quirebind_page_count(in.c_str()), 1);
  ASSERT_EQ(quirebind_files(std::vector<const char*>{in.c_str()}.data(), 1, once.c_str()), 0);
  ASSERT_EQ(quirebind_files(std::vector<const char*>{once.c_str()}.data(), 1, twice.c_str()), 0);
  EXPECT_NE(read_file(twice).find("0 0 m 7 7 l S"), std::string::npos);
}

// Every 1/64th of a valid file: the load and the merge either succeed, with
// an output that loads again with the pages counted, or fail with one of the
// loader's messages for that file.
TEST(Hostile, TruncationsOfAValidFile) {
  TempDir dir;
  const std::string whole = rich_pdf();
  const std::string valid = dir.file("valid.pdf");
  write_file(valid, valid_pdf());
  write_file(dir.file("whole.pdf"), whole);
  ASSERT_EQ(quirebind_page_count(dir.file("whole.pdf").c_str()), 3) << quirebind_last_error();
  expect_qpdf_accepts(dir.file("whole.pdf"));
  const std::vector<std::string> refusals = {
      "no PDF objects found \xE2\x80\x94 not a PDF: @", "catalog (obj 1) has no /Pages reference",
      kBrokenTree + "2" + kBrokenTreeEnd, "document has no pages"};
  int loaded = 0;
  for (int k = 0; k <= 64; ++k) {
    const size_t n = whole.size() * k / 64;
    SCOPED_TRACE(n);
    const std::string in = dir.file("cut.pdf"), out = dir.file("out.pdf");
    write_file(in, whole.substr(0, n));
    const Outcome count = in_child([&] { return quirebind_page_count(in.c_str()); });
    const Outcome merge = in_child([&] { return quirebind_two(valid.c_str(), in.c_str(), out.c_str()); });
    ASSERT_EQ(count.how, "");
    ASSERT_EQ(merge.how, "");
    if (n == 0) {
      EXPECT_EQ(count.message, "empty input file: " + in);
    } else if (count.rc > 0) {
      ++loaded;
      EXPECT_LE(count.rc, 3);
      EXPECT_EQ(merge.rc, 0) << merge.message;
      EXPECT_EQ(quirebind_page_count(out.c_str()), count.rc + 2);
    } else {
      EXPECT_EQ(count.rc, -1);
      bool known = false;
      for (const std::string& m : refusals) known = known || count.message == with_path(m, in);
      EXPECT_TRUE(known) << count.message;
      EXPECT_EQ(merge.rc, -1);
      EXPECT_EQ(merge.message, cut("input 2: " + count.message));
    }
    expect_memory(merge, static_cast<int64_t>(n), file_size(out));
    fs::remove(out);
  }
  EXPECT_GT(loaded, 1);  // the whole file and at least one cut of it
}

// Flate bombs: about 1 MB of stored data that inflates to about 1 GB. In a
// content stream the merge decodes it and writes it, with memory in
// proportion to that output. In an object stream it exceeds what the loader
// decodes for stored data of that length: the stream is not expanded (the
// font it holds is missing, a dangling reference in the output), and finding
// that out keeps none of the decoded bytes.
TEST(Hostile, FlateBombs) {
  TempDir dir;
  const uint64_t inflated = 1000000000;
  const std::string bomb = zeros_deflated("", inflated);
  const std::string font = "6 0\n<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>\n";
  const std::string objstm_bomb = zeros_deflated(font, inflated);
  ASSERT_LT(bomb.size(), 1100000u);
  struct Case {
    const char* what;
    std::string pdf;
    int64_t min_output;  // the merge writes at least this much
  } cases[] = {
      {"in a content stream",
       one_page("", "<< /Filter /FlateDecode /Length " + std::to_string(bomb.size()) +
                        " >>\nstream\n" + bomb + "\nendstream"),
       static_cast<int64_t>(inflated)},
      {"in an object stream",
       one_page("/Resources << /Font << /F1 6 0 R >> >>", content("BT /F1 9 Tf ET"),
                {stream_obj("/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode", objstm_bomb)}),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string in = dir.file("bomb.pdf"), out = dir.file("out.pdf");
    write_file(in, c.pdf);
    const Outcome count = in_child([&] { return quirebind_page_count(in.c_str()); });
    ASSERT_EQ(count.how, "");
    EXPECT_EQ(count.rc, 1) << count.message;
    expect_memory(count, file_size(in), 0);
    const Outcome merge = in_child([&] {
      const char* paths[] = {in.c_str()};
      return quirebind_files(paths, 1, out.c_str());
    });
    ASSERT_EQ(merge.how, "");
    ASSERT_EQ(merge.rc, 0) << merge.message;
    EXPECT_GE(file_size(out), c.min_output);
    EXPECT_EQ(quirebind_page_count(out.c_str()), 1);
    expect_memory(merge, file_size(in), file_size(out));
    fs::remove(out);
  }
}

// ---- paths and output files ------------------------------------------------------

struct OutputCase {
  const char* what;
  std::string output;                // where the merge writes
  ChildSetup setup;
  int rc;
  std::string message;               // when it fails
  std::function<void()> check;       // afterwards, in the test process
};

TEST(Hostile, PathsAndOutputFiles) {
  TempDir dir;
  ::chmod(dir.path.c_str(), 0755);  // an unprivileged child reads the inputs
  const std::string a = dir.file("a.pdf");
  // Content of 20 kB, so that the output outgrows a 4 kB file limit and the
  // stdio buffer (its write fails, not only its close).
  write_file(a, one_page("/MediaBox [0 0 100 100]", content(std::string(20000, ' ') + "0 0 m S")));
  const int64_t a_size = file_size(a);
  // A directory path of more than 1023 bytes (the message buffer), in parts
  // of 200 bytes (a file name may have 255).
  std::string deep = dir.path.string();
  for (int i = 0; i < 6; ++i) {
    deep += "/" + std::string(200, static_cast<char>('a' + i));
    fs::create_directory(deep);
  }
  const std::string long_in = deep + "/in.pdf", long_out = deep + "/out.pdf";
  fs::copy_file(a, long_in);
  ASSERT_GT(long_in.size(), 1023u);
  const std::string missing_long = deep + "/missing.pdf";
  const std::string ro_file = dir.file("read-only.pdf");
  write_file(ro_file, "old");
  ::chmod(ro_file.c_str(), 0444);
  const std::string ro_dir = dir.file("ro"), in_ro_dir = ro_dir + "/out.pdf";
  fs::create_directory(ro_dir);
  write_file(in_ro_dir, "old");
  ::chmod(ro_dir.c_str(), 0555);
  const std::string full = dir.file("full.pdf");
  write_file(full, "old");
  const bool root = ::geteuid() == 0;

  auto output_pages = [](const std::string& path, int want) {
    return [path, want] { EXPECT_EQ(quirebind_page_count(path.c_str()), want) << path; };
  };
  auto left_alone = [&](const std::string& path) {
    return [path, &dir] {
      EXPECT_EQ(read_file(path), "old");
      for (const auto& e : fs::recursive_directory_iterator(dir.path))
        EXPECT_EQ(e.path().filename().string().rfind(".quirebind-", 0), std::string::npos)
            << "a temporary file is left: " << e.path();
    };
  };
  const OutputCase cases[] = {
      {"input and output at paths longer than 1023 bytes", long_out, {}, 0, "",
       output_pages(long_out, 2)},
      {"an output in a missing directory", dir.file("missing/out.pdf"), {}, -1,
       "cannot write " + dir.file("missing/out.pdf"), [] {}},
      // The output is replaced by renaming a new file over it, which needs only
      // the directory's permission: a read-only file is replaced, keeping its mode.
      {"an output file that is read-only", ro_file, {}, 0, "", [ro_file] {
         EXPECT_EQ(quirebind_page_count(ro_file.c_str()), 2);
         struct stat st;
         ASSERT_EQ(::stat(ro_file.c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 07777, 0444u);
       }},
      // Run as nobody when the test runs as root, who could write there anyway.
      {"an output in a read-only directory", in_ro_dir, {true, -1}, -1, "cannot write " + in_ro_dir,
       left_alone(in_ro_dir)},
      {"a full disk: files cannot grow past 4 kB", full, {false, 4096}, -1, "short write to " + full,
       left_alone(full)},
      {"a full device", "/dev/full", {}, -1, "short write to /dev/full", [] {}},
      {"an output that names an input", a, {}, 0, "", output_pages(a, 2)},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.what);
    const bool via_long = c.output == long_out;
    const std::string first = via_long ? long_in : a;
    const Outcome o = in_child(
        [&] { return quirebind_two(first.c_str(), a.c_str(), c.output.c_str()); }, c.setup);
    if (c.setup.unprivileged && root && o.how == "exit status 3") {
      ADD_FAILURE() << "could not become nobody";
      continue;
    }
    ASSERT_EQ(o.how, "");
    EXPECT_EQ(o.rc, c.rc);
    EXPECT_EQ(o.message, c.rc == 0 ? "" : c.message);
    c.check();
    expect_memory(o, 2 * a_size, c.rc == 0 ? file_size(c.output) : 0);
  }
  // Reading at a long path: a file that is there is read; a missing one is
  // reported with the message cut at the buffer's size.
  EXPECT_EQ(quirebind_page_count(long_in.c_str()), 1);
  EXPECT_EQ(quirebind_page_count(missing_long.c_str()), -1);
  EXPECT_EQ(quirebind_last_error(), cut("cannot open " + missing_long));
  EXPECT_EQ(std::strlen(quirebind_last_error()), qb::kErrSize - 1);
  ::chmod(ro_dir.c_str(), 0755);
}

}  // namespace

// ---- a merge stopped at one of its system calls -----------------------------------

#if defined(__x86_64__)
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>

#include <algorithm>

namespace {

// A system call of the child, as it enters it: its number and arguments.
struct Syscall {
  long nr;
  unsigned long long arg[3];
};
using SyscallMatch = std::function<bool(const Syscall&)>;

SyscallMatch call_nr(long nr) {
  return [nr](const Syscall& c) { return c.nr == nr; };
}

// Runs call() in a child traced by this process. At the entry of the child's
// n-th system call that `match` takes (n from 1), act(pid) runs with the
// child stopped there; if act returns false the child is killed with
// SIGKILL, else it goes on. Returns whether the call was reached; *killed
// tells whether the child ended by SIGKILL, *rc its exit status otherwise.
bool at_syscall(const std::function<int()>& call, const SyscallMatch& match, int n,
                const std::function<bool(pid_t)>& act, bool* killed, int* rc) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(90);
    ::raise(SIGSTOP);
    ::_exit(call() == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  bool reached = false, entry = true;
  int seen = 0, sig = 0;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(sig))) != 0)
      break;
    sig = 0;
    if (::waitpid(pid, &status, 0) != pid || WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {  // a signal for the child: deliver it
      sig = WSTOPSIG(status);
      continue;
    }
    if (entry) {
      user_regs_struct regs;
      ::ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
      const Syscall c{static_cast<long>(regs.orig_rax), {regs.rdi, regs.rsi, regs.rdx}};
      if (match(c) && ++seen == n) {
        reached = true;
        if (!act(pid)) {
          ::kill(pid, SIGKILL);
          ::waitpid(pid, &status, 0);
          break;
        }
      }
    }
    entry = !entry;
  }
  *killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return reached;
}

// What a directory holds, by name.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A merge killed at any moment leaves the target with its old content or
// the complete new file, and nothing else beside it; but for the moment
// between the two calls that give the finished file a name beside the
// target and rename it over the target, when that name stays (holding the
// complete new file). Two merges into one target at once both succeed, and
// the target is one of their outputs.
TEST(Hostile, KilledAtAnyMomentTheOutputIsOldOrComplete) {
  if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "not under valgrind";
  TempDir dir;
  // Inputs of about 6 MB of content, so that the output takes several writes.
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (int i = 0; i < 60; ++i) {
    kids += std::to_string(3 + 2 * i) + " 0 R ";
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents " +
                   std::to_string(4 + 2 * i) + " 0 R >>");
    objs.push_back(content(std::string(100000, ' ') + std::to_string(i) + " 0 m S"));
  }
  objs[1] = "<< /Type /Pages /Kids [" + kids + "] >>";
  const std::string in = dir.file("in.pdf");
  write_file(in, make_pdf(objs));
  const std::string outdir = dir.file("out");
  fs::create_directory(outdir);
  const std::string target = outdir + "/t.pdf", fresh = dir.file("fresh.pdf");
  const char* paths[] = {in.c_str(), in.c_str()};
  ASSERT_EQ(quirebind_files(paths, 2, fresh.c_str()), 0) << quirebind_last_error();
  const std::string complete = read_file(fresh);
  ASSERT_GT(complete.size(), 10000000u);
  auto merge = [&] { return quirebind_files(paths, 2, target.c_str()); };
  auto stop = [](pid_t) { return false; };
  const SyscallMatch unnamed_open = [](const Syscall& c) {
    return c.nr == SYS_openat && (c.arg[2] & O_TMPFILE) == O_TMPFILE;
  };
  struct Case {
    const char* when;
    SyscallMatch sys;
    int n;
    bool completed;  // the new file is in place
    bool named;      // its temporary name is left beside it
  } cases[] = {
      {"reading the first input", call_nr(SYS_read), 1, false, false},
      {"opening the output", unnamed_open, 1, false, false},
      {"at the first write", call_nr(SYS_writev), 1, false, false},
      {"at the third write", call_nr(SYS_writev), 3, false, false},
      {"naming the finished file", call_nr(SYS_linkat), 1, false, false},
      {"just before the rename", call_nr(SYS_rename), 1, false, true},
      {"just after the rename", call_nr(SYS_exit_group), 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    write_file(target, "old content");
    bool killed = false;
    int rc = 0;
    ASSERT_TRUE(at_syscall(merge, c.sys, c.n, stop, &killed, &rc));
    EXPECT_TRUE(killed);
    EXPECT_EQ(read_file(target), c.completed ? complete : "old content");
    const std::vector<std::string> left = names_in(outdir);
    if (c.named) {
      ASSERT_EQ(left.size(), 2u);
      EXPECT_EQ(read_file(outdir + "/" + (left[0] == "t.pdf" ? left[1] : left[0])), complete);
    } else {
      EXPECT_EQ(left, std::vector<std::string>{"t.pdf"});
    }
    for (const std::string& name : left)
      if (name != "t.pdf") fs::remove(outdir + "/" + name);
  }
  // Two merges at once, of different inputs, into one target.
  const char* other[] = {in.c_str()};
  ASSERT_EQ(quirebind_files(other, 1, fresh.c_str()), 0) << quirebind_last_error();
  const std::string single = read_file(fresh);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    fs::remove(target);
    const Outcome a_and_b = in_child([&] {
      const pid_t b = ::fork();
      if (b == 0) ::_exit(quirebind_files(other, 1, target.c_str()) == 0 ? 0 : 1);
      const int a = quirebind_files(paths, 2, target.c_str());
      int status = 0;
      ::waitpid(b, &status, 0);
      return a == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    });
    ASSERT_EQ(a_and_b.how, "");
    EXPECT_EQ(a_and_b.rc, 0) << a_and_b.message;
    const std::string got = read_file(target);
    EXPECT_TRUE(got == complete || got == single);
    EXPECT_EQ(names_in(outdir), std::vector<std::string>{"t.pdf"});
  }
}

// An input cut short or rewritten by another process while the library
// reads it gives a clean result: the load fails with its message, or what
// was read is loaded as any other bytes would be.
TEST(Hostile, AnInputChangingWhileItIsRead) {
  if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "not under valgrind";
  TempDir dir;
  const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
  const std::string whole = rich_pdf();
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"cut to nothing", [&] { ::truncate(in.c_str(), 0); }},
      {"cut in half", [&] { ::truncate(in.c_str(), static_cast<off_t>(whole.size() / 2)); }},
      {"rewritten with other bytes",
       [&] {
         const int fd = ::open(in.c_str(), O_WRONLY);
         const std::string junk(whole.size(), 'x');
         EXPECT_EQ(::pwrite(fd, junk.data(), junk.size(), 0), static_cast<ssize_t>(junk.size()));
         ::close(fd);
       }},
      {"grown", [&] { write_file(in, whole + whole); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(in, whole);
    bool killed = false;
    int rc = 0;
    // The change comes when the first read of the input's bytes is about to run.
    auto count = [&] { return quirebind_page_count(in.c_str()) > 0 ? 0 : 1; };
    ASSERT_TRUE(at_syscall(count, call_nr(SYS_read), 1, [&](pid_t) { c.change(); return true; }, &killed, &rc));
    EXPECT_FALSE(killed);
    EXPECT_TRUE(rc == 0 || rc == 1);
    write_file(in, whole);
    auto merge = [&] {
      const char* paths[] = {in.c_str()};
      return quirebind_files(paths, 1, out.c_str());
    };
    ASSERT_TRUE(at_syscall(merge, call_nr(SYS_read), 1, [&](pid_t) { c.change(); return true; }, &killed, &rc));
    EXPECT_FALSE(killed);
    if (rc == 0) {
      EXPECT_GT(quirebind_page_count(out.c_str()), 0) << quirebind_last_error();
    }
    fs::remove(out);
  }
}

}  // namespace
#endif
