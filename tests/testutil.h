// Helpers shared by the unit tests: temporary files and a small PDF builder.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "load.h"

namespace qbt {

namespace fs = std::filesystem;

// A directory removed with everything in it when the test ends.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qbtest-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A PDF file from object bodies: objs[i] becomes object i+1 ("N 0 obj\n" +
// body + "\nendobj\n"), followed by a correct classic cross-reference table
// and a trailer naming /Root 1 0 R unless `trailer` says otherwise.
inline std::string make_pdf(const std::vector<std::string>& objs,
                            const std::string& trailer = "/Root 1 0 R") {
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> at;
  for (size_t i = 0; i < objs.size(); ++i) {
    at.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  const size_t x = out.size();
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t a : at) {
    char row[32];
    std::snprintf(row, sizeof row, "%010zu 00000 n \n", a);
    out += row;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " " + trailer +
         " >>\nstartxref\n" + std::to_string(x) + "\n%%EOF\n";
  return out;
}

// A stream object body with its /Length.
inline std::string stream_obj(const std::string& dict_entries, const std::string& data) {
  return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
         data + "\nendstream";
}

// Loads bytes as a document (from memory); returns doc_load's result.
inline int load(const std::string& bytes, qb::Doc& d, const char* name = "t.pdf") {
  std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size() ? bytes.size() : 1]);
  std::copy(bytes.begin(), bytes.end(), data.get());
  return qb::doc_load_bytes(std::move(data), static_cast<int64_t>(bytes.size()), name, d);
}

// s compressed as one zlib stream (the tests link zlib for this).
inline std::string zlib(const std::string& s) {
  uLongf n = compressBound(s.size());
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()),
            s.size(), 6);
  out.resize(n);
  return out;
}

// What zlib's inflate recovers from s, damaged or cut data included: every
// byte it produces before it stops.
inline std::string zlib_recovered(const std::string& s) {
  std::string out(s.size() * 20 + 4096, '\0');
  z_stream z{};
  inflateInit(&z);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  z.avail_in = static_cast<uInt>(s.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

inline const uint8_t* u8(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

}  // namespace qbt
