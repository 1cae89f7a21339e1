// Allocation failure: the N-th allocation of a page count or a merge fails,
// for every N up to the call's own count of allocations (evenly sampled
// beyond kEveryUpTo, with the first and last kEdge always run), in two
// modes: that allocation only, and that one with every later one. Every run
// must give the result of the call made without failures, or -1 with "out of
// memory"; a merge that fails leaves the target as it was and nothing beside
// it; no run leaves a block allocated.
//
// How allocations are made to fail. This program defines malloc, calloc,
// realloc and free itself, and the replaceable global operator new and delete
// on top of them. The library allocates both ways (its buffers, arena blocks
// and the Flate decoder's growing block with malloc and realloc, its
// containers with new), so replacing new alone would miss half of them, and
// interposing malloc alone would miss new under AddressSanitizer, whose
// runtime replaces operator new with its own that does not pass through
// malloc. Defining them in the program, rather than preloading a shim, puts
// the hook in the link itself: the library's code is linked in, every call
// of the process (the C library's own included) reaches these definitions,
// and each forwards to the next definition, found with dlsym(RTLD_NEXT):
// the C library's allocator in the plain build, AddressSanitizer's in the
// sanitized one, which therefore still sees every block (overflows, leaks).
// No particular allocator is needed. While dlsym itself runs, the few
// allocations it makes come from a static area.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "quirebind.h"
#include "testutil.h"

// ---- the allocator hook ---------------------------------------------------

namespace {

struct Hook {
  bool armed = false;     // count (and fail) only during the call under test
  long count = 0;         // allocations since arming
  long fail_at = 0;       // the allocation that fails (0: none)
  bool and_later = false; // every allocation after fail_at fails too
  long failed = 0;        // allocations made to fail since arming
  // Blocks handed out and not yet freed, always counted. A call leaks when
  // it ends with more than it began with. It may end with fewer: a block it
  // frees may have been allocated where this hook does not see it
  // (AddressSanitizer's realpath allocates with the sanitizer's malloc
  // itself); LeakSanitizer checks every block of that build at exit.
  long live = 0;
};
Hook g_hook;

using MallocFn = void* (*)(size_t);
using CallocFn = void* (*)(size_t, size_t);
using ReallocFn = void* (*)(void*, size_t);
using FreeFn = void (*)(void*);
MallocFn real_malloc = nullptr;
CallocFn real_calloc = nullptr;
ReallocFn real_realloc = nullptr;
FreeFn real_free = nullptr;
bool resolving = false;

alignas(16) unsigned char boot[8192];  // zero: static storage
size_t boot_used = 0;

bool in_boot(const void* p) {
  return static_cast<const unsigned char*>(p) >= boot &&
         static_cast<const unsigned char*>(p) < boot + sizeof boot;
}

void* boot_alloc(size_t n) {
  n = (n + 15) & ~size_t{15};
  if (n > sizeof boot - boot_used) return nullptr;
  void* p = boot + boot_used;
  boot_used += n;
  return p;
}

bool resolve() {
  if (real_free != nullptr) return true;
  if (resolving) return false;
  resolving = true;
  real_malloc = reinterpret_cast<MallocFn>(dlsym(RTLD_NEXT, "malloc"));
  real_calloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
  real_realloc = reinterpret_cast<ReallocFn>(dlsym(RTLD_NEXT, "realloc"));
  real_free = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "free"));
  resolving = false;
  if (!real_malloc || !real_calloc || !real_realloc || !real_free) std::abort();
  return true;
}

// Counts one allocation of the call under test; true when it is to fail.
bool fail_now() {
  if (!g_hook.armed) return false;
  const long n = ++g_hook.count;
  if (g_hook.fail_at == 0 || n < g_hook.fail_at || (n > g_hook.fail_at && !g_hook.and_later))
    return false;
  ++g_hook.failed;
  errno = ENOMEM;
  return true;
}

}  // namespace

extern "C" {

void* malloc(size_t n) noexcept {
  if (!resolve()) return boot_alloc(n);
  if (fail_now()) return nullptr;
  void* p = real_malloc(n);
  if (p) ++g_hook.live;
  return p;
}

void* calloc(size_t k, size_t n) noexcept {
  if (!resolve()) return n != 0 && k > SIZE_MAX / n ? nullptr : boot_alloc(k * n);
  if (fail_now()) return nullptr;
  void* p = real_calloc(k, n);
  if (p) ++g_hook.live;
  return p;
}

void* realloc(void* old, size_t n) noexcept {
  if (old != nullptr && in_boot(old)) {  // never freed; its bytes carried over
    void* p = malloc(n);
    if (p) {
      const auto* from = static_cast<const unsigned char*>(old);
      std::memcpy(p, old, std::min<size_t>(n, static_cast<size_t>(boot + sizeof boot - from)));
    }
    return p;
  }
  if (!resolve()) return nullptr;
  if (old != nullptr && n == 0) {  // frees old
    --g_hook.live;
    return real_realloc(old, 0);
  }
  if (fail_now()) return nullptr;
  void* p = real_realloc(old, n);
  if (p && old == nullptr) ++g_hook.live;
  return p;
}

void free(void* p) noexcept {
  if (p == nullptr || in_boot(p)) return;
  resolve();
  --g_hook.live;
  real_free(p);
}

}  // extern "C"

void* operator new(size_t n) {
  void* p = malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return malloc(n ? n : 1); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return malloc(n ? n : 1); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }

// ---- the runs -------------------------------------------------------------

namespace {

namespace fs = std::filesystem;
using qbt::TempDir;

// Every N up to this count is run; beyond it, this many evenly spread, with
// the first and the last kEdge.
constexpr long kEveryUpTo = 300;
constexpr long kEdge = 50;

std::vector<long> fail_points(long count) {
  std::set<long> at;
  if (count <= kEveryUpTo) {
    for (long n = 1; n <= count; ++n) at.insert(n);
  } else {
    for (long i = 0; i < kEveryUpTo; ++i) at.insert(1 + i * (count - 1) / (kEveryUpTo - 1));
    for (long n = 1; n <= kEdge; ++n) {
      at.insert(n);
      at.insert(count + 1 - n);
    }
  }
  return {at.begin(), at.end()};
}

// A small document of its own, so the test needs no generated or shared
// file: its pages reach an object stream (the font), a Flate content stream,
// a content array with an ASCIIHex piece, inherited resources and an
// optional-content group.
std::string built_in() {
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  const std::string head = "11 0 ";
  const std::string objstm =
      qbt::stream_obj("/Type /ObjStm /N 1 /First " + std::to_string(head.size()) +
                          " /Filter /FlateDecode",
                      qbt::zlib(head + font));
  const std::string text = "BT /F1 24 Tf 72 700 Td (built in) Tj ET\n";
  std::string hex;
  for (unsigned char c : std::string("/OC /L1 BDC 0 0 1 rg 72 72 200 100 re f EMC")) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", c);
    hex += b;
  }
  return qbt::make_pdf({
      "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [7 0 R] /D << /ON [7 0 R] >> >> >>",
      "<< /Type /Pages /Kids [3 0 R 8 0 R] /Count 2 /MediaBox [0 0 612 792]"
      " /Resources << /Font << /F1 11 0 R >> /Properties << /L1 7 0 R >> >> >>",
      "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
      qbt::stream_obj("/Filter /FlateDecode", qbt::zlib(text)),
      objstm,
      "<< /Length 4 >>",
      "<< /Type /OCG /Name (Layer) >>",
      "<< /Type /Page /Parent 2 0 R /Rotate 90 /Contents [9 0 R 10 0 R] >>",
      qbt::stream_obj("/Filter /ASCIIHexDecode", hex + ">"),
      qbt::stream_obj("", text),
  });
}

// Where a fixture comes from: written by the test, by make_fixtures.py into
// the build tree, or taken from the shared corpus.
enum class From { test, fixtures, corpus };
struct Fixture {
  const char* name;
  From from;
};

const Fixture kFixtures[] = {
    {"built-in", From::test},
    {"content-filters.pdf", From::fixtures},   // every filter, content arrays
    {"objstm-xrefstm.pdf", From::fixtures},    // object and cross-reference streams
    {"optional-content.pdf", From::fixtures},  // the optional-content merge
    {"annot-contents.pdf", From::fixtures},    // annotations
    {"page-group.pdf", From::fixtures},        // transparency groups
    {"pdftex-min.pdf", From::corpus},
    {"rl-inline.pdf", From::corpus},
    {"fpdf2-annots.pdf", From::corpus},
    {"pdf20-simple.pdf", From::corpus},
    {"pdftex-forms.pdf", From::corpus},  // forms, object streams
};

// ctest lists each case under the fixture's name.
void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

// The fixture's bytes, or "" when it is not there.
std::string fixture_bytes(const Fixture& f) {
  switch (f.from) {
    case From::test:
      return built_in();
    case From::fixtures:
      return qbt::read_file(std::string(QB_OOM_FIXTURES) + "/" + f.name);
    case From::corpus:
      return qbt::read_file(std::string(QB_CORPUS_DIR) + "/" + f.name);
  }
  return "";
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// One call under test: the page count of one file, or the merge of several
// into dir/out.pdf, which holds kPrevious before every run, or into a
// symbolic link dir/link.pdf to it (written through: the link stays).
const std::string kPrevious = "the previous output\n";

struct Call {
  std::vector<std::string> inputs;  // paths
  bool merge = false;
  fs::path out_dir;                 // merge: the directory holding only out.pdf (and the link)
  bool via_link = false;

  const char* label() const {
    return !merge ? "page count" : via_link ? "merge through a link" : "merge";
  }
  // The output path given to the merge.
  std::string out() const { return (out_dir / (via_link ? "link.pdf" : "out.pdf")).string(); }
  // Puts the directory in its state before a call: kPrevious in out.pdf, the
  // link to it, nothing else (so that one run's fault does not carry over).
  void reset() const {
    for (const auto& e : fs::directory_iterator(out_dir)) fs::remove(e.path());
    qbt::write_file((out_dir / "out.pdf").string(), kPrevious);
    if (via_link) fs::create_symlink("out.pdf", out_dir / "link.pdf");
  }
  // The directory holds what it held before the call: the target, and the
  // link to it unchanged.
  bool dir_as_before() const {
    const std::vector<std::string> want =
        via_link ? std::vector<std::string>{"link.pdf", "out.pdf"} : std::vector<std::string>{"out.pdf"};
    if (entries(out_dir) != want) return false;
    return !via_link || (fs::is_symlink(out_dir / "link.pdf") &&
                         fs::read_symlink(out_dir / "link.pdf") == "out.pdf");
  }
  // Makes the call; allocates nothing itself, so that every allocation
  // counted is the library's.
  int run(const std::vector<const char*>& paths, const std::string& out) const {
    if (!merge) return quirebind_page_count(paths[0]);
    return quirebind_files(paths.data(), static_cast<int>(paths.size()), out.c_str());
  }
  int run() const {
    std::vector<const char*> p;
    for (const std::string& s : inputs) p.push_back(s.c_str());
    const std::string o = out();
    const long live = g_hook.live;
    g_hook = {true, 0, 0, false, 0, live};
    const int rc = run(p, o);
    g_hook.armed = false;
    return rc;
  }
};

struct Tally {
  long runs = 0, clean = 0, oom = 0;
  long faulty = 0;                  // runs with at least one fault
  std::vector<std::string> faults;  // the first of them, told in full
  bool this_run = false;
  void fault(const std::string& what) {
    if (!this_run) ++faulty;
    this_run = true;
    if (faults.size() < 20) faults.push_back(what);
  }
};

// Runs `call` with allocation n failing (and every later one, when
// and_later); checks the outcome against the result made without failures.
void run_failing(const Call& call, long n, bool and_later, int want_rc, const std::string& want_out,
                 Tally& t) {
  if (call.merge) call.reset();
  std::vector<const char*> paths;
  for (const std::string& s : call.inputs) paths.push_back(s.c_str());
  const std::string out = call.out();
  const long live = g_hook.live;
  g_hook = {true, 0, n, and_later, 0, live};
  const int rc = call.run(paths, out);
  const long failed = g_hook.failed;
  g_hook.armed = false;
  const long leaked = g_hook.live - live;
  const std::string msg = quirebind_last_error();
  ++t.runs;
  t.this_run = false;
  const std::string where = (and_later ? "from allocation " : "allocation ") + std::to_string(n);
  if (leaked > 0) t.fault(where + ": " + std::to_string(leaked) + " blocks not freed");
  if (failed == 0) t.fault(where + ": no allocation failed");
  if (call.merge && !call.dir_as_before())
    t.fault(where + ": the target's directory holds something beside it, or the link was replaced");
  if (rc == -1) {
    if (msg != "out of memory") t.fault(where + ": -1 with \"" + msg + "\"");
    if (call.merge && qbt::read_file(call.out()) != kPrevious)
      t.fault(where + ": the target was changed by a failed merge");
  } else if (rc != want_rc) {
    t.fault(where + ": result " + std::to_string(rc) + ", not " + std::to_string(want_rc));
  } else if (call.merge && qbt::read_file(call.out()) != want_out) {
    t.fault(where + ": success with an output unlike the one made without failures");
  }
  if (!t.this_run) ++(rc == -1 ? t.oom : t.clean);
}

class AllocationFailure : public testing::TestWithParam<Fixture> {};

TEST_P(AllocationFailure, EveryRunGivesTheTrueResultOrOutOfMemory) {
  const Fixture& f = GetParam();
  const std::string bytes = fixture_bytes(f);
  if (bytes.empty()) GTEST_SKIP() << f.name << " is not there";
  TempDir in_dir, out_dir, link_dir;
  const std::string path = in_dir.file("in.pdf");
  const std::string other = in_dir.file("other.pdf");
  qbt::write_file(path, bytes);
  qbt::write_file(other, built_in());
  const Call calls[] = {
      {{path}, false, {}},
      // The file twice (one document for both) and a second file.
      {{path, other, path}, true, out_dir.path},
      {{path}, true, link_dir.path, true},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.label());
    // The result without failures, twice: the first run may fill the C
    // library's lazily made state, which would count as a leak.
    if (call.merge) call.reset();
    const int want_rc = call.run();
    ASSERT_GE(want_rc, call.merge ? 0 : 1) << quirebind_last_error();
    const std::string want_out = call.merge ? qbt::read_file(call.out()) : "";
    const long live = g_hook.live;
    ASSERT_EQ(call.run(), want_rc);
    const long count = g_hook.count;
    ASSERT_LE(g_hook.live, live) << "blocks not freed without failures";
    ASSERT_GT(count, 0);
    if (call.merge) {
      ASSERT_EQ(qbt::read_file(call.out()), want_out);
    }
    for (const bool and_later : {false, true}) {
      Tally t;
      for (long n : fail_points(count)) run_failing(call, n, and_later, want_rc, want_out, t);
      std::printf("%s, %s, %s: %ld allocations; %ld runs, %ld true result, %ld out of memory, "
                  "%ld with faults\n",
                  f.name, call.label(),
                  and_later ? "that one and every later one" : "that one only", count, t.runs,
                  t.clean, t.oom, t.faulty);
      for (const std::string& what : t.faults) ADD_FAILURE() << what;
      // A call whose failed allocations are never reported did not reach
      // the hook at all.
      EXPECT_GT(t.oom, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AllocationFailure, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<Fixture>& i) {
                           std::string s;
                           for (const char* c = i.param.name; *c && *c != '.'; ++c)
                             s += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return s;
                         });

}  // namespace
