// outfile: the output file as the merge writes it.
//
// The output goes to a new file beside the target, renamed over it once it
// is complete and closed, so that a failed merge leaves the previous file
// intact. The new file has no name while it is written (O_TMPFILE), so that
// a merge killed at any moment leaves nothing behind; it gets one beside the
// target just before the rename. Where the file system has no unnamed files
// it is named from the start. Either name is "<dir>.quirebind-<pid>-<k>.tmp"
// (k from 0 to kTempNames - 1), which a program may remove when it is
// interrupted. Its bytes pass through a Sink, which gathers generated text in a
// chunk and writes it, with the inputs' stream data referenced where it
// stands, in large writev calls: a merge never holds the whole output in
// memory.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qb {

// Generated text is gathered in a chunk of this size; everything pending is
// written with one writev once kFlushBytes or kMaxPieces are reached.
inline constexpr size_t kChunkBytes = size_t{1} << 20;
inline constexpr size_t kFlushBytes = size_t{4} << 20;
inline constexpr size_t kMaxPieces = 512;  // well below IOV_MAX (1024 on Linux)
// Transient bytes (decoded content) longer than this are written at once
// rather than copied into the chunk.
inline constexpr size_t kCopyLimit = kChunkBytes / 4;

// The bytes of the output, in order, to a file descriptor. pos() is the
// number of bytes given to the sink so far: the position in the file of the
// next byte. A failed write is remembered; flush() reports it.
class Sink {
 public:
  explicit Sink(int fd);

  uint64_t pos() const { return pos_; }

  // Bytes copied now; the caller may reuse them at once.
  void text(const void* p, size_t n);
  void str(const char* s) { text(s, std::strlen(s)); }
  void num(int64_t v);

  // Bytes that stay where they are until the sink is flushed (the inputs'
  // own bytes): written from there, without a copy.
  void stable(const uint8_t* p, size_t n);

  // Writes everything pending; false once any write has failed.
  bool flush();

 private:
  void close_text();
  void write_all(iovec* v, size_t count);

  int fd_;
  std::unique_ptr<uint8_t[]> chunk_;
  size_t used_ = 0;  // bytes of chunk_ in use
  size_t mark_ = 0;  // chunk_ bytes before this are already in iov_
  size_t pending_ = 0;
  std::vector<iovec> iov_;
  uint64_t pos_ = 0;
  bool failed_ = false;
};

// Names tried for the new file, one after the other, when one is taken.
inline constexpr int kTempNames = 100;

// Where the output goes: fd open for writing, to the path itself when that
// is written in place (a device, a pipe), else to the new file; target what
// the new file replaces, dir its directory ("" or ending in "/"); tmp the
// new file's name while it has one, which the destructor removes unless
// finish_output renamed it.
struct OutFile {
  int fd = -1;
  bool in_place = false;
  std::string tmp;
  std::string target;
  std::string dir;
  OutFile() = default;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  ~OutFile();
};

// Opens the output for `path`. A regular file (or a new one) is replaced
// atomically; an existing file keeps its permission bits, a new one gets
// 0666 less the umask; a symbolic link is written through. 0, or -1 with
// "cannot write %s" in g_err.
int open_output(const char* path, OutFile& f);

// Closes the finished output and puts it in place. 0, or -1 with the
// message in g_err.
int finish_output(const char* path, OutFile& f);

}  // namespace qb
