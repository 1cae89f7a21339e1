// Building documents with pages and reading merged outputs, for the tests
// of the merge's stages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "merge.h"
#include "testutil.h"

namespace qbt {

inline const std::string kCat = "<< /Type /Catalog /Pages 2 0 R >>";

// A document whose page-tree root (object 2) lists `pages` (object numbers
// 3...), followed by further objects; objs[0] is object 3.
inline std::string doc_with_pages(int pages, const std::vector<std::string>& objs) {
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(3 + i) + " 0 R ";
  std::vector<std::string> all = {kCat, "<< /Type /Pages /Kids [" + kids + "] >>"};
  all.insert(all.end(), objs.begin(), objs.end());
  return make_pdf(all);
}

// Merges the given input files' bytes; returns the output's bytes ("" on
// failure, with the message in g_err).
inline std::string merge(const std::vector<std::string>& inputs) {
  TempDir dir;
  std::vector<std::string> paths;
  for (size_t i = 0; i < inputs.size(); ++i) {
    paths.push_back(dir.file("in" + std::to_string(i) + ".pdf"));
    write_file(paths.back(), inputs[i]);
  }
  std::vector<const char*> p;
  for (const std::string& s : paths) p.push_back(s.c_str());
  const std::string out = dir.file("out.pdf");
  if (qb::merge_many(p.data(), static_cast<int>(p.size()), out.c_str()) != 0) return "";
  return read_file(out);
}

// The text of object n in an output: between "n 0 obj\n" and "\nendobj\n".
inline std::string object(const std::string& out, int64_t n) {
  // Built by appends: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal
  // added to a temporary string.
  std::string head = "\n";
  head += std::to_string(n);
  head += " 0 obj\n";
  const size_t a = out.find(head);
  if (a == std::string::npos) return "<none>";
  const size_t b = out.find("\nendobj\n", a + head.size());
  return out.substr(a + head.size(), b - a - head.size());
}

// The bytes of the content stream object n of an output.
inline std::string stream_data(const std::string& out, int64_t n) {
  const std::string o = object(out, n);
  const size_t a = o.find(">>\nstream\n");
  const size_t b = o.rfind("\nendstream");
  if (a == std::string::npos || b == std::string::npos) return "<no stream>";
  return o.substr(a + 10, b - a - 10);
}

}  // namespace qbt
