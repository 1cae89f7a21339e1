// merge_files OUTPUT INPUT...: merges the inputs, in order, into OUTPUT
// through the library's public interface. Exit status 0 on success; on
// failure 1, with the library's message on standard error.
#include <cstdio>

#include "quirebind.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTPUT INPUT...\n", argv[0]);
    return 2;
  }
  quirebind_init();
  const int rc = quirebind_files(argv + 2, argc - 2, argv[1]);
  if (rc != 0) std::fprintf(stderr, "%s\n", quirebind_last_error());
  quirebind_cleanup();
  return rc == 0 ? 0 : 1;
}
