/* The public header compiled alone as C: every declaration is usable from C. */
#include "quirebind.h"

#include <stdio.h>
#include <string.h>

int main(void) {
  const char *inputs[] = {"/nonexistent/a.pdf"};
  if (quirebind_init() != 1) return 1;
  if (quirebind_files(inputs, 1, "/nonexistent/out.pdf") != -1) return 1;
  if (strcmp(quirebind_last_error(), "input 1: cannot open /nonexistent/a.pdf") != 0) {
    fprintf(stderr, "%s\n", quirebind_last_error());
    return 1;
  }
  quirebind_cleanup();
  return quirebind_last_error()[0] == '\0' ? 0 : 1;
}
