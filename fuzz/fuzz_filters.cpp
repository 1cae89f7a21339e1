// The content-stream filter chains of filters.h on arbitrary data. The input
// is a header (a step count, six bytes per step: filter, predictor, colors,
// bits per component, columns, early change; one byte choosing the output
// limit) and then the data. Checks: a success stays within the limit and
// gives the same bytes when the data lies inside the output vector; a failure
// leaves the vector as it was; a lone Flate step without predictor gives what
// the inflater gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filters.h"
#include "fuzz_common.h"
#include "inflate.h"

namespace {

// The largest output limit used: enough for every filter's corners, small
// enough that expanding filters stay quick.
constexpr uint64_t kLimit = uint64_t{1} << 22;
constexpr size_t kStepBytes = 6;

qb::FilterStep read_step(const uint8_t* h) {
  static const qb::Filter kKinds[] = {qb::Filter::flate,     qb::Filter::lzw,
                                      qb::Filter::ascii85,   qb::Filter::asciihex,
                                      qb::Filter::runlength, qb::Filter::flate,
                                      qb::Filter::lzw,       qb::Filter::unknown};
  static const int64_t kPredictors[] = {1, 1, 2, 10, 11, 12, 13, 14, 15, 1, 0, 3, 16};
  static const int64_t kBits[] = {8, 1, 2, 4, 16, 8, 3, 0};
  qb::FilterStep s;
  s.kind = kKinds[h[0] % 8];
  s.params.predictor = kPredictors[h[1] % 13];
  s.params.colors = h[2] % 36;  // 0 and 33..35 are out of range
  s.params.bits_per_component = kBits[h[3] % 8];
  s.params.columns = h[4] < 250 ? h[4] : int64_t{1} << (h[4] - 219);  // up to 2^36
  s.params.early_change = h[5] % 3;  // 2 is out of range
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t n = 1 + data[0] % 3;
  if (size < 2 + n * kStepBytes) return 0;
  std::vector<qb::FilterStep> steps;
  for (size_t i = 0; i < n; ++i) steps.push_back(read_step(data + 1 + i * kStepBytes));
  const uint8_t lim = data[1 + n * kStepBytes];
  const uint64_t limit = lim < 200 ? kLimit : lim - 200;  // sometimes a tiny limit
  const size_t off = 2 + n * kStepBytes;
  const auto in = qbfuzz::copy_bytes(data + off, size - off);
  const uint64_t len = size - off;

  const std::vector<uint8_t> sentinel = {'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd'};
  std::vector<uint8_t> out = sentinel;
  const int rc = qb::filters_decode(in.get(), len, steps.data(), n, limit, out);
  QB_CHECK(rc == 0 || rc == -1);
  if (rc == -1) {
    QB_CHECK(out == sentinel);
  } else {
    QB_CHECK(out.size() <= limit);
  }

  // The data inside the vector that receives the output.
  std::vector<uint8_t> alias(in.get(), in.get() + len);
  const int ra = qb::filters_decode(alias.data(), len, steps.data(), n, limit, alias);
  QB_CHECK(ra == rc);
  if (rc == 0) QB_CHECK(alias == out);

  if (n == 1 && steps[0].kind == qb::Filter::flate && steps[0].params.predictor == 1) {
    uint8_t* block = nullptr;
    uint64_t cap = 0, got = 0;
    const int g = qb::inflate_grow(in.get(), len, limit, &block, &cap, &got);
    QB_CHECK(g == rc);
    if (g == 0)
      QB_CHECK(got == out.size() && (got == 0 || std::memcmp(block, out.data(), got) == 0));
    std::free(block);
  }
  return 0;
}
