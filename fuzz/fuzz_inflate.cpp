// The inflater against zlib on arbitrary input (the whole input is the
// stream). Output buffers are heap blocks of exactly the capacity given, so
// AddressSanitizer reports any write or read outside them. Checks:
//   - a stream zlib decodes completely (Z_STREAM_END) decodes to the same
//     bytes, also with exactly that capacity, and fails one byte short of it;
//   - whenever the result is 0, the output and zlib's agree as far as both go
//     (a data error keeps the bytes before it, so one is a prefix of the other);
//   - -1 leaves *out_len 0; capacities above kInflateMaxOutput fail untouched;
//   - inflate_grow gives the same result and bytes as inflate_decompress,
//     appended behind bytes already in its block, which it leaves as they were
//     and which back-references do not reach.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_common.h"
#include "inflate.h"

namespace {

// Output capacity of the comparison: far more than a short input yields in
// real streams, small enough to keep each run quick.
constexpr uint64_t kCap = uint64_t{1} << 20;

// zlib's output for the whole input in one call; *complete when it reached
// the end of the stream (trailer checked).
uint64_t zlib_inflate(const uint8_t* in, size_t n, uint8_t* out, uint64_t cap, bool* complete) {
  z_stream s{};
  if (inflateInit(&s) != Z_OK) qbfuzz::fail("inflateInit", __FILE__, __LINE__);
  s.next_in = const_cast<Bytef*>(in);
  s.avail_in = static_cast<uInt>(n);
  s.next_out = out;
  s.avail_out = static_cast<uInt>(cap);
  *complete = inflate(&s, Z_FINISH) == Z_STREAM_END;
  const uint64_t got = s.total_out;
  inflateEnd(&s);
  return got;
}

bool same(const uint8_t* a, const uint8_t* b, uint64_t n) {
  return n == 0 || std::memcmp(a, b, n) == 0;
}

// inflate_grow behind `keep` bytes already in a block of exactly that size.
void check_grow(const uint8_t* in, size_t n, int rc, const uint8_t* out, uint64_t out_len,
                uint64_t keep) {
  static const uint8_t kHead[3] = {'q', 'b', '!'};
  uint8_t* block = nullptr;
  uint64_t cap = 0, len = 0;
  if (keep) {
    block = static_cast<uint8_t*>(std::malloc(keep));
    QB_CHECK(block != nullptr);
    std::memcpy(block, kHead, keep);
    cap = len = keep;
  }
  const int g = qb::inflate_grow(in, n, kCap, &block, &cap, &len);
  QB_CHECK(g == rc);
  QB_CHECK(len <= cap && (block != nullptr || cap == 0));
  if (keep) QB_CHECK(std::memcmp(block, kHead, keep) == 0);
  if (g == 0) {
    QB_CHECK(len == keep + out_len);
    QB_CHECK(same(block + keep, out, out_len));
  } else {
    QB_CHECK(len == keep);
  }
  std::free(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint8_t* const zout = new uint8_t[kCap + 1];
  static uint8_t* const out = new uint8_t[kCap];
  const auto in = qbfuzz::copy_bytes(data, size);

  bool complete = false;
  const uint64_t zn = zlib_inflate(in.get(), size, zout, kCap + 1, &complete);

  uint64_t n = 12345;
  const int rc = qb::inflate_decompress(in.get(), size, out, kCap, &n);
  QB_CHECK(rc == 0 || rc == -1);
  QB_CHECK(rc == 0 ? n <= kCap : n == 0);
  if (complete && zn <= kCap) {
    QB_CHECK(rc == 0 && n == zn && same(out, zout, n));
    const auto exact = std::make_unique<uint8_t[]>(zn ? zn : 1);
    uint64_t m = 0;
    QB_CHECK(qb::inflate_decompress(in.get(), size, exact.get(), zn, &m) == 0);
    QB_CHECK(m == zn && same(exact.get(), zout, m));
    if (zn > 0) QB_CHECK(qb::inflate_decompress(in.get(), size, exact.get(), zn - 1, &m) == -1);
  }
  if (rc == 0) QB_CHECK(same(out, zout, n < zn ? n : zn));

  uint8_t one[1];
  uint64_t m = 1;
  QB_CHECK(qb::inflate_decompress(in.get(), size, one, qb::kInflateMaxOutput + 1, &m) == -1);
  QB_CHECK(m == 0);

  check_grow(in.get(), size, rc, out, n, 0);
  check_grow(in.get(), size, rc, out, n, 3);
  return 0;
}
