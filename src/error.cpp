// error: the message buffer (see error.h).
#include "error.h"

#include <cstdarg>
#include <cstdio>

namespace qb {

char g_err[kErrSize];

void set_error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(g_err, kErrSize, fmt, ap);
  va_end(ap);
}

}  // namespace qb
