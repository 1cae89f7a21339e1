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

Sink::Sink(int fd) : fd_(fd), chunk_(new uint8_t[kChunkBytes]) { iov_.reserve(kMaxPieces + 2); }

void Sink::text(const void* p, size_t n) {
  if (n == 0) return;  // p may be null then (a page without content)
  pos_ += n;
  if (n > kChunkBytes - used_) {
    flush();
    if (n > kCopyLimit) {
      iovec v{const_cast<void*>(p), n};
      return write_all(&v, 1);
    }
  }
  std::memcpy(chunk_.get() + used_, p, n);
  used_ += n;
}

void Sink::num(int64_t v) {
  char b[24];
  const auto r = std::to_chars(b, b + sizeof b, v);
  text(b, static_cast<size_t>(r.ptr - b));
}

void Sink::stable(const uint8_t* p, size_t n) {
  if (n == 0) return;
  pos_ += n;
  close_text();
  iov_.push_back({const_cast<uint8_t*>(p), n});
  pending_ += n;
  if (pending_ >= kFlushBytes || iov_.size() >= kMaxPieces) flush();
}

bool Sink::flush() {
  close_text();
  write_all(iov_.data(), iov_.size());
  iov_.clear();
  used_ = mark_ = 0;
  pending_ = 0;
  return !failed_;
}

void Sink::close_text() {
  if (used_ > mark_) {
    iov_.push_back({chunk_.get() + mark_, used_ - mark_});
    pending_ += used_ - mark_;
    mark_ = used_;
  }
}

void Sink::write_all(iovec* v, size_t count) {
  while (count > 0 && !failed_) {
    const ssize_t w = ::writev(fd_, v, static_cast<int>(count));
    if (w < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      return;
    }
    if (w == 0) {  // no progress: the device takes no more
      failed_ = true;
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

OutFile::~OutFile() {
  if (fd >= 0) ::close(fd);
  if (!tmp.empty()) ::unlink(tmp.c_str());
}

namespace {

// Calls make(name) with "<dir>.quirebind-<pid>-<k>.tmp" for k from 0 until it
// succeeds (true) or fails for another reason than the name being taken;
// the name made, or "".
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

}  // namespace

int open_output(const char* path, OutFile& f) {
  struct stat st;
  const bool exists = ::stat(path, &st) == 0;
  if (path[0] == '\0' || (exists && S_ISDIR(st.st_mode))) {
    set_error("cannot write %s", path);
    return -1;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    f.fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (f.fd < 0) {
      set_error("cannot write %s", path);
      return -1;
    }
    f.in_place = true;
    return 0;
  }
  f.target = path;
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
  if (f.fd < 0) {  // a file system without unnamed files
    f.tmp = unique_name(f.dir, [&](const std::string& name) {
      f.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      return f.fd >= 0;
    });
  }
  if (f.fd < 0) {
    set_error("cannot write %s", path);
    return -1;
  }
  if (exists) ::fchmod(f.fd, st.st_mode & 07777);
  return 0;
}

int finish_output(const char* path, OutFile& f) {
  if (!f.in_place && f.tmp.empty()) {
    // The unnamed file gets a name beside the target, to be renamed over it:
    // no call links a file over an existing one.
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", f.fd);
    f.tmp = unique_name(f.dir, [&](const std::string& name) {
      if (::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
      if (errno != ENOENT) return false;  // no /proc: by the descriptor itself
      return ::linkat(f.fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
    });
    if (f.tmp.empty()) {
      set_error("cannot write %s", path);
      return -1;
    }
  }
  const int r = ::close(f.fd);
  f.fd = -1;
  if (r != 0) {
    set_error("close error on %s", path);
    return -1;
  }
  if (!f.tmp.empty()) {
    if (::rename(f.tmp.c_str(), f.target.c_str()) != 0) {
      set_error("cannot write %s", path);
      return -1;
    }
    f.tmp.clear();
  }
  return 0;
}

}  // namespace qb
