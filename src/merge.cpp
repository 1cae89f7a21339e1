// merge: the merge writer (see merge.h).
#include "merge.h"

#include <cstdio>
#include <memory>
#include <new>

#include "api.h"
#include "doc.h"

namespace qb {

int merge_many(const char* const* paths, int count, const char* output) {
  if (paths == nullptr || count <= 0) {
    set_error("no input paths");
    return -1;
  }
  if (output == nullptr) {
    set_error("NULL output path");
    return -1;
  }
  std::unique_ptr<Doc[]> docs(new (std::nothrow) Doc[static_cast<size_t>(count)]);
  if (!docs) {
    set_error("out of memory");
    return -1;
  }
  for (int k = 0; k < count; ++k) {
    if (doc_load(paths[k], docs[k]) != 0) {
      char msg[kErrSize];
      std::snprintf(msg, sizeof msg, "%s", g_err);
      set_error("input %ld: %s", static_cast<long>(k + 1), msg);
      return -1;
    }
  }
  set_error("merging is not built yet");
  return -1;
}

}  // namespace qb
