// doc: containers, object ranges and references, and the shared dictionary
// walks of a document (see doc.h).
#include "doc.h"
#include "walk.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "error.h"

namespace qb {

// ---- containers ---------------------------------------------------------

namespace {

template <class V>
void vec_grow(V& v, size_t first_cap) {
  if (v.size() == v.capacity()) {
    if (v.size() >= static_cast<size_t>(kMaxEntries)) throw std::bad_alloc();
    v.reserve(v.empty() ? first_cap : v.capacity() * 2);
  }
}

template <class V, class T>
void vec_push(V& v, T&& x, size_t first_cap) {
  vec_grow(v, first_cap);
  v.push_back(std::forward<T>(x));
}

}  // namespace

void objvec_grow(ObjVec& v) { vec_grow(v, 128); }
void pagevec_push(PageVec& v, const PageInfo& p) { vec_push(v, p, 64); }

void arena_adopt(Arena& a, uint8_t* block) { vec_push(a, Block(block), 4); }

uint8_t* arena_alloc(Arena& a, uint64_t size) {
  auto* p = alloc_checked(static_cast<uint8_t*>(std::malloc(size ? size : 1)));
  arena_adopt(a, p);
  return p;
}

Buf::Buf(Buf&& o) noexcept : data(o.data), len(o.len), cap(o.cap) {
  o.data = nullptr;
  o.len = o.cap = 0;
}

Buf& Buf::operator=(Buf&& o) noexcept {
  if (this != &o) {
    std::free(data);
    data = o.data;
    len = o.len;
    cap = o.cap;
    o.data = nullptr;
    o.len = o.cap = 0;
  }
  return *this;
}

void buf_reserve(Buf& b, uint64_t n) {
  if (b.data == nullptr) {
    b.data = alloc_checked(static_cast<uint8_t*>(std::malloc(kBufFirstCap)));
    b.cap = kBufFirstCap;
    b.len = 0;
    b.data[0] = 0;
  }
  if (n > UINT64_MAX / 4 - b.len) throw std::bad_alloc();  // no allocator gives that much
  const uint64_t need = b.len + n + 1;
  if (need <= b.cap) return;
  uint64_t cap = b.cap;
  while (cap < need) cap *= 2;
  // On failure the old storage stays in b, which still owns it.
  auto* p = alloc_checked(static_cast<uint8_t*>(std::realloc(b.data, cap)));
  b.data = p;
  b.cap = cap;
}

void buf_commit(Buf& b, uint64_t n) {
  b.len += n;
  b.data[b.len] = 0;
}

void buf_bytes(Buf& b, const void* p, uint64_t n) {
  buf_reserve(b, n);
  if (n > 0) std::memcpy(b.data + b.len, p, n);
  buf_commit(b, n);
}

void buf_str(Buf& b, const char* s) { buf_bytes(b, s, std::strlen(s)); }

void buf_reset(Buf& b) {
  b.len = 0;
  if (b.data != nullptr) b.data[0] = 0;
}

// ---- the document -----------------------------------------------------

// The walk memo: one slot per walk start (doc_walk_starts), and the ends of
// long literal strings and the next ">" that the walks have found.
struct CloseMemo {
  std::vector<int64_t> starts;  // walk start positions, ascending
  std::vector<int64_t> close;   // per start: closing ">>", -1 none, kUnknown
  std::vector<int32_t> link;    // per start: next start waiting at its depth
  std::unordered_map<int64_t, int64_t> strings;  // "(" position -> end or -1
  size_t string_budget = 0;     // entries `strings` may still take
  int64_t gt_from = -1;         // the first ">" at or after gt_from is gt_at
  int64_t gt_at = -1;
  static constexpr int64_t kUnknown = -2;
};

Doc::Doc() = default;  // here, where CloseMemo is complete
Doc::~Doc() = default;
Doc::Doc(Doc&&) noexcept = default;
Doc& Doc::operator=(Doc&&) noexcept = default;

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

namespace {

// The whole value of an object without a dictionary: from the first byte
// after "N G obj" and its whitespace up to endobj.
bool bare_value(const Doc& d, const Obj& o, Range* r) {
  if (o.offset < 0 || o.endobj < 0) return false;
  const uint8_t* t = d.data.get();
  int64_t p = header_obj_kw(t, d.size, o.offset);
  if (keyword_at(t, p, d.size, "obj")) p += 3;
  *r = {t, skip_ws_comments(t, p, o.endobj), o.endobj};
  return r->start < r->end;
}

}  // namespace

bool obj_range(const Doc& d, const Obj& o, ObjPart part, Range* r) {
  const uint8_t* t = d.data.get();
  if (part == ObjPart::data) {
    if (!o.has_stream || o.data_start < 0) return false;
    *r = {t, o.data_start, o.data_end};
    return true;
  }
  if (o.in_objstm) {
    *r = {o.body, 0, o.body_len};
    // Copied as an object of its own, a text that leaves a dictionary open
    // (or closes one it never opened) would take in the objects after it
    // when the output is read, as a dictionary of the file that does not
    // close is not copied either.
    return part != ObjPart::copy || walk_neutral(o.body, 0, o.body_len);
  }
  if (o.dict_start < 0) {
    if (part == ObjPart::value) return bare_value(d, o, r);
    if (part != ObjPart::copy || !bare_value(d, o, r)) return false;
    while (r->end > r->start && is_ws(t[r->end - 1])) --r->end;
    return r->end > r->start;
  }
  const int64_t to_endobj = o.endobj > 0 ? o.endobj : d.size;
  switch (part) {
    case ObjPart::dict:
    case ObjPart::value:
      *r = {t, o.dict_start, o.stream_kw > 0 ? o.stream_kw : to_endobj};
      return true;
    case ObjPart::dict_to_endobj:
      *r = {t, o.dict_start, to_endobj};
      return true;
    case ObjPart::copy: {
      // A stream's dictionary may run on past the data the loader found for
      // it: it is the walk from dict_start that found the stream keyword.
      const int64_t limit = o.has_stream ? d.size : to_endobj;
      if (!dict_opens_at(t, limit, o.dict_start)) return false;
      const int64_t close = doc_dict_close(d, o.dict_start);
      if (close < 0 || close + 2 > limit) return false;
      *r = {t, o.dict_start, close + 2};
      return true;
    }
    case ObjPart::data:
      break;
  }
  return false;
}

Range resolve(const Doc& d, const Range& v, RefForm form, const Obj** to) {
  if (to != nullptr) *to = nullptr;
  int64_t n = 0;
  if (v.start >= v.end || !is_digit(v.t[v.start]) ||
      read_ref(v.t, v.start, v.end, form, &n) < 0 || n <= 0)
    return v;
  const Obj* o = doc_find(d, n);
  Range r;
  if (o == nullptr || !obj_range(d, *o, ObjPart::value, &r)) return v;
  if (to != nullptr) *to = o;
  return r;
}

namespace {

// The integer at the start of r.
bool int_at(const Range& r, int64_t* out) {
  int64_t p = r.start;
  const int64_t n = parse_int_at(r.t, r.end, &p);
  if (p == r.start) return false;
  *out = n;
  return true;
}

}  // namespace

bool int_value(const Doc& d, const uint8_t* t, int64_t v, int64_t end, int64_t* out) {
  return int_at(resolve(d, {t, v, end}), out);
}

bool obj_int(const Doc& d, const Obj& o, int64_t* out) {
  Range r;
  return obj_range(d, o, ObjPart::value, &r) && int_at(r, out);
}

namespace {

// The own-level key list of o's dictionary (its text in r->t): the cached
// one when o is the table's entry for its number (itself, or a copy of it),
// else *own, parsed for this call alone.
const std::vector<KeyPos>& key_list(const Doc& d, const Obj& o, std::vector<KeyPos>* own, Range* r) {
  const bool has_dict = obj_range(d, o, ObjPart::dict, r);
  const Obj* entry = doc_find(d, o.num);
  if (entry != nullptr && (entry == &o || *entry == o)) {
    const size_t idx = static_cast<size_t>(entry - d.objs.data());
    Doc::KeyCache& c = d.keys;
    if (c.slot.size() < d.objs.size()) c.slot.resize(d.objs.size(), 0);
    if (c.slot[idx] == 0) {
      std::vector<KeyPos> parsed;
      if (has_dict) dict_keys(r->t, r->end, r->start, &parsed);
      c.lists.push_back(std::move(parsed));
      c.slot[idx] = static_cast<uint32_t>(c.lists.size());
    }
    return c.lists[c.slot[idx] - 1];
  }
  if (has_dict) dict_keys(r->t, r->end, r->start, own);
  return *own;
}

}  // namespace

int64_t obj_key(const Doc& d, const Obj& o, const char* name, int64_t after) {
  Range r;
  std::vector<KeyPos> own;
  const std::vector<KeyPos>& keys = key_list(d, o, &own, &r);
  const size_t n = std::strlen(name);
  for (const KeyPos& k : keys) {
    if (after >= 0 && k.name <= after) continue;
    if (k.name_len == static_cast<int64_t>(n) && std::memcmp(r.t + k.name, name, n) == 0)
      return k.value;
  }
  return -1;
}

void obj_keys(const Doc& d, const Obj& o, const std::string_view* names, size_t n, int64_t* out) {
  Range r;
  std::vector<KeyPos> own;
  const std::vector<KeyPos>& keys = key_list(d, o, &own, &r);
  key_values(r.t, keys, names, n, out);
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
// Long strings the memo records by default: per walk start, and beyond.
constexpr size_t kStringsPerStart = 4;
constexpr size_t kStringsExtra = 4096;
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
    Ends ends{*this};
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
      const Step st = walk_step(t_, len_, i, kWalkDicts, ends);
      if (st.next < 0) break;
      if (st.kind == Construct::dict_open) {
        ++depth;
      } else if (st.kind == Construct::dict_close) {
        --depth;
        resolve(depth, i);
      }
      i = st.next;
    }
    pending_.take_all([&](size_t k) { m_.close[k] = -1; });
    return m_.close[k0];
  }

 private:
  // The ends of strings and hexadecimal strings, from the memo.
  struct Ends {
    Walker& w;
    int64_t string_end(const uint8_t*, int64_t, int64_t i) { return w.string_end(i); }
    int64_t hex_end(const uint8_t*, int64_t, int64_t i) {
      const int64_t gt = w.next_gt(i + 1);
      return gt < 0 ? -1 : gt + 1;
    }
  };

  bool opens_dict(int64_t i) const {
    return dict_opens_at(t_, len_, i);
  }

  // The first ">" at or after p, or -1. Walks ask in rising order, and one
  // answer serves every later question up to it (or, when there is none,
  // every later question): a flood of unclosed "<" costs one search.
  int64_t next_gt(int64_t p) {
    if (p >= len_) return -1;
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

  // The end of the string at pos, recording where the strings nested in it
  // end (and jumping over those recorded before).
  int64_t string_end(int64_t pos) {
    if (const auto it = m_.strings.find(pos); it != m_.strings.end()) return it->second;
    struct Open {
      int64_t pos, depth;
    };
    struct Memo {
      Walker& w;
      std::vector<Open> opens;
      int64_t nested(int64_t k) const {
        const auto it = w.m_.strings.find(k);
        return it == w.m_.strings.end() ? -2 : it->second;
      }
      void opened(int64_t k, int64_t depth) {
        if (opens.size() < w.m_.string_budget) opens.push_back({k, depth});
      }
      void closing(int64_t k, int64_t depth) {
        if (!opens.empty() && opens.back().depth == depth) {
          w.remember(opens.back().pos, k + 1);
          opens.pop_back();
        }
      }
      void unclosed() {
        for (const Open& o : opens) w.remember(o.pos, -1);
      }
    } memo{*this, {{pos, 1}}};
    return skip_string_with(t_, len_, pos, memo);
  }

  const uint8_t* t_;
  int64_t len_;
  CloseMemo& m_;
  Pending pending_;
};

}  // namespace

// Most dictionaries close before the next walk start: a walk bounded there
// passes no other start and needs no sharing.
int64_t doc_start_close(const Doc& d, size_t k) {
  CloseMemo& m = *d.walks;
  if (m.close[k] != kUnknown) return m.close[k];
  const int64_t bound = k + 1 < m.starts.size() ? m.starts[k + 1] : d.size;
  const int64_t quick = dict_close(d.data.get(), bound, m.starts[k]);
  if (quick >= 0) return m.close[k] = quick;
  Walker w(d.data.get(), d.size, m);
  return w.close_from(k);
}

int64_t doc_dict_close(const Doc& d, int64_t pos) {
  if (d.walks == nullptr) return dict_close(d.data.get(), d.size, pos);
  const auto& s = d.walks->starts;
  const auto it = std::lower_bound(s.begin(), s.end(), pos);
  if (it == s.end() || *it != pos) return dict_close(d.data.get(), d.size, pos);
  return doc_start_close(d, static_cast<size_t>(it - s.begin()));
}

void doc_walk_starts(Doc& d, std::vector<int64_t> starts, size_t string_budget) {
  d.walks = std::make_unique<CloseMemo>();
  CloseMemo& m = *d.walks;
  m.starts = std::move(starts);
  m.close.assign(m.starts.size(), kUnknown);
  m.link.assign(m.starts.size(), -1);
  m.string_budget = string_budget;
}

void doc_walk_starts(Doc& d, std::vector<int64_t> starts) {
  const size_t budget = kStringsPerStart * starts.size() + kStringsExtra;
  doc_walk_starts(d, std::move(starts), budget);
}

}  // namespace qb
