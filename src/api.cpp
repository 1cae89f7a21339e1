// api: the seven exported functions, and the guarded merge entry that the
// program calls with its options (merge.h).
//
// No exception leaves the library: each exported function runs its body in
// `guarded`, which turns any exception into the failure result. `guarded` is
// where the one out-of-memory path (error.h) ends: the only exceptions the
// library can meet come from allocation (std::bad_alloc and the length errors
// of oversized containers), so all of them are reported as "out of memory".
#include "quirebind.h"

#include <exception>

#include "error.h"
#include "load.h"
#include "merge.h"

namespace qb {
namespace {

template <class F>
int guarded(F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    set_error("out of memory");
    return -1;
  }
}

int merge_result(int r) { return r == 0 ? 0 : -1; }

}  // namespace

int merge_files(const char* const* paths, int count, const char* output,
                const MergeOptions& options) noexcept {
  return guarded([&] { return merge_result(merge_many(paths, count, output, options)); });
}

}  // namespace qb

using namespace qb;

extern "C" {

int quirebind_init(void) {
  clear_error();
  return 1;
}

void quirebind_cleanup(void) { clear_error(); }

const char* quirebind_last_error(void) { return g_err; }

int quirebind_page_count(const char* path) {
  return guarded([&] {
    // The count's own message; a null entry of a merge list reaches the
    // loader and reports its "NULL path argument".
    if (path == nullptr) {
      set_error("NULL path");
      return -1;
    }
    Doc d;
    if (doc_load(path, d) != 0) {
      doc_free(d);
      return -1;
    }
    const int n = static_cast<int>(d.pages.size());
    doc_free(d);
    clear_error();
    return n;
  });
}

int quirebind_files(const char* const* paths, int count, const char* output) {
  return merge_files(paths, count, output, MergeOptions{});
}

int quirebind_two(const char* first, const char* second, const char* output) {
  return guarded([&] {
    const char* const paths[2] = {first, second};
    return merge_result(merge_many(paths, 2, output));
  });
}

int quirebind_append(const char* first, const char* second, const char* output) {
  return quirebind_two(first, second, output);
}

}  // extern "C"
