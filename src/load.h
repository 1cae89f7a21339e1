// load: doc_load, which turns one PDF file into a Doc (doc.h).
//
// It reads the file whole and runs the stages of a load in order, each on the
// result of the one before:
//   1. the cross-reference data, walked from the last startxref for /Root
//      and /Encrypt only (xref.h);
//   2. the object scan: every "N G obj" header, each stream's extent, the
//      headers inside stream data and inside strings left out (objscan.h);
//   3. /Encrypt in any trailer or cross-reference stream (xref.h), now that
//      the stream data is known;
//   4. the object streams expanded (objstm.h), one entry kept per object
//      number, and dictionaries left open closed (entries.h);
//   5. an empty or encrypted file refused, here; then the catalog and the
//      page tree walked into the page list (pages.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "doc.h"

namespace qb {

// An input that tells no size (a pipe) is read to its end, but not past
// this: the output could hold no more (its cross-reference rows have ten
// digits).
inline constexpr size_t kMaxStreamInput = size_t{10000000000};

// Loads the PDF file at `path` into `d` (which it first empties). A file is
// read in one piece; an input that tells no size by seeking (a pipe, a FIFO,
// a terminal) is read until it ends. Returns 0,
// or -1 with the message in g_err; either way the caller releases d with
// doc_free.
int doc_load(const char* path, Doc& d);

// The same stages on bytes already in memory (the loader's file step aside),
// for the fuzz targets. `name` stands for the path in messages.
int doc_load_bytes(std::unique_ptr<uint8_t[]> data, int64_t size, const char* name,
                   Doc& d);

}  // namespace qb
