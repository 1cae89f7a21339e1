// Loader and merge benchmarks, each beside its floor:
//   ReadFile        reading a file whole into memory (the floor of a page count)
//   PageCount       quirebind_page_count of the same file
//   ObjectScan      the loader on bytes already in memory (bytes/s of the scan)
//   CopyFiles       reading the inputs and writing their bytes to one file
//   Merge           merging the same inputs (no compressed content)
//   Closure, Remap  the resource closure and the reference rewrite of a page
//                   with thousands of references
//   MergeLinks      merging a document whose pages carry links to named
//                   destinations and an outline with an item per page, beside
//   MergeLinksBare  the same pages without links, outline or names: the
//                   ratio is what carrying them costs
// The workloads are generated into $TMPDIR on first use.
#include <benchmark/benchmark.h>

#include <algorithm>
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

// A document shaped like a manual typeset with hyperlinks: `pages` pages of
// compressed text sharing one font, each with `links` link annotations (own
// objects) going to another page through a named destination of the
// /Names /Dests tree, and an outline of one item per page under one item per
// ten pages. `bare` leaves out the annotations, the outline and the names.
std::string links_pdf(int pages, int links, bool bare) {
  // 1 catalog, 2 page tree, 3 font, 4 names root, 5 outline root; then per
  // page: page, content, its links; then the outline items.
  std::vector<std::string> objs(5);
  std::string kids, names;
  std::vector<int> page_num;
  std::string text;
  for (int line = 0; line < 60; ++line)
    text += "BT /F1 10 Tf 72 " + std::to_string(740 - 11 * line) +
            " Td (Line " + std::to_string(line) + " of a page of a manual, with a reference.) Tj ET\n";
  const std::string data = qbt::zlib(text);
  for (int i = 0; i < pages; ++i) {
    const int num = static_cast<int>(objs.size()) + 1;
    page_num.push_back(num);
    kids += std::to_string(num) + " 0 R ";
    std::string annots;
    for (int k = 0; k < links && !bare; ++k) annots += std::to_string(num + 2 + k) + " 0 R ";
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R"
                   " >> >> /Contents " + std::to_string(num + 1) + " 0 R" +
                   (bare ? "" : " /Annots [" + annots + "]") + " >>");
    objs.push_back(qbt::stream_obj("/Filter /FlateDecode", data));
    for (int k = 0; k < links && !bare; ++k) {
      const int y = 700 - 11 * k;
      objs.push_back("<< /Type /Annot /Subtype /Link /Border [0 0 0] /Rect [72.5 " + std::to_string(y) +
                     ".25 140.75 " + std::to_string(y + 9) + ".5] /A << /S /GoTo /D (page." +
                     std::to_string((i + k + 1) % pages) + ") >> >>");
    }
  }
  for (int i = 0; i < pages; ++i)
    names += "(page." + std::to_string(i) + ") [" + std::to_string(page_num[static_cast<size_t>(i)]) +
             " 0 R /XYZ 72 720 null] ";
  // Outline: chapters of ten pages, each chapter's pages below it.
  const int chapters = (pages + 9) / 10;
  auto ref = [](int n) { return std::to_string(n) + " 0 R"; };
  int first_chapter = 0, last_chapter = 0;
  for (int c = 0; c < chapters && !bare; ++c) {
    const int me = static_cast<int>(objs.size()) + 1;
    const int sections = std::min(10, pages - 10 * c);
    std::string item = "<< /Title (Chapter " + std::to_string(c + 1) + ") /Parent 5 0 R /Dest (page." +
                       std::to_string(10 * c) + ") /First " + ref(me + 1) + " /Last " + ref(me + sections) +
                       " /Count -" + std::to_string(sections);
    if (c > 0) item += " /Prev " + ref(last_chapter);
    if (c + 1 < chapters) item += " /Next " + ref(me + 1 + sections);
    objs.push_back(item + " >>");
    if (c == 0) first_chapter = me;
    last_chapter = me;
    for (int k = 0; k < sections; ++k) {
      const int n = me + 1 + k;
      std::string sec = "<< /Title (Section " + std::to_string(c + 1) + "." + std::to_string(k + 1) +
                        ") /Parent " + ref(me) + " /A << /S /GoTo /D (page." + std::to_string(10 * c + k) +
                        ") >>";
      if (k > 0) sec += " /Prev " + ref(n - 1);
      if (k + 1 < sections) sec += " /Next " + ref(n + 1);
      objs.push_back(sec + " >>");
    }
  }
  objs[0] = bare ? "<< /Type /Catalog /Pages 2 0 R >>"
                 : "<< /Type /Catalog /Pages 2 0 R /Names 4 0 R /Outlines 5 0 R >>";
  objs[1] = "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>";
  objs[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  objs[3] = "<< /Dests << /Names [" + names + "] >> >>";
  objs[4] = bare || chapters == 0 ? "<< /Type /Outlines /Count 0 >>"
                                  : "<< /Type /Outlines /First " + ref(first_chapter) + " /Last " +
                                        ref(last_chapter) + " /Count " + std::to_string(chapters) + " >>";
  return qbt::make_pdf(objs);
}

void merge_one(benchmark::State& st, bool bare) {
  const fs::path p = fs::temp_directory_path() / (bare ? "qb-bench-links-bare.pdf" : "qb-bench-links.pdf");
  if (!fs::exists(p)) std::ofstream(p, std::ios::binary) << links_pdf(200, 5, bare);
  const std::string in = p.string();
  const char* paths[] = {in.c_str()};
  const std::string out = (fs::temp_directory_path() / "qb-bench-links.out").string();
  for (auto _ : st)
    if (quirebind_files(paths, 1, out.c_str()) != 0) st.SkipWithError(quirebind_last_error());
  st.SetItemsProcessed(st.iterations() * 200);  // pages
}

void MergeLinks(benchmark::State& st) { merge_one(st, false); }
BENCHMARK(MergeLinks)->Unit(benchmark::kMillisecond);

void MergeLinksBare(benchmark::State& st) { merge_one(st, true); }
BENCHMARK(MergeLinksBare)->Unit(benchmark::kMillisecond);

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
