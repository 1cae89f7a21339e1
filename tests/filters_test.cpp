// Tests of the stream filter chain (src/filters.h).
//
// Expected bytes come from encoders written here, each straight from the
// format's definition, or from small hand-worked cases; Flate input comes from
// zlib.
#include "filters.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using qb::Filter;
using qb::FilterParams;
using qb::FilterStep;
using Bytes = std::vector<uint8_t>;

// The largest 64-bit value serves as an output limit that no test data can reach. It is the
// default in decode, so only the limit tests and the calls that name a limit are bounded.
constexpr uint64_t kNoLimit = UINT64_MAX;

// A literal becomes a string_view by way of its terminating NUL, so text with an embedded zero
// byte would be cut there. Cases that need a zero byte build Bytes from a braced list instead.
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The first argument is taken by value, so appending to it leaves the caller's vector as it was.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string show(const Bytes& b) {
  std::string s;
  for (uint8_t c : b) {
    char buf[8];
    // Printable ASCII goes through as it is and other bytes become four characters such as \x0a,
    // which fit the buffer with their NUL. A backslash in the data is not escaped, so the result
    // is for reading and not for comparing.
    std::snprintf(buf, sizeof buf, c >= 32 && c < 127 ? "%c" : "\\x%02x", c);
    s += buf;
  }
  return s;
}

// ---------------------------------------------------------------------------
// Sample data

// Text shaped like a page's content stream.
Bytes content_text(size_t n) {
  std::string s;
  // The line number i feeds the coordinates, so neighbouring lines are alike but not equal, which
  // gives the compressors long partial matches. Every third line also gets a small drawing.
  for (int i = 0; s.size() < n; ++i) {
    s += "BT /F1 12 Tf 72 " + std::to_string(700 - i % 600) + " Td (Line " + std::to_string(i) +
         " of the page) Tj ET\n";
    if (i % 3 == 0)
      s += "q 1 0 0 1 " + std::to_string(i * 7 % 500) + " " + std::to_string(i * 13 % 700) +
           " cm 0.5 g 0 0 m 100 " + std::to_string(i % 90) + " l S Q\n";
  }
  // The loop stops at or past n bytes and this trims to exactly n, so the sample may end in the
  // middle of an operator.
  s.resize(n);
  return B(s);
}

// A xorshift generator, so that the data is the same on every run and platform. A state of zero
// would stay zero for good, which is why callers add a constant to their seed.
struct Rng {
  uint64_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    // Dropping the low 11 bits and then narrowing returns bits 11 to 42 of the state.
    return static_cast<uint32_t>(s >> 11);
  }
};

// Binary data mixing noise, runs of one byte and repeats of earlier stretches.
Bytes binary_data(size_t n, uint64_t seed) {
  // Seed 0 still gives a nonzero state, 1, because of the added constant.
  Rng r{seed * 0x9E3779B97F4A7C15ull + 1};
  Bytes d;
  while (d.size() < n) {
    // Modes 0 and 3 produce noise, mode 1 a run and mode 2 a copy, in stretches of 1 to 200 bytes.
    // The mode is drawn before the length; swapping the two would change all the data that
    // follows.
    const uint32_t mode = r.next() % 4, len = 1 + r.next() % 200;
    for (uint32_t i = 0; i < len; ++i) {
      // A run repeats the byte before the stretch, so it extends whatever came last; 0x55 is used
      // only when a run opens the data. A copy looks back 300 bytes and falls back to noise until
      // that many exist.
      if (mode == 1)
        d.push_back(d.empty() ? 0x55 : d.back());
      else if (mode == 2 && d.size() > 300)
        d.push_back(d[d.size() - 300]);
      else
        d.push_back(static_cast<uint8_t>(r.next()));
    }
  }
  d.resize(n);
  return d;
}

Bytes noise(size_t n, uint64_t seed) {
  // The added 7 differs from the 1 in binary_data, so the same seed starts the two generators in
  // different states.
  Rng r{seed * 0x9E3779B97F4A7C15ull + 7};
  Bytes d(n);
  for (auto& b : d) b = static_cast<uint8_t>(r.next());
  return d;
}

// ---------------------------------------------------------------------------
// Encoders

Bytes hex_encode(const Bytes& d) {
  static const char kDigits[] = "0123456789abcdefABCDEF";
  Bytes e;
  for (size_t i = 0; i < d.size(); ++i) {
    // Letters at odd byte positions are looked up 6 places further on: value 10 gives kDigits[10],
    // 'a', at even positions and kDigits[16], 'A', at odd ones. The bytes AB AB become "abAB".
    const int up = i % 2 ? 16 - 10 : 0;  // mixes lower and upper case letters
    auto digit = [&](int v) { return static_cast<uint8_t>(v < 10 ? kDigits[v] : kDigits[v + up]); };
    e.push_back(digit(d[i] >> 4));
    e.push_back(digit(d[i] & 15));
    // A line break after every 32 bytes, or 64 digits, makes the round trips also check that the
    // decoder skips white space.
    if (i % 32 == 31) e.push_back('\n');
  }
  e.push_back('>');
  return e;
}

Bytes a85_encode(const Bytes& d, bool use_z) {
  Bytes e;
  for (size_t i = 0; i < d.size(); i += 4) {
    // n is the number of real bytes in this group, 1 to 4. Only the last group can have fewer than
    // 4.
    const size_t n = d.size() - i < 4 ? d.size() - i : 4;
    uint32_t v = 0;
    // Absent bytes count as zero, so a short group keeps its real bytes in the high end of the
    // value.
    for (size_t k = 0; k < 4; ++k) v = v << 8 | (k < n ? d[i + k] : 0);
    // The short form stands for four zero bytes, so a final group of one to three zeros has to be
    // written in digits; as 'z' it would decode to too many bytes.
    if (use_z && n == 4 && v == 0) {
      e.push_back('z');
      continue;
    }
    char g[5];
    // Division yields the least significant digit first, so the group is filled from the back.
    for (int k = 4; k >= 0; --k) {
      g[k] = static_cast<char>('!' + v % 85);
      v /= 85;
    }
    // A group of n bytes is written as its first n + 1 digits: "Man " gives "9jqo^" and "Man"
    // gives "9jqo".
    e.insert(e.end(), g, g + n + 1);
    // Breaks the line after the sixteenth group of each 64 bytes. A group written as 'z' has left
    // the loop body earlier and gets no break.
    if (i % 64 == 60) e.push_back('\n');
  }
  e.push_back('~');
  e.push_back('>');
  return e;
}

Bytes rl_encode(const Bytes& d) {
  Bytes e;
  size_t i = 0;
  while (i < d.size()) {
    size_t run = 1;
    while (i + run < d.size() && run < 128 && d[i + run] == d[i]) ++run;
    // Two equal bytes are enough for a repeat. Its length byte is 257 - run, so a run of 2 gives
    // 255 and the longest, 128, gives 129.
    if (run >= 2) {
      e.push_back(static_cast<uint8_t>(257 - run));
      e.push_back(d[i]);
      i += run;
      continue;
    }
    // A literal stretch stops just before a byte that equals its successor, leaving that pair to
    // the next round as a run. For "abcc" it covers "ab".
    size_t lit = 1;
    while (i + lit < d.size() && lit < 128 &&
           !(i + lit + 1 < d.size() && d[i + lit] == d[i + lit + 1]))
      ++lit;
    // With 1 to 128 literals this byte is 0 to 127, so it cannot be mistaken for the end marker
    // 128.
    e.push_back(static_cast<uint8_t>(lit - 1));
    e.insert(e.end(), d.begin() + static_cast<long>(i), d.begin() + static_cast<long>(i + lit));
    i += lit;
  }
  e.push_back(128);
  return e;
}

// Packs (code, width) pairs most significant bit first, zero padded.
Bytes pack_codes(const std::vector<std::pair<unsigned, int>>& codes) {
  Bytes e;
  uint64_t acc = 0;
  int bits = 0;
  for (auto [code, width] : codes) {
    // A code must fit its width, or its extra bits would be mixed into the code before it. Bits
    // already written stay in the high part of acc and are cut off by the narrowing to a byte.
    acc = acc << width | code;
    bits += width;
    while (bits >= 8) {
      e.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
      bits -= 8;
    }
  }
  // The leftover bits move to the top of the last byte. Three 9-bit codes make 27 bits, so the
  // fourth byte holds 3 bits of data and 5 zeros.
  if (bits > 0) e.push_back(static_cast<uint8_t>(acc << (8 - bits)));
  return e;
}

// For hand-written streams so short that the table stays well below the point where codes need 10
// bits.
Bytes pack9(const std::vector<unsigned>& codes) {
  std::vector<std::pair<unsigned, int>> c;
  for (unsigned code : codes) c.push_back({code, 9});
  return pack_codes(c);
}

// Choices of the encoder that a decoder must cope with. The value of early has to agree with
// early_change in the decoding step; the defaults here match a step without parameters.
struct LzwOptions {
  int early = 1;
  bool reset_when_full = true;  // send a clear code once the table is full
  bool eod = true;
};

// An LZW encoder. `size` counts the encoder's table entries; a code is sent
// with the width that holds size - 1 + early, 9 to 12 bits.
Bytes lzw_encode(const Bytes& d, LzwOptions o = {}) {
  std::vector<std::pair<unsigned, int>> out;
  // Maps a known string, given by its code, and the byte after it to the code of the longer
  // string. Codes 256 and 257 are the clear code and the end marker, so the first free one is 258.
  std::map<std::pair<unsigned, uint8_t>, unsigned> dict;
  unsigned size = 258;
  auto send = [&](unsigned code) {
    // With early 1 a size of 512 gives top 512 and a 10-bit code; with early 0 the same size gives
    // 511 and 9 bits, and the change comes one entry later. The width stops at 12 whatever the
    // size.
    const unsigned top = size - 1 + static_cast<unsigned>(o.early);
    int width = 9;
    while (width < 12 && top >= (1u << width)) ++width;
    out.push_back({code, width});
  };
  send(256);
  // -1 means that no string is pending. Empty input therefore leaves it untouched and the stream
  // is just the clear code and the end marker.
  int w = -1;
  for (uint8_t c : d) {
    if (w < 0) {
      w = c;
      continue;
    }
    auto it = dict.find({static_cast<unsigned>(w), c});
    if (it != dict.end()) {
      w = static_cast<int>(it->second);
      continue;
    }
    send(static_cast<unsigned>(w));
    // The new entry is added after the code is sent, so the width of that code does not count it.
    // At 4096 entries adding stops, because the largest 12-bit code is 4095.
    if (size < 4096) dict[{static_cast<unsigned>(w), c}] = size++;
    if (size == 4096 && o.reset_when_full) {
      // The clear code goes out while size is still 4096, hence in 12 bits. Resetting size first
      // would send it in 9 bits and put the decoder out of step.
      send(256);
      dict.clear();
      size = 258;
    }
    // The byte that ended the match starts the next string, also right after a clear, when only
    // single bytes are known.
    w = c;
  }
  if (w >= 0) {
    send(static_cast<unsigned>(w));
    // This matters only for the width of the end marker. With early 1 and size 511 the last data
    // code takes 9 bits, and the increment makes the marker take 10.
    if (size < 4096) ++size;  // the entry the decoder adds on reading it
  }
  if (o.eod) send(257);
  return pack_codes(out);
}

Bytes zlib_compress(const Bytes& d) {
  // compressBound gives room for the worst case. compress2 takes n as the capacity and sets it to
  // the size written, so the vector is trimmed afterwards.
  uLongf n = compressBound(static_cast<uLong>(d.size()));
  Bytes e(n);
  // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot stand in a
  // function that returns one.
  EXPECT_EQ(compress2(e.data(), &n, d.data(), static_cast<uLong>(d.size()), 9), Z_OK);
  e.resize(n);
  return e;
}

// Row geometry of a predictor layout.
uint64_t row_bytes(int colors, int bpc, uint64_t columns) {
  // Rounds the row up to whole bytes: 13 columns of one 1-bit colour are 13 bits, stored in 2
  // bytes.
  return (columns * static_cast<uint64_t>(colors * bpc) + 7) / 8;
}

// PNG rows: row r gets filter type type_of(r); a type above 4 stores the row
// unfiltered.
Bytes png_encode(const Bytes& raw, int colors, int bpc, uint64_t columns,
                 const std::function<uint8_t(size_t)>& type_of) {
  const size_t rb = row_bytes(colors, bpc, columns);
  // The left neighbour lies one whole pixel back, but at least one byte: 3 colours of 16 bits give
  // 6, while 1-bit pixels give 1.
  const size_t bpp = colors * bpc >= 8 ? static_cast<size_t>(colors * bpc / 8) : 1;
  Bytes e;
  for (size_t start = 0, r = 0; start < raw.size(); start += rb, ++r) {
    const uint8_t t = type_of(r);
    e.push_back(t);
    for (size_t i = 0; i < rb && start + i < raw.size(); ++i) {
      const int x = raw[start + i];
      // Neighbours come from the raw data, because a decoder predicts from bytes it has already
      // restored. Those left of the row or above the first row count as zero.
      const int a = i >= bpp ? raw[start + i - bpp] : 0;
      const int b = r > 0 ? raw[start - rb + i] : 0;
      const int c = r > 0 && i >= bpp ? raw[start - rb + i - bpp] : 0;
      int pred = 0;
      if (t == 1) pred = a;
      if (t == 2) pred = b;
      if (t == 3) pred = (a + b) / 2;
      // Picks the neighbour nearest to a + b - c, with ties going to the left, then above, then
      // above left. For a = 10, b = 20 and c = 15 the estimate is 15, the distances are 5, 5 and
      // 0, and c is chosen.
      if (t == 4) {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      // The difference wraps modulo 256: 3 predicted as 5 is stored as 254.
      e.push_back(static_cast<uint8_t>(x - pred));
    }
  }
  return e;
}

// Rows of samples packed most significant first, each row padded to a byte.
Bytes pack_samples(const std::vector<std::vector<uint32_t>>& rows, int bpc) {
  Bytes e;
  for (const auto& row : rows) {
    std::vector<std::pair<unsigned, int>> codes;
    for (uint32_t s : row) codes.emplace_back(s, bpc);
    // Packing one row at a time is what puts the padding at the end of each row; one call for all
    // the samples would run rows together inside a byte.
    const Bytes packed = pack_codes(codes);
    e.insert(e.end(), packed.begin(), packed.end());
  }
  return e;
}

// Random sample rows and their TIFF-differenced packing.
struct TiffImage {
  Bytes raw, encoded;
};
TiffImage tiff_image(int colors, int bpc, int columns, int rows, uint64_t seed) {
  Rng r{seed + 99};
  // Shifting a 32-bit value by 32 is undefined, so that width takes its mask from a separate
  // branch.
  const uint32_t mask = bpc == 32 ? ~0u : (1u << bpc) - 1;
  std::vector<std::vector<uint32_t>> plain(rows), diff(rows);
  for (int y = 0; y < rows; ++y) {
    // Both loops count samples, not pixels, with the colours of a pixel side by side. A pixel's
    // first sample therefore lies colors places after that of the pixel before it.
    for (int s = 0; s < columns * colors; ++s) plain[y].push_back(r.next() & mask);
    for (int s = 0; s < columns * colors; ++s)
      diff[y].push_back(s < colors ? plain[y][s] : (plain[y][s] - plain[y][s - colors]) & mask);
  }
  // Both packings have the same size and zero padding bits, so a decoder has to leave the padding
  // at zero to match raw.
  return {pack_samples(plain, bpc), pack_samples(diff, bpc)};
}

// ---------------------------------------------------------------------------
// Running the chain

FilterStep step(Filter kind, FilterParams p = {}) { return FilterStep{kind, p}; }

// The arguments are 64-bit so that tests can pass values far out of range. early_change keeps its
// default.
FilterParams predictor(int64_t pred, int64_t colors, int64_t bpc, int64_t columns) {
  FilterParams p;
  p.predictor = pred;
  p.colors = colors;
  p.bits_per_component = bpc;
  p.columns = columns;
  return p;
}

FilterParams early(int64_t e) {
  FilterParams p;
  p.early_change = e;
  return p;
}

// The return code of the decoder together with whatever it left in the output vector.
struct Result {
  int rc;
  Bytes out;
};

Result decode(const Bytes& in, const std::vector<FilterStep>& steps, uint64_t limit = kNoLimit) {
  // The output starts with marker text. A failed call must leave it in place, and a successful one
  // must replace it, not append to it.
  Result r{0, B("untouched")};
  r.rc = qb::filters_decode(in.data(), in.size(), steps.data(), steps.size(), limit, r.out);
  return r;
}

// Expects success with `want`.
void expect_decodes(const Bytes& in, const std::vector<FilterStep>& steps, const Bytes& want) {
  const Result r = decode(in, steps);
  // A fatal assertion leaves only this helper, so the calling test goes on with its next case.
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.out.size(), want.size());
  // The vectors are compared inside EXPECT_TRUE so that a failure prints at most 200 escaped
  // characters of each.
  EXPECT_TRUE(r.out == want) << "got  " << show(r.out).substr(0, 200) << "\nwant "
                             << show(want).substr(0, 200);
}

// ---------------------------------------------------------------------------

TEST(FilterByName, KnownNamesAndAbbreviations) {
  // Matching is exact: letter case counts, a prefix or a longer name does not match, and the slash
  // is not part of a name. Names of filters that this chain does not decode give unknown as well.
  const struct {
    const char* name;
    Filter kind;
  } cases[] = {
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
      {"DCTDecode", Filter::unknown},
      {"flatedecode", Filter::unknown},
      {"FlateDecodeX", Filter::unknown},
      {"Flate", Filter::unknown},
      {"F", Filter::unknown},
      {"", Filter::unknown},
      {"/FlateDecode", Filter::unknown},
      {"Crypt", Filter::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes n = B(c.name);
    EXPECT_EQ(qb::filter_by_name(n.data(), n.size()), c.kind);
  }
  // A name is its bytes, not a C string: an embedded NUL does not end it.
  const uint8_t with_nul[] = {'F', 'l', 0};
  // The same array is passed with lengths 3 and 2, so only the length decides whether the zero
  // byte belongs to the name.
  EXPECT_EQ(qb::filter_by_name(with_nul, 3), Filter::unknown);
  EXPECT_EQ(qb::filter_by_name(with_nul, 2), Filter::flate);
}

TEST(Filters, RoundTrips) {
  // Pairs an encoder with the steps that undo it. The variants that keep a full LZW table check
  // that decoding goes on with 12-bit codes when no clear code arrives.
  const struct {
    const char* name;
    std::function<Bytes(const Bytes&)> encode;
    std::vector<FilterStep> steps;
  } filters[] = {
      {"hex", hex_encode, {step(Filter::asciihex)}},
      {"a85", [](const Bytes& d) { return a85_encode(d, false); }, {step(Filter::ascii85)}},
      {"a85 z", [](const Bytes& d) { return a85_encode(d, true); }, {step(Filter::ascii85)}},
      {"runlength", rl_encode, {step(Filter::runlength)}},
      {"lzw early 1", [](const Bytes& d) { return lzw_encode(d); }, {step(Filter::lzw)}},
      {"lzw early 0",
       [](const Bytes& d) {
         return lzw_encode(d, {0, true, true});
       },
       {step(Filter::lzw, early(0))}},
      {"lzw full table kept, early 1",
       [](const Bytes& d) {
         return lzw_encode(d, {1, false, true});
       },
       {step(Filter::lzw)}},
      {"lzw full table kept, early 0",
       [](const Bytes& d) {
         return lzw_encode(d, {0, false, true});
       },
       {step(Filter::lzw, early(0))}},
      {"flate", zlib_compress, {step(Filter::flate)}},
  };
  // The larger samples exercise table growth and long runs. The 1003 zeros are 250 full groups and
  // 3 bytes over, so the 'z' variant ends in a group written in digits; the last two samples are
  // the smallest sizes.
  const struct {
    const char* name;
    Bytes data;
  } samples[] = {
      {"content text", content_text(30000)},
      {"binary", binary_data(40000, 1)},
      {"noise", noise(9000, 2)},
      {"zeros", Bytes(1003, 0)},
      {"one byte", B("x")},
      {"empty", {}},
  };
  for (const auto& f : filters) {
    for (const auto& s : samples) {
      SCOPED_TRACE(std::string(f.name) + " / " + s.name);
      expect_decodes(f.encode(s.data), f.steps, s.data);
    }
  }
}

// Every code of this worked example is 9 bits wide.
TEST(Lzw, WorkedExample) {
  const Bytes stream = {0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01};
  // Eight codes of 9 bits fill 9 bytes exactly. Code 258 follows 45 at once, while it is still
  // being defined, and stands for "--"; 259 is then "---". The strings have lengths 1, 2, 2, 1, 3
  // and 1, ten bytes together.
  EXPECT_EQ(pack9({256, 45, 258, 258, 65, 259, 66, 257}), stream);
  // Checks the encoder against the same bytes, since the round trips alone would not notice an
  // encoder and decoder sharing a mistake.
  EXPECT_EQ(lzw_encode(B("-----A---B")), stream);
  expect_decodes(stream, {step(Filter::lzw)}, B("-----A---B"));
}

// Width changes: the encoder above places them, this pins them down by hand.
// After the first code 258 + k entries exist once k more codes are read.
TEST(Lzw, CodeWidthGrowsPerEarlyChange) {
  for (int e : {0, 1}) {
    SCOPED_TRACE(e);
    // Literal codes only: entry n is added on reading the (n - 256)th code;
    // the code read while the next free entry is `next` is 10 bits wide once
    // next + early >= 512.
    std::vector<std::pair<unsigned, int>> codes = {{256, 9}};
    Bytes want;
    unsigned next = 258;
    for (int i = 0; i < 400; ++i) {
      // 37 is odd, so the sequence passes through all 256 byte values before it repeats.
      const unsigned lit = static_cast<unsigned>(i * 37 % 256);
      // The width is taken before next moves on. With early 1 the first 10-bit code is the one at
      // i = 254, when next is 511; with early 0 it is the one at i = 255, when next is 512.
      codes.push_back({lit, next + static_cast<unsigned>(e) >= 512 ? 10 : 9});
      want.push_back(static_cast<uint8_t>(lit));
      // The first code after a clear has no string before it to extend, so it adds no entry.
      if (i > 0) ++next;
    }
    // The end marker follows the same width rule as data; in 9 bits it would be misread here.
    codes.push_back({257, next + static_cast<unsigned>(e) >= 512 ? 10 : 9});
    expect_decodes(pack_codes(codes), {step(Filter::lzw, early(e))}, want);
  }
}

TEST(Lzw, DamagedCodes) {
  // Damage is not an error for this filter: the call succeeds with what was decoded before the bad
  // code, and nothing after it is used. A code equal to the next free entry is valid and means the
  // previous string plus its own first byte, so 'A', 258 gives "AAA". A missing clear code or end
  // marker is accepted.
  const struct {
    const char* name;
    Bytes in;
    Bytes want;
  } cases[] = {
      {"empty input", {}, {}},
      {"clear and end only", pack9({256, 257}), {}},
      {"no end marker", pack9({256, 'A', 'B'}), B("AB")},
      {"no leading clear", pack9({'A', 'B', 258, 257}), B("ABAB")},
      {"code being defined", pack9({256, 'A', 258, 257}), B("AAA")},
      {"code beyond the table", pack9({256, 'A', 'B', 300, 'C', 257}), B("AB")},
      {"code one past the next entry", pack9({256, 'A', 259, 'C'}), B("A")},
      {"entry code right after clear", pack9({256, 258, 'A'}), {}},
      {"entry code after a later clear", pack9({256, 'A', 'B', 256, 258, 'C'}), B("AB")},
      {"clear twice", pack9({256, 256, 'A', 257}), B("A")},
      {"end marker first", pack9({257, 'A'}), {}},
      {"bytes after the end marker", cat(pack9({256, 'A', 257}), B("garbage")), B("A")},
      {"input ends inside a code",
       [] {
         Bytes p = pack9({256, 'A', 'B'});  // 27 bits in 4 bytes
         p.pop_back();                      // 'B' keeps 6 of its 9 bits
         return p;
       }(),
       B("A")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_decodes(c.in, {step(Filter::lzw)}, c.want);
  }
}

TEST(Ascii85, EdgeCases) {
  // Five digits of 84 make 85^5 - 1 = 4437053124, which is more than 32 bits hold. Its low 32 bits
  // are 142085828, or the bytes 08 78 0E C4.
  const uint64_t wrapped = (uint64_t{85} * 85 * 85 * 85 * 85 - 1) & 0xFFFFFFFF;  // "uuuuu"
  const Bytes uuuuu = {static_cast<uint8_t>(wrapped >> 24), static_cast<uint8_t>(wrapped >> 16),
                       static_cast<uint8_t>(wrapped >> 8), static_cast<uint8_t>(wrapped)};
  // A final group of n digits gives n - 1 bytes, so a lone digit gives none. A 'z' inside a group,
  // a byte outside the alphabet or a bare tilde ends the data, after the pending group is written
  // out. In "<~" the '<' is itself a digit, left alone by the tilde, hence the empty result.
  const struct {
    const char* name;
    Bytes in;
    Bytes want;
  } cases[] = {
      {"empty input", {}, {}},
      {"end marker only", B("~>"), {}},
      {"one group", B("9jqo^~>"), B("Man ")},
      {"no end marker", B("9jqo^9jqo^"), B("Man Man ")},
      {"partial group of 4", B("9jqo~>"), B("Man")},
      {"partial group of 3", B("9jq~>"), B("Ma")},
      {"partial group of 2", B("9j"), B("M")},
      {"lone final digit", B("9jqo^9~>"), B("Man ")},
      {"white space inside groups",
       Bytes{'9', ' ', 'j', '\n', 'q', '\r', 'o', 0, '\t', '^', '\f', '~', '>'}, B("Man ")},
      {"z between groups", B("9jqo^z9jqo^~>"), cat(cat(B("Man "), Bytes(4, 0)), B("Man "))},
      {"z alone", B("z"), Bytes(4, 0)},
      {"z inside a group", B("9jz9jqo^~>"), B("M")},
      {"byte outside the alphabet", B("9jqo^v9jqo^"), B("Man ")},
      {"tilde without >", B("9jqo^~9jqo^"), B("Man ")},
      {"data after the end marker", B("9jqo^~>9jqo^"), B("Man ")},
      {"leading <~ is not data", B("<~9jqo^~>"), {}},
      {"group above 2^32-1 wraps", B("uuuuu"), uuuuu},
      {"largest group", B("s8W-!"), Bytes(4, 0xFF)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_decodes(c.in, {step(Filter::ascii85)}, c.want);
  }
}

TEST(AsciiHex, EdgeCases) {
  // A digit without a partner is taken as the high half of a byte whose low half is zero, so "414"
  // gives 41 40, or "A@". Any byte that is neither a digit nor white space ends the data like '>',
  // and a zero byte counts as white space.
  const struct {
    const char* name;
    Bytes in;
    Bytes want;
  } cases[] = {
      {"empty input", {}, {}},
      {"end marker only", B(">"), {}},
      {"both cases", B("6a6B4f>"), B("jkO")},
      {"white space between digits", Bytes{'4', ' ', '1', 0, '4', '\n', '2', '\t', '\r', '\f', '>'},
       B("AB")},
      {"no end marker", B("4142"), B("AB")},
      {"odd final digit", B("414>"), B("A@")},
      {"odd digit at end of input", B("414"), B("A@")},
      {"data after the end marker", B("41>42"), B("A")},
      {"stray byte ends the data", B("41x42"), B("A")},
      {"stray byte after an odd digit", B("414g42"), B("A@")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_decodes(c.in, {step(Filter::asciihex)}, c.want);
  }
}

TEST(RunLength, EdgeCases) {
  const Bytes lit128 = noise(128, 3);
  // A length byte up to 127 copies that many bytes plus one; one above 128 repeats the next byte
  // 257 minus that many times, so 254 gives three. A copy cut short keeps the bytes that are
  // there, and a repeat without its byte adds nothing.
  const struct {
    const char* name;
    Bytes in;
    Bytes want;
  } cases[] = {
      {"empty input", {}, {}},
      {"end marker only", Bytes{128, 'x', 'y'}, {}},
      {"copy then end marker", Bytes{2, 'a', 'b', 'c', 128, 0, 'z'}, B("abc")},
      {"no end marker", Bytes{1, 'a', 'b', 254, 'c'}, B("abccc")},
      {"longest copy", cat(Bytes{127}, lit128), lit128},
      {"shortest repeat", Bytes{255, 'x'}, B("xx")},
      {"longest repeat", Bytes{129, 'x'}, Bytes(128, 'x')},
      {"truncated copy", Bytes{5, 'a', 'b'}, B("ab")},
      {"repeat missing its byte", Bytes{0, 'a', 200}, B("a")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_decodes(c.in, {step(Filter::runlength)}, c.want);
  }
}

TEST(Flate, DecoderResults) {
  const Bytes text = content_text(5000);
  const Bytes z = zlib_compress(text);
  // A stored block with "hello", then a block of the reserved type.
  const Bytes data_error = {0x78, 0x01, 0x00, 0x05, 0x00, 0xFA, 0xFF,
                            'h',  'e',  'l',  'l',  'o',  0x07};
  // Unlike the other filters, Flate fails on input that merely stops early, even though some bytes
  // could be decoded. A data error after good output still succeeds with the prefix. In the
  // refused header the low four bits of 0x79 name method 9, where the zlib format has 8.
  const struct {
    const char* name;
    Bytes in;
    int rc;
    Bytes want;
  } cases[] = {
      {"whole stream", z, 0, text},
      {"data error keeps the prefix", data_error, 0, B("hello")},
      {"truncated stream", Bytes(z.begin(), z.begin() + static_cast<long>(z.size() / 2)), -1, {}},
      {"refused header", cat(B("\x79\x9c"), Bytes(z.begin() + 2, z.end())), -1, {}},
      {"empty input", {}, -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = decode(c.in, {step(Filter::flate)});
    ASSERT_EQ(r.rc, c.rc);
    // In failing cases want is not consulted; the output must still hold the marker text.
    EXPECT_EQ(r.out, c.rc == 0 ? c.want : B("untouched"));
  }
}

struct Layout {
  int colors, bpc, columns;
};

TEST(Predictor, PngRowsOfEveryTypeAfterFlateAndLzw) {
  // The layouts range from pixels smaller than a byte, where the left neighbour is one byte back,
  // to 32 colours of 16 bits, where it is 64 bytes back. Some rows end in padding bits.
  const Layout layouts[] = {
      {1, 8, 1},  {3, 8, 7}, {4, 8, 33}, {3, 16, 5},  {1, 16, 9},
      {1, 1, 13}, {1, 2, 9}, {2, 4, 5},  {32, 16, 3},
  };
  for (const Layout& l : layouts) {
    const size_t rb = row_bytes(l.colors, l.bpc, static_cast<uint64_t>(l.columns));
    // 26 rows: every type follows every other type at least once.
    const Bytes raw = binary_data(rb * 26, static_cast<uint64_t>(l.colors * 100 + l.bpc));
    const uint8_t order[] = {0, 1, 2, 3, 4, 0, 2, 4, 1, 3, 0, 3, 1,
                             4, 2, 0, 4, 3, 2, 1, 1, 2, 2, 3, 3, 4};
    const Bytes png = png_encode(raw, l.colors, l.bpc, static_cast<uint64_t>(l.columns),
                                 [&](size_t r) { return order[r % 26]; });
    // For these predictor values the type byte of each row decides how it is decoded, so all three
    // must give the same result from the same data.
    for (int64_t pred : {10, 12, 15}) {
      SCOPED_TRACE("colors " + std::to_string(l.colors) + " bpc " + std::to_string(l.bpc) +
                   " columns " + std::to_string(l.columns) + " predictor " + std::to_string(pred));
      const FilterParams p = predictor(pred, l.colors, l.bpc, l.columns);
      expect_decodes(zlib_compress(png), {step(Filter::flate, p)}, raw);
      expect_decodes(lzw_encode(png), {step(Filter::lzw, p)}, raw);
    }
  }
}

TEST(Predictor, PngOddRows) {
  const int colors = 3, columns = 4;  // rows of 12 bytes
  const Bytes raw = noise(12 * 5, 4);
  auto with_types = [&](std::vector<uint8_t> types) {
    // The list is indexed by row, so it needs an entry for each of the five rows.
    return png_encode(raw, colors, 8, columns, [types](size_t r) { return types[r]; });
  };
  const Bytes whole = with_types({4, 2, 3, 1, 2});
  // An encoded row is 13 bytes, a type byte and 12 of data. Cutting 5 bytes leaves 7 data bytes in
  // the last row, cutting 12 leaves just its type byte, and the first 7 bytes alone are a type
  // byte and 6 of data.
  const struct {
    const char* name;
    Bytes png;
    Bytes want;
  } cases[] = {
      // A row with an unknown type byte is taken as stored; the rows after it
      // still predict from it.
      {"type 5", with_types({2, 5, 2, 4, 3}), raw},
      {"type 255", with_types({4, 2, 255, 3, 2}), raw},
      {"short last row", Bytes(whole.begin(), whole.end() - 5), Bytes(raw.begin(), raw.end() - 5)},
      {"last row only a type byte", Bytes(whole.begin(), whole.end() - 12),
       Bytes(raw.begin(), raw.end() - 12)},
      {"one short row", Bytes(whole.begin(), whole.begin() + 7),
       Bytes(raw.begin(), raw.begin() + 6)},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_decodes(zlib_compress(c.png), {step(Filter::flate, predictor(12, colors, 8, columns))},
                   c.want);
  }
}

TEST(Predictor, TiffRows) {
  // Samples of 1, 2 and 4 bits have to be added inside bytes, and 16-bit ones with a carry between
  // their two bytes, so plain byte addition would fail here.
  const Layout layouts[] = {
      {1, 1, 19}, {3, 1, 5}, {1, 2, 7},  {3, 2, 3},  {1, 4, 9},  {3, 4, 5},
      {1, 8, 10}, {3, 8, 6}, {1, 16, 4}, {3, 16, 5}, {32, 8, 2},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE("colors " + std::to_string(l.colors) + " bpc " + std::to_string(l.bpc) +
                 " columns " + std::to_string(l.columns));
    const TiffImage img = tiff_image(l.colors, l.bpc, l.columns, 6, static_cast<uint64_t>(l.bpc));
    const FilterParams p = predictor(2, l.colors, l.bpc, l.columns);
    expect_decodes(zlib_compress(img.encoded), {step(Filter::flate, p)}, img.raw);
    expect_decodes(lzw_encode(img.encoded, {0, true, true}),
                   {step(Filter::lzw,
                         [&] {
                           FilterParams q = p;
                           q.early_change = 0;
                           return q;
                         }())},
                   img.raw);
    // A last row cut after its first two pixels' bytes decodes those pixels.
    const size_t rb = row_bytes(l.colors, l.bpc, static_cast<uint64_t>(l.columns));
    // Five whole rows and enough bytes for two pixels of the sixth. For 3 colours of 1 bit and 5
    // columns a row takes 2 bytes and two pixels take 6 bits, so keep is 5 * 2 + 1 = 11.
    const size_t keep = 5 * rb + (static_cast<size_t>(2 * l.colors * l.bpc) + 7) / 8;
    const Bytes cut(img.encoded.begin(), img.encoded.begin() + static_cast<long>(keep));
    const Result r = decode(zlib_compress(cut), {step(Filter::flate, p)});
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.out.size(), keep);
    EXPECT_TRUE(
        std::equal(r.out.begin(), r.out.begin() + static_cast<long>(5 * rb), img.raw.begin()));
    // The whole pixels in the cut row (bit-exact for packed samples).
    const size_t bits = static_cast<size_t>(2 * l.colors * l.bpc);
    // Only the bits of the two whole pixels are compared. The last kept byte may also hold part of
    // a third pixel, and this test makes no demand on those bits.
    for (size_t bit = 0; bit < bits; ++bit) {
      const size_t at = 5 * rb + bit / 8;
      // Samples are packed from the top of the byte, so bit 0 of the row is reached with a shift
      // of 7.
      const int shift = 7 - static_cast<int>(bit % 8);
      ASSERT_EQ(r.out[at] >> shift & 1, img.raw[at] >> shift & 1) << "bit " << bit;
    }
  }
}

// A row wider than the data is one short row; nothing is sized by the row.
TEST(Predictor, HugeColumns) {
  // The largest column count that is accepted; the parameter tests refuse one more. With 32
  // colours of 16 bits a row would take 64 * (2^31 - 1) bytes, about 137 GB, so a buffer of that
  // size could not go unnoticed.
  const int64_t widest = (int64_t{1} << 31) - 1;
  const Bytes row = noise(40, 5);
  Bytes png = {1};  // Sub with 64-byte pixels: nothing to the left in 40 bytes
  png.insert(png.end(), row.begin(), row.end());
  expect_decodes(zlib_compress(png), {step(Filter::flate, predictor(10, 32, 16, widest))}, row);

  Bytes tiff_want = row;
  // With one 8-bit colour, undoing the differences is a running sum modulo 256. Going left to
  // right in place matters, since each byte adds its already restored neighbour: 250, 10 becomes
  // 250, 4.
  for (size_t i = 1; i < tiff_want.size(); ++i)
    tiff_want[i] = static_cast<uint8_t>(tiff_want[i] + tiff_want[i - 1]);
  expect_decodes(zlib_compress(row), {step(Filter::flate, predictor(2, 1, 8, widest))}, tiff_want);
}

TEST(Params, OutOfRangeMakesTheChainUndecodable) {
  // Both streams are good, so a failure below comes from the parameters alone.
  const Bytes z = zlib_compress(B("abcd"));
  const Bytes l = lzw_encode(B("abcd"));
  // A value this large would overflow a product of colours, bits and columns, so these cases also
  // check that it is refused and not multiplied into a small row size.
  const int64_t big = INT64_MAX;
  const struct {
    const char* name;
    FilterParams p;
  } cases[] = {
      {"predictor 0", predictor(0, 1, 8, 1)},
      {"predictor 3", predictor(3, 1, 8, 1)},
      {"predictor 9", predictor(9, 1, 8, 1)},
      {"predictor 16", predictor(16, 1, 8, 1)},
      {"predictor -1", predictor(-1, 1, 8, 1)},
      {"colors 0", predictor(12, 0, 8, 1)},
      {"colors 33", predictor(12, 33, 8, 1)},
      {"colors huge", predictor(2, big, 8, 1)},
      {"bpc 0", predictor(12, 1, 0, 1)},
      {"bpc 3", predictor(2, 1, 3, 1)},
      {"bpc 32", predictor(12, 1, 32, 1)},
      {"columns 0", predictor(12, 1, 8, 0)},
      {"columns -1", predictor(2, 1, 8, -1)},
      {"columns 2^31", predictor(12, 1, 8, int64_t{1} << 31)},
      {"columns huge", predictor(12, 32, 16, big)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(z, {step(Filter::flate, c.p)}).rc, -1);
    EXPECT_EQ(decode(l, {step(Filter::lzw, c.p)}).rc, -1);
    // Checked before anything runs: a later bad step fails an otherwise good chain.
    EXPECT_EQ(decode(hex_encode(z), {step(Filter::asciihex), step(Filter::flate, c.p)}).rc, -1);
  }
  // Only 0 and 1 are accepted for LZW.
  for (int64_t e : {-1, 2, 100}) {
    SCOPED_TRACE("early change " + std::to_string(e));
    EXPECT_EQ(decode(l, {step(Filter::lzw, early(e))}).rc, -1);
  }
}

TEST(Params, IgnoredWhereUnused) {
  // All four layout values are out of range, yet filters without a predictor must not look at
  // them.
  const FilterParams junk = predictor(99, 0, 3, -5);
  // Predictor 1 means no prediction, so the bad layout beside it is not checked. The LZW case
  // relies on early_change still having its default.
  FilterParams no_predictor = predictor(1, 0, 3, -5);
  FilterParams flate_early = predictor(1, 1, 8, 1);
  // Out of range for LZW but without meaning for Flate, which has to ignore it.
  flate_early.early_change = 7;
  const Bytes text = B("0 0 m 10 10 l S\n");
  const struct {
    const char* name;
    Bytes in;
    FilterStep s;
  } cases[] = {
      {"hex with junk", hex_encode(text), step(Filter::asciihex, junk)},
      {"a85 with junk", a85_encode(text, true), step(Filter::ascii85, junk)},
      {"runlength with junk", rl_encode(text), step(Filter::runlength, junk)},
      {"flate, predictor 1, bad layout", zlib_compress(text), step(Filter::flate, no_predictor)},
      {"lzw, predictor 1, bad layout", lzw_encode(text), step(Filter::lzw, no_predictor)},
      {"flate with early change 7", zlib_compress(text), step(Filter::flate, flate_early)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_decodes(c.in, {c.s}, text);
  }
}

// Each row's largest step output is `peak`: a limit of peak passes, peak - 1
// fails, whichever step it is.
TEST(Limit, BoundsEveryStep) {
  const Bytes text = content_text(3000);
  const Bytes stuff = noise(1000, 6);
  const Bytes rl = rl_encode(stuff);  // longer than stuff
  const Bytes png =
      png_encode(text, 1, 8, 100, [](size_t r) { return static_cast<uint8_t>(r % 5); });
  // The limit applies to the bytes a step produces, not to its input. Where peak is larger than
  // final_size an intermediate result is the largest: the PNG data has 30 rows with a type byte
  // each, so it is 3030 bytes before prediction is undone and 3000 after.
  const struct {
    const char* name;
    Bytes in;
    std::vector<FilterStep> steps;
    uint64_t peak;
    size_t final_size;
  } cases[] = {
      {"no steps", text, {}, text.size(), text.size()},
      {"hex", hex_encode(text), {step(Filter::asciihex)}, text.size(), text.size()},
      {"a85", a85_encode(text, false), {step(Filter::ascii85)}, text.size(), text.size()},
      {"a85 z", B("zzzz"), {step(Filter::ascii85)}, 16, 16},
      {"a85 partial group", a85_encode(B("abcdefg"), false), {step(Filter::ascii85)}, 7, 7},
      {"hex odd digit", B("41424"), {step(Filter::asciihex)}, 3, 3},
      {"runlength copy", rl, {step(Filter::runlength)}, stuff.size(), stuff.size()},
      {"runlength repeat", Bytes{129, 'x', 129, 'y'}, {step(Filter::runlength)}, 256, 256},
      {"lzw", lzw_encode(text), {step(Filter::lzw)}, text.size(), text.size()},
      {"flate", zlib_compress(text), {step(Filter::flate)}, text.size(), text.size()},
      {"flate before png",
       zlib_compress(png),
       {step(Filter::flate, predictor(15, 1, 8, 100))},
       png.size(),
       text.size()},
      {"lzw before png",
       lzw_encode(png),
       {step(Filter::lzw, predictor(15, 1, 8, 100))},
       png.size(),
       text.size()},
      {"tiff",
       zlib_compress(text),
       {step(Filter::flate, predictor(2, 3, 8, 10))},
       text.size(),
       text.size()},
      {"first step of two",
       hex_encode(rl),
       {step(Filter::asciihex), step(Filter::runlength)},
       rl.size(),
       stuff.size()},
      {"second step of two",
       hex_encode(Bytes{129, 'x'}),
       {step(Filter::asciihex), step(Filter::runlength)},
       128,
       128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result ok = decode(c.in, c.steps, c.peak);
    ASSERT_EQ(ok.rc, 0);
    EXPECT_EQ(ok.out.size(), c.final_size);
    // Every peak in the table is above zero, so the subtraction cannot wrap round to a huge limit.
    const Result over = decode(c.in, c.steps, c.peak - 1);
    EXPECT_EQ(over.rc, -1);
    EXPECT_EQ(over.out, B("untouched"));
  }
  // A limit of zero is a real limit and does not mean unlimited, but a step that produces nothing
  // stays within it.
  const Result none = decode(B("~>"), {step(Filter::ascii85)}, 0);
  EXPECT_EQ(none.rc, 0);
  EXPECT_TRUE(none.out.empty());
}

TEST(Chain, Combinations) {
  const Bytes text = content_text(20000);
  const Bytes bin = binary_data(9000, 7);
  const Layout l{3, 8, 50};
  const Bytes img = noise(row_bytes(l.colors, l.bpc, l.columns) * 20, 8);
  const Bytes png = png_encode(img, l.colors, l.bpc, l.columns,
                               [](size_t r) { return static_cast<uint8_t>(r % 5); });
  const FilterParams pp = predictor(12, l.colors, l.bpc, l.columns);
  // Steps stand in decoding order, the reverse of the order in which the encoders were applied:
  // the outermost call in the input column matches the first step.
  const struct {
    const char* name;
    Bytes in;
    std::vector<FilterStep> steps;
    Bytes want;
  } cases[] = {
      {"a85 + flate",
       a85_encode(zlib_compress(text), true),
       {step(Filter::ascii85), step(Filter::flate)},
       text},
      {"hex + lzw + png",
       hex_encode(lzw_encode(png)),
       {step(Filter::asciihex), step(Filter::lzw, pp)},
       img},
      {"hex + lzw early 0 + png",
       hex_encode(lzw_encode(png, {0, true, true})),
       {step(Filter::asciihex), step(Filter::lzw,
                                     [&] {
                                       FilterParams q = pp;
                                       // The copy keeps the shared layout intact for the other
                                       // cases and changes just the early setting, which has to
                                       // agree with the encoder's.
                                       q.early_change = 0;
                                       return q;
                                     }())},
       img},
      {"a85 + runlength + lzw",
       a85_encode(rl_encode(lzw_encode(bin)), false),
       {step(Filter::ascii85), step(Filter::runlength), step(Filter::lzw)},
       bin},
      {"flate + flate",
       zlib_compress(zlib_compress(bin)),
       {step(Filter::flate), step(Filter::flate)},
       bin},
      {"hex + a85 + hex",
       hex_encode(a85_encode(hex_encode(text), false)),
       {step(Filter::asciihex), step(Filter::ascii85), step(Filter::asciihex)},
       text},
      {"flate + png then hex",
       hex_encode(zlib_compress(png)),
       {step(Filter::asciihex), step(Filter::flate, pp)},
       img},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_decodes(c.in, c.steps, c.want);
  }
}

// An unknown filter or a refused stream fails the whole chain wherever it stands.
TEST(Chain, Undecodable) {
  const Bytes text = B("BT (x) Tj ET");
  const struct {
    const char* name;
    Bytes in;
    std::vector<FilterStep> steps;
  } cases[] = {
      {"unknown alone", text, {step(Filter::unknown)}},
      {"unknown after good steps",
       hex_encode(text),
       {step(Filter::asciihex), step(Filter::unknown)}},
      {"unknown before good steps",
       hex_encode(text),
       {step(Filter::unknown), step(Filter::asciihex)}},
      {"flate refuses its input", hex_encode(text), {step(Filter::asciihex), step(Filter::flate)}},
      {"flate refuses in the middle",
       a85_encode(hex_encode(text), false),
       {step(Filter::ascii85), step(Filter::flate), step(Filter::asciihex)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = decode(c.in, c.steps);
    EXPECT_EQ(r.rc, -1);
    // Output of the steps that did succeed must not reach the caller.
    EXPECT_EQ(r.out, B("untouched"));
  }
}

// Without steps the input itself is the result, and it replaces the marker text that decode puts
// in the output.
TEST(Chain, NoStepsCopies) { expect_decodes(B("q Q"), {}, B("q Q")); }

TEST(Chain, InputMayLieInsideOutput) {
  const Bytes text = content_text(4000);
  const struct {
    const char* name;
    Bytes in;
    std::vector<FilterStep> steps;
  } cases[] = {
      {"no steps", text, {}},
      {"hex", hex_encode(text), {step(Filter::asciihex)}},
      {"flate", zlib_compress(text), {step(Filter::flate)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because this one buffer is both input and output and gets overwritten.
    Bytes buf = c.in;
    // The output vector must not be cleared or resized while the input is still being read. In the
    // Flate case the result is larger than the input, so growing the vector early could release
    // the very bytes being decoded.
    ASSERT_EQ(
        qb::filters_decode(buf.data(), buf.size(), c.steps.data(), c.steps.size(), kNoLimit, buf),
        0);
    EXPECT_EQ(buf, text);
  }
}

}  // namespace
