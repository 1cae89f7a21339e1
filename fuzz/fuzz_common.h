// Helpers shared by the fuzz targets: the checks they make on the library's
// results, and input files in a private directory (under /dev/shm) for the
// targets that must go through the path-taking merge.
//
// A failed check prints what broke and aborts, which libFuzzer reports as a
// crash (keeping the input) and a replay program as a failed test.
//
// Allocation limit. fuzz/run.sh and fuzz/campaign.sh make every single
// allocation above a limit fail (AddressSanitizer's max_allocation_size_mb
// with allocator_may_return_null), so that the library's out-of-memory path
// runs on fuzzed inputs too: malloc then returns null, and `new` throws
// std::bad_alloc, through the replacement below (AddressSanitizer's own
// operator new aborts instead). The internal functions the targets call pass
// std::bad_alloc on (the exported functions turn it into -1 with "out of
// memory"); the targets take it as an outcome of any input. Each refused
// allocation leaves "failed to allocate 0x... bytes" in the run's log.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "error.h"
#include "load.h"
#include "objstm.h"
#include "pages.h"
#include "scan.h"

// The libFuzzer programs only (one source each, so defined once per program).
#ifdef QB_FUZZ_FAILING_NEW
void* operator new(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#endif

namespace qbfuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}
#define QB_CHECK(cond) ((cond) ? (void)0 : ::qbfuzz::fail(#cond, __FILE__, __LINE__))

// An exact-size heap copy, so that AddressSanitizer sees a read one byte past
// the end.
inline std::unique_ptr<uint8_t[]> copy_bytes(const uint8_t* p, size_t n) {
  std::unique_ptr<uint8_t[]> d(new uint8_t[n ? n : 1]);
  if (n) std::memcpy(d.get(), p, n);
  return d;
}

// Every failure leaves exactly one message: a non-empty line.
inline void check_message() {
  QB_CHECK(qb::g_err[0] != '\0');
  QB_CHECK(std::strchr(qb::g_err, '\n') == nullptr);
  QB_CHECK(std::strlen(qb::g_err) < qb::kErrSize);
}

// The invariants a loaded document promises (doc.h): one entry per object
// number, each within the number limit and found by doc_find; file positions
// ordered as documented; object-stream entries with every position -1 and a
// text no longer than the limit; every page an object of the table.
inline void check_doc(const qb::Doc& d) {
  int64_t max_num = 0;
  for (const qb::Obj& o : d.objs) {
    QB_CHECK(o.num >= 1 && o.num <= qb::kMaxObjNum);
    QB_CHECK(qb::doc_find(d, o.num) == &o);
    max_num = o.num > max_num ? o.num : max_num;
    QB_CHECK(o.has_stream == 0 || o.has_stream == 1);
    QB_CHECK(o.in_objstm == 0 || o.in_objstm == 1);
    if (o.in_objstm) {
      QB_CHECK(o.offset == -1 && o.dict_start == -1 && o.stream_kw == -1 &&
               o.data_start == -1 && o.data_end == -1 && o.endobj == -1);
      QB_CHECK(o.has_stream == 0);
      QB_CHECK(o.body != nullptr && o.body_len >= 1 && o.body_len <= qb::kMaxObjStmObjLen);
      continue;
    }
    QB_CHECK(o.body == nullptr);
    QB_CHECK(o.offset >= 0 && o.endobj > o.offset && o.endobj <= d.size);
    if (o.dict_start >= 0) QB_CHECK(o.offset < o.dict_start && o.dict_start < o.endobj);
    if (o.has_stream) {
      QB_CHECK(o.dict_start >= 0);
      QB_CHECK(o.dict_start < o.stream_kw && o.stream_kw < o.data_start);
      QB_CHECK(o.data_start <= o.data_end && o.data_end < o.endobj);
    } else {
      QB_CHECK(o.stream_kw == -1 && o.data_start == -1 && o.data_end == -1);
    }
  }
  QB_CHECK(d.max_num == max_num);
  for (const qb::PageInfo& p : d.pages) {
    const qb::Obj* o = qb::doc_find(d, p.num);
    QB_CHECK(o != nullptr);
    // A page says /Type /Page, or is a dictionary reached through /Kids that
    // says neither /Page nor /Pages and has no /Kids of its own.
    qb::Range r;
    QB_CHECK(qb::obj_range(d, *o, qb::ObjPart::dict, &r));
    QB_CHECK(qb::obj_type(d, *o) == qb::ObjKind::page ||
             (qb::obj_type(d, *o) == qb::ObjKind::other && qb::obj_key(d, *o, "Kids") < 0));
    QB_CHECK(p.rotate >= 0 && p.rotate < 360);
  }
}

// A directory of this process, made on first use under $QB_FUZZ_TMPDIR (else
// /dev/shm) and removed, empty by then, at a normal exit; the merge's
// temporary output file lands there too. Its name is kept in a plain array,
// which the exit handler can still read.
inline const char* shm_dir() {
  static char dir[4096];
  static const bool made = [] {
    const char* parent = std::getenv("QB_FUZZ_TMPDIR");
    std::snprintf(dir, sizeof dir, "%s/qbfuzz-XXXXXX", parent ? parent : "/dev/shm");
    if (::mkdtemp(dir) == nullptr) fail("mkdtemp for the input files", __FILE__, __LINE__);
    std::atexit([] { ::rmdir(dir); });
    return true;
  }();
  (void)made;
  return dir;
}

// A file of the private directory holding given bytes, removed when this
// object goes.
class ShmFile {
 public:
  ShmFile(const char* name, const uint8_t* p, size_t n)
      : path_(std::string(shm_dir()) + "/" + name) {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (f == nullptr || (n && std::fwrite(p, 1, n, f) != n) || std::fclose(f) != 0)
      fail("writing an input file", __FILE__, __LINE__);
  }
  explicit ShmFile(const char* name) : path_(std::string(shm_dir()) + "/" + name) {}  // an output
  ~ShmFile() { std::remove(path_.c_str()); }
  ShmFile(const ShmFile&) = delete;
  ShmFile& operator=(const ShmFile&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// The whole content of a file ("" when it cannot be read).
inline std::string slurp(const char* path) {
  std::string s;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return s;
  char b[65536];
  size_t n;
  while ((n = std::fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
  std::fclose(f);
  return s;
}

// The result of load_pages for a load that ran out of memory.
inline constexpr int64_t kOutOfMemory = -2;

// Loads bytes from memory, `name` standing for the path in messages; returns
// the page count, or -1 (with the message checked), or kOutOfMemory.
inline int64_t load_pages(const uint8_t* p, size_t n, qb::Doc& d, const char* name = "input") {
  try {
    if (qb::doc_load_bytes(copy_bytes(p, n), static_cast<int64_t>(n), name, d) != 0) {
      check_message();
      return -1;
    }
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  check_doc(d);
  return static_cast<int64_t>(d.pages.size());
}

}  // namespace qbfuzz
