// A merge of arbitrary bytes with a valid document (fuzz_merge.h says what
// is checked). Inputs of odd length go second, so both positions are tried.
#include <cstddef>
#include <cstdint>

#include "fuzz_merge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& v = qbfuzz::valid_pdf();
  const qbfuzz::Bytes valid{reinterpret_cast<const uint8_t*>(v.data()), v.size()};
  const qbfuzz::Bytes fuzzed{data, size};
  if (size % 2 == 0)
    qbfuzz::merge_and_check({fuzzed, valid});
  else
    qbfuzz::merge_and_check({valid, fuzzed});
  return 0;
}
