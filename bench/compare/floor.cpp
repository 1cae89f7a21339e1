// qb-floor: the least work a merge that writes decoded page content can do.
//
//   qb-floor [-n BYTES] [-m] [-c] [-v] -o OUT IN... | @LIST
//
// Reads every input whole; inflates with libdeflate, into one growing block,
// the Flate streams a merge has to decode: object streams, then the page
// content streams (the objects that a /Contents entry names, in the file or
// in a decoded object stream); and writes BYTES bytes to OUT with writev from
// the blocks already in memory (the decoded content first, then the files'
// bytes). By default BYTES is the inputs' size less the encoded content plus
// the decoded content; the comparison passes the size of quirebind's output,
// so that the floor writes exactly as much as quirebind does. With -v it
// prints, on stderr, the time of each step and what it handled. Two variants
// measure what a change of method would gain: -m maps the inputs
// (MAP_POPULATE) instead of reading them, -c copies every piece into one
// output buffer grown by doubling and writes that once.
//
// The scan is a benchmark's approximation, not a PDF reader: it finds the
// "stream" keyword behind a dictionary, takes the object number from the
// "N G obj" before it and the extent from a direct /Length (else the next
// "endstream"), and reads /Contents references as "N G R" runs.
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

[[noreturn]] void die(const std::string& m) {
  std::fprintf(stderr, "qb-floor: %s\n", m.c_str());
  std::exit(1);
}

struct File {
  std::unique_ptr<uint8_t[]> buf;  // uninitialised until read, as a merge reads
  const uint8_t* mapped = nullptr;  // or the file mapped (-m)
  size_t size = 0;
  const uint8_t* bytes() const { return mapped ? mapped : buf.get(); }
};

File map_whole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot open " + path);
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) die("cannot stat " + path);
  File f;
  f.size = static_cast<size_t>(st.st_size);
  void* m = ::mmap(nullptr, f.size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (m == MAP_FAILED) die("cannot map " + path);
  f.mapped = static_cast<const uint8_t*>(m);
  ::close(fd);
  return f;
}

File read_whole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot open " + path);
  struct stat st;
  if (::fstat(fd, &st) != 0) die("cannot stat " + path);
  File f;
  f.size = static_cast<size_t>(st.st_size);
  f.buf.reset(new uint8_t[f.size ? f.size : 1]);
  size_t got = 0;
  while (got < f.size) {
    const ssize_t r = ::read(fd, f.buf.get() + got, f.size - got);
    if (r <= 0) die("cannot read " + path);
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  return f;
}

bool is_ws(uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
bool is_dig(uint8_t c) { return c >= '0' && c <= '9'; }

const uint8_t* find(const uint8_t* p, const uint8_t* e, std::string_view s) {
  if (e - p < static_cast<ptrdiff_t>(s.size())) return nullptr;
  return static_cast<const uint8_t*>(memmem(p, static_cast<size_t>(e - p), s.data(), s.size()));
}

// The name `key` (with its slash) occurs whole in the text.
bool has(std::string_view t, std::string_view key) {
  for (size_t at = t.find(key); at != std::string_view::npos; at = t.find(key, at + 1)) {
    const size_t after = at + key.size();
    if (after >= t.size() || !std::isalnum(static_cast<unsigned char>(t[after]))) return true;
  }
  return false;
}

// One growing block that every decoded stream is appended to.
struct Arena {
  uint8_t* data = nullptr;
  size_t len = 0, cap = 0;
  void reserve(size_t n) {
    if (len + n <= cap) return;
    size_t c = std::max(cap * 2, len + n);
    auto* p = static_cast<uint8_t*>(std::realloc(data, c));
    if (p == nullptr) die("out of memory");
    data = p;
    cap = c;
  }
  ~Arena() { std::free(data); }
};

struct Stream {
  int64_t num;
  const uint8_t* data;
  size_t len;
  bool objstm;
};

struct Stats {
  uint64_t streams = 0, enc = 0, dec = 0, failed = 0;
  double lib_ms = 0;  // inside libdeflate only
};

// Decodes one stream to the end of the arena; returns its decoded size.
size_t inflate_into(libdeflate_decompressor* dz, const Stream& s, Arena& a, Stats& st) {
  size_t room = s.len * 4 + 4096;
  for (;;) {
    a.reserve(room);
    size_t got = 0;
    const auto t = Clock::now();
    const auto r = libdeflate_zlib_decompress_ex(dz, s.data, s.len, a.data + a.len, room, nullptr, &got);
    st.lib_ms += ms_since(t);
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE && room < (size_t{1} << 30)) {
      room *= 4;
      continue;
    }
    ++st.streams;
    st.enc += s.len;
    if (r != LIBDEFLATE_SUCCESS) {
      ++st.failed;
      return 0;
    }
    a.len += got;
    st.dec += got;
    return got;
  }
}

// The Flate streams of one file that may need decoding.
void find_streams(const File& f, std::vector<Stream>& out) {
  const uint8_t* const base = f.bytes();
  const uint8_t* const end = base + f.size;
  const uint8_t* p = base;
  while (const uint8_t* kw = find(p, end, "stream")) {
    p = kw + 6;
    const uint8_t* q = kw;
    while (q > base && is_ws(q[-1])) --q;
    if (q - base < 2 || q[-1] != '>' || q[-2] != '>') continue;  // not behind a dictionary
    // The dictionary runs from the nearest "obj" before the keyword.
    const uint8_t* lo = kw - std::min<ptrdiff_t>(kw - base, 1 << 16);
    const uint8_t* obj = nullptr;
    for (const uint8_t* s = kw - 3; s >= lo; --s)
      if (s[0] == 'o' && s[1] == 'b' && s[2] == 'j') {
        obj = s;
        break;
      }
    if (obj == nullptr) continue;
    // "N G obj": the object number.
    const uint8_t* h = obj;
    while (h > base && is_ws(h[-1])) --h;
    while (h > base && is_dig(h[-1])) --h;
    while (h > base && is_ws(h[-1])) --h;
    const uint8_t* ne = h;
    while (h > base && is_dig(h[-1])) --h;
    int64_t num = 0;
    for (const uint8_t* d = h; d < ne; ++d) num = num * 10 + (*d - '0');
    const std::string_view dict(reinterpret_cast<const char*>(obj), static_cast<size_t>(kw - obj));
    const uint8_t* data = kw + 6;
    if (data < end && *data == '\r') ++data;
    if (data < end && *data == '\n') ++data;
    int64_t len = -1;  // a direct /Length, else up to the next endstream
    const size_t lk = dict.find("/Length");
    if (lk != std::string_view::npos && lk + 7 < dict.size() &&
        !std::isalnum(static_cast<unsigned char>(dict[lk + 7]))) {
      size_t i = lk + 7;
      while (i < dict.size() && is_ws(static_cast<uint8_t>(dict[i]))) ++i;
      const size_t d0 = i;
      int64_t v = 0;
      while (i < dict.size() && is_dig(static_cast<uint8_t>(dict[i]))) v = v * 10 + (dict[i++] - '0');
      size_t j = i;
      while (j < dict.size() && is_ws(static_cast<uint8_t>(dict[j]))) ++j;
      const bool ref = j < dict.size() && is_dig(static_cast<uint8_t>(dict[j]));
      if (i > d0 && !ref && data + v <= end) len = v;
    }
    if (len < 0) {
      const uint8_t* es = find(data, end, "endstream");
      if (es == nullptr) break;
      len = es - data;
    }
    p = data + len;
    if (!has(dict, "/FlateDecode") || has(dict, "/DecodeParms")) continue;
    out.push_back({num, data, static_cast<size_t>(len), has(dict, "/ObjStm")});
  }
}

// Adds the object numbers that /Contents entries in t[0, n) name.
void contents_refs(const uint8_t* t, size_t n, std::unordered_set<int64_t>& nums) {
  const uint8_t* const end = t + n;
  for (const uint8_t* p = t; (p = find(p, end, "/Contents")) != nullptr;) {
    p += 9;
    const uint8_t* q = p;
    while (q < end && is_ws(*q)) ++q;
    const bool array = q < end && *q == '[';
    if (array) ++q;
    for (;;) {  // "N G R" runs, one or (in an array) several
      while (q < end && is_ws(*q)) ++q;
      if (q >= end || !is_dig(*q)) break;
      int64_t v = 0;
      while (q < end && is_dig(*q)) v = v * 10 + (*q++ - '0');
      while (q < end && (is_ws(*q) || is_dig(*q))) ++q;
      if (q >= end || *q != 'R') break;
      ++q;
      nums.insert(v);
      if (!array) break;
    }
    // (A /Contents naming an array object is not followed: none of the
    // generated workloads has one.)
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> inputs;
  std::string output;
  int64_t want = -1;
  bool verbose = false, use_mmap = false, one_buffer = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (a == "-n" && i + 1 < argc) {
      want = std::atoll(argv[++i]);
    } else if (a == "-m") {
      use_mmap = true;
    } else if (a == "-c") {
      one_buffer = true;
    } else if (a == "-v") {
      verbose = true;
    } else if (!a.empty() && a[0] == '@') {
      std::ifstream l(a.substr(1));
      if (!l) die("cannot read " + a.substr(1));
      for (std::string line; std::getline(l, line);)
        if (!line.empty()) inputs.push_back(line);
    } else {
      inputs.push_back(a);
    }
  }
  if (output.empty() || inputs.empty()) die("usage: qb-floor [-n BYTES] [-m] [-c] [-v] -o OUT IN... | @LIST");

  const auto t0 = Clock::now();
  std::vector<File> files;
  files.reserve(inputs.size());
  uint64_t in_bytes = 0;
  for (const auto& path : inputs) {
    files.push_back(use_mmap ? map_whole(path) : read_whole(path));
    in_bytes += files.back().size;
  }
  const double t_read = ms_since(t0);

  // Per file: its object streams are decoded, then the content streams that
  // its (plain or decoded) /Contents entries name.
  const auto t1 = Clock::now();
  libdeflate_decompressor* dz = libdeflate_alloc_decompressor();
  Arena arena;
  arena.reserve(in_bytes + (1 << 20));
  Stats st;
  std::vector<Stream> streams;
  std::unordered_set<int64_t> wanted;
  for (const File& f : files) {
    streams.clear();
    wanted.clear();
    find_streams(f, streams);
    contents_refs(f.bytes(), f.size, wanted);
    for (const Stream& s : streams)
      if (s.objstm) {
        const size_t at = arena.len;
        const size_t n = inflate_into(dz, s, arena, st);
        contents_refs(arena.data + at, n, wanted);
      }
    for (const Stream& s : streams)
      if (!s.objstm && wanted.count(s.num)) inflate_into(dz, s, arena, st);
  }
  libdeflate_free_decompressor(dz);
  const double t_inflate = ms_since(t1);

  const auto t2 = Clock::now();
  const uint64_t total = want >= 0 ? static_cast<uint64_t>(want) : in_bytes - st.enc + st.dec;
  std::vector<iovec> iov;
  uint64_t planned = 0;
  const uint64_t have = arena.len + in_bytes;
  while (planned < total && have > 0) {
    if (arena.len > 0) {
      const uint64_t n = std::min<uint64_t>(arena.len, total - planned);
      iov.push_back({arena.data, static_cast<size_t>(n)});
      planned += n;
    }
    for (const File& f : files) {
      if (planned >= total) break;
      const uint64_t n = std::min<uint64_t>(f.size, total - planned);
      if (n == 0) continue;
      iov.push_back({const_cast<uint8_t*>(f.bytes()), static_cast<size_t>(n)});
      planned += n;
    }
  }
  std::unique_ptr<uint8_t, decltype(&std::free)> joined(nullptr, &std::free);
  if (one_buffer) {  // -c: the pieces copied into one buffer grown by doubling, written once
    size_t cap = size_t{1} << 20, len = 0;
    auto* b = static_cast<uint8_t*>(std::malloc(cap));
    for (const iovec& v : iov) {
      while (len + v.iov_len > cap) {
        cap *= 2;
        b = static_cast<uint8_t*>(std::realloc(b, cap));
        if (b == nullptr) die("out of memory");
      }
      std::memcpy(b + len, v.iov_base, v.iov_len);
      len += v.iov_len;
    }
    joined.reset(b);
    iov.assign(1, {b, len});
  }
  const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) die("cannot write " + output);
  for (size_t k = 0; k < iov.size();) {
    const int n = static_cast<int>(std::min<size_t>(iov.size() - k, IOV_MAX));
    ssize_t w = ::writev(fd, iov.data() + k, n);
    if (w < 0) die("write error on " + output);
    while (w > 0 && k < iov.size()) {  // past what was written; writev may stop short
      if (static_cast<size_t>(w) >= iov[k].iov_len) {
        w -= static_cast<ssize_t>(iov[k].iov_len);
        ++k;
      } else {
        iov[k].iov_base = static_cast<uint8_t*>(iov[k].iov_base) + w;
        iov[k].iov_len -= static_cast<size_t>(w);
        w = 0;
      }
    }
  }
  if (::close(fd) != 0) die("close error on " + output);
  const double t_write = ms_since(t2);

  if (verbose)
    std::fprintf(stderr,
                 "read %.1f ms (%zu files, %.1f MB); scan+inflate %.1f ms, %.1f ms in libdeflate (%llu "
                 "streams, %.1f MB -> %.1f MB, %llu failed, %.0f MB/s out); write %.1f ms (%.1f MB); total %.1f ms\n",
                 t_read, files.size(), in_bytes / 1e6, t_inflate, st.lib_ms,
                 static_cast<unsigned long long>(st.streams), st.enc / 1e6, st.dec / 1e6,
                 static_cast<unsigned long long>(st.failed),
                 st.lib_ms > 0 ? st.dec / 1e3 / st.lib_ms : 0.0, t_write, total / 1e6,
                 ms_since(t0));
  return 0;
}
