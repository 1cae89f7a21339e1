// error: the message buffer that every failure of the library writes.
//
// The failing exported function returns -1 and g_err holds one line of text
// saying what went wrong. A leaf: every module may use it.
#pragma once

#include <cstddef>
#include <new>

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

// ---- out of memory ------------------------------------------------------
// Every allocation may fail, and its failure fails the whole call: there is
// one path for it. A failed allocation throws std::bad_alloc: `new` and the
// standard containers do so themselves, and every malloc, calloc or realloc
// of the library has its result passed through alloc_checked. The exception
// passes up through every module, each releasing what it owns as it unwinds,
// to the guard of the exported function (api.cpp), which returns -1 with
// "out of memory" in g_err. Nothing between catches it: no entry is dropped,
// no buffer is cut, no text or value falls back to a default for want of
// memory, so a call that returns success has the result it would have had
// with unlimited memory. A merge that fails so has written nothing visible:
// its output is still an unnamed or temporary file, which unwinding removes,
// and the target is untouched. Destructors, move operations and the guard
// itself allocate nothing, so the exception never meets a noexcept frame.

// p itself, or std::bad_alloc thrown when p is null (a failed allocation).
template <class T>
T* alloc_checked(T* p) {
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace qb
