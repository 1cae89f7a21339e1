// Decoding speed of inflate_decompress next to zlib and libdeflate on page
// content streams, in bytes of output per second.
//
// Data: generated page-content-like streams (text objects with fonts,
// positions, strings and kerning; paths, colours and transforms) at several
// sizes, compressed by zlib at levels 6 and 9; plus, when the environment
// variable QB_BENCH_STREAMS names a directory, every raw zlib stream in its
// *.zz files, decoded one after another as one benchmark.
//
// Every decoder gets the same input and the same output area (the decoded size
// plus 4 KiB) and is checked once against the source before it is timed.

#include "inflate.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Stream {
  Bytes z;        // the zlib stream
  Bytes decoded;  // what it decodes to
};

// One data set: streams decoded in turn per iteration.
struct DataSet {
  std::string name;
  std::vector<Stream> streams;
  uint64_t decoded_bytes = 0;
  uint64_t largest = 0;
};

// Joins text pieces by appending (with GCC 12 at -O3, "text" + std::string
// draws a false -Wrestrict warning).
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) s += p;
  return s;
}

std::string number(std::mt19937& rng, int scale, bool decimals) {
  std::string s = std::to_string(int(rng() % unsigned(scale)));
  if (decimals && rng() % 3 != 0) {
    s += '.';
    s += std::to_string(rng() % 1000);
  }
  return s;
}

// Page content: mostly text objects (as word processors and typesetters write
// them, with kerned TJ arrays), some graphics.
Bytes page_content(std::mt19937& rng, size_t n) {
  static const char* const words[] = {"The",   "quire", "of",    "bound", "sheets", "is",   "folded",
                                      "and",   "sewn",  "into",  "a",     "book",   "page", "margin",
                                      "index", "1998",  "chapter", "(iii)", "Fig.",  "see"};
  std::string s;
  while (s.size() < n) {
    if (rng() % 5 != 0) {
      s += cat({"BT\n/F", std::to_string(1 + rng() % 6), " ", number(rng, 14, true), " Tf\n"});
      s += cat({"1 0 0 1 ", number(rng, 540, true), " ", number(rng, 760, true), " Tm\n"});
      for (int line = 0, lines = 1 + int(rng() % 8); line < lines; line++) {
        s += "[(";
        for (int w = 0, k = 2 + int(rng() % 9); w < k; w++) {
          s += words[rng() % 20];
          if (w + 1 < k) s += rng() % 3 ? std::string(" ") : cat({")-", number(rng, 400, false), "("});
        }
        s += cat({")]TJ\n0 -", number(rng, 14, true), " Td\n"});
      }
      s += "ET\n";
    } else {
      s += cat({"q\n", number(rng, 2, true), " ", number(rng, 2, true), " ", number(rng, 2, true), " rg\n"});
      s += cat({number(rng, 600, true), " ", number(rng, 800, true), " m\n"});
      for (int i = 0, k = 1 + int(rng() % 6); i < k; i++) {
        s += cat({number(rng, 600, true), " ", number(rng, 800, true)});
        if (rng() % 2)
          s += " l\n";
        else
          s += cat({" ", number(rng, 600, true), " ", number(rng, 800, true), " ", number(rng, 600, true),
                    " ", number(rng, 800, true), " c\n"});
      }
      s += rng() % 2 ? "S\nQ\n" : "f\nQ\n";
    }
  }
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

Bytes compress(const Bytes& src, int level) {
  uLongf n = compressBound(uLong(src.size()));
  Bytes z(n);
  if (compress2(z.data(), &n, src.data(), uLong(src.size()), level) != Z_OK) std::abort();
  z.resize(n);
  return z;
}

void add(DataSet& set, Stream s) {
  set.decoded_bytes += s.decoded.size();
  set.largest = std::max<uint64_t>(set.largest, s.decoded.size());
  set.streams.push_back(std::move(s));
}

// Raw zlib streams of QB_BENCH_STREAMS/*.zz, as zlib decodes them.
DataSet real_streams(const char* dir) {
  DataSet set;
  set.name = "real";
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".zz") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream is(f, std::ios::binary);
    Stream s;
    s.z.assign(std::istreambuf_iterator<char>(is), {});
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) continue;
    zs.next_in = s.z.data();
    zs.avail_in = uInt(s.z.size());
    Bytes chunk(1 << 16);
    int rc;
    do {
      zs.next_out = chunk.data();
      zs.avail_out = uInt(chunk.size());
      rc = inflate(&zs, Z_NO_FLUSH);
      s.decoded.insert(s.decoded.end(), chunk.data(), zs.next_out);
    } while (rc == Z_OK);
    inflateEnd(&zs);
    if (rc == Z_STREAM_END) add(set, std::move(s));  // streams zlib rejects are left out
  }
  set.name += cat({"/", std::to_string(set.streams.size()), "_streams"});
  return set;
}

// ---- The decoders, each: decode stream s into out[0, cap), give the length ----

struct Decoder {
  const char* name;
  uint64_t (*run)(const Stream& s, uint8_t* out, uint64_t cap);
};

uint64_t run_qb(const Stream& s, uint8_t* out, uint64_t cap) {
  uint64_t n = 0;
  if (qb::inflate_decompress(s.z.data(), s.z.size(), out, cap, &n) != 0) return ~uint64_t{0};
  return n;
}

uint64_t run_qb_grow(const Stream& s, uint8_t*, uint64_t cap) {
  uint8_t* block = nullptr;
  uint64_t block_cap = 0, n = 0;
  const int rc = qb::inflate_grow(s.z.data(), s.z.size(), cap, &block, &block_cap, &n);
  std::free(block);
  return rc == 0 ? n : ~uint64_t{0};
}

uint64_t run_zlib_uncompress(const Stream& s, uint8_t* out, uint64_t cap) {
  uLongf n = uLongf(cap);
  if (uncompress(out, &n, s.z.data(), uLong(s.z.size())) != Z_OK) return ~uint64_t{0};
  return n;
}

// zlib's inflate with one z_stream reset per stream, as a long-lived decoder would use it.
uint64_t run_zlib_inflate(const Stream& s, uint8_t* out, uint64_t cap) {
  static z_stream* zs = [] {
    auto* z = new z_stream{};
    if (inflateInit(z) != Z_OK) std::abort();
    return z;
  }();
  inflateReset(zs);
  zs->next_in = const_cast<uint8_t*>(s.z.data());
  zs->avail_in = uInt(s.z.size());
  zs->next_out = out;
  zs->avail_out = uInt(cap);
  if (inflate(zs, Z_FINISH) != Z_STREAM_END) return ~uint64_t{0};
  return zs->total_out;
}

uint64_t run_libdeflate(const Stream& s, uint8_t* out, uint64_t cap) {
  static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  size_t n = 0;
  if (libdeflate_zlib_decompress(d, s.z.data(), s.z.size(), out, cap, &n) != LIBDEFLATE_SUCCESS)
    return ~uint64_t{0};
  return n;
}

const Decoder kDecoders[] = {
    {"quirebind_inflate_decompress", run_qb},
    {"quirebind_inflate_grow", run_qb_grow},
    {"zlib_uncompress", run_zlib_uncompress},
    {"zlib_inflate", run_zlib_inflate},
    {"libdeflate_zlib_decompress", run_libdeflate},
};

void register_set(std::shared_ptr<const DataSet> set) {
  for (const Decoder& dec : kDecoders) {
    benchmark::RegisterBenchmark(
        (set->name + "/" + dec.name).c_str(), [set, dec](benchmark::State& state) {
          const uint64_t cap = set->largest + 4096;
          Bytes out(cap);
          for (const Stream& s : set->streams) {  // correct before timed
            const uint64_t n = dec.run(s, out.data(), cap);
            if (n != s.decoded.size() || (dec.run != run_qb_grow &&
                                         !std::equal(s.decoded.begin(), s.decoded.end(), out.begin()))) {
              state.SkipWithError("wrong output");
              return;
            }
          }
          for (auto _ : state) {
            for (const Stream& s : set->streams) {
              uint64_t n = dec.run(s, out.data(), cap);
              benchmark::DoNotOptimize(n);
              benchmark::ClobberMemory();
            }
          }
          state.SetBytesProcessed(int64_t(state.iterations() * set->decoded_bytes));
          uint64_t zbytes = 0;
          for (const Stream& s : set->streams) zbytes += s.z.size();
          state.counters["ratio"] = double(set->decoded_bytes) / double(zbytes);
        });
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::mt19937 rng(20240611);
  for (size_t size : {2000, 16000, 64000, 200000, 1000000}) {
    const Bytes src = page_content(rng, size);
    for (int level : {6, 9}) {
      auto set = std::make_shared<DataSet>();
      set->name = cat({"content/", std::to_string(size / 1000), "KB/level", std::to_string(level)});
      add(*set, {compress(src, level), src});
      register_set(set);
    }
  }
  if (const char* dir = std::getenv("QB_BENCH_STREAMS"); dir != nullptr && *dir != '\0') {
    auto set = std::make_shared<DataSet>(real_streams(dir));
    if (!set->streams.empty()) register_set(set);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
