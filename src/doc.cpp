// doc: containers and the loader doc_load (see doc.h).
//
// Loading runs in four stages, each on the result of the one before:
//   1. read the file whole; walk the cross-reference data from the last
//      startxref for /Root and /Encrypt only;
//   2. scan every byte for "N G obj" headers, find each stream's extent from
//      /Length or the next endstream, drop headers lying inside stream data;
//   3. expand object streams and keep one entry per object number;
//   4. refuse empty and encrypted files, choose the catalog, walk the page
//      tree into the page list.
#include "doc.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "api.h"
#include "inflate.h"
#include "scan.h"

namespace qb {

// ---- containers ---------------------------------------------------------

namespace {

template <class V>
void vec_push(V& v, const typename V::value_type& x, size_t first_cap) {
  if (v.size() == v.capacity()) {
    if (v.size() >= static_cast<size_t>(kMaxEntries)) return;
    try {
      v.reserve(v.empty() ? first_cap : v.capacity() * 2);
    } catch (const std::exception&) {
      return;  // the vector is unchanged; the entry is lost
    }
  }
  v.push_back(x);
}

}  // namespace

void objvec_push(ObjVec& v, const Obj& o) { vec_push(v, o, 128); }
void pagevec_push(PageVec& v, const PageInfo& p) { vec_push(v, p, 64); }

bool arena_adopt(Arena& a, uint8_t* block) {
  Block owned(block);
  if (a.size() == a.capacity()) {
    try {
      a.reserve(a.empty() ? 4 : a.capacity() * 2);
    } catch (const std::exception&) {
      return false;  // `owned` releases the block
    }
  }
  a.push_back(std::move(owned));
  return true;
}

uint8_t* arena_alloc(Arena& a, uint64_t size) {
  auto* p = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (p == nullptr || !arena_adopt(a, p)) return nullptr;
  return p;
}

Buf::Buf(Buf&& o) noexcept : data(o.data), len(o.len), cap(o.cap), failed(o.failed) {
  o.data = nullptr;
  o.len = o.cap = 0;
  o.failed = false;
}

Buf& Buf::operator=(Buf&& o) noexcept {
  if (this != &o) {
    std::free(data);
    data = o.data;
    len = o.len;
    cap = o.cap;
    failed = o.failed;
    o.data = nullptr;
    o.len = o.cap = 0;
    o.failed = false;
  }
  return *this;
}

namespace {
void buf_fail(Buf& b) {
  std::free(b.data);
  b.data = nullptr;
  b.len = b.cap = 0;
  b.failed = true;
}
}  // namespace

void buf_reserve(Buf& b, uint64_t n) {
  if (b.failed) return;
  if (b.data == nullptr) {
    b.data = static_cast<uint8_t*>(std::malloc(kBufFirstCap));
    if (b.data == nullptr) return buf_fail(b);
    b.cap = kBufFirstCap;
    b.len = 0;
    b.data[0] = 0;
  }
  if (n > UINT64_MAX / 4 - b.len) return buf_fail(b);
  const uint64_t need = b.len + n + 1;
  if (need <= b.cap) return;
  uint64_t cap = b.cap;
  while (cap < need) cap *= 2;
  auto* p = static_cast<uint8_t*>(std::realloc(b.data, cap));
  if (p == nullptr) return buf_fail(b);
  b.data = p;
  b.cap = cap;
}

void buf_commit(Buf& b, uint64_t n) {
  b.len += n;
  b.data[b.len] = 0;
}

void buf_bytes(Buf& b, const void* p, uint64_t n) {
  buf_reserve(b, n);
  if (b.data == nullptr) return;
  if (n > 0) std::memcpy(b.data + b.len, p, n);
  buf_commit(b, n);
}

void buf_str(Buf& b, const char* s) { buf_bytes(b, s, std::strlen(s)); }

void buf_reset(Buf& b) {
  b.failed = false;
  b.len = 0;
  if (b.data != nullptr) b.data[0] = 0;
}

// ---- the document -----------------------------------------------------

void doc_free(Doc& d) { d = Doc{}; }

const Obj* doc_find(const Doc& d, int64_t num) {
  if (num < 0) return nullptr;
  int32_t k = -1;
  if (!d.index.flat.empty()) {
    if (num < static_cast<int64_t>(d.index.flat.size())) k = d.index.flat[num];
  } else {
    const auto it = d.index.sparse.find(num);
    if (it != d.index.sparse.end()) k = it->second;
  }
  return k < 0 ? nullptr : &d.objs[k];
}

bool obj_dict_range(const Doc& d, const Obj& o, Range* r) {
  if (o.in_objstm) {
    *r = {o.body, 0, o.body_len};
    return true;
  }
  if (o.dict_start < 0) return false;
  r->t = d.data.get();
  r->start = o.dict_start;
  r->end = o.stream_kw > 0 ? o.stream_kw : o.endobj > 0 ? o.endobj : d.size;
  return true;
}

bool obj_value_range(const Doc& d, const Obj& o, Range* r) {
  if (o.in_objstm || o.dict_start >= 0) return obj_dict_range(d, o, r);
  if (o.offset < 0 || o.endobj < 0) return false;
  // Past "N G obj" and its whitespace.
  const uint8_t* t = d.data.get();
  int64_t p = o.offset;
  parse_int_at(t, d.size, &p);
  p = skip_ws(t, p, d.size);
  if (p < d.size && is_digit(t[p])) parse_int_at(t, d.size, &p);
  p = skip_ws(t, p, d.size);
  if (kw_at(t, p, d.size, "obj")) p += 3;
  *r = {t, skip_ws(t, p, o.endobj), o.endobj};
  return r->start < r->end;
}

int64_t obj_key(const Doc& d, const Obj& o, const char* name, int64_t after) {
  const size_t idx = static_cast<size_t>(&o - d.objs.data());
  auto it = d.keys.find(idx);
  if (it == d.keys.end()) {
    Range r;
    std::vector<KeyPos> keys;
    if (obj_dict_range(d, o, &r)) dict_keys(r.t, r.end, r.start, &keys);
    it = d.keys.emplace(idx, std::move(keys)).first;
  }
  Range r;
  obj_dict_range(d, o, &r);
  const size_t n = std::strlen(name);
  for (const KeyPos& k : it->second) {
    if (after >= 0 && k.name <= after) continue;
    if (k.name_len == static_cast<int64_t>(n) && std::memcmp(r.t + k.name, name, n) == 0)
      return k.value;
  }
  return -1;
}

bool value_ref(const Doc& d, const uint8_t* t, int64_t v, int64_t end, Range* out) {
  int64_t p = v;
  if (p >= end || !is_digit(t[p])) return false;
  const int64_t n = parse_int_at(t, end, &p);
  int64_t q = skip_ws(t, p, end);
  if (q == p || q >= end || !is_digit(t[q])) return false;
  parse_int_at(t, end, &q);
  q = skip_ws(t, q, end);
  if (q >= end || t[q] != 'R' || (q + 1 < end && !ends_token(t[q + 1]))) return false;
  const Obj* o = n > 0 ? doc_find(d, n) : nullptr;
  return o != nullptr && obj_value_range(d, *o, out);
}

bool int_value(const Doc& d, const uint8_t* t, int64_t v, int64_t end, int64_t* out) {
  Range r;
  if (value_ref(d, t, v, end, &r)) {
    t = r.t;
    v = r.start;
    end = r.end;
  }
  int64_t p = v;
  const int64_t n = parse_int_at(t, end, &p);
  if (p == v) return false;
  *out = n;
  return true;
}

// ---- shared dictionary walks --------------------------------------------
//
// Damaged files can make the walks from object dictionaries overlap: a
// dictionary that never closes runs on over every later object, so walking
// each of a million "1 0 obj <<" to the end of the file would cost n^2. Walks
// therefore share their work. Every walk start that a walk passes as the
// start of a construct is registered at the walk's depth there; the first
// ">>" that brings the walk back to that depth is that start's own answer,
// and when the walk ends without one (it runs into the end of the file) so
// does every walk from there. A later walk that reaches a start already
// answered and opening "<<" jumps over that balanced span, as long as no
// pending start waits at a depth inside it. Literal strings are shared the
// same way: a string walk records where each string nested in it ends.

namespace {

constexpr int64_t kUnknown = CloseMemo::kUnknown;
// Strings shorter than this are cheap to walk again and are not recorded.
constexpr int64_t kStringMemoSpan = 256;

// Starts waiting for their answer, kept as one list per walk depth: `head`
// holds the first start of each depth (indexed from `base`), `link` (one
// slot per start, shared by every walk of the document) chains the starts of
// one depth. Flat arrays, so a million waiting starts cost a few bytes each.
class Pending {
 public:
  explicit Pending(std::vector<int32_t>& link) : link_(link) {}

  bool empty() const { return count_ == 0; }
  int64_t max_level() const { return max_; }

  void add(size_t k, int64_t level) {
    int32_t& h = slot(level);
    link_[k] = h;
    h = static_cast<int32_t>(k);
    if (count_++ == 0 || level > max_) max_ = level;
  }

  // Calls f(k) for every start waiting at `level` and forgets them.
  template <class F>
  void take(int64_t level, F&& f) {
    if (count_ == 0 || level < base_ || level >= base_ + static_cast<int64_t>(head_.size()))
      return;
    int32_t& h = head_[static_cast<size_t>(level - base_)];
    for (int32_t k = h; k >= 0; k = link_[static_cast<size_t>(k)]) {
      f(static_cast<size_t>(k));
      --count_;
    }
    h = -1;
    if (count_ > 0 && level == max_)
      while (head_[static_cast<size_t>(max_ - base_)] < 0) --max_;  // amortised by the adds
  }

  template <class F>
  void take_all(F&& f) {
    for (int64_t level = base_; count_ > 0; ++level) take(level, f);
  }

 private:
  int32_t& slot(int64_t level) {
    if (head_.empty()) {
      base_ = level;
      head_.assign(1, -1);
    }
    if (level < base_) {  // grow downwards, with room to spare
      const int64_t grow = std::max<int64_t>(base_ - level, static_cast<int64_t>(head_.size()));
      head_.insert(head_.begin(), static_cast<size_t>(grow), -1);
      base_ -= grow;
    }
    if (level - base_ >= static_cast<int64_t>(head_.size()))
      head_.resize(static_cast<size_t>(level - base_) * 2 + 1, -1);
    return head_[static_cast<size_t>(level - base_)];
  }

  std::vector<int32_t>& link_;
  std::vector<int32_t> head_;
  int64_t base_ = 0;
  int64_t max_ = 0;
  size_t count_ = 0;
};

class Walker {
 public:
  Walker(const uint8_t* t, int64_t len, CloseMemo& m)
      : t_(t), len_(len), m_(m), pending_(m.link) {}

  int64_t close_from(size_t k0) {
    if (m_.close[k0] != kUnknown) return m_.close[k0];
    pending_.add(k0, 0);
    int64_t i = m_.starts[k0];
    int64_t depth = 0;
    size_t cur = k0 + 1;
    bool first = true;
    while (i < len_ && !pending_.empty()) {
      if (!first) {
        while (cur < m_.starts.size() && m_.starts[cur] < i) ++cur;
        if (cur < m_.starts.size() && m_.starts[cur] == i) {
          const int64_t r = m_.close[cur];
          if (r == kUnknown) {
            pending_.add(cur, depth);
          } else if (depth >= 0 && opens_dict(i) && pending_.max_level() <= depth) {
            if (r < 0) break;  // that span never closes, nor does this walk
            resolve(depth, r);
            i = r + 2;
            ++cur;
            continue;
          }
        }
      }
      first = false;
      const uint8_t c = t_[i];
      if (c == '<' && opens_dict(i)) {
        ++depth;
        i += 2;
      } else if (c == '<') {  // a hexadecimal string, to its ">"
        i = next_gt(i + 1);
        if (i < 0) break;
        ++i;
      } else if (c == '>' && i + 1 < len_ && t_[i + 1] == '>') {
        --depth;
        resolve(depth, i);
        i += 2;
      } else if (c == '(') {
        i = string_end(i);
        if (i < 0) break;
      } else {
        ++i;
      }
    }
    pending_.take_all([&](size_t k) { m_.close[k] = -1; });
    return m_.close[k0];
  }

 private:
  bool opens_dict(int64_t i) const {
    return t_[i] == '<' && i + 1 < len_ && t_[i + 1] == '<';
  }

  // The first ">" at or after p, or -1. Walks ask in rising order, and one
  // answer serves every later question up to it (or, when there is none,
  // every later question): a flood of unclosed "<" costs one search.
  int64_t next_gt(int64_t p) {
    if (m_.gt_from < 0 || p < m_.gt_from || (m_.gt_at >= 0 && p > m_.gt_at)) {
      const void* gt = std::memchr(t_ + p, '>', static_cast<size_t>(len_ - p));
      m_.gt_from = p;
      m_.gt_at = gt == nullptr ? -1 : static_cast<const uint8_t*>(gt) - t_;
    }
    return m_.gt_at;
  }

  void resolve(int64_t level, int64_t at) {
    pending_.take(level, [&](size_t k) { m_.close[k] = at; });
  }

  void remember(int64_t pos, int64_t end) {
    if (m_.string_budget == 0) return;
    if (end >= 0 && end - pos < kStringMemoSpan) return;
    if (m_.strings.emplace(pos, end).second) --m_.string_budget;
  }

  // As skip_string, recording where the strings nested in this one end.
  int64_t string_end(int64_t pos) {
    if (const auto it = m_.strings.find(pos); it != m_.strings.end()) return it->second;
    struct Open {
      int64_t pos, depth;
    };
    std::vector<Open> opens;
    opens.push_back({pos, 1});
    int64_t depth = 1;
    int64_t k = pos + 1;
    while (k < len_) {
      const uint8_t c = t_[k];
      if (c == '\\') {
        k += 2;
        continue;
      }
      if (c == '(') {
        if (const auto it = m_.strings.find(k); it != m_.strings.end()) {
          if (it->second < 0) break;  // never closes, so neither does this one
          k = it->second;             // a balanced nested string: depth unchanged
          continue;
        }
        ++depth;
        if (opens.size() < m_.string_budget) opens.push_back({k, depth});
      } else if (c == ')') {
        if (!opens.empty() && opens.back().depth == depth) {
          remember(opens.back().pos, k + 1);
          opens.pop_back();
        }
        if (--depth == 0) return k + 1;
      }
      ++k;
    }
    for (const Open& o : opens) remember(o.pos, -1);
    return -1;
  }

  const uint8_t* t_;
  int64_t len_;
  CloseMemo& m_;
  Pending pending_;
};

}  // namespace

namespace {

// The answer for walk start k. Most dictionaries close before the next walk
// start: a walk bounded there passes no other start and needs no sharing.
int64_t close_of_start(Doc& d, size_t k) {
  CloseMemo& m = d.walks;
  if (m.close[k] != kUnknown) return m.close[k];
  const int64_t bound = k + 1 < m.starts.size() ? m.starts[k + 1] : d.size;
  const int64_t quick = dict_close(d.data.get(), bound, m.starts[k]);
  if (quick >= 0) return m.close[k] = quick;
  Walker w(d.data.get(), d.size, m);
  return w.close_from(k);
}

}  // namespace

int64_t doc_dict_close(Doc& d, int64_t pos) {
  const auto& s = d.walks.starts;
  const auto it = std::lower_bound(s.begin(), s.end(), pos);
  if (it == s.end() || *it != pos) return dict_close(d.data.get(), d.size, pos);
  return close_of_start(d, static_cast<size_t>(it - s.begin()));
}

namespace {

// ---- stage 1: the file and its cross-reference data ----------------------

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

int read_file(const char* path, Doc& d) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path, "rb"));
  if (!f) {
    set_error("cannot open %s", path);
    return -1;
  }
  // A directory opens for reading but has no bytes to read (its seek
  // position is meaningless, and would be taken for a size of 8 EiB).
  struct stat st;
  if (::fstat(::fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
    set_error("read error on %s", path);
    return -1;
  }
  long size = -1;
  if (std::fseek(f.get(), 0, SEEK_END) == 0) size = std::ftell(f.get());
  if (size <= 0 || std::fseek(f.get(), 0, SEEK_SET) != 0) {
    set_error("empty input file: %s", path);
    return -1;
  }
  d.data.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
  if (!d.data ||
      std::fread(d.data.get(), 1, static_cast<size_t>(size), f.get()) !=
          static_cast<size_t>(size)) {
    d.data.reset();
    set_error("read error on %s", path);
    return -1;
  }
  d.size = size;
  return 0;
}

// Occurrences of one name key in a stretch of the file, for answering "the
// first /Name in [a, b)" in log time when many regions overlap.
struct NameHits {
  std::vector<int64_t> all;     // every raw "/Name", ascending
  std::vector<int64_t> strong;  // those ended by a byte that ends a key
};

NameHits collect_name(const uint8_t* t, int64_t len, int64_t from, const char* slash_name) {
  NameHits h;
  const int64_t n = static_cast<int64_t>(std::strlen(slash_name));
  for (int64_t i = find_bytes(t, len, from, slash_name, n); i >= 0;
       i = find_bytes(t, len, i + 1, slash_name, n)) {
    h.all.push_back(i);
    if (i + n == len || !(kByteClass[t[i + n]] & kNameCont)) h.strong.push_back(i);
  }
  return h;
}

// find_name(t, len, a, b, name) from the hits: the first strong hit with the
// name inside [a, b), or a hit ending exactly at b (accepted whatever follows).
int64_t first_hit(const NameHits& h, int64_t n, int64_t a, int64_t b) {
  const auto s = std::lower_bound(h.strong.begin(), h.strong.end(), a);
  if (s != h.strong.end() && *s + n <= b) return *s;
  const auto w = std::lower_bound(h.all.begin(), h.all.end(), b - n);
  if (w != h.all.end() && *w == b - n && *w >= a) return *w;
  return -1;
}

// Every trailer from the classic table at x to the end of the file, in file
// order: the last one with a usable /Root sets root_num; any /Encrypt sets
// encrypted. Each trailer's region runs from its dictionary to the next
// startxref (or the end of the file), so regions may overlap; the name hits
// are collected once, making each trailer a binary search.
void read_trailers(Doc& d, int64_t x) {
  const uint8_t* t = d.data.get();
  const int64_t size = d.size;
  const NameHits roots = collect_name(t, size, x, "/Root");
  const NameHits encrypts = collect_name(t, size, x, "/Encrypt");
  // A /Root is usable when the integer read from the second byte after the
  // name is 0 or more. That value does not depend on the region: where the
  // whitespace skip stops at a region's bound, parse_int_at skips on.
  NameHits usable;
  std::unordered_map<int64_t, int64_t> value;
  for (int64_t p : roots.all) {
    int64_t q = p + 6;
    const int64_t v = parse_int_at(t, size, &q);
    if (v < 0) continue;
    usable.all.push_back(p);
    value.emplace(p, v);
  }
  for (int64_t p : roots.strong)
    if (value.count(p)) usable.strong.push_back(p);
  int64_t next_sx = -1;  // first startxref at or after next_sx_from
  int64_t next_sx_from = -1;
  for (int64_t tr = find_kw(t, size, x + 4, "trailer"); tr >= 0;
       tr = find_kw(t, size, tr + 1, "trailer")) {
    const int64_t dpos = skip_ws(t, tr + 7, size);
    if (dpos >= size || t[dpos] != '<') continue;
    if (next_sx_from < 0 || (next_sx >= 0 && dpos > next_sx)) {
      next_sx = find_kw(t, size, dpos, "startxref");
      next_sx_from = dpos;
    }
    const int64_t bound = next_sx < 0 ? size : next_sx;
    const int64_t r = first_hit(usable, 5, dpos, bound);
    if (r >= 0) d.root_num = value[r];
    if (first_hit(encrypts, 8, dpos, bound) >= 0) d.encrypted = 1;
  }
}

// /Encrypt in any trailer dictionary or cross-reference stream dictionary of
// the file, whether or not the walk reaches it: an incremental update may
// drop the key from its own trailer while older objects stay encrypted.
void find_encrypt_anywhere(Doc& d) {
  const uint8_t* t = d.data.get();
  const int64_t size = d.size;
  // A "trailer" inside a stream's data is data (an embedded file, page
  // content), not a trailer; and neither a trailer nor a cross-reference
  // stream's dictionary lies inside stream data.
  std::vector<std::pair<int64_t, int64_t>> data;  // (start, end), by start
  for (const Obj& o : d.objs)
    if (o.has_stream && o.data_start < o.data_end) data.emplace_back(o.data_start, o.data_end);
  std::sort(data.begin(), data.end());
  for (size_t i = 1; i < data.size(); ++i)  // each end the largest so far
    data[i].second = std::max(data[i].second, data[i - 1].second);
  // /Encrypt is searched between the streams' data only, which in a file of
  // images or fonts is a small part of it.
  NameHits encrypts;
  int64_t from = 0;
  for (size_t i = 0; i <= data.size(); ++i) {
    const int64_t to = i < data.size() ? data[i].first : size;
    if (to > from) {
      const NameHits h = collect_name(t, std::min(size, to + 7), from, "/Encrypt");
      encrypts.all.insert(encrypts.all.end(), h.all.begin(), h.all.end());
      encrypts.strong.insert(encrypts.strong.end(), h.strong.begin(), h.strong.end());
    }
    if (i < data.size()) from = std::max(from, data[i].second);
  }
  if (encrypts.all.empty()) return;
  auto in_data = [&](int64_t p) {
    const auto it = std::upper_bound(data.begin(), data.end(), std::make_pair(p, INT64_MAX));
    return it != data.begin() && p < std::prev(it)->second;
  };
  int64_t sx_from = -1, sx = -1;  // first startxref at or after sx_from
  for (int64_t tr = find_kw(t, size, 0, "trailer"); tr >= 0 && !d.encrypted;
       tr = find_kw(t, size, tr + 1, "trailer")) {
    if (in_data(tr)) continue;
    const int64_t dpos = skip_ws(t, tr + 7, size);
    if (dpos >= size || t[dpos] != '<') continue;
    if (sx_from < 0 || (sx >= 0 && dpos > sx)) {
      sx = find_kw(t, size, dpos, "startxref");
      sx_from = dpos;
    }
    if (first_hit(encrypts, 8, dpos, sx < 0 ? size : sx) >= 0) d.encrypted = 1;
  }
  if (d.encrypted) return;
  const NameHits xrefs = collect_name(t, size, 0, "/XRef");
  for (const Obj& o : d.objs)
    if (o.has_stream && first_hit(xrefs, 5, o.dict_start, o.stream_kw) >= 0 &&
        first_hit(encrypts, 8, o.dict_start, o.stream_kw) >= 0) {
      d.encrypted = 1;
      return;
    }
}

void walk_xref(Doc& d) {
  const uint8_t* t = d.data.get();
  const int64_t size = d.size;
  // The last whole-word startxref, searched backwards: it normally stands
  // in the file's last bytes.
  int64_t last = -1;
  // The x of "startxref" stands 5 bytes into it, so 3 or more bytes before the end.
  for (int64_t room = size - 3; room > 5 && last < 0;) {
    const void* x = memrchr(t, 'x', static_cast<size_t>(room));
    if (x == nullptr) break;
    room = static_cast<const uint8_t*>(x) - t;  // next, an x before this one
    if (kw_at(t, room - 5, size, "startxref")) last = room - 5;
  }
  if (last < 0) return;
  int64_t q = last + 9;
  int64_t off = parse_int_at(t, size, &q);
  if (q == last + 9 || off < 0 || off >= size) return;
  int sections = 0;
  while (off >= 0 && off < size && sections < kMaxXrefSections) {
    int64_t p = skip_ws(t, off, size);
    if (p >= size) return;
    if (kw_at(t, p, size, "xref")) return read_trailers(d, p);
    if (!is_digit(t[p])) return;
    // A cross-reference stream: "N G obj << ... >> stream".
    while (p < size && is_digit(t[p])) ++p;
    p = skip_ws(t, p, size);
    if (p < size && is_digit(t[p])) {
      parse_int_at(t, size, &p);
      p = skip_ws(t, p, size);
    }
    ++sections;
    if (!kw_at(t, p, size, "obj")) return;
    const int64_t region = skip_ws(t, p + 3, size);
    int64_t bound = size;
    if (region < size && t[region] == '<') {
      const int64_t s = dict_stream_kw(t, size, region);
      if (s >= 0) bound = s;
    }
    int64_t next = -1;
    const int64_t prev = find_name(t, size, region, bound, "Prev");
    if (prev >= 0) {
      int64_t v = skip_ws(t, prev + 5, bound);
      const int64_t n = parse_int_at(t, size, &v);
      if (v != skip_ws(t, prev + 5, bound) && n >= 0 && n < size) next = n;
    }
    const int64_t root = find_name(t, size, region, bound, "Root");
    if (root >= 0 && d.root_num == -1) {
      int64_t v = skip_ws(t, root + 6, bound);
      const int64_t n = parse_int_at(t, size, &v);
      if (n >= 0) d.root_num = n;
    }
    if (find_name(t, size, region, bound, "Encrypt") >= 0) d.encrypted = 1;
    off = next;
  }
}

// ---- stage 2: object scan and stream extents ----------------------------

// Every whole-word position of the keywords the scan needs, found in one
// pass each, so that "the first endobj after p" is a binary search.
struct Keywords {
  std::vector<int64_t> obj;     // "obj" at p <= size - 4
  std::vector<int64_t> endobj;
  std::vector<int64_t> endstream;
  bool have_endstream = false;
};

void find_obj_keywords(const uint8_t* t, int64_t size, Keywords& k) {
  // Each raw "obj" is either the keyword itself or the tail of "endobj".
  for (int64_t i = find_bytes(t, size, 0, "obj", 3); i >= 0;
       i = find_bytes(t, size, i + 1, "obj", 3)) {
    if (i <= size - 4 && kw_at(t, i, size, "obj")) k.obj.push_back(i);
    if (i >= 3 && std::memcmp(t + i - 3, "end", 3) == 0 && kw_at(t, i - 3, size, "endobj"))
      k.endobj.push_back(i - 3);
  }
}

int64_t next_at_or_after(const std::vector<int64_t>& v, int64_t p) {
  const auto it = std::lower_bound(v.begin(), v.end(), p);
  return it == v.end() ? -1 : *it;
}

int64_t next_endstream(const uint8_t* t, int64_t size, Keywords& k, int64_t p) {
  if (!k.have_endstream) {
    for (int64_t i = find_bytes(t, size, 0, "endstream", 9); i >= 0;
         i = find_bytes(t, size, i + 1, "endstream", 9))
      if (kw_at(t, i, size, "endstream")) k.endstream.push_back(i);
    k.have_endstream = true;
  }
  return next_at_or_after(k.endstream, p);
}

// Reads "N G" backwards from the byte before an "obj" keyword at p: space
// bytes (at least one), generation digits, space bytes (at least one),
// number digits, then the start of the file or a byte that is not a word
// byte. Returns the number (1 or more) with *offset at its first digit, or -1.
int64_t header_before(const uint8_t* t, int64_t p, int64_t* offset) {
  int64_t i = p - 1;
  auto spaces = [&]() {
    const int64_t from = i;
    while (i >= 0 && is_space(t[i])) --i;
    return i < from;
  };
  auto digits = [&]() {
    const int64_t from = i;
    while (i >= 0 && is_digit(t[i])) --i;
    return i < from;
  };
  if (!spaces() || !digits() || !spaces()) return -1;
  const int64_t last = i;
  if (!digits()) return -1;
  if (i >= 0 && is_word(t[i])) return -1;
  uint64_t v = 0;
  for (int64_t j = i + 1; j <= last; ++j) v = v * 10 + static_cast<uint64_t>(t[j] - '0');
  const auto num = static_cast<int64_t>(v);
  if (num < 1) return -1;
  *offset = i + 1;
  return num;
}

int64_t stream_data_start(const uint8_t* t, int64_t size, int64_t s) {
  const int64_t a = s + 6;
  if (a >= size) return a;
  int64_t i = a;
  while (i < size && is_blank(t[i])) ++i;
  if (i < size && (t[i] == '\r' || t[i] == '\n')) {
    if (t[i] == '\r' && i + 1 < size && t[i + 1] == '\n') return i + 2;
    return i + 1;
  }
  return a + 1;
}

void scan_objects(Doc& d, Keywords& kw) {
  const uint8_t* t = d.data.get();
  const int64_t size = d.size;
  find_obj_keywords(t, size, kw);

  struct Header {
    int64_t num, offset, p, dict_start;
  };
  std::vector<Header> heads;
  for (int64_t p : kw.obj) {
    int64_t offset = -1;
    const int64_t num = header_before(t, p, &offset);
    if (num < 0) continue;
    const int64_t q = skip_ws(t, p + 3, size);
    heads.push_back({num, offset, p, q < size && t[q] == '<' ? q : -1});
  }
  // Every dictionary start is a walk start shared by all walks (doc_dict_close).
  d.walks.starts.clear();
  for (const Header& h : heads)
    if (h.dict_start >= 0) d.walks.starts.push_back(h.dict_start);
  d.walks.close.assign(d.walks.starts.size(), kUnknown);
  d.walks.link.assign(d.walks.starts.size(), -1);
  d.walks.string_budget = 4 * d.walks.starts.size() + 4096;

  size_t start_index = 0;  // heads with a dictionary are the walk starts, in order
  for (const Header& h : heads) {
    Obj o;
    o.num = h.num;
    o.offset = h.offset;
    if (h.dict_start < 0) {
      o.endobj = next_at_or_after(kw.endobj, h.p + 3);
      if (o.endobj < 0) continue;
      objvec_push(d.objs, o);
      continue;
    }
    o.dict_start = h.dict_start;
    const int64_t close = close_of_start(d, start_index++);
    int64_t s = -1;
    if (close >= 0) {
      const int64_t k = skip_ws(t, close + 2, size);
      if (kw_at(t, k, size, "stream")) s = k;
    }
    if (s < 0) {
      o.endobj = next_at_or_after(kw.endobj, h.dict_start);
      if (o.endobj < 0) continue;
      objvec_push(d.objs, o);
      continue;
    }
    o.stream_kw = s;
    o.has_stream = 1;
    o.data_start = stream_data_start(t, size, s);
    objvec_push(d.objs, o);
  }
}

// The integer written as the value of the object whose header is at offset
// ("N G obj L"), or -1.
int64_t int_after_header(const uint8_t* t, int64_t size, int64_t offset) {
  int64_t p = offset;
  parse_int_at(t, size, &p);
  p = skip_ws(t, p, size);
  if (p < size && is_digit(t[p])) {
    parse_int_at(t, size, &p);
    p = skip_ws(t, p, size);
  }
  if (kw_at(t, p, size, "obj")) p = skip_ws(t, p + 3, size);
  const int64_t from = p;
  const int64_t v = parse_int_at(t, size, &p);
  return p == from ? -1 : v;
}

bool endstream_at(const uint8_t* t, int64_t size, int64_t e) {
  return e >= 0 && e <= size - 9 && std::memcmp(t + e, "endstream", 9) == 0;
}

void stream_extents(Doc& d, Keywords& kw) {
  const uint8_t* t = d.data.get();
  const int64_t size = d.size;
  std::unordered_map<int64_t, int32_t> first_of;  // built on the first /Length N G R
  bool have_first = false;
  for (Obj& o : d.objs) {
    if (!o.has_stream) continue;
    int64_t length = -1, ref = -1;
    parse_length(t, size, o.dict_start, o.stream_kw, &length, &ref);
    if (length < 0 && ref >= 0) {
      if (!have_first) {
        for (size_t i = 0; i < d.objs.size(); ++i)
          first_of.emplace(d.objs[i].num, static_cast<int32_t>(i));
        have_first = true;
      }
      const auto it = first_of.find(ref);
      if (it != first_of.end() && !d.objs[it->second].has_stream)
        length = int_after_header(t, size, d.objs[it->second].offset);
    }
    // A missing or unreadable /Length gets the endstream search, as a wrong
    // one does: dropping the stream would lose an image or a page's content.
    int64_t end = -1;
    if (length >= 0 && length <= size - o.data_start) {
      const int64_t e = o.data_start + length;
      if (endstream_at(t, size, e)) {
        end = e;
      } else if (e < size) {
        int64_t k = e;
        while (k < size && is_space(t[k])) ++k;
        if (endstream_at(t, size, k)) end = e;
      }
    }
    if (end < 0) {
      const int64_t f = next_endstream(t, size, kw, o.data_start + 1);
      if (f < 0) {
        end = size;
      } else if (t[f - 1] == '\n') {
        end = (f - 2 >= o.data_start && t[f - 2] == '\r') ? f - 2 : f - 1;
      } else if (t[f - 1] == '\r') {
        end = f - 1;
      } else {
        end = f;
      }
      if (end < o.data_start) end = o.data_start;
    }
    o.data_end = end;
    o.endobj = next_at_or_after(kw.endobj, end + 1);
  }
}

// Drops stream entries without endobj and every entry whose header lies
// inside the data of a stream entry. File order is kept, so the copy that
// stands later in the file always wins the one-entry-per-number choice.
void remove_embedded(Doc& d) {
  struct R {
    int64_t start, end;
  };
  std::vector<R> ranges;
  for (const Obj& o : d.objs)
    if (o.has_stream && o.data_start >= 0 && o.data_start < o.data_end)
      ranges.push_back({o.data_start, o.data_end});
  std::sort(ranges.begin(), ranges.end(),
            [](const R& a, const R& b) { return a.start < b.start; });
  std::vector<int64_t> reach(ranges.size());  // largest end up to each range
  int64_t m = -1;
  for (size_t i = 0; i < ranges.size(); ++i) reach[i] = m = std::max(m, ranges[i].end);
  auto inside = [&](int64_t off) {
    const auto it = std::upper_bound(ranges.begin(), ranges.end(), off,
                                     [](int64_t v, const R& r) { return v < r.start; });
    if (it == ranges.begin()) return false;
    return off < reach[static_cast<size_t>(it - ranges.begin()) - 1];
  };
  std::erase_if(d.objs, [&](const Obj& o) {
    return (o.has_stream && o.endobj < 0) || inside(o.offset);
  });
}

// ---- stage 3: object streams and the final table ------------------------

// The dictionary text of a direct entry for this stage: dict_start up to the
// stream keyword.
bool objstm_dict(const Doc& d, const Obj& o, int64_t* s, int64_t* e) {
  if (o.in_objstm || !o.has_stream || o.dict_start < 0) return false;
  *s = o.dict_start;
  *e = o.stream_kw > 0 ? o.stream_kw : d.size;
  return find_name(d.data.get(), d.size, *s, *e, "ObjStm") >= 0;
}

// First integer after /name in [s, e) that passes `ok`, or -1.
template <class Ok>
int64_t name_int(const uint8_t* t, int64_t size, int64_t s, int64_t e, const char* name,
                 Ok ok) {
  const int64_t n = static_cast<int64_t>(std::strlen(name));
  for (int64_t p = find_name(t, size, s, e, name); p >= 0;
       p = find_name(t, size, p + 1, e, name)) {
    int64_t q = p + 1 + n;
    const int64_t from = q;
    const int64_t v = parse_int_at(t, size, &q);
    if (q != from && ok(v)) return v;
  }
  return -1;
}

// The largest output capacity that retrying with 8L + 64 bytes, then four
// times as much while the capacity is at most 0xFFFFFFF, would reach; 0 when
// even the first exceeds what the decoder accepts.
uint64_t objstm_capacity(int64_t stored) {
  uint64_t k = 8 * static_cast<uint64_t>(stored) + 64;
  if (k > kInflateMaxOutput) return 0;
  while (k <= 0xFFFFFFF) k *= 4;
  return k;
}

void expand_one(Doc& d, size_t idx) {
  const Obj o = d.objs[idx];  // copied: pushes below may move the table
  int64_t s = 0, e = 0;
  if (!objstm_dict(d, o, &s, &e)) return;
  const uint8_t* t = d.data.get();
  const int64_t stored = o.data_end - o.data_start;
  if (stored < 0 || stored > kMaxObjStmData) return;
  const uint8_t* dec = t + o.data_start;  // stored data is used in place
  int64_t dlen = stored;
  if (find_name(t, d.size, s, e, "FlateDecode") >= 0) {
    const uint64_t cap = objstm_capacity(stored);
    if (cap == 0) return;
    uint8_t* block = nullptr;
    uint64_t block_cap = 0, len = 0;
    if (inflate_grow(t + o.data_start, static_cast<uint64_t>(stored), cap, &block,
                     &block_cap, &len) != 0) {
      std::free(block);
      return;
    }
    // Give back the room the last doubling left unused: the block lives as
    // long as the document. No text points into it yet.
    if (block != nullptr && len < block_cap)
      if (auto* shrunk = static_cast<uint8_t*>(std::realloc(block, len ? len : 1))) block = shrunk;
    if (block == nullptr) block = static_cast<uint8_t*>(std::malloc(1));
    if (block == nullptr || !arena_adopt(d.arena, block)) return;
    dec = block;
    dlen = static_cast<int64_t>(len);
  }
  const int64_t n = name_int(t, d.size, s, e, "N", [](int64_t v) { return v > 0; });
  const int64_t first = name_int(t, d.size, s, e, "First", [](int64_t v) { return v >= 0; });
  if (first < 0 || n < 1 || n > kMaxObjStmObjects || first > dlen) return;
  std::vector<int64_t> nums(static_cast<size_t>(n)), offs(static_cast<size_t>(n));
  int64_t p = 0;
  for (int64_t i = 0; i < n; ++i) {
    nums[i] = read_int_adv(dec, dlen, &p);
    if (nums[i] < 0) return;
    offs[i] = read_int_adv(dec, dlen, &p);
    if (offs[i] < 0) return;
  }
  for (int64_t i = 0; i < n; ++i) {
    const int64_t len = i + 1 < n ? offs[i + 1] - offs[i] : dlen - first - offs[i];
    if (nums[i] <= 0 || len < 1 || len > kMaxObjStmObjLen) continue;
    // Texts are cut at the end of the decoded data; one starting past it is skipped.
    if (offs[i] >= dlen - first) continue;
    Obj c;
    c.num = nums[i];
    c.in_objstm = 1;
    c.body = dec + first + offs[i];
    c.body_len = std::min(len, dlen - first - offs[i]);
    objvec_push(d.objs, c);
  }
}

void expand_objstms(Doc& d) {
  const size_t direct = d.objs.size();  // appended entries are never object streams
  for (size_t i = 0; i < direct; ++i) expand_one(d, i);
}

// One entry per object number: the last direct copy in table order that is
// not an object stream, else the last copy taken from an object stream.
// Object streams themselves and numbers above kMaxObjNum are dropped.
void choose_entries(Doc& d) {
  std::vector<uint8_t> is_stm(d.objs.size(), 0);
  for (size_t i = 0; i < d.objs.size(); ++i) {
    int64_t s, e;
    is_stm[i] = objstm_dict(d, d.objs[i], &s, &e);
  }
  // Winner per number, found by sorting (number, index) pairs: linear memory
  // whatever the numbers are.
  std::vector<std::pair<int64_t, int32_t>> keys;
  keys.reserve(d.objs.size());
  for (size_t i = 0; i < d.objs.size(); ++i)
    if (d.objs[i].num <= kMaxObjNum && !is_stm[i])
      keys.emplace_back(d.objs[i].num, static_cast<int32_t>(i));
  std::sort(keys.begin(), keys.end());
  std::vector<uint8_t> keep(d.objs.size(), 0);
  for (size_t a = 0; a < keys.size();) {
    size_t b = a;
    int32_t win_direct = -1, win_contained = -1;
    for (; b < keys.size() && keys[b].first == keys[a].first; ++b) {
      const int32_t i = keys[b].second;
      (d.objs[i].in_objstm ? win_contained : win_direct) = i;  // later index wins
    }
    const int32_t win = win_direct >= 0 ? win_direct : win_contained;
    if (win >= 0) keep[static_cast<size_t>(win)] = 1;
    a = b;
  }
  ObjVec out;
  d.max_num = 0;
  for (size_t i = 0; i < d.objs.size(); ++i) {
    if (!keep[i]) continue;
    objvec_push(out, d.objs[i]);
    d.max_num = std::max(d.max_num, d.objs[i].num);
  }
  d.objs = std::move(out);
  // The index by number: a flat table when numbers are dense enough.
  d.index = ObjIndex{};
  if (d.max_num <= 4 * static_cast<int64_t>(d.objs.size()) + 1024) {
    d.index.flat.assign(static_cast<size_t>(d.max_num) + 1, -1);
    for (size_t i = 0; i < d.objs.size(); ++i)
      d.index.flat[d.objs[i].num] = static_cast<int32_t>(i);
  } else {
    d.index.sparse.reserve(d.objs.size());
    for (size_t i = 0; i < d.objs.size(); ++i)
      d.index.sparse.emplace(d.objs[i].num, static_cast<int32_t>(i));
  }
}

// ---- stage 4: catalog and page tree -------------------------------------

// The text searched for /Catalog and /Pages: the body, else dict_start up to
// endobj (past any stream keyword) or the end of the file.
bool catalog_text(const Doc& d, const Obj& o, Range* r) {
  if (o.in_objstm) {
    *r = {o.body, 0, o.body_len};
    return true;
  }
  if (o.dict_start < 0) return false;
  *r = {d.data.get(), o.dict_start, o.endobj > 0 ? o.endobj : d.size};
  return true;
}

int64_t choose_catalog(const Doc& d) {
  if (d.root_num >= 0 && doc_find(d, d.root_num) != nullptr) return d.root_num;
  const NameHits hits = collect_name(d.data.get(), d.size, 0, "/Catalog");
  for (const Obj& o : d.objs) {
    Range r;
    if (!catalog_text(d, o, &r)) continue;
    if (o.in_objstm) {
      if (o.body_len >= 8 && find_name(r.t, r.end, 0, r.end, "Catalog") >= 0) return o.num;
    } else if (first_hit(hits, 8, r.start, r.end) >= 0) {
      return o.num;
    }
  }
  return 1;
}

// The page-tree root named by the catalog's first /Pages with an integer
// above 0, or -1.
int64_t pages_root(const Doc& d, const Obj& cat) {
  Range r;
  if (!catalog_text(d, cat, &r)) return -1;
  for (int64_t p = find_name(r.t, r.end, r.start, r.end, "Pages"); p >= 0;
       p = find_name(r.t, r.end, p + 1, r.end, "Pages")) {
    int64_t q = skip_ws(r.t, p + 6, r.end);
    const int64_t from = q;
    const int64_t v = parse_int_at(r.t, r.end, &q);
    if (q != from && v > 0) return v;
  }
  return -1;
}

enum class Kids { ok, inline_dict };

// Reads a node's /Kids array (the first /Kids key of its own dictionary whose
// value is an array) into `kids`, at most `cap` of them.
Kids read_kids(const Doc& d, const Obj& o, size_t cap, std::vector<int64_t>& kids) {
  Range r;
  if (!obj_dict_range(d, o, &r)) return Kids::ok;
  const uint8_t* t = r.t;
  const int64_t e = r.end;
  int64_t v = dict_key(t, e, r.start, "Kids");
  while (v >= 0 && t[v] != '[') v = dict_key(t, e, r.start, "Kids", v);
  if (v < 0) return Kids::ok;
  int64_t p = skip_ws(t, v + 1, e);
  while (p < e) {
    const uint8_t c = t[p];
    if (c == ']') break;
    if (c == '<' && p + 1 < e && t[p + 1] == '<') return Kids::inline_dict;
    if (!is_digit(c)) {
      ++p;
      continue;
    }
    const int64_t k = parse_int_at(t, e, &p);
    if (k > 0 && kids.size() < cap) kids.push_back(k);
    p = skip_ws(t, p, e);
    if (p < e && is_digit(t[p])) {
      parse_int_at(t, e, &p);
      p = skip_ws(t, p, e);
    }
    if (p < e && t[p] == 'R') p = skip_ws(t, p + 1, e);
  }
  return Kids::ok;
}

size_t kid_capacity(const Obj& o) {
  if (o.in_objstm) return static_cast<size_t>(o.body_len / 4 + kKidSlack);
  if (o.endobj > o.offset) return static_cast<size_t>((o.endobj - o.offset) / 4 + kKidSlack);
  return static_cast<size_t>(kKidSlack);
}

// Walks the page tree from `root` into d.pages, depth first, kids in array
// order, each page with the nearest ancestor's /Rotate. The walk keeps its own
// stack, so no tree is too deep for it; a node reached twice fails it.
// Returns 0, or -1 with *inline_node set when a /Kids array holds a
// dictionary written in place.
int resolve_pages(Doc& d, int64_t root, std::vector<uint8_t>& visited, int64_t* inline_node) {
  const Obj* o = doc_find(d, root);
  if (o == nullptr) return -1;
  const int type = obj_type(d, *o);
  if (type == 1) {
    pagevec_push(d.pages, {root, 0});
    return 0;
  }
  if (type != 2) return -1;

  struct Frame {
    std::vector<int64_t> kids;
    size_t next;
    int64_t rotate;  // what the kids inherit, not yet reduced
  };
  std::vector<Frame> stack;
  // Enters node n: returns false on failure; pushes a frame when it has kids.
  auto enter = [&](int64_t n, const Obj& node, int64_t inherited) {
    if (visited[n]) return false;
    visited[n] = 1;
    Frame f{{}, 0, inherited};
    if (read_kids(d, node, kid_capacity(node), f.kids) == Kids::inline_dict) {
      *inline_node = n;
      return false;
    }
    if (f.kids.empty()) return true;
    int64_t own;
    if (obj_rotate_own(d, node, &own)) f.rotate = own;
    stack.push_back(std::move(f));
    return true;
  };
  if (!enter(root, *o, 0)) return -1;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.kids.size()) {
      stack.pop_back();
      continue;
    }
    const int64_t k = f.kids[f.next++];
    const int64_t rot = f.rotate;
    const Obj* kid = doc_find(d, k);
    if (kid == nullptr) return -1;
    const int kt = obj_type(d, *kid);
    if (kt == 1) {
      pagevec_push(d.pages, {k, norm_rotation(rot)});
    } else if (kt != 2 || !enter(k, *kid, rot)) {
      return -1;
    }
  }
  return 0;
}

int finish_load(Doc& d, const char* path) {
  if (d.objs.empty()) {
    set_error("no PDF objects found \xE2\x80\x94 not a PDF: %s", path);
    return -1;
  }
  if (d.encrypted) {
    set_error("encrypted PDFs are not supported: %s", path);
    return -1;
  }
  const int64_t cat = choose_catalog(d);
  const Obj* c = doc_find(d, cat);
  if (c == nullptr) {
    set_error("catalog (obj %ld) has no /Pages reference", static_cast<long>(cat));
    return -1;
  }
  int64_t root = cat;
  const int ct = obj_type(d, *c);
  if (ct != 1 && ct != 2) {
    root = pages_root(d, *c);
    if (root < 0) {
      set_error("catalog (obj %ld) has no /Pages reference", static_cast<long>(cat));
      return -1;
    }
  }
  std::vector<uint8_t> visited(static_cast<size_t>(d.max_num) + 1, 0);
  int64_t inline_node = -1;
  if (resolve_pages(d, root, visited, &inline_node) != 0) {
    if (inline_node >= 0)
      set_error("page tree uses inline page dictionaries in /Kids (obj %ld) \xE2\x80\x94 "
                "pages must be indirect objects",
                static_cast<long>(inline_node));
    else
      set_error("could not resolve the page tree (obj %ld is not a /Pages or /Page "
                "object, or tree is broken)",
                static_cast<long>(root));
    return -1;
  }
  if (d.pages.empty()) {
    set_error("document has no pages");
    return -1;
  }
  return 0;
}

}  // namespace

int doc_load_bytes(std::unique_ptr<uint8_t[]> data, int64_t size, const char* name,
                   Doc& d) {
  d = Doc{};
  d.root_num = -1;
  d.data = std::move(data);
  d.size = size;
  walk_xref(d);
  Keywords kw;
  scan_objects(d, kw);
  stream_extents(d, kw);
  remove_embedded(d);
  if (!d.encrypted) find_encrypt_anywhere(d);
  expand_objstms(d);
  choose_entries(d);
  return finish_load(d, name);
}

int doc_load(const char* path, Doc& d) {
  d = Doc{};
  d.root_num = -1;
  if (path == nullptr) {
    set_error("NULL path argument");
    return -1;
  }
  if (read_file(path, d) != 0) return -1;
  std::unique_ptr<uint8_t[]> data = std::move(d.data);
  return doc_load_bytes(std::move(data), d.size, path, d);
}

}  // namespace qb
