// A merge of two arbitrary inputs (fuzz_merge.h says what is checked). The
// input holds both, parted by the first kSeparator; without one it is cut in
// the middle.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_merge.h"

namespace {
constexpr char kSeparator[] = "\n%%QB-NEXT-INPUT%%\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t sep = sizeof kSeparator - 1;
  size_t cut = size / 2, next = size / 2;
  for (size_t i = 0; i + sep <= size; ++i)
    if (std::memcmp(data + i, kSeparator, sep) == 0) {
      cut = i;
      next = i + sep;
      break;
    }
  qbfuzz::merge_and_check({{data, cut}, {data + next, size - next}});
  return 0;
}
