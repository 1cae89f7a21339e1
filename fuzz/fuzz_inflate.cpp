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
//     and which back-references do not reach;
//   - asked how decoding ended, every entry point gives exactly zlib's bytes,
//     damaged or cut data included, and says it completed exactly when zlib
//     reached the end of the data (its trailer aside), and refused the header
//     whenever zlib did.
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

bool same(const uint8_t* a, const uint8_t* b, uint64_t n) {
  return n == 0 || std::memcmp(a, b, n) == 0;
}

// How zlib's decoding of the data ended.
enum class ZEnd { stream_end, data_end, header, other };

// zlib's output for the whole input in one call; *complete when it reached
// the end of the stream (trailer checked), *how as it ended.
uint64_t zlib_inflate(const uint8_t* in, size_t n, uint8_t* out, uint64_t cap, bool* complete,
                      ZEnd* how) {
  z_stream s{};
  if (inflateInit(&s) != Z_OK) qbfuzz::fail("inflateInit", __FILE__, __LINE__);
  s.next_in = const_cast<Bytef*>(in);
  s.avail_in = static_cast<uInt>(n);
  s.next_out = out;
  s.avail_out = static_cast<uInt>(cap);
  const int rc = inflate(&s, Z_FINISH);
  *complete = rc == Z_STREAM_END;
  const char* msg = s.msg ? s.msg : "";
  if (*complete || std::strcmp(msg, "incorrect data check") == 0)
    *how = ZEnd::data_end;  // the trailer is not this decoder's business
  else if (rc == Z_NEED_DICT || std::strcmp(msg, "incorrect header check") == 0 ||
           std::strcmp(msg, "unknown compression method") == 0 ||
           std::strcmp(msg, "invalid window size") == 0)
    *how = ZEnd::header;
  else
    *how = ZEnd::other;
  const uint64_t got = s.total_out;
  inflateEnd(&s);
  return got;
}

// The three entry points asked how decoding ended, against zlib's output
// (zn bytes in zout, ending as `how`).
void check_tolerant(const uint8_t* in, size_t n, const uint8_t* zout, uint64_t zn, ZEnd how) {
  static uint8_t* const out = new uint8_t[kCap];
  using qb::InflateEnd;
  InflateEnd e = InflateEnd::complete;
  uint64_t m = 12345;
  const int rc = qb::inflate_decompress(in, n, out, kCap, &m, &e);
  if (zn > kCap) {  // zlib was given one byte more than the capacity
    QB_CHECK(rc == -1 && m == 0);
    return;
  }
  QB_CHECK(rc == 0 && m == zn && same(out, zout, m));
  if (how == ZEnd::header || n < 2) QB_CHECK(e == InflateEnd::header_refused);
  // zlib, given a preset-dictionary flag, waits for the dictionary's
  // identifier first: a refusal there may be zlib's end of input.
  if (e == InflateEnd::header_refused) QB_CHECK(zn == 0 && how != ZEnd::data_end);
  if (how == ZEnd::data_end) QB_CHECK(e == InflateEnd::complete);
  // A completed stream that zlib did not see to its end stops in its trailer.
  if (e == InflateEnd::complete) QB_CHECK(how == ZEnd::data_end || how == ZEnd::other);

  uint8_t* block = nullptr;
  uint64_t cap = 0, len = 0;
  InflateEnd ge = InflateEnd::complete;
  QB_CHECK(qb::inflate_grow(in, n, kCap, &block, &cap, &len, &ge) == 0);
  QB_CHECK(ge == e && len == m && same(block, out, m));
  std::free(block);

  struct Gather {
    const uint8_t* want;
    uint64_t at;
    bool ok;
  } g{out, 0, true};
  auto sink = [](void* ctx, const uint8_t* p, uint64_t k) {
    auto* gg = static_cast<Gather*>(ctx);
    gg->ok = gg->ok && same(gg->want + gg->at, p, k);
    gg->at += k;
  };
  uint64_t sn = 0;
  InflateEnd se = InflateEnd::complete;
  QB_CHECK(qb::inflate_stream(in, n, kCap, sink, &g, &sn, &se) == 0);
  QB_CHECK(se == e && sn == m && g.at == m && g.ok);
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
  ZEnd how = ZEnd::other;
  const uint64_t zn = zlib_inflate(in.get(), size, zout, kCap + 1, &complete, &how);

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
  check_tolerant(in.get(), size, zout, zn, how);
  return 0;
}
