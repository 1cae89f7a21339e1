// load: doc_load, from a file's bytes to a Doc (see load.h).
#include "load.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "entries.h"
#include "error.h"
#include "objscan.h"
#include "objstm.h"
#include "pages.h"
#include "xref.h"

namespace qb {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads what remains of f to its end into d (a pipe, a FIFO, a terminal: an
// input whose size no seek tells). 0, or -1 on a read error or past
// kMaxStreamInput bytes.
int read_to_end(std::FILE* f, Doc& d) {
  constexpr size_t kFirst = size_t{1} << 16;
  std::unique_ptr<uint8_t[]> buf;
  size_t cap = 0, len = 0;
  for (;;) {
    if (len == cap) {
      if (cap >= kMaxStreamInput) return -1;
      const size_t grown = cap == 0 ? kFirst : std::min<size_t>(2 * cap, kMaxStreamInput);
      std::unique_ptr<uint8_t[]> more(new uint8_t[grown]);
      if (len > 0) std::memcpy(more.get(), buf.get(), len);
      buf = std::move(more);
      cap = grown;
    }
    const size_t got = std::fread(buf.get() + len, 1, cap - len, f);
    len += got;
    if (got == 0) break;
  }
  if (std::ferror(f)) return -1;
  d.data = std::move(buf);
  d.size = static_cast<int64_t>(len);
  return 0;
}

int read_file(const char* path, Doc& d) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path, "rb"));
  if (!f) {
    if (errno == ENOMEM) throw std::bad_alloc();  // no memory for the stream itself
    set_error("cannot open %s", path);
    return -1;
  }
  // A directory opens for reading but has no bytes to read (its seek
  // position is meaningless, and would be taken for a size of 8 EiB).
  struct stat st;
  const bool known = ::fstat(::fileno(f.get()), &st) == 0;
  if (known && S_ISDIR(st.st_mode)) {
    set_error("read error on %s", path);
    return -1;
  }
  // A file (or a disk) tells its size by a seek to its end and is read in
  // one piece; anything else is read until it ends.
  long size = -1;
  const bool sized = known && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) &&
                     std::fseek(f.get(), 0, SEEK_END) == 0 && (size = std::ftell(f.get())) >= 0 &&
                     std::fseek(f.get(), 0, SEEK_SET) == 0;
  if (!sized) {
    if (read_to_end(f.get(), d) != 0) {
      d.data.reset();
      d.size = 0;
      set_error("read error on %s", path);
      return -1;
    }
    if (d.size == 0) {
      d.data.reset();
      set_error("empty input file: %s", path);
      return -1;
    }
    return 0;
  }
  if (size == 0) {
    set_error("empty input file: %s", path);
    return -1;
  }
  d.data.reset(new uint8_t[static_cast<size_t>(size)]);
  if (std::fread(d.data.get(), 1, static_cast<size_t>(size), f.get()) !=
      static_cast<size_t>(size)) {
    d.data.reset();
    set_error("read error on %s", path);
    return -1;
  }
  d.size = size;
  return 0;
}

}  // namespace

int doc_load_bytes(std::unique_ptr<uint8_t[]> data, int64_t size, const char* name,
                   Doc& d) {
  d = Doc{};
  d.data = std::move(data);
  d.size = size;
  walk_xref(d);
  const std::vector<int64_t> open_dicts = scan_object_table(d);
  if (!d.encrypted) find_encrypt_anywhere(d);
  choose_entries(d, expand_objstms(d));
  close_open_dicts(d, open_dicts);
  // What the load refuses, once the final table is known.
  if (d.objs.empty()) {
    set_error("no PDF objects found \xE2\x80\x94 not a PDF: %s", name);
    return -1;
  }
  if (d.encrypted) {
    set_error("encrypted PDFs are not supported: %s", name);
    return -1;
  }
  return load_page_tree(d);
}

int doc_load(const char* path, Doc& d) {
  d = Doc{};
  if (path == nullptr) {
    set_error("NULL path argument");
    return -1;
  }
  if (read_file(path, d) != 0) return -1;
  std::unique_ptr<uint8_t[]> data = std::move(d.data);
  return doc_load_bytes(std::move(data), d.size, path, d);
}

}  // namespace qb
