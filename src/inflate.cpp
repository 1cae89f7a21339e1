// inflate: the zlib / DEFLATE decoder.
//
// How it is put together:
//   - Decoder: one call's cursors: the input with a 64-bit bit buffer, and the
//     output window (fixed, or a block that grows, see grow_block).
//   - Tables: each Huffman code becomes a lookup table indexed by the next
//     bits of the input (a main table, plus subtables for the few long codes).
//     The fixed codes' tables are built at compile time by the same builder
//     that builds a dynamic block's tables at run time.
//   - codes: the symbols of one block, decoded by fast_codes while the input
//     and the output have a safe margin, and by careful_symbol near either end,
//     one symbol at a time with every bound checked. A dynamic block's code
//     lengths are read the same way: quick_code_lengths while the input has a
//     margin, careful_code_lengths near its end.
//
// Results are those of the plain definition of the format: a decoder that
// takes one bit at a time, stops at the first unusable element (keeping the
// output so far) and fails as soon as it would need a bit past the end of the
// input. Decoding whole table entries from a buffer that is padded with zeros
// past the input's end gives the same results as long as every element, once
// taken, is checked for having used padding (see overran) before anything is
// concluded from it.

#include "inflate.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace qb {
namespace {

// ---- Format constants --------------------------------------------------

constexpr unsigned kMaxCodeLen = 15;    // longest Huffman code
constexpr unsigned kMaxLitSyms = 286;   // most literal/length codes of a dynamic block
constexpr unsigned kMaxDistSyms = 30;   // most distance codes of a dynamic block
constexpr unsigned kCodeLenSyms = 19;   // symbols of the code-length code
constexpr unsigned kFixedLitSyms = 288; // the fixed code also names 286 and 287
constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kMaxMatch = 258;

// Base values and extra-bit counts of the length symbols 257..285 and of the
// distance symbols 0..29; the order in which code-length code lengths are sent.
constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                   15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                   67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
    33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
    1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLenOrder[kCodeLenSyms] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                 11, 4,  12, 3, 13, 2, 14, 1, 15};

// ---- Lookup tables -----------------------------------------------------

// Index bits of the main tables. Literal/length codes longer than kLitBits and
// distance codes longer than kDistBits continue in subtables; code-length codes
// are at most 7 bits long, so their table never needs one.
constexpr unsigned kLitBits = 11;
constexpr unsigned kDistBits = 8;
constexpr unsigned kCodeLenBits = 7;

// Entries needed by a main table plus its subtables, at most, over every
// complete code of at most 286 (30) symbols with codes of up to 15 bits,
// counted exhaustively over the shapes a canonical code can take. Codes that
// are accepted incomplete never reach a subtable (see acceptable), and the
// fixed codes need none (their codes are at most 9 and 5 bits long).
constexpr unsigned kLitTableSize = 2340;
constexpr unsigned kDistTableSize = 400;
constexpr unsigned kCodeLenTableSize = 1u << kCodeLenBits;

// A table entry is 32 bits:
//   bits 0-5    bits taken: the code's bits plus its extra bits; for a
//               subtable link, the main table's index bits, taken before the
//               subtable is indexed
//   bits 8-11   code bits: the code's bits alone (the extra bits follow them);
//               for a subtable link, the subtable's index bits
//   bits 12-15  flags, below
//   bits 16-31  value: literal byte, base length, base distance, code-length
//               symbol, or a subtable link's first index in the same array
// Bits 6 and 7 are 0: the low byte is the count of bits taken, so the fast
// loop can subtract a whole entry from its bit count (see fast_codes), and a
// 64-bit shift by bits 0-5 needs no masking.
//
// An entry that is exceptional and neither a link nor the end of block names
// no usable symbol: either a bit pattern that no code of at most 15 bits
// matches (it takes the bits up to 15 that the search for a match takes), or
// length symbol 286 or 287.
constexpr uint32_t kSubtable = 1u << 12;
constexpr uint32_t kExceptional = 1u << 13;
constexpr uint32_t kLiteral = 1u << 14;
constexpr uint32_t kEnd = 1u << 15;

constexpr uint32_t entry(uint32_t value, uint32_t flags, unsigned code_bits,
                         unsigned extra_bits) {
  return value << 16 | code_bits << 8 | flags | (code_bits + extra_bits);
}
constexpr uint32_t link(unsigned first, unsigned main_bits, unsigned sub_bits) {
  return first << 16 | sub_bits << 8 | kExceptional | kSubtable | main_bits;
}
constexpr unsigned taken_bits(uint32_t e) { return e & 63; }
constexpr unsigned code_bits(uint32_t e) { return (e >> 8) & 15; }
constexpr unsigned sub_bits(uint32_t e) { return (e >> 8) & 15; }

// The entry of each symbol of an alphabet without its code: value, flags and
// extra bits, code bits 0 (with_code adds them). Symbols 286 and 287 name no
// length; distance symbols 30 and 31 never get a code (at most 30 symbols).
// Code-length symbols 0-15 are a length sent as itself (kLiteral), 16-18 a
// repeat; the value is the symbol.
struct SymbolEntries {
  uint32_t lit_len[kFixedLitSyms] = {};
  uint32_t dist[kMaxDistSyms] = {};
  uint32_t code_len[kCodeLenSyms] = {};
};

constexpr SymbolEntries make_symbol_entries() {
  SymbolEntries s;
  for (unsigned sym = 0; sym < kFixedLitSyms; sym++)
    s.lit_len[sym] = sym < 256           ? entry(sym, kLiteral, 0, 0)
                     : sym == kEndOfBlock ? entry(0, kExceptional | kEnd, 0, 0)
                     : sym < kMaxLitSyms  ? entry(kLenBase[sym - 257], 0, 0, kLenExtra[sym - 257])
                                          : entry(0, kExceptional, 0, 0);
  for (unsigned sym = 0; sym < kMaxDistSyms; sym++)
    s.dist[sym] = entry(kDistBase[sym], 0, 0, kDistExtra[sym]);
  for (unsigned sym = 0; sym < kCodeLenSyms; sym++)
    s.code_len[sym] = entry(sym, sym < 16 ? kLiteral : 0, 0, 0);
  return s;
}

constexpr SymbolEntries kSymbolEntries = make_symbol_entries();

// A symbol's entry for a code of `bits` bits: the code bits and the bits
// taken both grow by `bits` (neither field overflows: codes are at most 15
// bits, extra bits at most 13).
constexpr uint32_t with_code(uint32_t e, unsigned bits) { return e + (bits << 8) + bits; }

// What a list of code lengths makes: no code at all, a complete prefix code,
// one that leaves codes unused, or one with more codes than fit.
enum class Shape { empty, complete, incomplete, oversubscribed };

struct Code {
  uint16_t count[kMaxCodeLen + 1] = {};  // count[L]: symbols with an L-bit code
  Shape shape = Shape::empty;
};

// The shape of a code of n symbols with the given length counts.
constexpr Shape shape_of(const uint16_t (&count)[kMaxCodeLen + 1], unsigned n) {
  if (count[0] == n) return Shape::empty;
  int left = 1;  // codes still free at the current length
  for (unsigned len = 1; len <= kMaxCodeLen; len++) {
    left = 2 * left - count[len];
    if (left < 0) return Shape::oversubscribed;
  }
  return left > 0 ? Shape::incomplete : Shape::complete;
}

constexpr Code measure(const uint8_t* lens, unsigned n) {
  Code c;
  for (unsigned i = 0; i < n; i++) c.count[lens[i]]++;
  c.shape = shape_of(c.count, n);
  return c;
}

// The code after `rev` among codes of `len` bits, both bit-reversed: adding
// one from the top bit down clears the leading ones and sets the highest 0
// bit. After the last code (all ones) it is 0.
constexpr unsigned next_reversed(unsigned rev, unsigned len) {
  const unsigned zeros = ~rev & ((1u << len) - 1);
  if (zeros == 0) return 0;
  const unsigned b = std::bit_floor(zeros);
  return (rev & (b - 1)) | b;
}

// kReversed.of[x]: the kReversedBits bits of x in reverse order. An L-bit
// code c (L <= kReversedBits), bit-reversed, is kReversed.of[c << (kReversedBits - L)].
constexpr unsigned kReversedBits = kLitBits;  // the widest main table's index bits
struct Reversed {
  uint16_t of[1u << kReversedBits] = {};
};
constexpr Reversed make_reversed() {
  Reversed r;
  for (unsigned x = 0; x < 1u << kReversedBits; x++)
    for (unsigned b = 0; b < kReversedBits; b++)
      if (x >> b & 1) r.of[x] = uint16_t(r.of[x] | 1u << (kReversedBits - 1 - b));
  return r;
}
constexpr Reversed kReversed = make_reversed();

// A literal/length or distance code is usable when complete, when empty (only
// a distance code can be: the end-of-block code is required), or when it is
// a single code of one bit; the one-bit pattern left over then matches nothing.
constexpr bool acceptable(const Code& c) {
  if (c.shape == Shape::complete || c.shape == Shape::empty) return true;
  if (c.shape != Shape::incomplete || c.count[1] != 1) return false;
  for (unsigned len = 2; len <= kMaxCodeLen; len++)
    if (c.count[len] != 0) return false;
  return true;
}

// Fills t[0, size) with the lookup table of the code lens[0, n) (measured in
// c, which counts all n lengths, 0 among them; complete, or incomplete with no
// code longer than `bits`, never over-subscribed: no code of L bits is then
// past 2^L - 1; bits at most kReversedBits). The table is
// indexed by the next input bits, first bit lowest, so an L-bit code fills
// every 2^L-th entry from its bit-reversed value on. Codes longer than `bits`
// share one subtable per first-`bits`-bits prefix, big enough for the longest
// code under that prefix. Returns false if the subtables would not fit in
// `size`, which the table sizes above rule out.
constexpr bool build(uint32_t* t, unsigned size, unsigned bits, const uint8_t* lens,
                     unsigned n, const Code& c, const uint32_t* entries) {
  // Symbols with a code in canonical order (by length, then value) in
  // sorted[0, ncodes); some of those without one after them. Eight lengths
  // of 0 in a row (runs of unused symbols are common) are passed over at once.
  uint16_t sorted[kFixedLitSyms];
  uint16_t next[kMaxCodeLen + 1] = {};
  unsigned ncodes = 0;
  for (unsigned len = 1; len <= kMaxCodeLen; len++) {
    next[len] = uint16_t(ncodes);
    ncodes += c.count[len];
  }
  next[0] = uint16_t(ncodes);
  unsigned sym = 0;
  if (!std::is_constant_evaluated())
    for (; sym + 8 <= n; sym += 8) {
      uint64_t eight;
      std::memcpy(&eight, lens + sym, 8);
      if (eight != 0)
        for (unsigned s = sym; s < sym + 8; s++) sorted[next[lens[s]]++] = uint16_t(s);
    }
  for (; sym < n; sym++) sorted[next[lens[sym]]++] = uint16_t(sym);

  // Codes of up to `bits` bits, shortest first, into a table that doubles
  // whenever the length grows: a copy of the lower half repeats each entry for
  // both values of the new top bit. It starts as 2 entries that match nothing,
  // which is what the patterns an incomplete code leaves unused keep.
  const uint32_t nothing = entry(0, kExceptional, kMaxCodeLen, 0);
  t[0] = t[1] = nothing;
  unsigned filled = 1;  // index bits the table has so far
  unsigned code = 0;    // the next code of `len` bits, first bit highest
  unsigned k = 0;
  for (unsigned len = 1; len <= bits; len++) {
    code <<= 1;  // the first code one bit longer
    if (c.count[len] == 0) continue;
    for (; filled < len; filled++) std::copy_n(t, 1u << filled, t + (1u << filled));
    const unsigned up = kReversedBits - len;
    for (const unsigned run_end = k + c.count[len]; k < run_end; k++, code++)
      t[kReversed.of[code << up]] = with_code(entries[sorted[k]], len);
  }
  for (; filled < bits; filled++) std::copy_n(t, 1u << filled, t + (1u << filled));

  // The next code, bit-reversed; a longer code appends 0 bits, which leaves
  // it as is. (There is one when longer codes are left: then code < 2^bits.)
  unsigned rev = k < ncodes ? kReversed.of[code << (kReversedBits - bits)] : 0;

  // Longer codes, in subtables after the main table.
  const unsigned main_size = 1u << bits;
  uint16_t left[kMaxCodeLen + 1] = {};  // codes of each length not yet placed
  for (unsigned len = bits + 1; len <= kMaxCodeLen; len++) left[len] = c.count[len];
  unsigned prefix = main_size, sub = 0, sub_bits = 0, free_at = main_size;
  for (; k < ncodes; k++) {
    const unsigned sym = sorted[k], len = lens[sym];
    if ((rev & (main_size - 1)) != prefix) {  // first code under a new prefix
      prefix = rev & (main_size - 1);
      sub_bits = len - bits;
      int space = 1 << sub_bits;
      for (;;) {  // grow until the codes still to place fill the subtable
        space -= left[bits + sub_bits];
        if (space <= 0 || bits + sub_bits == kMaxCodeLen) break;
        sub_bits++;
        space *= 2;
      }
      if (free_at + (1u << sub_bits) > size) return false;
      sub = free_at;
      free_at += 1u << sub_bits;
      if (c.shape != Shape::complete)
        for (unsigned i = 0; i < 1u << sub_bits; i++)
          t[sub + i] = entry(0, kExceptional, kMaxCodeLen - bits, 0);
      t[prefix] = link(sub, bits, sub_bits);
    }
    const uint32_t e = with_code(entries[sym], len - bits);
    for (unsigned i = rev >> bits; i < 1u << sub_bits; i += 1u << (len - bits)) t[sub + i] = e;
    left[len]--;
    rev = next_reversed(rev, len);
  }
  return true;
}

// The fixed codes' tables: literal/length lengths 8 (0-143), 9 (144-255),
// 7 (256-279) and 8 (280-287); 30 distance codes of 5 bits, so the 5-bit
// patterns 30 and 31 match nothing. Built here at compile time, so they are
// read-only data and concurrent calls share nothing mutable.
struct FixedTables {
  uint32_t lit[1u << kLitBits] = {};
  uint32_t dist[1u << kDistBits] = {};
};

constexpr FixedTables make_fixed_tables() {
  FixedTables f;
  uint8_t lens[kFixedLitSyms] = {};
  for (unsigned i = 0; i < kFixedLitSyms; i++)
    lens[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  build(f.lit, 1u << kLitBits, kLitBits, lens, kFixedLitSyms, measure(lens, kFixedLitSyms),
        kSymbolEntries.lit_len);
  for (unsigned i = 0; i < kMaxDistSyms; i++) lens[i] = 5;
  build(f.dist, 1u << kDistBits, kDistBits, lens, kMaxDistSyms, measure(lens, kMaxDistSyms),
        kSymbolEntries.dist);
  return f;
}

constexpr FixedTables kFixed = make_fixed_tables();
static_assert(kFixed.lit[0] == entry(0, kExceptional | kEnd, 7, 0),
              "the all-zero 7-bit code is the end of block");
static_assert(kFixed.dist[31] == entry(0, kExceptional, kMaxCodeLen, 0),
              "distance pattern 31 matches nothing");

// ---- Decoder state -----------------------------------------------------

// How one element of the data ended decoding, or kGo to go on.
enum Status {
  kGo,        // keep decoding
  kBlockEnd,  // the block's end was reached normally
  kFinal,     // the final block ended: success
  kStop,      // a data error: the output so far is the result
  kShort,     // the input ended before the element being decoded was complete
  kFail,      // the output does not fit into the capacity
};

// Every check of the data goes through here: unless cond holds, the element
// being decoded ends the decoding with `status`.
#define QB_CHECK(cond, status)                        \
  do {                                                \
    if (__builtin_expect(!(cond), 0)) return (status); \
  } while (0)

// Back-references reach at most this far.
constexpr uint64_t kMaxDistance = 32768;

// The caller's growable block of inflate_grow: `keep` bytes of the caller come
// before this call's output. With a sink (inflate_stream) the block is a
// fixed window instead: when it is full, all but its last kMaxDistance bytes
// go to the sink and those move to its start, so that every match still
// finds what it copies from (base stays the window's start: once a window
// has moved, at least kMaxDistance bytes lie before next, and no distance
// is larger).
struct Growth {
  uint8_t** block;
  uint64_t* block_cap;
  uint64_t keep;
  uint64_t first;  // output room to ask for the first time the block grows
  InflateSink sink = nullptr;
  void* ctx = nullptr;
  uint64_t handed = 0;  // bytes given to the sink
};

struct Decoder {
  const uint8_t* in;      // next input byte to load into buf
  const uint8_t* in_end;
  uint64_t buf;           // loaded bits not yet used, next bit lowest; the bits
                          // from cnt up are 0 or the bits of in[0], in[1], ...
  unsigned cnt;           // valid bits in buf, at most 63
  unsigned pad;           // zero bytes counted in buf after the input's end

  uint8_t* base;          // this call's first output byte; matches reach no further back
  uint8_t* next;          // next output byte
  uint8_t* end;           // end of the writable room, never past base + cap
  uint64_t cap;           // most bytes this call may produce
  Growth* growth;         // null when the room is the caller's fixed area
};

inline uint64_t load_le64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline uint64_t low_bits(uint64_t v, unsigned n) { return v & ((uint64_t{1} << n) - 1); }

// Fills buf to at least 56 bits with one unaligned load; needs 8 readable
// input bytes. Whole bytes only are counted: the rest of the loaded word sits
// above cnt, and is the same data the next load brings again.
#define QB_REFILL_FAST(in, buf, cnt)    \
  do {                                  \
    buf |= load_le64(in) << cnt;        \
    in += (63 - cnt) >> 3;              \
    cnt |= 56;                          \
  } while (0)

// Fills buf to at least 56 bits. Past the input's end it counts zero bytes
// without reading anything (they are already zero in buf); overran tells
// whether any of them has been used.
inline void refill(Decoder& d) {
  if (d.in_end - d.in >= 8) {
    QB_REFILL_FAST(d.in, d.buf, d.cnt);
    return;
  }
  while (d.cnt < 56) {
    if (d.in < d.in_end)
      d.buf |= uint64_t{*d.in++} << d.cnt;
    else
      d.pad++;
    d.cnt += 8;
  }
}

// Whether some bit taken so far lay past the input's end: the zero bytes of
// padding are the top 8 * pad of the cnt buffered bits. Once true it stays
// true (padding is only ever added along with the same count of bits), so
// several takes may share one test, made before anything is concluded from them.
inline bool overran(const Decoder& d) { return d.cnt < 8 * d.pad; }

inline void drop(Decoder& d, unsigned n) {
  d.buf >>= n;
  d.cnt -= n;
}

// The next n bits (n <= 13), first bit lowest.
inline unsigned bits(Decoder& d, unsigned n) {
  if (d.cnt < n) refill(d);
  const unsigned v = unsigned(low_bits(d.buf, n));
  drop(d, n);
  return v;
}

// The entry for the bits at the front of buf, after following a subtable link
// (whose main-table bits it takes). Needs 15 bits buffered.
inline uint32_t lookup(Decoder& d, const uint32_t* t, unsigned bits) {
  uint32_t e = t[low_bits(d.buf, bits)];
  if (e & kSubtable) {
    drop(d, taken_bits(e));
    e = t[(e >> 16) + low_bits(d.buf, sub_bits(e))];
  }
  return e;
}

// Takes an entry's code and extra bits; returns its value plus the extra bits.
inline unsigned take(Decoder& d, uint32_t e) {
  const unsigned v = (e >> 16) + unsigned(low_bits(d.buf, taken_bits(e)) >> code_bits(e));
  drop(d, taken_bits(e));
  return v;
}

// ---- Output ------------------------------------------------------------

// Grows the block so that `need` more bytes fit after next (the caller has
// checked that they stay within cap). The output room at least doubles, and
// grows to `first` at least, but never passes cap.
bool grow_block(Decoder& d, uint64_t need) {
  Growth& g = *d.growth;
  if (g.sink != nullptr) {  // slide the window
    const uint64_t produced = uint64_t(d.next - d.base);
    if (produced > kMaxDistance) {
      const uint64_t out = produced - kMaxDistance;
      g.sink(g.ctx, d.base, out);
      g.handed += out;
      std::memmove(d.base, d.base + out, kMaxDistance);
      d.next = d.base + kMaxDistance;
      d.cap -= out;  // what this call may still produce, counted from base
    }
    d.end = d.base + (d.cap < kInflateWindowBytes ? d.cap : kInflateWindowBytes);
    return uint64_t(d.end - d.next) >= need;
  }
  const uint64_t produced = uint64_t(d.next - d.base);
  const uint64_t room = uint64_t(d.end - d.base);
  uint64_t want = 2 * room > g.first ? 2 * room : g.first;
  if (want < produced + need) want = produced + need;
  if (want > d.cap) want = d.cap;
  void* p = std::realloc(*g.block, g.keep + want);
  if (p == nullptr) throw std::bad_alloc();  // the caller's block is unchanged
  *g.block = static_cast<uint8_t*>(p);
  *g.block_cap = g.keep + want;
  d.base = *g.block + g.keep;
  d.next = d.base + produced;
  d.end = d.base + want;
  return true;
}

// Makes room for n more output bytes; false if they would pass the capacity.
inline bool room(Decoder& d, uint64_t n) {
  if (uint64_t(d.end - d.next) >= n) return true;
  if (n > d.cap - uint64_t(d.next - d.base)) return false;
  return d.growth != nullptr && grow_block(d, n);
}

// Writes exactly `length` bytes of a match. A match that does not overlap the
// bytes it produces is one block copy; one that does (distance < length)
// repeats them, so it goes byte by byte.
inline void copy_exact(uint8_t* out, unsigned distance, unsigned length) {
  const uint8_t* src = out - distance;
  if (distance >= length) {
    std::memcpy(out, src, length);
  } else {
    for (unsigned i = 0; i < length; i++) out[i] = src[i];
  }
}

inline void copy8(uint8_t* dst, const uint8_t* src) { std::memcpy(dst, src, 8); }
inline void copy16(uint8_t* dst, const uint8_t* src) { std::memcpy(dst, src, 16); }

// Writes a match of `length` bytes from `distance` back, in pieces of 16 or 8
// bytes, and up to 31 bytes of scratch after it (inside the fast loop's output
// margin; later output overwrites it, and past the end it is no part of the
// result). Every read lies in bytes already written by this call: a piece read
// ends at or before the piece being written.
inline void copy_fast(uint8_t* out, unsigned distance, unsigned length) {
  const uint8_t* src = out - distance;
  uint8_t* const end = out + length;
  if (distance >= 16) {
    copy16(out, src);  // most matches are short: one or two pieces, no loop
    copy16(out + 16, src + 16);
    for (out += 32, src += 32; out < end; out += 16, src += 16) copy16(out, src);
  } else if (distance >= 8) {
    copy8(out, src);
    copy8(out + 8, src + 8);
    for (out += 16, src += 16; out < end; out += 8, src += 8) copy8(out, src);
  } else if (distance == 1) {
    const uint64_t v = uint64_t{*src} * 0x0101010101010101u;
    do {
      std::memcpy(out, &v, 8);
      out += 8;
    } while (out < end);
  } else {
    // The bytes repeat with period `distance`, and so with period `step`, the
    // first multiple of it of at least 8: after `step` bytes go byte by byte,
    // words can be copied from `step` back.
    const unsigned step = distance * ((8 + distance - 1) / distance);
    const unsigned head = length < step ? length : step;
    for (unsigned i = 0; i < head; i++) out[i] = src[i];
    for (unsigned i = step; i < length; i += 8) copy8(out + i, out + i - step);
  }
}

// ---- Blocks ------------------------------------------------------------

// Margins within which one fast-loop iteration needs no other check. Input:
// two refills, each reading 8 bytes and moving on at most 7. Output: two
// literals, then a longest match with its scratch (copy_fast).
constexpr ptrdiff_t kInMargin = 7 + 8;
constexpr ptrdiff_t kOutMargin = 2 + kMaxMatch + 31;

// Decodes symbols while the margins hold; returns kGo when one no longer does.
// Every bit it reads is real input (the fast refill loads only bytes inside
// the input), so nothing here needs overran, and any code or extra bits it
// finds are those the one-bit-at-a-time decoder would find.
//
// Bits: after a refill at least 56 are buffered. Up to three literals take at
// most 45; a length takes at most 20 (15 + 5 extra) and a distance 28
// (15 + 13 extra), which is why a literal before a match is followed by a
// second refill. The search for a code that matches nothing takes 15 bits.
//
// On x86-64 the loop is built twice, for the baseline and for processors with
// BMI2 (whose shifts by a register amount need no CL register and set no
// flags: several percent on literal runs); the loader picks one. Each build
// is the same code, so the results cannot differ.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__BMI2__)
__attribute__((target_clones("default", "bmi2")))
#endif
Status fast_codes(Decoder& d, const uint32_t* lit, const uint32_t* dist) {
  constexpr uint64_t kLitMask = (1u << kLitBits) - 1, kDistMask = (1u << kDistBits) - 1;
  const uint8_t* in = d.in;
  const uint8_t* const in_end = d.in_end;
  uint64_t buf = d.buf;
  unsigned cnt = d.cnt;
  uint8_t* out = d.next;
  uint8_t* const base = d.base;
  if (in_end - in < kInMargin || d.end - out < kOutMargin) return kGo;
  // An iteration may start while in <= in_last and out <= out_last.
  const uint8_t* const in_last = in_end - kInMargin;
  uint8_t* const out_last = d.end - kOutMargin;
  // The cursors live in locals (registers) and go back to d on every exit.
  struct Sync {
    Decoder& d;
    const uint8_t*& in;
    uint64_t& buf;
    unsigned& cnt;
    uint8_t*& out;
    ~Sync() {
      d.in = in;
      d.buf = buf;
      d.cnt = cnt & 0xff;
      d.next = out;
    }
  } sync{d, in, buf, cnt, out};

// Takes the bits of entry e. Only the low byte of cnt is the bit count
// here: subtracting the whole entry leaves the flags and value as garbage
// above it, which nothing reads (a refill reads cnt & 63 and the bits 3-5).
#define QB_TAKE(e)          \
  do {                      \
    buf >>= taken_bits(e);  \
    cnt -= (e);             \
  } while (0)
#define QB_REFILL_LOOP()                        \
  do {                                          \
    buf |= load_le64(in) << (cnt & 63);         \
    in += 7 - ((cnt >> 3) & 7);                 \
    cnt |= 56;                                  \
  } while (0)

  // The entry for the next literal/length code is looked up ahead, before
  // the refill and before the previous match is copied. That is sound since
  // a refill fills buf up to bit 63 with real input and leaves the bits below
  // cnt as they are: the low kLitBits bits stay real input bits while at most
  // 64 - kLitBits bits have been taken since the last refill (at most 48 are
  // on any path below: a length and a distance).
  QB_REFILL_LOOP();
  uint32_t e = lit[buf & kLitMask];
  while (in <= in_last && out <= out_last) {
    QB_REFILL_LOOP();
    if (e & kLiteral) {
      QB_TAKE(e);
      *out++ = uint8_t(e >> 16);
      e = lit[buf & kLitMask];
      if (e & kLiteral) {
        QB_TAKE(e);
        *out++ = uint8_t(e >> 16);
        e = lit[buf & kLitMask];
        if (e & kLiteral) {
          QB_TAKE(e);
          *out++ = uint8_t(e >> 16);
          e = lit[buf & kLitMask];
          continue;
        }
      }
      QB_REFILL_LOOP();  // room for a length and a distance
    }
    if (e & kExceptional) {
      if (e & kSubtable) {
        QB_TAKE(e);
        e = lit[(e >> 16) + low_bits(buf, sub_bits(e))];
        if (e & kLiteral) {
          QB_TAKE(e);
          *out++ = uint8_t(e >> 16);
          e = lit[buf & kLitMask];
          continue;
        }
      }
      if (e & kExceptional) {
        QB_TAKE(e);
        QB_CHECK(e & kEnd, kStop);  // no usable symbol
        return kBlockEnd;
      }
    }
    const unsigned length = (e >> 16) + unsigned(low_bits(buf, taken_bits(e)) >> code_bits(e));
    QB_TAKE(e);

    e = dist[buf & kDistMask];
    if (e & kExceptional) {
      if (e & kSubtable) {
        QB_TAKE(e);
        e = dist[(e >> 16) + low_bits(buf, sub_bits(e))];
      }
      QB_CHECK(!(e & kExceptional), kStop);  // matches nothing within 15 bits
    }
    const unsigned distance = (e >> 16) + unsigned(low_bits(buf, taken_bits(e)) >> code_bits(e));
    QB_TAKE(e);
    QB_CHECK(distance <= uint64_t(out - base), kStop);  // no history before this call's output
    e = lit[buf & kLitMask];
    copy_fast(out, distance, length);
    out += length;
  }
#undef QB_TAKE
#undef QB_REFILL_LOOP
  return kGo;
}

// Decodes one literal, match or end of block with every check: taking bits
// past the input's end fails, and so does output past the capacity.
Status careful_symbol(Decoder& d, const uint32_t* lit, const uint32_t* dist) {
  refill(d);  // 56 bits: enough for a length (20) and a distance (28)
  uint32_t e = lookup(d, lit, kLitBits);
  const unsigned length = take(d, e);
  QB_CHECK(!overran(d), kShort);
  if (e & kLiteral) {
    QB_CHECK(room(d, 1), kFail);
    *d.next++ = uint8_t(length);
    return kGo;
  }
  if (e & kExceptional) return (e & kEnd) ? kBlockEnd : kStop;

  e = lookup(d, dist, kDistBits);
  const unsigned distance = take(d, e);
  QB_CHECK(!overran(d), kShort);
  QB_CHECK(!(e & kExceptional), kStop);
  QB_CHECK(distance <= uint64_t(d.next - d.base), kStop);
  QB_CHECK(room(d, length), kFail);
  copy_exact(d.next, distance, length);
  d.next += length;
  return kGo;
}

// Decodes the symbols of one block up to its end-of-block code.
Status codes(Decoder& d, const uint32_t* lit, const uint32_t* dist) {
  for (;;) {
    Status s = fast_codes(d, lit, dist);
    if (s != kGo) return s;
    // A growable block short of the fast loop's margin grows now rather than
    // one careful symbol at a time, unless the capacity is what stops it.
    if (d.growth != nullptr && d.end - d.next < kOutMargin) {
      const uint64_t left = d.cap - uint64_t(d.next - d.base);
      if (left > uint64_t(d.end - d.next))
        QB_CHECK(room(d, left < uint64_t(kOutMargin) ? left : uint64_t(kOutMargin)), kFail);
    }
    s = careful_symbol(d, lit, dist);
    if (s != kGo) return s;
  }
}

// Stored block: the rest of the current byte is dropped, then LEN (two bytes,
// low first), its ones' complement, and LEN bytes copied as they are.
Status stored(Decoder& d) {
  drop(d, d.cnt & 7);
  // The whole bytes still buffered go back to the input (less the padding,
  // which was never read); the test after the block header guarantees that
  // the padding is not more than that.
  d.in -= d.cnt / 8 - d.pad;
  d.buf = 0;
  d.cnt = 0;
  d.pad = 0;
  QB_CHECK(d.in_end - d.in >= 4, kShort);
  const unsigned len = d.in[0] | unsigned{d.in[1]} << 8;
  const unsigned nlen = d.in[2] | unsigned{d.in[3]} << 8;
  d.in += 4;
  QB_CHECK(len == (~nlen & 0xffff), kStop);
  // A block that the input's end cuts off still yields the bytes present: a
  // stored block is copied as its bytes arrive, not symbol by symbol.
  const uint64_t have = uint64_t(d.in_end - d.in) < len ? uint64_t(d.in_end - d.in) : len;
  QB_CHECK(room(d, have), kFail);
  if (have != 0) std::memcpy(d.next, d.in, have);
  d.next += have;
  d.in += have;
  QB_CHECK(have == len, kShort);
  return kBlockEnd;
}

// Code lengths: 0-15 literally; 16 repeats the previous length 3-6 times,
// 17 gives 3-10 zeros, 18 gives 11-138 zeros; none may run past the end.
// lens[0, nlen) are the literal/length code's lengths, lens[nlen, n) the
// distance code's; each is counted in its code (lc, dc) as it comes. The
// lengths are read by the quick loop while the input has a margin, then by
// the careful one, from lens[i] on.
constexpr uint8_t kRepeatBase[3] = {3, 3, 11};
constexpr uint8_t kRepeatExtra[3] = {2, 3, 7};

// Puts `rep` lengths `len` at lens[i] (rep <= n - i), counted per code: a
// repeat may cross from the literal/length lengths into the distance lengths.
inline void put_run(uint8_t* lens, unsigned& i, unsigned nlen, uint8_t len, unsigned rep,
                    Code& lc, Code& dc) {
  const unsigned to_lit = i < nlen ? std::min(rep, nlen - i) : 0;
  lc.count[len] = uint16_t(lc.count[len] + to_lit);
  dc.count[len] = uint16_t(dc.count[len] + rep - to_lit);
  std::memset(lens + i, len, rep);
  i += rep;
}

// Reads lengths while 8 input bytes are left: then a refill loads only real
// input, so no bit taken here is padding (overran stays false) and each
// element ends as the careful loop would end it. Returns kGo when all are
// read or the margin is gone.
//
// Bits: a refill gives 56, and the elements that start among the next 7
// lengths take at most that many. An element takes at most 7 bits per length
// it gives (a code of up to 7 bits, and a repeat of 3 or more lengths up to 7
// extra bits), except the last one started, which may be a repeat of 14 bits
// that reaches past those lengths: 6 * 7 + 14.
Status quick_code_lengths(Decoder& d, const uint32_t* cl_table, unsigned nlen, unsigned n,
                          uint8_t* lens, unsigned& i, Code& lc, Code& dc) {
  if (d.in_end - d.in < 8) return kGo;
  const uint8_t* in = d.in;
  const uint8_t* const in_last = d.in_end - 8;  // a refill may start at or before it
  uint64_t buf = d.buf;
  unsigned cnt = d.cnt;
  struct Sync {  // the cursors live in locals and go back to d on every exit
    Decoder& d;
    const uint8_t*& in;
    uint64_t& buf;
    unsigned& cnt;
    ~Sync() {
      d.in = in;
      d.buf = buf;
      d.cnt = cnt;
    }
  } sync{d, in, buf, cnt};
  while (i < n && in <= in_last) {
    QB_REFILL_FAST(in, buf, cnt);
    // The elements that start among the next 7 lengths of one code: a repeat
    // that crosses into the distance lengths ends the group.
    const unsigned group_end = std::min(i + 7, i < nlen ? nlen : n);
    Code& code = i < nlen ? lc : dc;
    while (i < group_end) {
      const uint32_t e = cl_table[low_bits(buf, kCodeLenBits)];
      if (e & kLiteral) {  // never exceptional
        buf >>= taken_bits(e);
        cnt -= taken_bits(e);
        code.count[e >> 16]++;
        lens[i++] = uint8_t(e >> 16);
        continue;
      }
      QB_CHECK(!(e & kExceptional), kStop);
      buf >>= taken_bits(e);
      cnt -= taken_bits(e);
      const unsigned r = (e >> 16) - 16;
      QB_CHECK(r != 0 || i > 0, kStop);
      const uint8_t len = r == 0 ? lens[i - 1] : 0;
      const unsigned rep = kRepeatBase[r] + unsigned(low_bits(buf, kRepeatExtra[r]));
      buf >>= kRepeatExtra[r];
      cnt -= kRepeatExtra[r];
      QB_CHECK(rep <= n - i, kStop);
      put_run(lens, i, nlen, len, rep, lc, dc);
    }
  }
  return kGo;
}

// Reads lengths one element at a time with every check, from lens[i] on.
Status careful_code_lengths(Decoder& d, const uint32_t* cl_table, unsigned nlen, unsigned n,
                            uint8_t* lens, unsigned& i, Code& lc, Code& dc) {
  while (i < n) {
    refill(d);
    const uint32_t e = cl_table[low_bits(d.buf, kCodeLenBits)];
    drop(d, taken_bits(e));
    QB_CHECK(!overran(d), kShort);
    QB_CHECK(!(e & kExceptional), kStop);
    if (e & kLiteral) {
      (i < nlen ? lc : dc).count[e >> 16]++;
      lens[i++] = uint8_t(e >> 16);
      continue;
    }
    const unsigned r = (e >> 16) - 16;
    QB_CHECK(r != 0 || i > 0, kStop);
    const uint8_t len = r == 0 ? lens[i - 1] : 0;
    const unsigned rep = kRepeatBase[r] + bits(d, kRepeatExtra[r]);
    QB_CHECK(!overran(d), kShort);
    QB_CHECK(rep <= n - i, kStop);
    put_run(lens, i, nlen, len, rep, lc, dc);
  }
  return kGo;
}

// Dynamic block: the code-length code, then the literal/length and distance
// code lengths coded with it, then the block's symbols.
Status dynamic(Decoder& d) {
  refill(d);
  const unsigned nlen = bits(d, 5) + 257;
  const unsigned ndist = bits(d, 5) + 1;
  const unsigned ncode = bits(d, 4) + 4;
  QB_CHECK(!overran(d), kShort);
  QB_CHECK(nlen <= kMaxLitSyms && ndist <= kMaxDistSyms, kStop);

  uint8_t cl_lens[kCodeLenSyms] = {};
  for (unsigned i = 0; i < ncode; i++) cl_lens[kCodeLenOrder[i]] = uint8_t(bits(d, 3));
  QB_CHECK(!overran(d), kShort);
  const Code cl = measure(cl_lens, kCodeLenSyms);
  QB_CHECK(cl.shape == Shape::complete || cl.shape == Shape::empty, kStop);
  uint32_t cl_table[kCodeLenTableSize];
  build(cl_table, kCodeLenTableSize, kCodeLenBits, cl_lens, kCodeLenSyms, cl, kSymbolEntries.code_len);

  uint8_t lens[kMaxLitSyms + kMaxDistSyms];
  Code lc, dc;
  const unsigned n = nlen + ndist;
  unsigned i = 0;
  Status s = quick_code_lengths(d, cl_table, nlen, n, lens, i, lc, dc);
  if (s == kGo) s = careful_code_lengths(d, cl_table, nlen, n, lens, i, lc, dc);
  if (s != kGo) return s;
  QB_CHECK(lens[kEndOfBlock] != 0, kStop);

  lc.shape = shape_of(lc.count, nlen);
  QB_CHECK(acceptable(lc), kStop);
  dc.shape = shape_of(dc.count, ndist);
  QB_CHECK(acceptable(dc), kStop);
  uint32_t lit[kLitTableSize];
  uint32_t dist[kDistTableSize];
  QB_CHECK(build(lit, kLitTableSize, kLitBits, lens, nlen, lc, kSymbolEntries.lit_len), kStop);
  QB_CHECK(build(dist, kDistTableSize, kDistBits, lens + nlen, ndist, dc, kSymbolEntries.dist), kStop);
  return codes(d, lit, dist);
}

// Decodes blocks up to the final one; nothing after it is looked at.
Status blocks(Decoder& d) {
  for (;;) {
    refill(d);
    const unsigned header = bits(d, 3);  // BFINAL, then BTYPE
    QB_CHECK(!overran(d), kShort);
    Status s;
    switch (header >> 1) {
      case 0: s = stored(d); break;
      case 1: s = codes(d, kFixed.lit, kFixed.dist); break;
      case 2: s = dynamic(d); break;
      default: return kStop;  // block type 3
    }
    if (s != kBlockEnd) return s;
    if (header & 1) return kFinal;
  }
}

// The zlib header check: CM (low four bits of the first byte) must be 8 and
// FDICT (0x20 of the second byte) clear. The window size and FCHECK are not
// examined.
bool header_ok(const uint8_t* in) { return (in[0] & 0x0f) == 8 && (in[1] & 0x20) == 0; }

// What a reader of the zlib format asks of the header besides: the two bytes
// as a big-endian number are a multiple of 31 (FCHECK), and the window, 2 to
// the power of CINFO (the high four bits of the first byte) plus 8, is at most
// 32 KiB.
bool header_strict(const uint8_t* in) {
  return header_ok(in) && (unsigned{in[0]} << 8 | in[1]) % 31 == 0 && (in[0] >> 4) <= 7;
}

// The entry checks on the header: 1 when decoding goes on; otherwise the
// call's result, which is 0 with nothing produced (*end header_refused) for
// a caller that asks how decoding ended, and -1 for one that does not.
int header_result(const uint8_t* in, uint64_t in_len, InflateEnd* end) {
  if (end == nullptr) return in_len >= 2 && header_ok(in) ? 1 : -1;
  if (in_len >= 2 && header_strict(in)) return 1;
  *end = InflateEnd::header_refused;
  return 0;
}

// The call's result for how its blocks ended: a data error is the data's end
// for every caller; the input's end is one only for a caller that asks.
int result_of(Status s, InflateEnd* end) {
  if (s == kFail) return -1;
  if (end == nullptr) return s == kShort ? -1 : 0;
  *end = s == kFinal  ? InflateEnd::complete
         : s == kStop ? InflateEnd::data_error
                      : InflateEnd::input_ended;
  return 0;
}

Decoder start(const uint8_t* in, uint64_t in_len) {
  Decoder d{};
  d.in = in + 2;
  d.in_end = in + in_len;
  return d;
}

#undef QB_CHECK
#undef QB_REFILL_FAST

}  // namespace

int inflate_decompress(const uint8_t* in, uint64_t in_len, uint8_t* out, uint64_t cap,
                       uint64_t* out_len, InflateEnd* end) {
  *out_len = 0;
  if (cap > kInflateMaxOutput) return -1;
  if (const int h = header_result(in, in_len, end); h != 1) return h;
  Decoder d = start(in, in_len);
  d.base = d.next = out;
  d.end = out + cap;
  d.cap = cap;
  if (result_of(blocks(d), end) != 0) return -1;
  *out_len = uint64_t(d.next - d.base);
  return 0;
}

int inflate_grow(const uint8_t* in, uint64_t in_len, uint64_t limit, uint8_t** block,
                 uint64_t* block_cap, uint64_t* len, InflateEnd* end) {
  if (limit > kInflateMaxOutput || *len > *block_cap) return -1;
  if (const int h = header_result(in, in_len, end); h != 1) return h;
  // First growth: a few times the input, which most streams stay within.
  constexpr uint64_t kFirstRatio = 4, kFirstMin = 4096;
  Growth g{block, block_cap, *len, 0};
  g.first = in_len < limit / kFirstRatio ? kFirstRatio * in_len : limit;
  if (g.first < kFirstMin) g.first = kFirstMin < limit ? kFirstMin : limit;
  Decoder d = start(in, in_len);
  d.base = d.next = *block + *len;
  const uint64_t room = *block_cap - *len;
  d.end = d.base + (room < limit ? room : limit);
  d.cap = limit;
  d.growth = &g;
  if (result_of(blocks(d), end) != 0) return -1;
  *len += uint64_t(d.next - d.base);
  return 0;
}

int inflate_stream(const uint8_t* in, uint64_t in_len, uint64_t limit, InflateSink sink,
                   void* ctx, uint64_t* out_len, InflateEnd* end) {
  *out_len = 0;
  if (limit > kInflateMaxOutput) return -1;
  if (const int h = header_result(in, in_len, end); h != 1) return h;
  // Room for the history, the longest stored block and a fast-loop margin.
  static_assert(kInflateWindowBytes >= kMaxDistance + 65535 + kOutMargin, "window too small");
  std::unique_ptr<uint8_t[]> window(new uint8_t[kInflateWindowBytes]);
  uint8_t* block = window.get();
  uint64_t block_cap = kInflateWindowBytes;
  Growth g{&block, &block_cap, 0, 0, sink, ctx, 0};
  Decoder d = start(in, in_len);
  d.base = d.next = block;
  d.cap = limit;
  d.end = d.base + (limit < kInflateWindowBytes ? limit : kInflateWindowBytes);
  d.growth = &g;
  if (result_of(blocks(d), end) != 0) return -1;
  const uint64_t tail = uint64_t(d.next - d.base);
  if (tail > 0) sink(ctx, d.base, tail);
  *out_len = g.handed + tail;
  return 0;
}

}  // namespace qb
