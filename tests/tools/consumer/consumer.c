/* A user's program, built against an installed copy of the library through
 * pkg-config or find_package. It calls all seven functions:
 *   consumer OUT FIRST SECOND [MORE...]
 * merges the inputs into OUT with quirebind_files, then FIRST and SECOND with
 * quirebind_two and quirebind_append, checks every page count against the
 * inputs' counts and that a missing file is refused with the library's
 * message, and prints the page count of OUT. Exit status 0 when all holds. */
#include <quirebind.h>

#include <stdio.h>
#include <string.h>

static int fail(const char *what) {
  fprintf(stderr, "consumer: %s: %s\n", what, quirebind_last_error());
  return 1;
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: consumer OUT FIRST SECOND [MORE...]\n");
    return 2;
  }
  if (quirebind_init() != 1) return fail("quirebind_init");
  const char *out = argv[1];
  const char *const *inputs = (const char *const *)(argv + 2);
  const int count = argc - 2;

  int total = 0, first_two = 0;
  for (int i = 0; i < count; ++i) {
    const int n = quirebind_page_count(inputs[i]);
    if (n < 1) return fail(inputs[i]);
    total += n;
    if (i < 2) first_two += n;
  }
  if (quirebind_files(inputs, count, out) != 0) return fail("quirebind_files");
  if (quirebind_page_count(out) != total) return fail("pages after quirebind_files");
  if (quirebind_two(inputs[0], inputs[1], out) != 0) return fail("quirebind_two");
  if (quirebind_page_count(out) != first_two) return fail("pages after quirebind_two");
  if (quirebind_append(inputs[0], inputs[1], out) != 0) return fail("quirebind_append");
  if (quirebind_page_count(out) != first_two) return fail("pages after quirebind_append");

  if (quirebind_page_count("no-such-file.pdf") != -1 ||
      strcmp(quirebind_last_error(), "cannot open no-such-file.pdf") != 0)
    return fail("missing file");
  quirebind_cleanup();
  if (quirebind_last_error()[0] != '\0') return fail("quirebind_cleanup");

  if (quirebind_files(inputs, count, out) != 0) return fail("quirebind_files");
  printf("%d\n", quirebind_page_count(out));
  return 0;
}
