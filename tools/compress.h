// compress: the Flate compressor that `merge -z` hands to the library.
//
// The library carries a decoder only; the program brings the encoder
// (libdeflate), so the library keeps needing the C++ standard library alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct libdeflate_compressor;

namespace qbtool {

// The compression level of page contents that are compressed anew. Measured
// on the decoded content streams of the test corpus (libdeflate 1.14): level
// 4 is 7% smaller than level 1 at about 0.75 of its speed (167 against 219
// MB/s), within 4% of level 6's size at 1.5 times its speed; level 9 gains 6%
// more at a fifth of level 4's speed. The whole -z merge of the corpus takes
// 1.17 times the uncompressed merge at level 4, 1.30 at level 6.
inline constexpr int kContentLevel = 4;

// One libdeflate compressor for the whole merge.
class Deflater {
 public:
  explicit Deflater(int level = kContentLevel);
  ~Deflater();
  Deflater(const Deflater &) = delete;
  Deflater &operator=(const Deflater &) = delete;

  bool ok() const { return c_ != nullptr; }

  // The library's compression callback (qb::CompressFn); ctx is a Deflater.
  static bool compress(void *ctx, const uint8_t *in, size_t n, std::vector<uint8_t> &out);

 private:
  libdeflate_compressor *c_ = nullptr;
};

}  // namespace qbtool
