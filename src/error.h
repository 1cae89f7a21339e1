// error: the message buffer that every failure of the library writes.
//
// The failing exported function returns -1 and g_err holds one line of text
// saying what went wrong. A leaf: every module may use it.
#pragma once

#include <cstddef>

namespace qb {

// Bytes in g_err, its NUL included: messages are cut after 1023 bytes.
inline constexpr size_t kErrSize = 1024;

// The message buffer: always a NUL-terminated text; empty means no message.
extern char g_err[kErrSize];

// Replaces the message with printf-style formatted text, cut to fit. Formats
// in use take %ld for int64_t and %s for texts. Cannot fail.
void set_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Empties the message.
inline void clear_error() { g_err[0] = '\0'; }

}  // namespace qb
