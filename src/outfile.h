// outfile: the output file as the merge writes it.
//
// The output goes to a new file in the target's directory, which takes the
// target's name only once it is complete, so that a failed merge leaves the
// previous file intact. The new file has no name while it is written
// (O_TMPFILE), so that a merge killed at any moment leaves nothing behind.
// A new target is linked straight to its name: the link fails rather than
// replace a file, so no other name is ever made. A file that is replaced is
// first synced, then given a name beside the target and renamed over it,
// and the directory is synced after the rename: after a crash the name holds
// either the old bytes or all the new ones. Where the file system has no
// unnamed files the new file is named from the start. Either name is
// "<dir>.quirebind-<pid>-<k>.tmp" (k from 0 to kTempNames - 1), which a
// program may remove when it is interrupted. Its bytes pass through a Sink,
// which gathers generated text in a chunk and writes it, with the inputs'
// stream data referenced where it stands, in large writev calls: a merge
// never holds the whole output in memory. Bytes a writer produces (decoded
// content) may be made in the chunk itself, which then grows to hold them.
//
// Every failure of the output's open, write, sync, link, close or rename
// leaves errno at the system's reason when the function returns.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qb {

// Generated text is gathered in a chunk of this size (larger only while bytes
// made in place need more); everything pending is written with one writev
// once kFlushBytes or kMaxPieces are reached.
inline constexpr size_t kChunkBytes = size_t{1} << 20;
inline constexpr size_t kFlushBytes = size_t{4} << 20;
inline constexpr size_t kMaxPieces = 512;  // well below IOV_MAX (1024 on Linux)
// Transient bytes (decoded content) longer than this are written at once
// rather than copied into the chunk.
inline constexpr size_t kCopyLimit = kChunkBytes / 4;

// The bytes of the output, in order, to a file descriptor. pos() is the
// number of bytes given to the sink so far: the position in the file of the
// next byte. A failed write is remembered, with its errno; flush() reports
// it, and nothing more is written after it.
class Sink {
 public:
  explicit Sink(int fd);
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  uint64_t pos() const { return pos_; }

  // Bytes copied now; the caller may reuse them at once. Inline for the
  // many short pieces that fit the chunk, whose copies the compiler then
  // sizes where it can.
  void text(const void* p, size_t n) {
    if (n - 1 < cap_ - used_) {  // 0 < n <= room: p is not null
      std::memcpy(chunk_ + used_, p, n);
      used_ += n;
      pos_ += n;
      return;
    }
    text_far(p, n);
  }
  void str(const char* s) { text(s, std::strlen(s)); }
  void num(int64_t v);

  // Bytes that stay where they are until the sink is flushed (the inputs'
  // own bytes): written from there, without a copy.
  void stable(const uint8_t* p, size_t n);

  // Bytes made in place: the chunk's free part, for a producer that appends
  // behind its first `at` bytes, which it leaves as they are. *data is a
  // block from malloc of *cap bytes, which the producer may grow with
  // realloc (the pieces waiting to be written are held by their offsets in
  // it). Room for at least kCopyLimit bytes is there without a growth.
  struct Block {
    uint8_t** data;
    uint64_t* cap;
    uint64_t at;
  };
  Block block() {
    if (cap_ - used_ < kCopyLimit && held_ == 0) flush();
    return {&chunk_, &cap_, used_};
  }
  // Keeps the n bytes made at block().at (n at most *cap - at) out of the
  // output until release(), which puts them after the text given in between
  // (their header, known only once they are made). Stable bytes, a flush or
  // another hold release them first.
  void hold(size_t n);
  void release();

  // Writes everything pending; false once any write has failed.
  bool flush();

  // The errno of the failed write (ENOSPC for a write that made no
  // progress), or 0.
  int error() const { return error_; }

 private:
  void text_far(const void* p, size_t n);  // text() for an empty or an overflowing piece
  void close_text();
  void add_piece(const uint8_t* p, size_t off, size_t n);
  void write_all(iovec* v, size_t count);

  // A piece waiting to be written: p[0, n), or with p null chunk_[off, off
  // + n), found only at the flush, as the chunk may move before it.
  struct Piece {
    const uint8_t* p;
    size_t off;
    size_t n;
  };

  int fd_;
  uint8_t* chunk_ = nullptr;  // from malloc: a producer may realloc it (block())
  uint64_t cap_ = 0;
  size_t used_ = 0;  // bytes of chunk_ in use
  size_t mark_ = 0;  // chunk_ bytes before this are already in pieces_
  size_t pending_ = 0;
  size_t held_ = 0;  // hold(): chunk_[held_at_, + held_) waits for release()
  size_t held_at_ = 0;
  std::vector<Piece> pieces_;
  std::vector<iovec> iov_;  // pieces_ as writev takes them, at the flush
  uint64_t pos_ = 0;
  int error_ = 0;  // nonzero once a write has failed
};

// After a failed flush: "short write to %s" with `path` in g_err, errno set
// to the sink's reason; -1.
int short_write(const char* path, const Sink& sink);

// Names tried for the new file, one after the other, when one is taken.
inline constexpr int kTempNames = 100;

// Where the output goes: fd open for writing, to the path itself when that
// is written in place, else to the new file; target the name the new file
// takes, dir its directory ("" or ending in "/"); replaces when a file of
// that name existed at the open; tmp the new file's name while it has one,
// which the destructor removes unless finish_output renamed it. The
// destructor leaves errno as it found it.
struct OutFile {
  int fd = -1;
  bool in_place = false;
  bool replaces = false;
  std::string tmp;
  std::string target;
  std::string dir;
  OutFile() = default;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  ~OutFile();
};

// Opens the output for `path`. A regular file (or a new one) is replaced
// atomically; an existing file keeps its permission bits, and its group
// where the caller may set it; a new one gets 0666 less the umask; a
// symbolic link is written through. Anything else that exists (a device, a
// pipe) and a regular file without a name (an open file reached through
// /proc/self/fd, which no rename can replace) is written in place. An
// existing file that the caller may not write is refused, as opening it
// for writing would be, and left untouched. 0, or -1 with "cannot write %s"
// in g_err and errno set.
int open_output(const char* path, OutFile& f);

// Closes the finished output and puts it in place (see the top of this
// file). 0, or -1 with "cannot write %s", "short write to %s" (a failed
// sync) or "close error on %s" in g_err and errno set. After a failure the
// target holds its old bytes, except when only the sync of the directory
// after the rename failed: it then holds the new ones, not yet durable.
int finish_output(const char* path, OutFile& f);

}  // namespace qb
