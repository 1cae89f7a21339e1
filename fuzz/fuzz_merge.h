// The merge check shared by the two merge targets.
//
// The inputs are written to files and merged through merge_many, the
// function behind every public merge. Each input is also loaded from memory:
// when one of them fails to load, the merge must fail with that input's
// message behind "input K: "; when all of them load, the merge must succeed,
// leave no temporary file behind, and write a file that loads again with the
// sum of the inputs' page counts, as objects 3.. in order. A merge may also
// run out of memory under the fuzz runs' allocation limit (fuzz_common.h):
// it must then have written nothing.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../tests/testutil.h"
#include "fuzz_common.h"
#include "merge.h"

namespace qbfuzz {

struct Bytes {
  const uint8_t* p;
  size_t n;
};

// A small valid document: two pages under one node that gives them their
// resources and media box, a font object, a content array on the second page.
inline const std::string& valid_pdf() {
  static const std::string pdf = [] {
    const char* objs[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        ("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 100]"
         " /Resources << /Font << /F1 5 0 R >> >> >>"),
        "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Rotate 90 /Contents [6 0 R 7 0 R] >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "BT /F1 12 Tf 10 50 Td (one) Tj ET\n",
        "0 0 m 9 9 l S\n",
    };
    const size_t first_stream = 5;  // objects 6 and 7 are content streams
    std::vector<std::string> bodies;
    for (size_t i = 0; i < sizeof objs / sizeof objs[0]; ++i) {
      std::string body = objs[i];
      if (i >= first_stream)
        body = "<< /Length " + std::to_string(body.size()) + " >>\nstream\n" + body +
               "\nendstream";
      bodies.push_back(body);
    }
    return qbt::make_pdf(bodies);
  }();
  return pdf;
}

// True when the private directory holds a file whose name starts with `prefix`.
inline bool shm_has(const char* prefix) {
  DIR* dir = ::opendir(shm_dir());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* e = ::readdir(dir))
    if (std::strncmp(e->d_name, prefix, std::strlen(prefix)) == 0) found = true;
  ::closedir(dir);
  return found;
}

inline void merge_and_check(const std::vector<Bytes>& inputs) {
  std::vector<std::unique_ptr<ShmFile>> files;
  std::vector<const char*> paths;
  for (size_t k = 0; k < inputs.size(); ++k) {
    const std::string name = "in" + std::to_string(k) + ".pdf";
    files.push_back(std::make_unique<ShmFile>(name.c_str(), inputs[k].p, inputs[k].n));
    paths.push_back(files.back()->path());
  }
  // What the merge must do, from loading each input from memory.
  int64_t pages = 0;
  std::string want_error;
  for (size_t k = 0; k < inputs.size() && want_error.empty(); ++k) {
    qb::Doc d;
    int64_t n = -1;
    if (inputs[k].n == 0)  // refused by the file step, before any loading
      qb::set_error("empty input file: %s", paths[k]);
    else
      n = load_pages(inputs[k].p, inputs[k].n, d, paths[k]);
    if (n == kOutOfMemory) return;  // the merge's outcome cannot be told then
    if (n < 0) {
      want_error = "input " + std::to_string(k + 1) + ": " + qb::g_err;
      want_error.resize(std::min(want_error.size(), qb::kErrSize - 1));  // as the buffer cuts
    }
    pages += n;
  }
  ShmFile out("out.pdf");
  int rc = -1;
  try {
    rc = qb::merge_many(paths.data(), static_cast<int>(paths.size()), out.path());
  } catch (const std::bad_alloc&) {  // above the allocation limit: nothing written
    QB_CHECK(!shm_has(".quirebind-"));
    QB_CHECK(!shm_has("out.pdf"));
    return;
  }
  QB_CHECK(!shm_has(".quirebind-"));
  if (!want_error.empty()) {
    QB_CHECK(rc == -1);
    check_message();
    QB_CHECK(want_error == qb::g_err);
    return;
  }
  if (rc != 0) std::fprintf(stderr, "merge failed: %s\n", qb::g_err);
  QB_CHECK(rc == 0);
  QB_CHECK(qb::g_err[0] == '\0');
  // Reading the output back may itself pass the allocation limit.
  std::string bytes;
  try {
    bytes = slurp(out.path());
  } catch (const std::bad_alloc&) {
    return;
  }
  qb::Doc d;
  const int64_t again =
      load_pages(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), d, "output");
  if (again == kOutOfMemory) return;
  if (again != pages)
    std::fprintf(stderr, "output pages %lld, inputs' pages %lld (%s)\n",
                 static_cast<long long>(again), static_cast<long long>(pages), qb::g_err);
  QB_CHECK(again == pages);
  for (size_t i = 0; i < d.pages.size(); ++i)  // the merge's objects 3.., in order
    QB_CHECK(d.pages[i].num == static_cast<int64_t>(3 + i));
}

}  // namespace qbfuzz
