// filters: decoders for the standard stream filters of page content.
//
// Every decoder here is a free function that reads in[0, len) and appends to
// an empty vector, never past `limit` bytes. Damaged data ends a decoder's
// output where the damage starts (the bytes before it are the result); only
// output beyond `limit` or parameters that describe no valid layout fail.
// Allocation follows the output actually produced, never a size read from the
// data or the parameters.
#include "filters.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "inflate.h"
#include "scan.h"

namespace qb {
namespace {

// ---------------------------------------------------------------------------
// Byte classes

// Not a digit, in the digit-value tables.
constexpr uint8_t kNotDigit = 0xFF;
static_assert(kNotDigit == kNotHexDigit);

// Value of a base-85 digit ('!' = 0 .. 'u' = 84), or kNotDigit. 'z' and '~'
// are not digits; the ASCII85 decoder handles them itself.
constexpr std::array<uint8_t, 256> make_base85_table() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kNotDigit;
  for (int c = '!'; c <= 'u'; ++c) t[c] = static_cast<uint8_t>(c - '!');
  return t;
}
constexpr std::array<uint8_t, 256> kBase85Value = make_base85_table();

// ---------------------------------------------------------------------------
// Bounds on hostile parameters

// More components per pixel than any colour space has; with at most 16 bits
// per component this keeps a pixel within 512 bits.
constexpr int64_t kMaxColors = 32;
// Wider than any real row; with pixels of at most 512 bits a row's bit count
// stays below 2^40, far inside 64-bit arithmetic.
constexpr int64_t kMaxColumns = (int64_t{1} << 31) - 1;

// ---------------------------------------------------------------------------
// Helpers

// True when `add` more bytes behind `have` stay within `limit`.
bool fits(uint64_t have, uint64_t add, uint64_t limit) {
  return add <= limit && have <= limit - add;
}

// Stands in for a null pointer to no bytes, so decoders always get an address.
constexpr uint8_t kNoBytes[1] = {0};

// ---------------------------------------------------------------------------
// ASCIIHexDecode

// Pairs of hex digits (either case), each pair one byte; white space between
// digits is skipped. The data ends at '>', at the first byte that is neither a
// digit nor white space, or at the end of the input; a digit left without a
// partner at that point is read as if a 0 followed it. Fails only on `limit`.
int asciihex_decode(const uint8_t* in, uint64_t len, uint64_t limit, std::vector<uint8_t>& out) {
  int high = -1;  // the first digit of an unfinished pair
  for (uint64_t i = 0; i < len; ++i) {
    const uint8_t c = in[i];
    if (is_ws(c)) continue;
    const uint8_t v = hex_value(c);
    if (v == kNotDigit) break;  // '>' or a stray byte
    if (high < 0) {
      high = v;
      continue;
    }
    if (!fits(out.size(), 1, limit)) return -1;
    out.push_back(static_cast<uint8_t>(high << 4 | v));
    high = -1;
  }
  if (high >= 0) {
    if (!fits(out.size(), 1, limit)) return -1;
    out.push_back(static_cast<uint8_t>(high << 4));
  }
  return 0;
}

// ---------------------------------------------------------------------------
// ASCII85Decode

// Groups of five base-85 digits ('!'..'u'), most significant first, each
// group four bytes big-endian; white space anywhere is skipped. 'z' at a group
// boundary stands for four zero bytes. The data ends at '~' (the start of the
// "~>" end marker), at 'z' inside a group, at any other byte outside the
// alphabet, or at the end of the input. A final group of k = 2..4 digits is
// padded with 'u' digits and gives its first k - 1 bytes; a lone final digit
// gives nothing. A group worth more than 2^32 - 1 keeps its value modulo 2^32,
// as readers commonly do. Fails only on `limit`.
int ascii85_decode(const uint8_t* in, uint64_t len, uint64_t limit, std::vector<uint8_t>& out) {
  uint32_t value = 0;  // unsigned: wraps modulo 2^32 by definition
  int digits = 0;      // digits of the current group so far
  auto put = [&](uint32_t v, int n) {
    if (!fits(out.size(), static_cast<uint64_t>(n), limit)) return false;
    for (int k = 0; k < n; ++k) out.push_back(static_cast<uint8_t>(v >> (24 - 8 * k)));
    return true;
  };
  for (uint64_t i = 0; i < len; ++i) {
    const uint8_t c = in[i];
    if (is_ws(c)) continue;
    if (c == 'z' && digits == 0) {
      if (!put(0, 4)) return -1;
      continue;
    }
    const uint8_t d = kBase85Value[c];
    if (d == kNotDigit) break;  // '~', 'z' inside a group, or a stray byte
    value = value * 85u + d;
    if (++digits == 5) {
      if (!put(value, 4)) return -1;
      value = 0;
      digits = 0;
    }
  }
  if (digits >= 2) {
    const int bytes = digits - 1;
    for (; digits < 5; ++digits) value = value * 85u + 84u;
    if (!put(value, bytes)) return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// RunLengthDecode

// A length byte n then data: n = 0..127 copies the next n + 1 bytes, n =
// 129..255 repeats the next byte 257 - n times, n = 128 ends the data. A copy
// cut short by the end of the input copies what is there; a repeat missing its
// byte gives nothing. Fails only on `limit`.
int runlength_decode(const uint8_t* in, uint64_t len, uint64_t limit, std::vector<uint8_t>& out) {
  uint64_t i = 0;
  while (i < len) {
    const unsigned n = in[i++];
    if (n == 128) break;
    if (n < 128) {
      const uint64_t take = n + 1 < len - i ? n + 1 : len - i;
      if (!fits(out.size(), take, limit)) return -1;
      out.insert(out.end(), in + i, in + i + take);
      i += take;
    } else {
      if (i == len) break;
      const uint64_t count = 257 - n;
      if (!fits(out.size(), count, limit)) return -1;
      out.insert(out.end(), count, in[i++]);
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// LZWDecode

constexpr unsigned kLzwClear = 256;      // resets the table and the code width
constexpr unsigned kLzwEod = 257;        // ends the data
constexpr unsigned kLzwFirstFree = 258;  // first code the table assigns
constexpr unsigned kLzwCodes = 4096;     // codes are at most 12 bits wide

// The string table: code c stands for the string of code prefix[c] followed by
// byte last[c]; codes below 256 stand for their own byte. first[c] and
// length[c] are the string's first byte and length, kept so that a string is
// written in one backward walk without a stack.
struct LzwTable {
  uint16_t prefix[kLzwCodes];
  uint16_t length[kLzwCodes];
  uint8_t last[kLzwCodes];
  uint8_t first[kLzwCodes];
};

// The code width while the table's next free code is `next`: one bit more as
// soon as next + early_change no longer fits, never more than 12.
int lzw_width(unsigned next, unsigned early_change) {
  const unsigned v = next + early_change;
  return v < 512 ? 9 : v < 1024 ? 10 : v < 2048 ? 11 : 12;
}

// Codes of 9 to 12 bits, most significant bit first. 256 resets the table,
// 257 ends the data; every other code adds the previous code's string plus the
// first byte of its own to the table (while it has room: a full table is used
// as it is until the next reset). early_change (0 or 1) tells whether the width
// grows one code early. The data ends at the end of the input (no 257 needed),
// at a code the table does not hold yet, or at a non-literal code right after
// a reset. Fails only on `limit`.
int lzw_decode(const uint8_t* in, uint64_t len, unsigned early_change, uint64_t limit,
               std::vector<uint8_t>& out) {
  auto table = std::make_unique<LzwTable>();
  LzwTable& t = *table;
  for (unsigned c = 0; c < 256; ++c) {
    t.length[c] = 1;
    t.last[c] = t.first[c] = static_cast<uint8_t>(c);
  }

  uint32_t bits = 0;  // unread bits, the oldest highest
  int have = 0;       // how many of them
  uint64_t pos = 0;
  unsigned next = kLzwFirstFree;
  int width = lzw_width(next, early_change);
  int prev = -1;  // the previous code; none after a reset

  for (;;) {
    while (have < width && pos < len) {
      bits = bits << 8 | in[pos++];
      have += 8;
    }
    if (have < width) break;  // input ends; no end marker is required
    const unsigned code = bits >> (have - width) & ((1u << width) - 1);
    have -= width;

    if (code == kLzwClear) {
      next = kLzwFirstFree;
      width = lzw_width(next, early_change);
      prev = -1;
      continue;
    }
    if (code == kLzwEod) break;
    if (prev < 0) {
      if (code > 255) break;  // nothing but a literal can follow a reset
    } else {
      if (code > next) break;  // a code the table does not hold
      if (next < kLzwCodes) {
        // code == next is the string being defined right now: the previous
        // string plus its own first byte.
        const unsigned p = static_cast<unsigned>(prev);
        t.prefix[next] = static_cast<uint16_t>(p);
        t.last[next] = code == next ? t.first[p] : t.first[code];
        t.first[next] = t.first[p];
        t.length[next] = static_cast<uint16_t>(t.length[p] + 1);
        ++next;
        width = lzw_width(next, early_change);
      }
    }

    const uint64_t n = t.length[code];
    if (!fits(out.size(), n, limit)) return -1;
    const size_t end = out.size() + n;
    out.resize(end);
    uint8_t* p = out.data() + end;
    for (unsigned k = code;; k = t.prefix[k]) {
      *--p = t.last[k];
      if (k < 256) break;
    }
    prev = static_cast<int>(code);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Predictors

enum class PredictorKind { none, tiff, png };

// The row layout a predictor works on, from validated parameters.
struct Predictor {
  PredictorKind kind = PredictorKind::none;
  unsigned colors = 1;
  unsigned bpc = 8;
  uint64_t columns = 1;
  uint64_t row_bytes = 1;    // a row's bytes, the last partly filled if need be
  unsigned pixel_bytes = 1;  // bytes of a whole pixel, at least 1
};

// Reads the predictor out of `p`; false when the values describe no valid
// predictor. With predictor 1 the other values are not looked at.
bool predictor_from(const FilterParams& p, Predictor& pr) {
  if (p.predictor == 1) {
    pr.kind = PredictorKind::none;
    return true;
  }
  if (p.predictor == 2) {
    pr.kind = PredictorKind::tiff;
  } else if (p.predictor >= 10 && p.predictor <= 15) {
    pr.kind = PredictorKind::png;  // the rows name their own filter types
  } else {
    return false;
  }
  const int64_t b = p.bits_per_component;
  if (b != 1 && b != 2 && b != 4 && b != 8 && b != 16) return false;
  if (p.colors < 1 || p.colors > kMaxColors) return false;
  if (p.columns < 1 || p.columns > kMaxColumns) return false;
  pr.colors = static_cast<unsigned>(p.colors);
  pr.bpc = static_cast<unsigned>(b);
  pr.columns = static_cast<uint64_t>(p.columns);
  const uint64_t pixel_bits = uint64_t{pr.colors} * pr.bpc;  // <= 512
  pr.row_bytes = (pr.columns * pixel_bits + 7) / 8;          // < 2^37
  pr.pixel_bytes = pixel_bits >= 8 ? static_cast<unsigned>(pixel_bits / 8) : 1;
  return true;
}

// The Paeth predictor: whichever of left, up and upper-left is nearest to
// left + up - upper-left, ties going in that order.
uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  if (pb <= pc) return static_cast<uint8_t>(b);
  return static_cast<uint8_t>(c);
}

// PNG rows: each row is a filter-type byte then row_bytes filtered bytes; the
// type is 0 None, 1 Sub, 2 Up, 3 Average or 4 Paeth, bytes to the left of the
// first pixel and above the first row counting as 0. A row with any other type
// byte is taken as it stands (as type 0), and a row cut short by the end of
// the data is decoded as far as it goes. Output is never longer than the
// input. Fails only on `limit`.
int png_unpredict(const uint8_t* in, uint64_t len, const Predictor& pr, uint64_t limit,
                  std::vector<uint8_t>& out) {
  const uint64_t rb = pr.row_bytes;
  const size_t bpp = pr.pixel_bytes;
  out.reserve(len < limit ? len : limit);
  uint64_t pos = 0;
  while (pos < len) {
    const uint8_t type = in[pos++];
    const uint64_t n = rb < len - pos ? rb : len - pos;
    if (!fits(out.size(), n, limit)) return -1;
    const size_t row = out.size();
    out.resize(row + n);
    uint8_t* cur = out.data() + row;
    // Only the last row can be short, so a previous row is always whole.
    const uint8_t* up = row >= rb ? cur - rb : nullptr;
    const uint8_t* src = in + pos;
    switch (type) {
      case 1:
        for (size_t i = 0; i < n; ++i)
          cur[i] = static_cast<uint8_t>(src[i] + (i >= bpp ? cur[i - bpp] : 0));
        break;
      case 2:
        for (size_t i = 0; i < n; ++i) cur[i] = static_cast<uint8_t>(src[i] + (up ? up[i] : 0));
        break;
      case 3:
        for (size_t i = 0; i < n; ++i) {
          const unsigned a = i >= bpp ? cur[i - bpp] : 0;
          const unsigned b = up ? up[i] : 0;
          cur[i] = static_cast<uint8_t>(src[i] + ((a + b) >> 1));
        }
        break;
      case 4:
        for (size_t i = 0; i < n; ++i) {
          const int a = i >= bpp ? cur[i - bpp] : 0;
          const int b = up ? up[i] : 0;
          const int c = up && i >= bpp ? up[i - bpp] : 0;
          cur[i] = static_cast<uint8_t>(src[i] + paeth(a, b, c));
        }
        break;
      default:  // 0, or a type byte out of range
        std::memcpy(cur, src, n);
        break;
    }
    pos += n;
  }
  return 0;
}

// Undoes TIFF differencing in one row of n bytes (n <= row_bytes): every
// sample after the first pixel was stored as its difference, modulo 2^bpc,
// from the same component of the pixel to its left. Samples are packed most
// significant first, 16-bit ones big-endian; a row's padding bits and a sample
// cut short by the end of the data stay as they are.
void tiff_unpredict_row(uint8_t* row, uint64_t n, const Predictor& pr) {
  const uint64_t colors = pr.colors;
  const uint64_t per_row = pr.columns * colors;
  if (pr.bpc == 8) {
    for (uint64_t i = colors; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - colors]);
    return;
  }
  if (pr.bpc == 16) {
    const uint64_t samples = n / 2 < per_row ? n / 2 : per_row;
    for (uint64_t s = colors; s < samples; ++s) {
      const unsigned left = unsigned{row[2 * (s - colors)]} << 8 | row[2 * (s - colors) + 1];
      const unsigned v = (unsigned{row[2 * s]} << 8 | row[2 * s + 1]) + left;
      row[2 * s] = static_cast<uint8_t>(v >> 8);
      row[2 * s + 1] = static_cast<uint8_t>(v);
    }
    return;
  }
  const unsigned bpc = pr.bpc;  // 1, 2 or 4: samples never straddle a byte
  const unsigned mask = (1u << bpc) - 1;
  const uint64_t fit = n * 8 / bpc;
  const uint64_t samples = fit < per_row ? fit : per_row;
  auto shift_of = [bpc](uint64_t s) { return 8 - bpc - static_cast<unsigned>(s * bpc & 7); };
  for (uint64_t s = colors; s < samples; ++s) {
    const uint64_t l = s - colors;
    const unsigned left = row[l * bpc / 8] >> shift_of(l) & mask;
    uint8_t& byte = row[s * bpc / 8];
    const unsigned sh = shift_of(s);
    const unsigned v = ((byte >> sh & mask) + left) & mask;
    byte = static_cast<uint8_t>((byte & ~(mask << sh)) | v << sh);
  }
}

// TIFF predictor 2 over rows of row_bytes bytes, the last possibly short.
// Output is as long as the input. Fails only on `limit`.
int tiff_unpredict(const uint8_t* in, uint64_t len, const Predictor& pr, uint64_t limit,
                   std::vector<uint8_t>& out) {
  if (len > limit) return -1;
  out.assign(in, in + len);
  for (uint64_t start = 0; start < len;) {
    const uint64_t n = pr.row_bytes < len - start ? pr.row_bytes : len - start;
    tiff_unpredict_row(out.data() + start, n, pr);
    start += n;
  }
  return 0;
}

// Applies `pr` (TIFF or PNG) to in[0, len).
int unpredict(const uint8_t* in, uint64_t len, const Predictor& pr, uint64_t limit,
              std::vector<uint8_t>& out) {
  if (pr.kind == PredictorKind::png) return png_unpredict(in, len, pr, limit, out);
  return tiff_unpredict(in, len, pr, limit, out);
}

// ---------------------------------------------------------------------------
// The chain

// One step's output: a vector, or the malloc block the Flate decoder grows.
struct StepOutput {
  std::vector<uint8_t> vec;
  uint8_t* block = nullptr;  // owned; set only by a Flate step
  uint64_t block_cap = 0;
  uint64_t block_len = 0;

  StepOutput() = default;
  StepOutput(const StepOutput&) = delete;
  StepOutput& operator=(const StepOutput&) = delete;
  ~StepOutput() { std::free(block); }

  const uint8_t* data() const {
    if (block) return block;
    return vec.empty() ? kNoBytes : vec.data();
  }
  uint64_t size() const { return block ? block_len : vec.size(); }
  void reset() {
    std::free(block);
    block = nullptr;
    block_cap = block_len = 0;
    vec.clear();
  }
};

// True when the step names a known filter with parameters in range. Only
// Flate and LZW steps read their parameters.
bool step_supported(const FilterStep& s) {
  Predictor pr;
  switch (s.kind) {
    case Filter::asciihex:
    case Filter::ascii85:
    case Filter::runlength:
      return true;
    case Filter::lzw:
      if (s.params.early_change != 0 && s.params.early_change != 1) return false;
      return predictor_from(s.params, pr);
    case Filter::flate:
      return predictor_from(s.params, pr);
    case Filter::unknown:
      break;
  }
  return false;
}

// Runs one supported step over in[0, len) into `out` (reset first).
int run_step(const FilterStep& s, const uint8_t* in, uint64_t len, uint64_t limit,
             StepOutput& out) {
  out.reset();
  switch (s.kind) {
    case Filter::asciihex:
      return asciihex_decode(in, len, limit, out.vec);
    case Filter::ascii85:
      return ascii85_decode(in, len, limit, out.vec);
    case Filter::runlength:
      return runlength_decode(in, len, limit, out.vec);
    case Filter::lzw: {
      Predictor pr;
      if (!predictor_from(s.params, pr)) return -1;
      const unsigned early = s.params.early_change == 0 ? 0 : 1;
      if (pr.kind == PredictorKind::none) return lzw_decode(in, len, early, limit, out.vec);
      std::vector<uint8_t> raw;
      if (lzw_decode(in, len, early, limit, raw) != 0) return -1;
      return unpredict(raw.empty() ? kNoBytes : raw.data(), raw.size(), pr, limit, out.vec);
    }
    case Filter::flate: {
      Predictor pr;
      if (!predictor_from(s.params, pr)) return -1;
      // The decoder refuses any capacity above its maximum, so ask for no more.
      const uint64_t cap = limit < kInflateMaxOutput ? limit : kInflateMaxOutput;
      if (pr.kind == PredictorKind::none) {
        const int rc = inflate_grow(in, len, cap, &out.block, &out.block_cap, &out.block_len);
        return rc == 0 ? 0 : -1;
      }
      StepOutput raw;
      if (inflate_grow(in, len, cap, &raw.block, &raw.block_cap, &raw.block_len) != 0) return -1;
      return unpredict(raw.data(), raw.size(), pr, limit, out.vec);
    }
    case Filter::unknown:
      break;
  }
  return -1;
}

int decode_chain(const uint8_t* data, uint64_t len, const FilterStep* steps, size_t n,
                 uint64_t limit, std::vector<uint8_t>& out) {
  if ((!data && len != 0) || (!steps && n != 0)) return -1;
  for (size_t i = 0; i < n; ++i)
    if (!step_supported(steps[i])) return -1;
  if (n == 0) {
    if (len > limit) return -1;
    std::vector<uint8_t> copy(data, data + len);
    out.swap(copy);
    return 0;
  }
  // Two outputs in turn: each step reads the one the step before filled.
  StepOutput buf[2];
  const uint8_t* in = data ? data : kNoBytes;
  uint64_t in_len = len;
  for (size_t i = 0; i < n; ++i) {
    StepOutput& o = buf[i % 2];
    if (run_step(steps[i], in, in_len, limit, o) != 0) return -1;
    in = o.data();
    in_len = o.size();
  }
  // `data` may lie inside `out`: it is replaced only now, when all is read.
  StepOutput& last = buf[(n - 1) % 2];
  if (last.block) {
    std::vector<uint8_t> copy(last.block, last.block + last.block_len);
    out.swap(copy);
  } else {
    out.swap(last.vec);
  }
  return 0;
}

}  // namespace

Filter filter_by_name(const uint8_t* name, size_t len) {
  struct Entry {
    const char* name;
    Filter kind;
  };
  static constexpr Entry kNames[] = {
      {"FlateDecode", Filter::flate},
      {"Fl", Filter::flate},
      {"LZWDecode", Filter::lzw},
      {"LZW", Filter::lzw},
      {"ASCII85Decode", Filter::ascii85},
      {"A85", Filter::ascii85},
      {"ASCIIHexDecode", Filter::asciihex},
      {"AHx", Filter::asciihex},
      {"RunLengthDecode", Filter::runlength},
      {"RL", Filter::runlength},
  };
  if (!name && len != 0) return Filter::unknown;
  for (const Entry& e : kNames)
    if (std::strlen(e.name) == len && std::memcmp(e.name, name, len) == 0) return e.kind;
  return Filter::unknown;
}

int filters_decode(const uint8_t* data, uint64_t len, const FilterStep* steps, size_t n,
                   uint64_t limit, std::vector<uint8_t>& out) {
  return decode_chain(data, len, steps, n, limit, out);
}

}  // namespace qb
