// compress: the Flate compressor of `merge -z` (see compress.h).
#include "compress.h"

#include <libdeflate.h>

namespace qbtool {

Deflater::Deflater(int level) : c_(libdeflate_alloc_compressor(level)) {}

Deflater::~Deflater() {
  if (c_ != nullptr) libdeflate_free_compressor(c_);
}

bool Deflater::compress(void *ctx, const uint8_t *in, size_t n, std::vector<uint8_t> &out) {
  libdeflate_compressor *c = static_cast<Deflater *>(ctx)->c_;
  // An allocation that failed in the constructor is reported here, with out left untouched.
  if (c == nullptr) return false;
  // Worst-case size for n bytes, so even input that does not shrink fits in one call; the later
  // resize trims out to the bytes made.
  out.resize(libdeflate_zlib_compress_bound(c, n));
  const size_t made = libdeflate_zlib_compress(c, in, n, out.data(), out.size());
  out.resize(made);
  return made > 0;
}

}  // namespace qbtool
