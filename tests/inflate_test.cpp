// Tests of the zlib/DEFLATE decoder.
//
// Three kinds of evidence:
//   - hand-built streams (BitWriter) for each rule of the format and each
//     class of result, with the expected result written from the format;
//   - a one-bit-at-a-time reference decoder (Reference), itself checked on
//     those streams, compared with both entry points on many random, cut and
//     damaged streams for result, length and bytes;
//   - zlib as the control for valid streams of all sizes and settings.
// Every case runs through inflate_decompress, through inflate_grow, both into
// an empty block and appended after existing bytes, and through
// inflate_stream.

#include "inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Joins text pieces by appending (with GCC 12 at -O3, "text" + std::string
// draws a false -Wrestrict warning).
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) s += p;
  return s;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- Bit writer --------------------------------------------------------

// Builds a DEFLATE bit stream. Values (header fields, extra bits) go in least
// significant bit first, as the format packs them; Huffman codes go in most
// significant bit first. The last byte is filled up with zero bits.
class BitWriter {
 public:
  BitWriter& bits(uint32_t value, int n) {  // n may pass 32: zeros then
    for (int i = 0; i < n; i++) bit(i < 32 ? (value >> i) & 1 : 0);
    return *this;
  }
  BitWriter& code(uint32_t code, int len) {
    for (int i = len - 1; i >= 0; i--) bit((code >> i) & 1);
    return *this;
  }
  BitWriter& align() {
    while (nbits_ % 8 != 0) bit(0);
    return *this;
  }
  BitWriter& raw(const Bytes& b) {  // whole bytes, after aligning
    align();
    for (uint8_t c : b) bits(c, 8);
    return *this;
  }
  // A stored block holding `data`.
  BitWriter& stored(bool final, const Bytes& data) {
    bits(final, 1).bits(0, 2).align();
    const uint16_t n = uint16_t(data.size());
    return raw({uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)}).raw(data);
  }
  // The stream so far behind the zlib header 78 01.
  Bytes zlib() const {
    Bytes z = {0x78, 0x01};
    return z + out_;
  }

 private:
  void bit(int b) {
    if (nbits_ % 8 == 0) out_.push_back(0);
    out_.back() |= uint8_t(b << (nbits_ % 8));
    nbits_++;
  }
  Bytes out_;
  int nbits_ = 0;
};

// Canonical codes for a list of code lengths (0: no code).
struct Codes {
  std::vector<int> len;
  std::vector<uint32_t> code;
};

Codes canonical(const std::vector<int>& len) {
  int count[16] = {};
  for (int l : len) count[l]++;
  count[0] = 0;
  uint32_t next[16] = {};
  for (int l = 1, c = 0; l < 16; l++) next[l] = c = (c + count[l - 1]) << 1;
  Codes k{len, std::vector<uint32_t>(len.size())};
  for (size_t s = 0; s < len.size(); s++)
    if (len[s] != 0) k.code[s] = next[len[s]]++;
  return k;
}

// Lengths for n symbols: all 0 except those listed.
std::vector<int> lengths(int n, std::initializer_list<std::pair<int, int>> set) {
  std::vector<int> v(n, 0);
  for (auto [sym, len] : set) v[sym] = len;
  return v;
}

// The fixed literal/length code (lengths 8, 9, 7, 8) and distance code (5).
const Codes& fixed_lit() {
  static const Codes c = [] {
    std::vector<int> l(288);
    for (int i = 0; i < 288; i++) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return canonical(l);
  }();
  return c;
}

BitWriter& put(BitWriter& w, const Codes& c, int sym) { return w.code(c.code[sym], c.len[sym]); }

// The code-length code used by dynamic_header: 13 codes of 4 bits, 6 of 5.
const Codes& cl_code() {
  static const Codes c = [] {
    std::vector<int> l(19);
    for (int i = 0; i < 19; i++) l[i] = i < 13 ? 4 : 5;
    return canonical(l);
  }();
  return c;
}

// A dynamic block header for the given literal/length lengths (HLIT of them)
// and distance lengths (HDIST), every length sent as itself.
BitWriter dynamic_header(BitWriter w, bool final, const std::vector<int>& lit,
                         const std::vector<int>& dist) {
  static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  w.bits(final, 1).bits(2, 2).bits(uint32_t(lit.size() - 257), 5).bits(uint32_t(dist.size() - 1), 5);
  w.bits(19 - 4, 4);
  for (int s : order) w.bits(uint32_t(cl_code().len[s]), 3);
  for (int l : lit) put(w, cl_code(), l);
  for (int l : dist) put(w, cl_code(), l);
  return w;
}

// A dynamic block header with the given code-length code (19 lengths) and
// the code lengths sent as these code-length symbols, each with the value of
// its extra bits (16: 2 bits, 17: 3, 18: 7).
BitWriter dynamic_raw(BitWriter w, bool final, int nlen, int ndist, const std::vector<int>& cl,
                      const std::vector<std::pair<int, int>>& syms) {
  static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  w.bits(final, 1).bits(2, 2).bits(uint32_t(nlen - 257), 5).bits(uint32_t(ndist - 1), 5).bits(19 - 4, 4);
  for (int s : order) w.bits(uint32_t(cl[s]), 3);
  const Codes c = canonical(cl);
  for (auto [sym, extra] : syms) {
    put(w, c, sym);
    w.bits(uint32_t(extra), sym == 16 ? 2 : sym == 17 ? 3 : sym == 18 ? 7 : 0);
  }
  return w;
}

// ---- Reference decoder -------------------------------------------------

struct Result {
  Result() = default;
  Result(int rc_, Bytes out_, std::optional<qb::InflateEnd> end_ = {})
      : rc(rc_), out(std::move(out_)), end(end_) {}
  int rc = -1;
  Bytes out;  // meaningful only when rc == 0
  // How decoding ended, for a call that asked (meaningful only when rc == 0).
  std::optional<qb::InflateEnd> end;
  bool operator==(const Result& o) const {
    return rc == o.rc && (rc != 0 || (out == o.out && end == o.end));
  }
};

const char* end_name(qb::InflateEnd e) {
  switch (e) {
    case qb::InflateEnd::complete: return "complete";
    case qb::InflateEnd::data_error: return "data error";
    case qb::InflateEnd::input_ended: return "input ended";
    case qb::InflateEnd::header_refused: return "header refused";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& os, const Result& r) {
  os << "rc " << r.rc;
  if (r.rc == 0 && r.end) os << ", " << end_name(*r.end);
  if (r.rc == 0) {
    os << ", " << r.out.size() << " bytes";
    if (r.out.size() <= 16) os << " \"" << std::string(r.out.begin(), r.out.end()) << '"';
  }
  return os;
}

// The decoder by its definition: one bit at a time from the input, codes
// searched bit by bit over canonical counts, a data error ending the data with
// the output so far, running out of input (thrown from any depth) or of output
// capacity failing the call.
class Reference {
 public:
  static Result run(const Bytes& in, uint64_t cap) {
    Reference r(in, cap);
    Result res;
    if (in.size() < 2 || cap > (uint64_t{1} << 30)) return res;
    if ((in[0] & 0x0f) != 8 || (in[1] & 0x20) != 0) return res;
    try {
      for (;;) {
        const int last = r.bits(1), type = r.bits(2);
        const int e = type == 0 ? r.stored() : type == 1 ? r.fixed() : type == 2 ? r.dynamic() : kData;
        if (e == kFull) return res;
        if (e == kData || last) break;
      }
    } catch (OutOfInput) {
      return res;
    }
    res.rc = 0;
    res.out = r.out_;
    return res;
  }

 private:
  struct OutOfInput {};
  enum { kOk, kData, kFull };
  struct Huff {
    int count[16];
    std::vector<int> symbol;
  };

  Reference(const Bytes& in, uint64_t cap) : in_(in), pos_(2), cap_(cap) {}

  int bits(int n) {
    while (cnt_ < n) {
      if (pos_ == in_.size()) throw OutOfInput{};
      buf_ |= uint32_t{in_[pos_++]} << cnt_;
      cnt_ += 8;
    }
    const int v = int(buf_ & ((1u << n) - 1));
    buf_ >>= n;
    cnt_ -= n;
    return v;
  }

  // 0 complete or empty, > 0 incomplete (free codes), < 0 over-subscribed.
  static int construct(Huff& h, const int* len, int n) {
    std::fill(h.count, h.count + 16, 0);
    for (int i = 0; i < n; i++) h.count[len[i]]++;
    if (h.count[0] == n) return 0;
    int left = 1;
    for (int l = 1; l < 16; l++) {
      left = 2 * left - h.count[l];
      if (left < 0) return left;
    }
    int offs[16] = {};
    for (int l = 1; l < 15; l++) offs[l + 1] = offs[l] + h.count[l];
    h.symbol.assign(n, 0);
    for (int s = 0; s < n; s++)
      if (len[s] != 0) h.symbol[offs[len[s]]++] = s;
    return left;
  }

  // A symbol, or -1 when no code of up to 15 bits matches.
  int decode(const Huff& h) {
    int code = 0, first = 0, index = 0;
    for (int l = 1; l < 16; l++) {
      code |= bits(1);
      const int count = h.count[l];
      if (code - count < first) return h.symbol[index + (code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

  int stored() {
    buf_ = cnt_ = 0;
    if (in_.size() - pos_ < 4) throw OutOfInput{};
    const unsigned len = in_[pos_] | in_[pos_ + 1] << 8;
    if (in_[pos_ + 2] != uint8_t(~len) || in_[pos_ + 3] != uint8_t(~len >> 8)) return kData;
    pos_ += 4;
    if (in_.size() - pos_ < len) throw OutOfInput{};
    if (out_.size() + len > cap_) return kFull;
    out_.insert(out_.end(), in_.begin() + pos_, in_.begin() + pos_ + len);
    pos_ += len;
    return kOk;
  }

  int codes(const Huff& lit, const Huff& dist) {
    static const int lbase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int lext[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const int dbase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                  33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                  1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static const int dext[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    for (;;) {
      int sym = decode(lit);
      if (sym < 0) return kData;
      if (sym < 256) {
        if (out_.size() == cap_) return kFull;
        out_.push_back(uint8_t(sym));
      } else if (sym == 256) {
        return kOk;
      } else {
        sym -= 257;
        if (sym >= 29) return kData;
        const int len = lbase[sym] + bits(lext[sym]);
        const int ds = decode(dist);
        if (ds < 0) return kData;
        const size_t d = size_t(dbase[ds] + bits(dext[ds]));
        if (d > out_.size()) return kData;
        if (out_.size() + len > cap_) return kFull;
        for (int i = 0; i < len; i++) out_.push_back(out_[out_.size() - d]);
      }
    }
  }

  int fixed() {
    int len[288];
    for (int i = 0; i < 288; i++) len[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    Huff lit, dist;
    construct(lit, len, 288);
    for (int i = 0; i < 30; i++) len[i] = 5;
    construct(dist, len, 30);
    return codes(lit, dist);
  }

  // Incomplete literal/length and distance codes are usable only as a single
  // code of one bit.
  static bool usable(const Huff& h, int err, int n) {
    return err == 0 || (err > 0 && h.count[1] == 1 && h.count[0] == n - 1);
  }

  int dynamic() {
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const int nlen = bits(5) + 257, ndist = bits(5) + 1, ncode = bits(4) + 4;
    if (nlen > 286 || ndist > 30) return kData;
    int len[316] = {};
    for (int i = 0; i < ncode; i++) len[order[i]] = bits(3);
    Huff cl, lit, dist;
    if (construct(cl, len, 19) != 0) return kData;
    for (int i = 0; i < nlen + ndist;) {
      int sym = decode(cl);
      if (sym < 0) return kData;
      if (sym < 16) {
        len[i++] = sym;
        continue;
      }
      int l = 0;
      if (sym == 16) {
        if (i == 0) return kData;
        l = len[i - 1];
        sym = 3 + bits(2);
      } else {
        sym = sym == 17 ? 3 + bits(3) : 11 + bits(7);
      }
      if (i + sym > nlen + ndist) return kData;
      while (sym-- > 0) len[i++] = l;
    }
    if (len[256] == 0) return kData;
    if (!usable(lit, construct(lit, len, nlen), nlen)) return kData;
    if (!usable(dist, construct(dist, len + nlen, ndist), ndist)) return kData;
    return codes(lit, dist);
  }

  const Bytes& in_;
  size_t pos_;
  uint32_t buf_ = 0;
  int cnt_ = 0;
  uint64_t cap_;
  Bytes out_;
};

// ---- The decoder under test --------------------------------------------

// Each runner passes `end` through when `ask` is set: the caller asks how
// decoding ended, and the result carries the answer.
Result run_decompress(const Bytes& in, uint64_t cap, bool ask = false) {
  constexpr size_t kGuard = 32;      // bytes after the area that must stay as they are
  Bytes data(in);                    // exactly sized, so a sanitizer sees a read past the end
  std::vector<uint8_t> out(cap + kGuard, 0xa5);
  uint64_t len = 12345;
  Result r;
  qb::InflateEnd end{};
  r.rc = qb::inflate_decompress(data.data(), data.size(), out.data(), cap, &len, ask ? &end : nullptr);
  if (ask && r.rc == 0) r.end = end;
  EXPECT_TRUE(std::all_of(out.begin() + cap, out.end(), [](uint8_t b) { return b == 0xa5; }))
      << "written past the capacity";
  if (r.rc == 0) {
    EXPECT_LE(len, cap);
    r.out.assign(out.begin(), out.begin() + std::min(len, cap));
  } else {
    EXPECT_EQ(len, 0u) << "the length is 0 on failure";
  }
  return r;
}

// Decodes with inflate_grow after `prefix`, in a block with `spare` bytes of
// room behind it, and checks what the contract says of the block.
Result run_grow(const Bytes& in, uint64_t limit, const Bytes& prefix, uint64_t spare,
                bool ask = false) {
  Bytes data(in);
  uint64_t cap = prefix.size() + spare;
  uint8_t* block = cap == 0 ? nullptr : static_cast<uint8_t*>(std::malloc(cap));
  if (!prefix.empty()) std::memcpy(block, prefix.data(), prefix.size());
  uint64_t len = prefix.size();
  Result r;
  qb::InflateEnd end{};
  r.rc = qb::inflate_grow(data.data(), data.size(), limit, &block, &cap, &len, ask ? &end : nullptr);
  if (ask && r.rc == 0) r.end = end;
  if (r.rc == 0) {
    EXPECT_GE(len, prefix.size());
    r.out.assign(block + prefix.size(), block + len);
  } else {
    EXPECT_EQ(len, prefix.size()) << "the length is unchanged on failure";
  }
  EXPECT_GE(cap, len);
  EXPECT_LE(cap, std::max<uint64_t>(prefix.size() + spare, prefix.size() + limit))
      << "the block never grows past the existing bytes plus the limit";
  if (!prefix.empty()) {
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), block)) << "existing bytes kept";
  }
  std::free(block);
  return r;
}

// Decodes with inflate_stream, gathering what it hands over in pieces (each
// piece no larger than the window).
Result run_stream(const Bytes& in, uint64_t limit, bool ask = false) {
  Bytes data(in);
  Result r;
  uint64_t len = 0;
  auto sink = [](void* ctx, const uint8_t* p, uint64_t n) {
    EXPECT_LE(n, qb::kInflateWindowBytes);
    static_cast<Bytes*>(ctx)->insert(static_cast<Bytes*>(ctx)->end(), p, p + n);
  };
  qb::InflateEnd end{};
  r.rc = qb::inflate_stream(data.data(), data.size(), limit, sink, &r.out, &len, ask ? &end : nullptr);
  if (ask && r.rc == 0) r.end = end;
  if (r.rc == 0) {
    EXPECT_EQ(len, r.out.size()) << "the length counts every byte handed over";
  } else {
    r.out.clear();  // handed-over bytes have no meaning on failure
  }
  return r;
}

// Every entry point (inflate_grow fresh and after existing bytes) gives `want`.
// With `ask`, each call asks how decoding ended (want.end says what).
void expect_decodes(const Bytes& in, uint64_t cap, const Result& want, bool ask = false) {
  EXPECT_EQ(run_decompress(in, cap, ask), want) << "inflate_decompress, capacity " << cap;
  EXPECT_EQ(run_grow(in, cap, {}, 0, ask), want) << "inflate_grow into a null block, limit " << cap;
  EXPECT_EQ(run_grow(in, cap, bytes_of("PREFIX"), 5, ask), want)
      << "inflate_grow after 6 bytes, limit " << cap;
  EXPECT_EQ(run_stream(in, cap, ask), want) << "inflate_stream, limit " << cap;
}

Result ok(const std::string& s) { return {0, bytes_of(s)}; }
const Result kFail{-1, {}};

// ---- Hand-built streams ------------------------------------------------

// A fixed-code block of the given literal/length symbols, each optionally
// followed by raw bits (extra bits, distance codes).
struct Sym {
  int lit;              // literal/length symbol, or -1 for raw bits only
  uint32_t raw = 0;     // then these bits, least significant first
  int raw_bits = 0;
};
BitWriter fixed_block(bool final, std::initializer_list<Sym> syms) {
  BitWriter w;
  w.bits(final, 1).bits(1, 2);
  for (const Sym& s : syms) {
    if (s.lit >= 0) put(w, fixed_lit(), s.lit);
    w.bits(s.raw, s.raw_bits);
  }
  return w;
}
// A 5-bit fixed distance code `d`, as raw bits (a Huffman code is sent top bit first).
Sym dist5(uint32_t d, uint32_t extra = 0, int extra_bits = 0) {
  uint32_t rev = 0;
  for (int i = 0; i < 5; i++) rev |= ((d >> (4 - i)) & 1) << i;
  return {-1, rev | extra << 5, 5 + extra_bits};
}

// A non-final stored block "xy": data errors after it keep these two bytes.
BitWriter xy() {
  BitWriter w;
  w.stored(false, bytes_of("xy"));
  return w;
}

// Lengths of literal/length symbols 0-257 (HLIT 258), all 0 but those listed.
std::vector<int> lit_lens(std::initializer_list<std::pair<int, int>> set) { return lengths(257 + 1, set); }

Bytes zlib_compress(const Bytes& src, int level, int strategy = Z_DEFAULT_STRATEGY,
                    int window_bits = 15, int mem_level = 8) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, mem_level, strategy), Z_OK);
  Bytes out(deflateBound(&z, src.size()) + 16);
  z.next_in = const_cast<uint8_t*>(src.data());
  z.avail_in = uInt(src.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Page-content-like text: text objects with fonts, positions and strings,
// and paths with coordinates.
Bytes content_text(std::mt19937& rng, size_t n) {
  static const char* const words[] = {"the", "of", "Quire", "binding", "page", "and", "42", "sheet"};
  std::string s;
  auto num = [&] { return cat({std::to_string(rng() % 800), rng() % 2 ? "." : "", std::to_string(rng() % 100)}); };
  while (s.size() < n) {
    if (rng() % 3) {
      s += cat({"BT\n/F", std::to_string(rng() % 4), " ", std::to_string(8 + rng() % 10), " Tf\n"});
      s += cat({num(), " ", num(), " Td\n[("});
      for (int i = 0, k = 1 + rng() % 6; i < k; i++) {
        s += words[rng() % 8];
        if (i + 1 < k) s += cat({") -", std::to_string(rng() % 300), " ("});
      }
      s += ")] TJ\nET\n";
    } else {
      s += cat({"q ", num(), " ", num(), " m ", num(), " ", num(), " l ", num(), " ", num(), " ", num(), " ",
                num(), " re f Q\n"});
    }
  }
  s.resize(n);
  return bytes_of(s);
}

// ---- Tests -------------------------------------------------------------

struct Case {
  const char* name;
  Bytes in;
  uint64_t cap;
  Result want;
};

// One row per rule of the format and per class of result. Each row is checked
// against the reference decoder too, which is how the reference earns its use
// as the oracle of the random tests below.
TEST(Inflate, HandBuiltStreams) {
  const Bytes text = bytes_of("BT /F1 12 Tf 72 712 Td (Quire binding, quire binding, quire) Tj ET");
  const Bytes z = zlib_compress(text, 9);
  const std::string text_s(text.begin(), text.end());
  const Bytes junk = {0xde, 0xad, 0xbe, 0xef, 0x55};

  // Dynamic-block pieces: 'a' and end of block as two one-bit codes, or with
  // length symbol 257 as well (1, 2 and 2 bits).
  const auto lit_a_end = lit_lens({{'a', 1}, {256, 1}});
  const auto lit_a_end_len = lit_lens({{'a', 1}, {256, 2}, {257, 2}});
  const Codes ca = canonical(lit_a_end_len);
  // A code-length code for lengths 1 and 2 and the repeat codes.
  const std::vector<int> cl_mixed = lengths(19, {{0, 2}, {18, 2}, {1, 3}, {2, 3}, {16, 3}, {17, 3}});

  const std::vector<Case> cases = {
      {"empty input", {}, 100, kFail},
      {"one byte", {0x78}, 100, kFail},
      {"final empty stored block", {0x78, 0x01, 0x01, 0x00, 0x00, 0xff, 0xff}, 100, ok("")},
      {"final empty fixed block", {0x78, 0x9c, 0x03, 0x00}, 100, ok("")},
      {"CM 9 refused", {0x79, 0x9c, 0x03, 0x00}, 100, kFail},
      {"FDICT refused", {0x78, 0xbc, 0x03, 0x00}, 100, kFail},
      {"FCHECK not checked", {0x78, 0x00, 0x03, 0x00}, 100, ok("")},
      {"window size not checked", {0xf8, 0x00, 0x03, 0x00}, 100, ok("")},
      {"stored, no Adler-32", BitWriter().stored(true, bytes_of("abc")).zlib(), 100, ok("abc")},
      {"stored, wrong Adler-32 and junk after",
       BitWriter().stored(true, bytes_of("abc")).zlib() + junk, 100, ok("abc")},
      {"stored then block type 3", BitWriter().stored(false, bytes_of("abc")).bits(7, 3).zlib(), 100, ok("abc")},
      {"stored length complement wrong",
       BitWriter().stored(false, bytes_of("abc")).bits(1, 3).raw({1, 0, 0xff, 0xff, 'z'}).zlib(), 100,
       ok("abc")},
      {"stored header cut", {0x78, 0x01, 0x01, 0x03, 0x00, 0xfc}, 100, kFail},
      {"stored data cut", {0x78, 0x01, 0x01, 0x03, 0x00, 0xfc, 0xff, 'a', 'b'}, 100, kFail},
      {"stored block fits exactly", BitWriter().stored(true, bytes_of("abc")).zlib(), 3, ok("abc")},
      {"stored block one byte too long", BitWriter().stored(true, bytes_of("abc")).zlib(), 2, kFail},
      {"no block header", {0x78, 0x9c}, 100, kFail},
      // 03 holds the block header and 5 zero bits of the 7-bit end-of-block
      // code: zeros read past the end would complete it.
      {"end-of-block code cut", {0x78, 0x9c, 0x03}, 100, kFail},
      {"zlib stream", z, 1000, ok(text_s)},
      {"zlib stream, exact capacity", z, text.size(), ok(text_s)},
      {"zlib stream, one byte short", z, text.size() - 1, kFail},
      {"zlib stream cut in the middle", Bytes(z.begin(), z.begin() + z.size() / 2), 1000, kFail},
      {"zlib stream without Adler-32", Bytes(z.begin(), z.end() - 4), 1000, ok(text_s)},
      {"match before the first byte", fixed_block(true, {{257}, dist5(0), {256}}).zlib(), 100, ok("")},
      {"match beyond the output", fixed_block(true, {{'a'}, {257}, dist5(1), {256}}).zlib(), 100, ok("a")},
      {"match beyond the output outranks capacity",
       fixed_block(true, {{'a'}, {285}, dist5(1), {256}}).zlib(), 1, ok("a")},
      {"overlapping match", fixed_block(true, {{'a'}, {258}, dist5(0), {256}}).zlib(), 100, ok("aaaaa")},
      {"match fits exactly", fixed_block(true, {{'a'}, {258}, dist5(0), {256}}).zlib(), 5, ok("aaaaa")},
      {"match one byte too long", fixed_block(true, {{'a'}, {258}, dist5(0), {256}}).zlib(), 4, kFail},
      {"literal one byte too many", fixed_block(true, {{'a'}, {'b'}, {256}}).zlib(), 1, kFail},
      {"length extra bits", fixed_block(true, {{'a'}, {265, 1, 1}, dist5(0), {256}}).zlib(), 100,
       ok(std::string(13, 'a'))},
      {"distance extra bits",
       fixed_block(true, {{'a'}, {'b'}, {'c'}, {'d'}, {'e'}, {'f'}, {257}, dist5(4, 1, 1), {256}}).zlib(), 100,
       ok("abcdefabc")},
      {"length symbol 286", fixed_block(true, {{'a'}, {286}, dist5(0), {256}}).zlib(), 100, ok("a")},
      {"length symbol 287", fixed_block(true, {{'a'}, {287}, dist5(0), {256}}).zlib(), 100, ok("a")},
      // The distance patterns 30 and 31 match nothing: a data error once the
      // search has taken 15 bits, a failure if the input ends before.
      {"distance code 30, 15 bits there", fixed_block(true, {{'a'}, {257}, dist5(30), {-1, 0, 10}}).zlib(), 100,
       ok("a")},
      {"distance code 31, input ends within 15 bits", fixed_block(true, {{'a'}, {257}, dist5(31)}).zlib(), 100,
       kFail},
      {"HLIT 287", xy().bits(5, 3).bits(30, 5).bits(0, 5).bits(0, 4).bits(0, 16).zlib(), 100, ok("xy")},
      {"HDIST 31", xy().bits(5, 3).bits(0, 5).bits(30, 5).bits(0, 4).bits(0, 16).zlib(), 100, ok("xy")},
      {"HLIT 287, input ends in the header", xy().bits(5, 3).bits(30, 5).bits(0, 5).zlib(), 100, kFail},
      {"code-length code incomplete", xy().bits(5, 3).bits(0, 10).bits(0, 4).bits(0, 9).bits(1, 3).bits(0, 60).zlib(),
       100, ok("xy")},
      {"code-length code over-subscribed",
       xy().bits(5, 3).bits(0, 10).bits(0, 4).bits(1, 3).bits(1, 3).bits(1, 3).bits(0, 3).bits(0, 60).zlib(), 100,
       ok("xy")},
      {"code-length code empty, 15 bits there", xy().bits(5, 3).bits(0, 14).bits(0, 12).bits(0, 15).zlib(), 100,
       ok("xy")},
      {"code-length code empty, input ends", xy().bits(5, 3).bits(0, 14).bits(0, 12).bits(0, 6).zlib(), 100, kFail},
      // Code lengths with the code-length code 0, 16, 17, 18 as 2-bit codes:
      // lengths 16 17 18 0 = 2 2 2 2 (sent in that order).
      {"repeat as the first length",
       xy().bits(5, 3).bits(0, 10).bits(0, 4).bits(2, 3).bits(2, 3).bits(2, 3).bits(2, 3).code(1, 2).bits(0, 40).zlib(),
       100, ok("xy")},
      {"repeat past the last length",
       xy().bits(5, 3).bits(0, 10).bits(0, 4).bits(2, 3).bits(2, 3).bits(2, 3).bits(2, 3)
           .code(3, 2).bits(127, 7).code(3, 2).bits(127, 7).code(3, 2).bits(0, 7).bits(0, 40).zlib(),
       100, ok("xy")},
      {"no code for end of block", dynamic_header(xy(), true, lit_lens({{'a', 1}, {'b', 1}}), {0}).bits(0, 20).zlib(),
       100, ok("xy")},
      {"literal/length code over-subscribed",
       dynamic_header(xy(), true, lit_lens({{'a', 1}, {'b', 1}, {256, 1}}), {0}).bits(0, 20).zlib(), 100, ok("xy")},
      {"literal/length code incomplete", dynamic_header(xy(), true, lit_lens({{'a', 2}, {256, 2}}), {0}).bits(0, 20).zlib(),
       100, ok("xy")},
      {"single one-bit literal/length code",
       dynamic_header(xy(), false, lit_lens({{256, 1}}), {0}).code(0, 1).stored(true, bytes_of("z")).zlib(), 100,
       ok("xyz")},
      {"single one-bit code, other bit, 15 bits there",
       dynamic_header(xy(), true, lit_lens({{256, 1}}), {0}).code(1, 1).bits(0, 14).zlib(), 100, ok("xy")},
      {"single one-bit code, other bit, input ends",  // at most 7 zero bits of the last byte follow
       dynamic_header(xy(), true, lit_lens({{256, 1}}), {0}).code(1, 1).zlib(), 100, kFail},
      {"empty distance code, literals only",
       dynamic_header(xy(), true, lit_a_end, {0}).code(0, 1).code(0, 1).code(1, 1).zlib(), 100, ok("xyaa")},
      {"empty distance code, a match",
       dynamic_header(xy(), true, lit_a_end_len, {0})
           .code(ca.code['a'], 1).code(ca.code[257], 2).bits(0, 16).zlib(),
       100, ok("xya")},
      {"single one-bit distance code",
       dynamic_header(xy(), true, lit_a_end_len, {1})
           .code(ca.code['a'], 1).code(ca.code[257], 2).code(0, 1).code(ca.code[256], 2).zlib(),
       100, ok("xyaaaa")},
      {"distance code incomplete", dynamic_header(xy(), true, lit_a_end_len, {2, 2}).bits(0, 20).zlib(), 100, ok("xy")},
      // A repeat may run from the literal/length lengths into the distance
      // lengths. Here 17 gives symbols 257 and 258 and the one distance
      // length 0: an empty distance code.
      {"zero run into an empty distance code",
       dynamic_raw(xy(), true, 259, 1, cl_mixed,
                   {{18, 97 - 11}, {1, 0}, {18, 127}, {17, 7}, {17, 7}, {1, 0}, {17, 0}})
           .code(0, 1).code(0, 1).code(1, 1).zlib(),
       100, ok("xyaa")},
      // 'a' 1 bit, 256 and 257 2 bits, four 2-bit distance codes: the 2 of
      // symbol 256 repeated for 257 and the distance codes.
      {"repeat of a length into the distance code",
       dynamic_raw(xy(), true, 258, 4, cl_mixed, {{18, 97 - 11}, {1, 0}, {18, 127}, {17, 7}, {17, 7}, {2, 0}, {16, 2}})
           .code(ca.code['a'], 1).code(ca.code[257], 2).code(0, 2).code(ca.code[256], 2).zlib(),
       100, ok("xyaaaa")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Reference::run(c.in, c.cap), c.want) << "reference decoder";
    expect_decodes(c.in, c.cap, c.want);
  }
}

// The capacity bound is checked before anything else.
TEST(Inflate, CapacityLimit) {
  const Bytes in = {0x78, 0x01, 0x01, 0x03, 0x00, 0xfc, 0xff, 'a', 'b', 'c'};
  const uint64_t max = qb::kInflateMaxOutput;
  // A real area of max + 1 bytes, of which only the first few are touched.
  uint8_t* area = static_cast<uint8_t*>(std::malloc(max + 1));
  ASSERT_NE(area, nullptr);
  uint64_t len = 7;
  EXPECT_EQ(qb::inflate_decompress(in.data(), in.size(), area, max, &len), 0);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(qb::inflate_decompress(in.data(), in.size(), area, max + 1, &len), -1);
  EXPECT_EQ(len, 0u);
  std::free(area);
  EXPECT_EQ(run_grow(in, max, bytes_of("PREFIX"), 5), ok("abc"));
  EXPECT_EQ(run_grow(in, max + 1, bytes_of("PREFIX"), 5), kFail);
  EXPECT_EQ(run_stream(in, max), ok("abc"));
  EXPECT_EQ(run_stream(in, max + 1), kFail);
}

// Valid streams from zlib at many settings, of many sizes, decode to their source.
TEST(Inflate, MatchesZlibOnValidStreams) {
  std::mt19937 rng(7);
  struct Source {
    const char* kind;
    size_t size;
  };
  const Source sources[] = {{"text", 0},       {"text", 1},      {"random", 1000},  {"text", 1000},
                            {"runs", 70000},   {"text", 100000}, {"random", 100000}, {"text", 3000000},
                            {"random", 2000000}};
  for (const Source& s : sources) {
    Bytes src;
    if (std::string(s.kind) == "text") {
      src = content_text(rng, s.size);
    } else if (std::string(s.kind) == "random") {
      for (size_t i = 0; i < s.size; i++) src.push_back(uint8_t(rng()));
    } else {
      while (src.size() < s.size) src.insert(src.end(), 1 + rng() % 300, uint8_t("0 1\n"[rng() % 4]));
    }
    for (int level : {0, 1, 6, 9}) {
      if (s.size > 1000000 && (level == 0 || level == 1)) continue;  // enough of the big ones
      SCOPED_TRACE(cat({s.kind, " ", std::to_string(s.size), " level ", std::to_string(level)}));
      const Bytes z = zlib_compress(src, level);
      expect_decodes(z, src.size(), {0, src});
    }
  }
  // Other strategies and window sizes on content text.
  const Bytes src = content_text(rng, 50000);
  for (int strategy : {Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
    for (int wbits : {9, 15}) {
      SCOPED_TRACE(cat({"strategy ", std::to_string(strategy), " window ", std::to_string(wbits)}));
      expect_decodes(zlib_compress(src, 6, strategy, wbits, 9), src.size(), {0, src});
    }
  }
}

// Runs of longest matches of each copy kind (distance 1, below 8, below 16,
// beyond) in outputs of 260 consecutive sizes, so that the last full-length
// match ends at every distance from the capacity. Such streams are a few
// bytes long; with bytes after the final block (never interpreted, but
// input all the same) the input is no longer what ends the quick decoding.
TEST(Inflate, MatchesEndingAtTheCapacity) {
  std::mt19937 rng(5);
  for (size_t period : {1, 3, 10, 40}) {
    Bytes unit(period);
    for (auto& b : unit) b = uint8_t(rng());
    for (size_t size = 2000; size < 2260; size++) {
      Bytes src;
      while (src.size() < size) src.push_back(unit[src.size() % period]);
      SCOPED_TRACE(cat({"period ", std::to_string(period), ", size ", std::to_string(size)}));
      const Bytes z = zlib_compress(src, 9);
      for (const Bytes& in : {z, z + Bytes(32, 0x5a)}) {
        expect_decodes(in, size, {0, src});
        expect_decodes(in, size - 1, kFail);
      }
    }
  }
}

// A random prefix code: a complete one grown by splitting leaves (often the
// deepest, to reach 15-bit codes and subtables), sometimes damaged so it is
// incomplete or over-subscribed; given to random symbols of `n`.
std::vector<int> random_code(std::mt19937& rng, int n, int codes, int required = -1) {
  std::vector<int> leaves = {1, 1};
  while (int(leaves.size()) < codes) {
    size_t i = rng() % leaves.size();
    if (rng() % 2) i = std::max_element(leaves.begin(), leaves.end()) - leaves.begin();
    if (leaves[i] == 15) i = std::min_element(leaves.begin(), leaves.end()) - leaves.begin();
    if (leaves[i] == 15) break;
    leaves[i]++;
    leaves.push_back(leaves[i]);
  }
  switch (rng() % 8) {
    case 0: leaves.pop_back(); break;                      // incomplete
    case 1: leaves.push_back(1 + int(rng() % 15)); break;   // over-subscribed
    case 2: leaves[0] = 1 + int(rng() % 15); break;         // either
    default: break;
  }
  std::vector<int> syms(n);
  for (int i = 0; i < n; i++) syms[i] = i;
  std::shuffle(syms.begin(), syms.end(), rng);
  if (required >= 0) std::iter_swap(syms.begin(), std::find(syms.begin(), syms.end(), required));
  std::vector<int> len(n, 0);
  for (size_t i = 0; i < leaves.size() && i < size_t(n); i++) len[syms[i]] = leaves[i];
  return len;
}

// The lengths lit then dist as code-length symbols (each with the value of
// its extra bits), runs often sent as repeats, so that repeats of every kind
// and size occur, also across from the literal/length lengths into the
// distance lengths. With `damage`, one stream in four ends its symbols
// early with a repeat that the format refuses: a 16 as the first symbol
// (nothing to repeat), or else an 18 that runs past the last length (when
// the lengths left are few enough for that).
std::vector<std::pair<int, int>> length_symbols(std::mt19937& rng, const std::vector<int>& lit,
                                                const std::vector<int>& dist, bool damage) {
  std::vector<int> all = lit;
  all.insert(all.end(), dist.begin(), dist.end());
  std::vector<std::pair<int, int>> syms;
  const int n = int(all.size());
  const bool damaged = damage && rng() % 4 == 0;
  const size_t damage_at = rng() % 2 ? 0 : rng() % 64;
  for (int i = 0; i < n;) {
    if (damaged && syms.size() == damage_at) {
      if (damage_at == 0)
        syms.push_back({16, int(rng() % 4)});
      else
        syms.push_back({18, std::min(127, std::max(0, n - i - 10 + int(rng() % 3)))});
      break;
    }
    int run = 1;
    while (i + run < n && all[i + run] == all[i]) run++;
    if (all[i] == 0 && run >= 11 && rng() % 4) {
      const int k = std::min(run, 11 + int(rng() % 128));
      syms.push_back({18, k - 11});
      i += k;
    } else if (all[i] == 0 && run >= 3 && rng() % 4) {
      const int k = std::min(run, 3 + int(rng() % 8));
      syms.push_back({17, k - 3});
      i += k;
    } else if (i > 0 && all[i] == all[i - 1] && run >= 3 && rng() % 4) {
      const int k = std::min(run, 3 + int(rng() % 4));
      syms.push_back({16, k - 3});
      i += k;
    } else {
      syms.push_back({all[i], 0});
      i++;
    }
  }
  return syms;
}

// A complete code-length code in which every symbol of `syms` has a code
// (and sometimes others too), of lengths 1-7.
std::vector<int> code_length_code(std::mt19937& rng, const std::vector<std::pair<int, int>>& syms) {
  std::vector<int> used;
  for (auto [sym, extra] : syms)
    if (std::find(used.begin(), used.end(), sym) == used.end()) used.push_back(sym);
  for (int s = 0; s < 19; s++)
    if (std::find(used.begin(), used.end(), s) == used.end() && rng() % 4 == 0) used.push_back(s);
  if (used.size() < 2) used.push_back(used[0] == 0 ? 1 : 0);
  std::vector<int> leaves = {1, 1};  // a complete code with a leaf per symbol, none over 7 bits
  while (leaves.size() < used.size()) {
    size_t i = rng() % leaves.size();
    while (leaves[i] == 7) i = (i + 1) % leaves.size();
    leaves[i]++;
    leaves.push_back(leaves[i]);
  }
  std::shuffle(used.begin(), used.end(), rng);
  std::vector<int> cl(19, 0);
  for (size_t i = 0; i < used.size(); i++) cl[used[i]] = leaves[i];
  return cl;
}

// A dynamic block over random codes, with random symbols that use them. With
// `runs`, the code lengths are sent with repeats (and sometimes a refused
// one) under a random code-length code, and one block in three has a distance
// code that a repeat may reach into from the literal/length lengths: an empty
// one, or 2^k codes of k bits after literal/length lengths that end with k.
// Otherwise each length is sent as itself.
Bytes random_dynamic_stream(std::mt19937& rng, bool runs = false) {
  const int nlen = 257 + int(rng() % 30);
  int ndist = 1 + int(rng() % 30);
  auto lit = random_code(rng, nlen, 2 + int(rng() % 120), 256);
  auto dist = random_code(rng, ndist, 1 + int(rng() % ndist));
  if (runs && rng() % 3 == 0) {
    if (rng() % 2) {
      dist.assign(ndist, 0);
    } else {
      const int k = 1 + int(rng() % 4);
      dist.assign(ndist = 1 << k, k);
      for (int t = nlen - 1; t > nlen - 4 && t > 256; t--) {
        for (int s = 0; s < t && lit[t] != k; s++)
          if (s != 256 && lit[s] == k) std::swap(lit[s], lit[t]);
      }
    }
  }
  BitWriter w;
  if (rng() % 2) w.stored(false, bytes_of("0123456789"));
  if (runs) {
    const auto syms = length_symbols(rng, lit, dist, true);
    w = dynamic_raw(w, true, nlen, ndist, code_length_code(rng, syms), syms);
  } else {
    w = dynamic_header(w, true, lit, dist);
  }
  const Codes cl = canonical(lit), cd = canonical(dist);
  std::vector<int> lit_syms, dist_syms;
  for (int s = 0; s < nlen; s++)
    if (lit[s] && s != 256) lit_syms.push_back(s);
  for (int s = 0; s < ndist; s++)
    if (dist[s]) dist_syms.push_back(s);
  static const int lext[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  for (int i = 0, k = int(rng() % 200); i < k && !lit_syms.empty(); i++) {
    const int s = lit_syms[rng() % lit_syms.size()];
    put(w, cl, s);
    if (s > 256 && s < 286) {
      w.bits(rng(), lext[s - 257]);
      if (dist_syms.empty()) break;
      const int d = dist_syms[rng() % dist_syms.size()];
      put(w, cd, d);
      w.bits(rng() % 4, d < 4 ? 0 : (d - 2) / 2);  // small extra values keep most distances in reach
    }
  }
  put(w, cl, 256);
  return w.zlib();
}

// Compares the decoder with the reference on `in` at the capacities that
// matter: a generous one, what the data needs, one less, and a small one.
void compare_with_reference(const Bytes& in) {
  const Result full = Reference::run(in, 1 << 22);
  std::vector<uint64_t> caps = {7};
  if (full.rc == 0) {
    caps.push_back(full.out.size() + 1000);
    caps.push_back(full.out.size());
    if (!full.out.empty()) caps.push_back(full.out.size() - 1);
  }
  for (uint64_t cap : caps) expect_decodes(in, cap, Reference::run(in, cap));
}

// Random, cut and damaged streams give the reference decoder's result, length
// and bytes: every truncation and many bit flips of varied valid streams,
// random dynamic blocks with codes of every shape, and random bytes.
TEST(Inflate, MatchesReferenceOnDamagedStreams) {
  std::mt19937 rng(11);
  std::vector<Bytes> valid;
  for (size_t n : {0, 1, 40, 300, 3000}) {
    const Bytes text = content_text(rng, n);
    for (int level : {0, 1, 9}) valid.push_back(zlib_compress(text, level));
    valid.push_back(zlib_compress(text, 6, Z_FIXED));
    valid.push_back(zlib_compress(text, 6, Z_HUFFMAN_ONLY));
  }
  for (int i = 0; i < 40; i++) valid.push_back(random_dynamic_stream(rng));

  for (size_t k = 0; k < valid.size(); k++) {
    const Bytes& z = valid[k];
    SCOPED_TRACE(cat({"stream ", std::to_string(k), ", ", std::to_string(z.size()), " bytes"}));
    {
      SCOPED_TRACE("whole");
      compare_with_reference(z);
    }
    const size_t step = z.size() <= 200 ? 1 : z.size() / 97;
    for (size_t cut = 0; cut < z.size(); cut += step) {
      SCOPED_TRACE(cat({"cut to ", std::to_string(cut)}));
      compare_with_reference(Bytes(z.begin(), z.begin() + cut));
    }
    for (int i = 0; i < 60 && z.size() > 2; i++) {
      Bytes m = z;
      const size_t at = 2 + rng() % (m.size() - 2);
      m[at] ^= uint8_t(1u << (rng() % 8));
      if (i % 3 == 0) m[2 + rng() % (m.size() - 2)] = uint8_t(rng());
      SCOPED_TRACE(cat({"damaged at ", std::to_string(at)}));
      compare_with_reference(m);
    }
  }
  for (int i = 0; i < 3000; i++) {
    Bytes m = {0x78, 0x9c};
    for (size_t j = 0, n = 1 + rng() % 120; j < n; j++) m.push_back(uint8_t(rng()));
    if (i % 2) m[2] = uint8_t((m[2] & ~6) | 4);  // dynamic block: header decoding gets the most traffic
    SCOPED_TRACE(cat({"random bytes ", std::to_string(i)}));
    compare_with_reference(m);
  }
}

// Code-length sections sent with repeats of every kind, some crossing into
// the distance lengths, some refused, cut at every byte up to past the
// section's end, so that the input's end falls at every distance from each
// length (where the quick reading of the lengths hands over to the careful
// one), and damaged by bit flips: the reference decoder's result every time.
TEST(Inflate, MatchesReferenceOnCodeLengthRuns) {
  std::mt19937 rng(29);
  for (int k = 0; k < 150; k++) {
    const Bytes z = random_dynamic_stream(rng, true);
    SCOPED_TRACE(cat({"stream ", std::to_string(k), ", ", std::to_string(z.size()), " bytes"}));
    compare_with_reference(z);
    for (size_t cut = 0; cut < z.size() && cut < 300; cut++) {
      SCOPED_TRACE(cat({"cut to ", std::to_string(cut)}));
      compare_with_reference(Bytes(z.begin(), z.begin() + cut));
    }
    for (int i = 0; i < 20; i++) {
      Bytes m = z;
      const size_t at = 2 + rng() % std::min<size_t>(m.size() - 2, 200);
      m[at] ^= uint8_t(1u << (rng() % 8));
      SCOPED_TRACE(cat({"damaged at ", std::to_string(at)}));
      compare_with_reference(m);
    }
  }
  // The elements of the most bits per length they give (a 7-bit code for
  // one length), as many as 128 to 165 of them, then the element of the most
  // bits (a zero run of a 7-bit code and 7 extra bits): `sevens` lengths of 7
  // bits and 2 * (128 - sevens) of 8 (symbol 256 among them), a complete code.
  const std::vector<int> cl_deep =
      lengths(19, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {7, 7}, {8, 7}, {17, 7}, {18, 7}});
  for (int sevens = 90; sevens < 128; sevens++) {
    std::vector<int> lit(257, 0);
    for (int sym = 0; sym < sevens + 2 * (128 - sevens) - 1; sym++) lit[sym] = sym < sevens ? 7 : 8;
    lit[256] = 8;
    const int zeros = 256 - (sevens + 2 * (128 - sevens) - 1);  // 91 to 128
    std::vector<std::pair<int, int>> syms;
    for (int sym = 0; sym < 256 - zeros; sym++) syms.push_back({lit[sym], 0});
    syms.push_back({18, zeros - 11});
    syms.push_back({8, 0});  // symbol 256
    syms.push_back({1, 0});  // one distance code
    const Codes c = canonical(lit);
    const Bytes z = dynamic_raw(xy(), true, 257, 1, cl_deep, syms)
                        .code(c.code[0], 7).code(c.code[256], 8).zlib() + Bytes(16, 0);
    SCOPED_TRACE(cat({std::to_string(sevens), " lengths of 7 bits"}));
    ASSERT_EQ(Reference::run(z, 100), ok(std::string("xy") + '\0'));
    compare_with_reference(z);
  }
}

// ---- Damaged data, taken as zlib takes it ------------------------------

// zlib's inflate over the whole input in one call, as a reader of the zlib
// format runs it: its output, and each way our decoder may say the data
// ended for the way zlib's ended. zlib also reads the Adler-32 trailer: a
// wrong or cut one is an error there, and a completed stream here. Where
// the input ends inside an element that is wrong, zlib may wait for more
// input where this decoder already sees the error, or the other way round:
// the two stops give the same bytes.
struct ZlibView {
  Bytes out;
  std::vector<qb::InflateEnd> ends;
  std::string msg;  // zlib's message
};
ZlibView zlib_view(const Bytes& in, uint64_t cap) {
  using E = qb::InflateEnd;
  ZlibView v;
  v.out.resize(cap + 1);
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = v.out.data();
  z.avail_out = uInt(v.out.size());
  const int rc = inflate(&z, Z_FINISH);
  const std::string msg = v.msg = z.msg ? z.msg : std::to_string(rc);
  v.out.resize(z.total_out);
  inflateEnd(&z);
  if (rc == Z_STREAM_END || msg == "incorrect data check") {
    v.ends = {E::complete};
  } else if (rc == Z_NEED_DICT || msg == "incorrect header check" ||
             msg == "unknown compression method" || msg == "invalid window size") {
    v.ends = {E::header_refused};
  } else if (rc == Z_DATA_ERROR) {
    v.ends = {E::data_error, E::input_ended};
  } else if (in.size() < 2) {
    v.ends = {E::header_refused};
  } else {  // out of input: inside the data, or in the trailer
    v.ends = {E::input_ended, E::data_error, E::complete};
  }
  return v;
}

// Every entry point, asking how decoding ended, gives zlib's bytes and an end
// that matches zlib's.
void expect_as_zlib(const Bytes& in, uint64_t cap) {
  const ZlibView z = zlib_view(in, cap);
  ASSERT_LE(z.out.size(), cap) << "the comparison needs a capacity above zlib's output";
  const Result got = run_decompress(in, cap, true);
  ASSERT_EQ(got.rc, 0);
  EXPECT_EQ(got.out, z.out) << got;
  EXPECT_NE(std::find(z.ends.begin(), z.ends.end(), *got.end), z.ends.end())
      << "ended: " << end_name(*got.end) << "; zlib: " << z.msg;
  expect_decodes(in, cap, got, true);
}

Result ended(qb::InflateEnd e, const std::string& s) { return {0, bytes_of(s), e}; }

// Decoding for a caller that asks how it ended: each way of ending, with the
// bytes a reader of the zlib format recovers. Each row is checked against
// zlib as well.
TEST(Inflate, HowDecodingEnded) {
  using E = qb::InflateEnd;
  const Bytes text = bytes_of("BT /F1 12 Tf 72 712 Td (Quire binding, quire binding, quire) Tj ET");
  const Bytes z = zlib_compress(text, 9);
  const std::string text_s(text.begin(), text.end());
  const Bytes half(z.begin(), z.begin() + z.size() / 2);
  const struct {
    const char* name;
    Bytes in;
    Result want;
  } cases[] = {
      {"complete", z, ended(E::complete, text_s)},
      {"complete, no Adler-32", Bytes(z.begin(), z.end() - 4), ended(E::complete, text_s)},
      {"complete, window of 512 bytes", {0x18, 0x95, 0x03, 0x00}, ended(E::complete, "")},
      {"stored then block type 3", BitWriter().stored(false, bytes_of("abc")).bits(7, 3).zlib(),
       ended(E::data_error, "abc")},
      {"match beyond the output", fixed_block(true, {{'a'}, {257}, dist5(1), {256}}).zlib(),
       ended(E::data_error, "a")},
      {"no block header", {0x78, 0x01}, ended(E::input_ended, "")},
      {"stored header cut", {0x78, 0x01, 0x01, 0x03, 0x00, 0xfc}, ended(E::input_ended, "")},
      {"stored data cut: the bytes present", {0x78, 0x01, 0x01, 0x03, 0x00, 0xfc, 0xff, 'a', 'b'},
       ended(E::input_ended, "ab")},
      {"second stored block cut",
       BitWriter().stored(false, bytes_of("abc")).raw({0x01, 0x04, 0x00, 0xfb, 0xff, 'd'}).zlib(),
       ended(E::input_ended, "abcd")},
      // 24 bits, no filling: the input ends 5 bits into a 7-bit code.
      {"input ends inside a code", fixed_block(true, {{'a'}, {'b'}, {-1, 0, 5}}).zlib(),
       ended(E::input_ended, "ab")},
      // 3 + 6 * 9 + 7 bits: the input ends with the length's code, before
      // its distance code.
      {"input ends before a match's distance",
       fixed_block(true, {{200}, {200}, {200}, {200}, {200}, {200}, {258}}).zlib(),
       ended(E::input_ended, std::string(6, char(200)))},
      {"input ends after a match", fixed_block(true, {{'a'}, {258}, dist5(0)}).zlib(),
       ended(E::input_ended, "aaaaa")},
      {"zlib stream cut in the middle", half, Result{}},  // bytes from zlib below
      {"empty input", {}, ended(E::header_refused, "")},
      {"one byte", {0x78}, ended(E::header_refused, "")},
      {"CM 9", {0x79, 0x9c, 0x03, 0x00}, ended(E::header_refused, "")},
      {"FDICT", {0x78, 0xbb, 0, 0, 0, 1, 0x03, 0x00}, ended(E::header_refused, "")},
      {"FCHECK wrong", {0x78, 0x00, 0x03, 0x00}, ended(E::header_refused, "")},
      {"window of 64 KiB", {0x88, 0x1c, 0x03, 0x00}, ended(E::header_refused, "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result want = c.want;
    if (want.rc != 0) want = {0, zlib_view(c.in, 1000).out, E::input_ended};
    EXPECT_FALSE(want.out.empty() && c.in == half) << "a cut stream keeps its first bytes";
    expect_decodes(c.in, 1000, want, true);
    expect_as_zlib(c.in, 1000);
  }
  // What still fails: output that does not fit, a capacity above the maximum.
  expect_decodes(z, text.size() - 1, kFail, true);
  expect_decodes(half, qb::kInflateMaxOutput + 1, kFail, true);
}

// Cut and damaged streams give zlib's bytes exactly: every cut of short
// streams and many of long ones (stored, fixed, dynamic blocks, the quick
// loop and the careful one), and bit flips and overwritten bytes anywhere.
TEST(Inflate, MatchesZlibOnDamagedStreams) {
  std::mt19937 rng(23);
  std::vector<Bytes> valid;
  for (size_t n : {0, 50, 2000, 70000}) {
    const Bytes text = content_text(rng, n);
    for (int level : {0, 1, 9}) valid.push_back(zlib_compress(text, level));
    valid.push_back(zlib_compress(text, 6, Z_FIXED));
  }
  for (int i = 0; i < 20; i++) valid.push_back(random_dynamic_stream(rng));
  constexpr uint64_t kCap = 1 << 20;
  for (size_t k = 0; k < valid.size(); k++) {
    const Bytes& z = valid[k];
    SCOPED_TRACE(cat({"stream ", std::to_string(k), ", ", std::to_string(z.size()), " bytes"}));
    const size_t step = z.size() <= 300 ? 1 : z.size() / 150;
    for (size_t cut = 0; cut < z.size(); cut += step) {
      SCOPED_TRACE(cat({"cut to ", std::to_string(cut)}));
      expect_as_zlib(Bytes(z.begin(), z.begin() + cut), kCap);
    }
    for (int i = 0; i < 40 && z.size() > 2; i++) {
      Bytes m = z;
      const size_t at = rng() % m.size();
      m[at] ^= uint8_t(1u << (rng() % 8));
      if (i % 3 == 0) m[2 + rng() % (m.size() - 2)] = uint8_t(rng());
      SCOPED_TRACE(cat({"damaged at ", std::to_string(at)}));
      expect_as_zlib(m, kCap);
    }
  }
}

// inflate_grow's memory follows the output rather than the limit.
TEST(InflateGrow, MemoryFollowsOutput) {
  std::mt19937 rng(3);
  const Bytes src = content_text(rng, 200000);
  const Bytes z = zlib_compress(src, 9);
  uint8_t* block = nullptr;
  uint64_t cap = 0, len = 0;
  ASSERT_EQ(qb::inflate_grow(z.data(), z.size(), qb::kInflateMaxOutput, &block, &cap, &len), 0);
  ASSERT_EQ(len, src.size());
  EXPECT_TRUE(std::equal(src.begin(), src.end(), block));
  EXPECT_LE(cap, 4 * src.size()) << "block of " << cap << " bytes for " << len;
  std::free(block);
}

// Whether the bytes ended with the final block or at a data error.
TEST(InflateGrow, ReportsHowTheDataEnded) {
  const Bytes body = {'a', 'b', 'c'};
  // A stored block of "abc" that is not the last, then what follows it.
  auto stored_then = [&](std::initializer_list<uint8_t> tail) {
    Bytes z = {0x78, 0x01, 0x00, 3, 0, 0xFC, 0xFF, 'a', 'b', 'c'};
    z.insert(z.end(), tail);
    return z;
  };
  const struct {
    const char* name;
    Bytes z;
    qb::InflateEnd end;
  } cases[] = {
      {"level 9", zlib_compress(body, 9), qb::InflateEnd::complete},
      {"then an empty final stored block", stored_then({0x01, 0, 0, 0xFF, 0xFF}),
       qb::InflateEnd::complete},
      {"then a block of type 3", stored_then({0x07}), qb::InflateEnd::data_error},
      {"then a stored length that fails its check", stored_then({0x01, 1, 0, 1, 0, 'x'}),
       qb::InflateEnd::data_error},
  };
  for (const auto& c : cases) {
    uint8_t* block = nullptr;
    uint64_t cap = 0, len = 0;
    qb::InflateEnd end = c.end == qb::InflateEnd::complete ? qb::InflateEnd::data_error
                                                           : qb::InflateEnd::complete;
    EXPECT_EQ(qb::inflate_grow(c.z.data(), c.z.size(), 1000, &block, &cap, &len, &end), 0) << c.name;
    EXPECT_EQ(Bytes(block, block + len), body) << c.name;
    EXPECT_EQ(end, c.end) << c.name;
    std::free(block);
  }
}

TEST(InflateGrow, RefusesLengthPastBlock) {
  const Bytes in = {0x78, 0x01, 0x01, 0x00, 0x00, 0xff, 0xff};
  uint8_t* block = static_cast<uint8_t*>(std::malloc(4));
  uint64_t cap = 4, len = 5;
  EXPECT_EQ(qb::inflate_grow(in.data(), in.size(), 100, &block, &cap, &len), -1);
  EXPECT_EQ(len, 5u);
  std::free(block);
}

}  // namespace
