// load: doc_load, which turns one PDF file into a Doc (doc.h).
//
// It reads the file whole, walks the cross-reference data only for /Root and
// /Encrypt, finds the objects by scanning every byte for "N G obj" headers
// (the cross-reference data is not trusted to find them), expands object
// streams, keeps one entry per object number and walks the page tree
// (pages.h).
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
