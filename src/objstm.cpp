// objstm: object streams (see objstm.h).
#include "objstm.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "error.h"
#include "inflate.h"

namespace qb {

namespace {

// True for an object stream: a stream whose dictionary names /ObjStm; *s and
// *e are its dictionary range.
bool objstm_dict(const Doc& d, const Obj& o, int64_t* s, int64_t* e) {
  Range r;
  if (o.in_objstm || !o.has_stream || !obj_range(d, o, ObjPart::dict, &r)) return false;
  *s = r.start;
  *e = r.end;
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

// Decoded object-stream data is kept whole up to this much more than the
// first capacity tried (8L + 64): beyond it, only the texts of the objects
// found are kept, so that memory follows the input rather than what a stream
// inflates to.
constexpr uint64_t kObjStmKeep = uint64_t{16} << 20;

// One contained object: its number and where its text lies in the decoded
// data.
struct Member {
  int64_t num, at, len;
};

// Calls f(m) for each object of an object stream whose header gave nums
// (number, offset pairs), with `dlen` decoded bytes and its /First, in
// header order.
template <class F>
void for_each_member(const std::vector<int64_t>& nums, int64_t dlen, int64_t first, F&& f) {
  const size_t n = nums.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    const int64_t num = nums[2 * i], off = nums[2 * i + 1];
    const int64_t len = i + 1 < n ? nums[2 * i + 3] - off : dlen - first - off;
    if (num <= 0 || len < 1 || len > kMaxObjStmObjLen) continue;
    // Texts are cut at the end of the decoded data; one starting past it is skipped.
    if (off >= dlen - first) continue;
    f(Member{num, first + off, std::min(len, dlen - first - off)});
  }
}

// The decoded data of a stream that inflates past what is kept whole, read
// twice as it is decoded: once for its length and header, once for the
// texts of the objects that header names, copied into one block.
void expand_streamed(Doc& d, const uint8_t* data, uint64_t stored, uint64_t cap, int64_t n,
                     int64_t first) {
  HeaderReader header{2 * n, kObjStmKeep, {}, {}};
  header.nums.reserve(static_cast<size_t>(2 * n));
  uint64_t dlen = 0;
  auto to_header = [](void* ctx, const uint8_t* p, uint64_t k) {
    static_cast<HeaderReader*>(ctx)->feed(p, k, false);
  };
  if (inflate_stream(data, stored, cap, to_header, &header, &dlen) != 0) return;
  header.feed(nullptr, 0, true);
  if (header.failed || header.want != 0 || first > static_cast<int64_t>(dlen)) return;
  std::vector<Member> found;
  found.reserve(header.nums.size() / 2);
  for_each_member(header.nums, static_cast<int64_t>(dlen), first,
                  [&](const Member& m) { found.push_back(m); });
  if (found.empty()) return;
  // The texts' spans, merged where they overlap, back to back in one block.
  struct Span {
    int64_t from, to, at;  // decoded range, and where it lies in the block
  };
  std::vector<Member> by_start = found;
  std::sort(by_start.begin(), by_start.end(), [](const Member& a, const Member& b) { return a.at < b.at; });
  std::vector<Span> spans;
  int64_t total = 0;
  for (const Member& m : by_start) {
    if (!spans.empty() && m.at <= spans.back().to) {
      if (m.at + m.len > spans.back().to) {
        total += m.at + m.len - spans.back().to;
        spans.back().to = m.at + m.len;
      }
      continue;
    }
    spans.push_back({m.at, m.at + m.len, total});
    total += m.len;
  }
  uint8_t* block = arena_alloc(d.arena, static_cast<uint64_t>(total));
  struct Copy {
    const std::vector<Span>& spans;
    uint8_t* block;
    size_t next = 0;  // the first span not yet complete
    int64_t pos = 0;  // decoded position of the piece
  } copy{spans, block};
  auto to_block = [](void* ctx, const uint8_t* p, uint64_t k) {
    Copy& c = *static_cast<Copy*>(ctx);
    const int64_t from = c.pos, to = c.pos + static_cast<int64_t>(k);
    for (size_t i = c.next; i < c.spans.size() && c.spans[i].from < to; ++i) {
      const Span& s = c.spans[i];
      const int64_t a = std::max(s.from, from), b = std::min(s.to, to);
      if (a < b) std::memcpy(c.block + s.at + (a - s.from), p + (a - from), static_cast<size_t>(b - a));
      if (s.to <= to) c.next = i + 1;
    }
    c.pos = to;
  };
  uint64_t again = 0;
  if (inflate_stream(data, stored, cap, to_block, &copy, &again) != 0 || again != dlen) return;
  for (const Member& m : found) {
    const auto s = std::upper_bound(spans.begin(), spans.end(), m.at,
                                    [](int64_t v, const Span& sp) { return v < sp.from; });
    const Span& sp = *std::prev(s);
    Obj c;
    c.num = m.num;
    c.in_objstm = 1;
    c.body = block + sp.at + (m.at - sp.from);
    c.body_len = m.len;
    objvec_push(d.objs, c);
  }
}

// Appends the objects of the object stream o, whose dictionary is [s, e).
void expand_stream(Doc& d, const Obj& o, int64_t s, int64_t e) {
  const uint8_t* t = d.data.get();
  const int64_t stored = o.data_end - o.data_start;
  if (stored < 0 || stored > kMaxObjStmData) return;
  const int64_t n = name_int(t, d.size, s, e, "N", [](int64_t v) { return v > 0; });
  const int64_t first = name_int(t, d.size, s, e, "First", [](int64_t v) { return v >= 0; });
  const bool usable = first >= 0 && n >= 1 && n <= kMaxObjStmObjects;
  const uint8_t* dec = t + o.data_start;  // stored data is used in place
  int64_t dlen = stored;
  if (find_name(t, d.size, s, e, "FlateDecode") >= 0) {
    const uint64_t cap = objstm_capacity(stored);
    if (cap == 0) return;
    // Decoding with `cap` (the largest capacity tried) gives what the first
    // capacity that holds the output gives: the same bytes.
    const uint64_t keep = std::min(cap, 8 * static_cast<uint64_t>(stored) + 64 + kObjStmKeep);
    uint8_t* block = nullptr;
    uint64_t block_cap = 0, len = 0;
    struct Owner {  // frees the block as it stands, also when a growth throws
      uint8_t*& p;
      ~Owner() { std::free(p); }
    } owner{block};
    const int r = inflate_grow(t + o.data_start, static_cast<uint64_t>(stored), keep, &block,
                               &block_cap, &len);
    if (r != 0) {
      std::free(std::exchange(block, nullptr));
      if (keep < cap && usable)  // it may inflate past what is kept whole
        expand_streamed(d, t + o.data_start, static_cast<uint64_t>(stored), cap, n, first);
      return;
    }
    // Give back the room the last doubling left unused: the block lives as
    // long as the document. No text points into it yet.
    // A shrink that fails keeps the larger block: the same bytes.
    if (block != nullptr && len < block_cap)
      if (auto* shrunk = static_cast<uint8_t*>(std::realloc(block, len ? len : 1))) block = shrunk;
    if (block == nullptr) block = alloc_checked(static_cast<uint8_t*>(std::malloc(1)));
    arena_adopt(d.arena, std::exchange(block, nullptr));
    dec = d.arena.back().get();
    dlen = static_cast<int64_t>(len);
  }
  if (!usable || first > dlen) return;
  HeaderReader header{2 * n, UINT64_MAX, {}, {}};
  header.nums.reserve(static_cast<size_t>(2 * n));
  header.feed(dec, static_cast<uint64_t>(dlen), true);
  if (header.failed || header.want != 0) return;
  for_each_member(header.nums, dlen, first, [&](const Member& m) {
    Obj c;
    c.num = m.num;
    c.in_objstm = 1;
    c.body = dec + m.at;
    c.body_len = m.len;
    objvec_push(d.objs, c);
  });
}

// Expands the entry at idx when it is an object stream; whether it is one.
bool expand_one(Doc& d, size_t idx) {
  const Obj o = d.objs[idx];  // copied: pushes below may move the table
  int64_t s = 0, e = 0;
  if (!objstm_dict(d, o, &s, &e)) return false;
  expand_stream(d, o, s, e);
  return true;
}

}  // namespace

void HeaderReader::feed(const uint8_t* p, uint64_t n, bool last) {
  while (!done()) {
    if (n > 0 && carry.empty()) {  // read straight from the piece while numbers end in it
      int64_t pos = 0;
      const int64_t len = static_cast<int64_t>(n);
      while (pos < len) {
        // Decoded data may hold long runs of whitespace: passed over in
        // blocks, and a piece that ends in them leaves nothing to carry.
        int64_t q = skip_ws_far(p, pos, len);
        if (q == len && !last) {
          pos = len;
          break;
        }
        const int64_t v = read_int_adv(p, len, &q);
        if (q == len && !last) break;  // the number may go on in the next piece
        pos = q;
        if (v < 0) {
          failed = true;
          return;
        }
        nums.push_back(v);
        if (--want == 0) return;
      }
      p += pos;
      n -= static_cast<uint64_t>(pos);
    }
    const size_t had = carry.size();
    carry.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    const uint8_t* const piece = p;
    const uint64_t piece_n = n;
    n = 0;
    const auto* c = reinterpret_cast<const uint8_t*>(carry.data());
    const auto len = static_cast<int64_t>(carry.size());
    int64_t pos = 0;
    const int64_t v = read_int_adv(c, len, &pos);
    if (pos == len && !last) {  // the number may go on in the next piece
      if (skip_ws(c, 0, len) == len) {
        carry.clear();
        carried = 0;
      } else {
        shorten_carry();
      }
      if (carried + carry.size() > carry_limit) failed = true;
      return;
    }
    take(v);
    // The carried bytes were a sign or digits that read_int_adv read to
    // their end, so the number ends at or after them: in this piece, where
    // reading goes on in place.
    const uint64_t used = static_cast<uint64_t>(pos) - had;
    p = piece + used;
    n = piece_n - used;
    carry.clear();
    carried = 0;
    if (n == 0 && !last) return;
  }
}

// carry is whitespace, then a sign or digits up to its end (a number that
// goes on): it keeps the sign and the digits' value, the bytes it no longer
// holds counted in carried.
void HeaderReader::shorten_carry() {
  const auto* c = reinterpret_cast<const uint8_t*>(carry.data());
  const auto len = static_cast<int64_t>(carry.size());
  int64_t d = skip_ws(c, 0, len);
  const bool sign = d < len && (c[d] == '+' || c[d] == '-');
  if (d == 0 && len - sign <= 20) return;
  std::string s;
  if (sign) s.push_back(static_cast<char>(c[d++]));
  if (d < len) {
    uint64_t x = 0;
    read_digits(c, d, len, &x);
    s += std::to_string(x);
  }
  carried += carry.size() - s.size();
  carry = std::move(s);
}

void HeaderReader::take(int64_t v) {
  if (v < 0) {
    failed = true;
    return;
  }
  nums.push_back(v);
  --want;
}

std::vector<uint8_t> expand_objstms(Doc& d) {
  const size_t direct = d.objs.size();  // appended entries are never object streams
  std::vector<uint8_t> stm(direct, 0);
  for (size_t i = 0; i < direct; ++i) stm[i] = expand_one(d, i);
  stm.resize(d.objs.size(), 0);
  return stm;
}

}  // namespace qb
