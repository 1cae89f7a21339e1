// The merge writer: output bytes, coordinates, copied objects and the
// output file.
#include "merge.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <random>
#include <cstring>
#include <string>
#include <vector>

#include "error.h"
#include "quirebind.h"
#include "merged.h"
#include "outfile.h"
#include "testutil.h"

using namespace qb;
using namespace qbt;

namespace {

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

// The options' callbacks: one report per input read, in order, then reports
// of the write whose last one gives every page and the file's size; the
// compressor sees exactly the content that is not one clean Flate stream.
TEST(MergeOptions, ProgressAndCompressorCalls) {
  TempDir dir;
  const std::string a = dir.file("a.pdf"), b = dir.file("b.pdf"), out = dir.file("out.pdf");
  const std::string kept = zlib("BT (kept) Tj ET");
  std::string text;  // long enough to gain from compression
  for (int i = 0; i < 8; ++i) text += "BT (plain) Tj ET\n";
  write_file(a, doc_with_pages(2, {"<< /Type /Page /Contents 5 0 R >>",
                                   "<< /Type /Page /Contents 5 0 R >>",
                                   stream_obj("/Filter /FlateDecode", kept)}));
  write_file(b, doc_with_pages(1, {"<< /Type /Page /Contents 4 0 R >>",
                                   stream_obj("", text)}));
  struct Seen {
    std::vector<MergeProgress> reports;
    std::vector<std::string> compressed;
  } seen;
  MergeOptions o;
  o.progress = [](void* ctx, const MergeProgress& p) {
    static_cast<Seen*>(ctx)->reports.push_back(p);
  };
  o.progress_ctx = &seen;
  o.compress = [](void* ctx, const uint8_t* in, size_t n, std::vector<uint8_t>& z) {
    static_cast<Seen*>(ctx)->compressed.emplace_back(reinterpret_cast<const char*>(in), n);
    const std::string c = zlib(std::string(reinterpret_cast<const char*>(in), n));
    z.assign(c.begin(), c.end());
    return true;
  };
  o.compress_ctx = &seen;
  const char* paths[] = {a.c_str(), b.c_str()};
  ASSERT_EQ(merge_many(paths, 2, out.c_str(), o), 0) << g_err;
  const std::string file = read_file(out);

  ASSERT_GE(seen.reports.size(), 3u);
  const uint64_t sizes[] = {read_file(a).size(), read_file(a).size() + read_file(b).size()};
  for (int k = 0; k < 2; ++k) {
    const MergeProgress& r = seen.reports[static_cast<size_t>(k)];
    EXPECT_EQ(r.stage, MergeProgress::Stage::read);
    EXPECT_EQ(r.inputs, 2);
    EXPECT_EQ(r.inputs_read, k + 1);
    EXPECT_EQ(r.bytes_read, sizes[k]);
  }
  for (size_t k = 2; k < seen.reports.size(); ++k) {
    EXPECT_EQ(seen.reports[k].stage, MergeProgress::Stage::write);
    EXPECT_EQ(seen.reports[k].pages, 3);
    EXPECT_EQ(seen.reports[k].bytes_read, sizes[1]);
    EXPECT_GE(seen.reports[k].bytes_written, seen.reports[k - 1].bytes_written);
  }
  EXPECT_EQ(seen.reports.back().pages_written, 3);
  EXPECT_EQ(seen.reports.back().bytes_written, file.size());

  // Pages 1 and 2 keep the Flate stream; page 3's content is compressed.
  EXPECT_EQ(seen.compressed, std::vector<std::string>{text});
  for (int n : {6, 7})
    EXPECT_EQ(object(file, n), "<< /Length " + std::to_string(kept.size()) +
                                   " /Filter /FlateDecode >>\nstream\n" + kept + "\nendstream");
  const std::string plain = zlib(text);
  EXPECT_EQ(object(file, 8), "<< /Length " + std::to_string(plain.size()) +
                                 " /Filter /FlateDecode >>\nstream\n" + plain + "\nendstream");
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


// A new file for a Sink to write to: its descriptor, or -1.
int open_for_sink(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
}

// The sink gives the file every byte in order, whatever mix of short and
// long copied pieces and pieces left in place reaches it: pieces that fill
// the chunk exactly, overflow it by one byte, are empty, or are too long to
// be copied at all.
TEST(MergeSink, WritesEveryPieceInOrder) {
  TempDir dir;
  const std::string path = dir.file("sink");
  const int fd = open_for_sink(path);
  ASSERT_GE(fd, 0);
  std::string want;
  std::vector<std::string> kept;  // the bytes given as stable stay where they are to the flush
  kept.reserve(8);
  {
    Sink sink(fd);
    uint32_t seed = 7;
    auto piece = [&](size_t n) {
      std::string p(n, '\0');
      for (char& c : p) c = static_cast<char>('a' + (seed = seed * 1103515245u + 12345u) % 26);
      return p;
    };
    const size_t sizes[] = {0, 1, kChunkBytes - 1, 1, 1, kChunkBytes, 0, kCopyLimit + 1,
                            5, kChunkBytes - 5, 2, kCopyLimit, 3};
    for (size_t k = 0; k < std::size(sizes); ++k) {
      const std::string p = piece(sizes[k]);
      if (k % 4 == 3) {
        kept.push_back(p);
        sink.stable(reinterpret_cast<const uint8_t*>(kept.back().data()), kept.back().size());
      } else {
        sink.text(p.data(), p.size());
      }
      want += p;
      ASSERT_EQ(sink.pos(), want.size());
    }
    sink.str(" 0 R");
    sink.num(-1234567890123);
    want += " 0 R-1234567890123";
    EXPECT_TRUE(sink.flush());
    EXPECT_EQ(sink.pos(), want.size());
  }
  ::close(fd);
  EXPECT_TRUE(read_file(path) == want);
}

// Bytes made in the sink's chunk and held there go out after the text given
// between hold and release, in the order of the calls, however the chunk
// moves meanwhile: made bytes that grow it (while earlier pieces wait to be
// written), held bytes behind a header that itself
// overflows it, stable bytes, a flush or another hold in place of the
// release, and nothing made at all.
TEST(MergeSink, HeldBytesGoOutAfterTheirHeader) {
  TempDir dir;
  const std::string path = dir.file("sink");
  const int fd = open_for_sink(path);
  ASSERT_GE(fd, 0);
  std::string want;
  std::vector<std::string> kept;
  kept.reserve(64);
  {
    Sink sink(fd);
    std::mt19937 rng(11);
    auto piece = [&](size_t n) {
      std::string p(n, '\0');
      for (char& c : p) c = static_cast<char>('a' + rng() % 26);
      return p;
    };
    const size_t sizes[] = {0, 1, 100, 5000, kCopyLimit + 1, kChunkBytes, 3 * kChunkBytes};
    bool holding = false;  // the last round's bytes are still held
    for (int round = 0; round < 64; ++round) {
      const std::string before = holding ? "" : piece(sizes[rng() % 4]);
      sink.text(before.data(), before.size());
      want += before;
      // The made bytes, written straight into the block as a producer does.
      std::string made = piece(sizes[rng() % std::size(sizes)]);
      Sink::Block k = sink.block();
      ASSERT_GE(*k.cap - k.at, kCopyLimit);
      if (made.size() > *k.cap - k.at) {
        *k.data = static_cast<uint8_t*>(std::realloc(*k.data, k.at + made.size()));
        ASSERT_NE(*k.data, nullptr);
        *k.cap = k.at + made.size();
      }
      if (!made.empty()) std::memcpy(*k.data + k.at, made.data(), made.size());
      sink.hold(made.size());
      const std::string head = piece(sizes[rng() % std::size(sizes)] / (round % 3 + 1));
      sink.text(head.data(), head.size());
      want += head;
      const uint64_t at = sink.pos();
      if (round % 11 == 5) {
        EXPECT_TRUE(sink.flush());
      } else if (round % 7 == 3) {
        kept.push_back(piece(5));
        sink.stable(reinterpret_cast<const uint8_t*>(kept.back().data()), kept.back().size());
        made += kept.back();
      } else if (round % 13 != 8 || round == 63) {  // else the next hold releases them
        sink.release();
      }
      holding = round % 13 == 8 && round != 63;
      EXPECT_EQ(sink.pos(), at + (holding ? 0 : made.size()));
      want += made;
    }
    EXPECT_TRUE(sink.flush());
    EXPECT_EQ(sink.pos(), want.size());
  }
  ::close(fd);
  EXPECT_TRUE(read_file(path) == want);
}

TEST(MergeOutput, FormatsCoordinates) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{612, "612"},       {595.28, "595.2800"}, {-0.5, "-0.5000"},
               {-0.0, "0"},        {1e15, "1000000000000000.0000"}, {-7, "-7"}};
  for (const Case& c : cases) EXPECT_EQ(coord_text(c.v), c.text) << c.v;
  // Any other value reads as printf's "%.4f" when that reads back as the
  // value, else as the shortest fixed-point text that does.
  std::mt19937_64 rng(3);
  for (int i = 0; i < 20000; ++i) {
    const double v = std::ldexp(static_cast<double>(rng() % 2000001) - 1000000.0, static_cast<int>(rng() % 80) - 40);
    if (v == std::trunc(v) && std::fabs(v) < 1e15) continue;
    char four[64];
    std::snprintf(four, sizeof four, "%.4f", v);
    const std::string got = coord_text(v);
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
  EXPECT_EQ(coord_text(841.95919), "841.95919");
  EXPECT_EQ(coord_text(609.8823), "609.8823");
  char full[128];
  std::snprintf(full, sizeof full, "%.4f", 1e70);  // 77 characters
  EXPECT_EQ(coord_text(1e70), std::string(full).substr(0, 63));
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
