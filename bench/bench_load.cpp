// Loader and merge benchmarks, each beside its floor:
//   ReadFile        reading a file whole into memory (the floor of a page count)
//   PageCount       quirebind_page_count of the same file
//   ObjectScan      the loader on bytes already in memory (bytes/s of the scan)
//   CopyFiles       reading the inputs and writing their bytes to one file
//   Merge           merging the same inputs (no compressed content)
//   Closure, Remap  the resource closure and the reference rewrite of a page
//                   with thousands of references
// The workloads are generated into $TMPDIR on first use.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../tests/testutil.h"
#include "doc.h"
#include "merge.h"
#include "select.h"
#include "quirebind.h"

namespace {

namespace fs = std::filesystem;

// A PDF of `pages` pages without object streams or compression: each page
// has its own content stream of about `content` bytes and shares one font.
std::string make_pdf(int pages, int content) {
  std::vector<std::string> objs;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objs.push_back("<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>");
  objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string text;
  while (static_cast<int>(text.size()) < content)
    text += "BT /F1 10 Tf 72 " + std::to_string(700 - text.size() % 600) +
            " Td (The quick brown fox jumps over the lazy dog.) Tj ET\n";
  for (int i = 0; i < pages; ++i) {
    objs.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
        ">> >> /Contents " +
        std::to_string(5 + 2 * i) + " 0 R >>");
    objs.push_back("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text +
                   "\nendstream");
  }
  return qbt::make_pdf(objs);
}

std::string workload(const std::string& name, int pages, int content) {
  const fs::path p = fs::temp_directory_path() / ("qb-bench-" + name + ".pdf");
  if (!fs::exists(p)) std::ofstream(p, std::ios::binary) << make_pdf(pages, content);
  return p.string();
}

const std::string& large_file() {  // about 50 MB
  static const std::string p = workload("large", 20000, 2500);
  return p;
}

std::string read_all(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  std::string s(static_cast<size_t>(n), '\0');
  if (std::fread(s.data(), 1, s.size(), f) != s.size()) std::abort();
  std::fclose(f);
  return s;
}

void ReadFile(benchmark::State& st) {
  const std::string& p = large_file();
  for (auto _ : st) {
    std::FILE* f = std::fopen(p.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    std::unique_ptr<uint8_t[]> b(new uint8_t[static_cast<size_t>(n)]);
    benchmark::DoNotOptimize(std::fread(b.get(), 1, static_cast<size_t>(n), f));
    std::fclose(f);
    st.SetBytesProcessed(st.bytes_processed() + n);
  }
}
BENCHMARK(ReadFile)->Unit(benchmark::kMillisecond);

void PageCount(benchmark::State& st) {
  const std::string& p = large_file();
  const auto n = static_cast<int64_t>(fs::file_size(p));
  for (auto _ : st) {
    if (quirebind_page_count(p.c_str()) != 20000) st.SkipWithError(quirebind_last_error());
    st.SetBytesProcessed(st.bytes_processed() + n);
  }
}
BENCHMARK(PageCount)->Unit(benchmark::kMillisecond);

void ObjectScan(benchmark::State& st) {
  const std::string bytes = read_all(large_file());
  for (auto _ : st) {
    std::unique_ptr<uint8_t[]> b(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), b.get());
    qb::Doc d;
    if (qb::doc_load_bytes(std::move(b), static_cast<int64_t>(bytes.size()), "x", d) != 0)
      st.SkipWithError("load failed");
    st.SetBytesProcessed(st.bytes_processed() + static_cast<int64_t>(bytes.size()));
  }
}
BENCHMARK(ObjectScan)->Unit(benchmark::kMillisecond);

std::vector<std::string> merge_inputs() {
  std::vector<std::string> v;
  for (int i = 0; i < 20; ++i) v.push_back(workload("part", 500, 2500));
  return v;
}

void CopyFiles(benchmark::State& st) {
  const std::vector<std::string> in = merge_inputs();
  const std::string out = (fs::temp_directory_path() / "qb-bench-copy.out").string();
  for (auto _ : st) {
    std::string all;
    for (const std::string& p : in) all += read_all(p);
    std::FILE* f = std::fopen(out.c_str(), "wb");
    benchmark::DoNotOptimize(std::fwrite(all.data(), 1, all.size(), f));
    std::fclose(f);
    st.SetBytesProcessed(st.bytes_processed() + static_cast<int64_t>(all.size()));
  }
}
BENCHMARK(CopyFiles)->Unit(benchmark::kMillisecond);

void Merge(benchmark::State& st) {
  const std::vector<std::string> in = merge_inputs();
  std::vector<const char*> paths;
  int64_t bytes = 0;
  for (const std::string& p : in) {
    paths.push_back(p.c_str());
    bytes += static_cast<int64_t>(fs::file_size(p));
  }
  const std::string out = (fs::temp_directory_path() / "qb-bench-merge.out").string();
  for (auto _ : st) {
    if (quirebind_files(paths.data(), static_cast<int>(paths.size()), out.c_str()) != 0)
      st.SkipWithError(quirebind_last_error());
    st.SetBytesProcessed(st.bytes_processed() + bytes);
  }
}
BENCHMARK(Merge)->Unit(benchmark::kMillisecond);

// A page whose resources name `refs` fonts, each with a descriptor.
qb::InputPlan& many_refs_input(int refs) {
  static qb::InputPlan in;
  static bool loaded = false;
  if (!loaded) {
    std::string res = "<< /Font <<";
    for (int i = 0; i < refs; ++i)
      res += " /F" + std::to_string(i) + " " + std::to_string(4 + 2 * i) + " 0 R";
    res += " >> >>";
    std::string pdf = "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                      "2 0 obj << /Type /Pages /Kids [3 0 R] >> endobj\n"
                      "3 0 obj << /Type /Page /Resources " + res + " >> endobj\n";
    for (int i = 0; i < refs; ++i)
      pdf += std::to_string(4 + 2 * i) + " 0 obj << /Type /Font /FontDescriptor " +
             std::to_string(5 + 2 * i) + " 0 R >> endobj\n" + std::to_string(5 + 2 * i) +
             " 0 obj << /Type /FontDescriptor /Flags 32 >> endobj\n";
    std::unique_ptr<uint8_t[]> b(new uint8_t[pdf.size()]);
    std::copy(pdf.begin(), pdf.end(), b.get());
    if (qb::doc_load_bytes(std::move(b), static_cast<int64_t>(pdf.size()), "refs", in.doc()) != 0)
      std::abort();
    loaded = true;
  }
  return in;
}

void Closure(benchmark::State& st) {
  qb::InputPlan& in = many_refs_input(5000);
  for (auto _ : st) benchmark::DoNotOptimize(qb::select_input(in, 10));
  st.SetItemsProcessed(st.iterations() * 10000);  // objects selected per run
}
BENCHMARK(Closure)->Unit(benchmark::kMicrosecond);

void Remap(benchmark::State& st) {
  qb::InputPlan& in = many_refs_input(5000);
  qb::select_input(in, 10);
  const qb::Range& res = in.pages.front().resources;
  for (auto _ : st) {
    const std::string out = qb::renumbered_copy(res.t + res.start, res.end - res.start, in.map);
    benchmark::DoNotOptimize(out.data());
    st.SetBytesProcessed(st.bytes_processed() + (res.end - res.start));
  }
}
BENCHMARK(Remap)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
