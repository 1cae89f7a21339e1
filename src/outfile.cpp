// outfile: the output sink and file (see outfile.h).
#include "outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "error.h"

namespace qb {

Sink::Sink(int fd) : fd_(fd) {
  pieces_.reserve(kMaxPieces + 4);
  iov_.reserve(kMaxPieces + 4);
  // Last: a constructor that throws runs no destructor to free it.
  chunk_ = static_cast<uint8_t*>(std::malloc(kChunkBytes));
  if (chunk_ == nullptr) throw std::bad_alloc();
  cap_ = kChunkBytes;
}

Sink::~Sink() { std::free(chunk_); }

void Sink::text_far(const void* p, size_t n) {
  if (n == 0) return;  // p may be null then (a page without content)
  pos_ += n;
  if (n > cap_ - used_) {
    if (held_ > 0) {
      // Held bytes stay where they are until released: the chunk grows.
      uint64_t cap = cap_;
      while (cap - used_ < n) cap *= 2;
      auto* q = static_cast<uint8_t*>(std::realloc(chunk_, cap));
      if (q == nullptr) throw std::bad_alloc();
      chunk_ = q;
      cap_ = cap;
    } else {
      flush();
      if (n > kCopyLimit) {
        iovec v{const_cast<void*>(p), n};
        return write_all(&v, 1);
      }
    }
  }
  std::memcpy(chunk_ + used_, p, n);
  used_ += n;
}

void Sink::num(int64_t v) {
  constexpr size_t kMaxDigits = 20;  // "-9223372036854775808"
  if (cap_ - used_ >= kMaxDigits) {  // written in place: no copy
    char* at = reinterpret_cast<char*>(chunk_ + used_);
    const auto n = static_cast<size_t>(std::to_chars(at, at + kMaxDigits, v).ptr - at);
    used_ += n;
    pos_ += n;
    return;
  }
  char b[kMaxDigits];
  const auto r = std::to_chars(b, b + sizeof b, v);
  text(b, static_cast<size_t>(r.ptr - b));
}

void Sink::add_piece(const uint8_t* p, size_t off, size_t n) {
  pieces_.push_back({p, off, n});
  pending_ += n;
}

void Sink::stable(const uint8_t* p, size_t n) {
  if (n == 0) return;
  if (held_ > 0) release();
  pos_ += n;
  close_text();
  add_piece(p, 0, n);
  if (pending_ >= kFlushBytes || pieces_.size() >= kMaxPieces) flush();
}

void Sink::hold(size_t n) {
  if (held_ > 0) release();
  close_text();
  held_at_ = used_;
  held_ = n;
  used_ = mark_ = used_ + n;
}

void Sink::release() {
  if (held_ == 0) return;
  close_text();
  add_piece(nullptr, held_at_, held_);
  pos_ += held_;
  held_ = 0;
  if (pending_ >= kFlushBytes || pieces_.size() >= kMaxPieces) flush();
}

bool Sink::flush() {
  release();
  close_text();
  iov_.clear();
  for (const Piece& q : pieces_)
    iov_.push_back({const_cast<uint8_t*>(q.p != nullptr ? q.p : chunk_ + q.off), q.n});
  write_all(iov_.data(), iov_.size());
  pieces_.clear();
  used_ = mark_ = 0;
  pending_ = 0;
  return error_ == 0;
}

void Sink::close_text() {
  if (used_ > mark_) {
    add_piece(nullptr, mark_, used_ - mark_);
    mark_ = used_;
  }
}

void Sink::write_all(iovec* v, size_t count) {
  while (count > 0 && error_ == 0) {
    const ssize_t w = ::writev(fd_, v, static_cast<int>(count));
    if (w < 0) {
      if (errno == EINTR) continue;
      error_ = errno != 0 ? errno : EIO;
      return;
    }
    if (w == 0) {  // no progress: the device takes no more
      error_ = ENOSPC;
      return;
    }
    auto left = static_cast<size_t>(w);
    while (count > 0 && left >= v->iov_len) {
      left -= v->iov_len;
      ++v;
      --count;
    }
    if (count > 0) {
      v->iov_base = static_cast<uint8_t*>(v->iov_base) + left;
      v->iov_len -= left;
    }
  }
}

int short_write(const char* path, const Sink& sink) {
  set_error("short write to %s", path);
  errno = sink.error();
  return -1;
}

OutFile::~OutFile() {
  const int saved = errno;  // the reason of the failure that ends the merge
  if (fd >= 0) ::close(fd);
  if (!tmp.empty()) ::unlink(tmp.c_str());
  errno = saved;
}

namespace {

// Sets the message about `path` and returns -1, leaving errno as it was.
int fail(const char* fmt, const char* path) {
  const int saved = errno;
  set_error(fmt, path);
  errno = saved;
  return -1;
}

// Calls make(name) with "<dir>.quirebind-<pid>-<k>.tmp" for k from 0 until it
// succeeds (true) or fails for another reason than the name being taken;
// the name made, or "" with errno from the last attempt.
template <class Make>
std::string unique_name(const std::string& dir, Make&& make) {
  for (int attempt = 0; attempt < kTempNames; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".quirebind-%ld-%d.tmp", static_cast<long>(::getpid()),
                  attempt);
    // Moved out, not copied: once make() has created the file nothing may
    // allocate (and fail) before the caller holds its name to remove it.
    std::string path = dir + name;
    if (make(path)) return path;
    if (errno != EEXIST) break;
  }
  return "";
}

// Gives the unnamed file open at `fd` the name `name`; false with errno when
// that fails, EEXIST when the name is taken. Through /proc, which needs no
// privilege; by the descriptor itself only where /proc is missing.
bool link_unnamed(int fd, const std::string& name) {
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return false;
  errno = ENOENT;
  return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

// Syncs the directory `dir` ("" for the current one), so that a rename in
// it survives a crash. A file system that cannot sync a directory (EINVAL)
// has nothing to make durable.
bool sync_dir(const std::string& dir) {
  const int d = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return false;
  const bool ok = ::fsync(d) == 0 || errno == EINVAL;
  const int saved = errno;
  ::close(d);
  errno = saved;
  return ok;
}

}  // namespace

int open_output(const char* path, OutFile& f) {
  if (path[0] == '\0') {
    errno = ENOENT;
    return fail("cannot write %s", path);
  }
  struct stat st;
  const bool exists = ::stat(path, &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return fail("cannot write %s", path);
  }
  if (exists && (!S_ISREG(st.st_mode) || st.st_nlink == 0)) {
    f.fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (f.fd < 0) return fail("cannot write %s", path);
    f.in_place = true;
    return 0;
  }
  // The question opening the file for writing asks: a file its owner made
  // read-only is not replaced behind the owner's back, although the
  // directory would allow the rename.
  if (exists && ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0)
    return fail("cannot write %s", path);
  f.target = path;
  f.replaces = exists;
  // A symbolic link is written through, as opening the path would.
  struct stat lst;
  if (exists && ::lstat(path, &lst) == 0 && S_ISLNK(lst.st_mode)) {
    const std::unique_ptr<char, void (*)(void*)> real(::realpath(path, nullptr), std::free);
    if (!real && errno == ENOMEM) throw std::bad_alloc();  // else the link itself is replaced
    if (real) f.target = real.get();
  }
  // The new file stands in the target's directory, so the rename is atomic.
  const size_t slash = f.target.rfind('/');
  f.dir = slash == std::string::npos ? "" : f.target.substr(0, slash + 1);
  f.fd = ::open(f.dir.empty() ? "." : f.dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  // A file system without unnamed files says EOPNOTSUPP; a kernel without
  // them takes the flag for O_DIRECTORY and says EISDIR.
  if (f.fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    f.tmp = unique_name(f.dir, [&](const std::string& name) {
      f.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      return f.fd >= 0;
    });
  }
  if (f.fd < 0) return fail("cannot write %s", path);
  if (exists) {
    // The group first: a change of group clears the set-group-ID bit. A
    // group the caller is not in is refused (EPERM), and the new file then
    // keeps the caller's; the merge goes on either way.
    [[maybe_unused]] const int group_kept = ::fchown(f.fd, static_cast<uid_t>(-1), st.st_gid);
    ::fchmod(f.fd, st.st_mode & 07777);
  }
  return 0;
}

int finish_output(const char* path, OutFile& f) {
  if (!f.in_place && !f.replaces && f.tmp.empty()) {
    // A new target: the unnamed file takes its name at once. Should a file
    // of that name have appeared since the open, it is replaced as below.
    if (link_unnamed(f.fd, f.target)) {
      const int r = ::close(f.fd);
      f.fd = -1;
      if (r != 0) {
        const int saved = errno;
        ::unlink(f.target.c_str());
        errno = saved;
        return fail("close error on %s", path);
      }
      return 0;
    }
    if (errno != EEXIST) return fail("cannot write %s", path);
    f.replaces = true;
  }
  // The new bytes reach the disk before the name does: a rename may reach
  // it first, and a crash then would leave the target empty.
  if (f.replaces && ::fsync(f.fd) != 0) return fail("short write to %s", path);
  if (!f.in_place && f.tmp.empty()) {
    f.tmp = unique_name(f.dir, [&](const std::string& name) { return link_unnamed(f.fd, name); });
    if (f.tmp.empty()) return fail("cannot write %s", path);
  }
  const int r = ::close(f.fd);
  f.fd = -1;
  if (r != 0) return fail("close error on %s", path);
  if (f.in_place) return 0;
  if (::rename(f.tmp.c_str(), f.target.c_str()) != 0) return fail("cannot write %s", path);
  f.tmp.clear();
  if (f.replaces && !sync_dir(f.dir)) return fail("cannot write %s", path);
  return 0;
}

}  // namespace qb
