// refs: renumbering references and masking copied text (see refs.h).
#include "refs.h"

#include <charconv>

#include "scan.h"

namespace qb {

int64_t NumMap::get(int64_t old) const {
  if (!flat.empty()) return old >= 0 && old < static_cast<int64_t>(flat.size()) ? flat[old] : 0;
  const auto it = sparse.find(old);
  return it == sparse.end() ? 0 : it->second;
}

std::string remap_res_text(const uint8_t* t, int64_t len, const NumMap& map) {
  std::string out;
  out.reserve(static_cast<size_t>(len) + 16);
  int64_t done = 0;
  for_each_ref(t, 0, len, [&](int64_t num, int64_t start, int64_t end) {
    const int64_t n = map.get(num);
    if (n <= 0) return;
    out.append(reinterpret_cast<const char*>(t + done), static_cast<size_t>(start - done));
    char b[24];
    out.append(b, std::to_chars(b, b + sizeof b, n).ptr);
    out.append(" 0 R");
    done = end;
  });
  out.append(reinterpret_cast<const char*>(t + done), static_cast<size_t>(len - done));
  mask_structure(out);
  return out;
}

// Copied text is scanned again when the output is loaded, and the loader
// reads file structure from keywords wherever they stand (load.cpp): an
// "N G obj" in copied text (in a string, or in the damaged text of an object
// that lost its endobj) would be taken for an output object, later in the
// file than the merge's own and so winning over it; an "endobj" would end the
// object holding it there; a "trailer" would have the /Encrypt names after it
// looked for. The first letter of each such word is written as an escape:
// octal in a literal string (the same string), #xx in a name (the same name),
// octal elsewhere, where the word is no valid token either way.
void mask_structure(std::string& s) {
  const auto* t = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int64_t>(s.size());
  // Nearly every text holds neither word: find that out at search speed.
  if (find_bytes(t, n, 0, "obj", 3) < 0 && find_bytes(t, n, 0, "trailer", 7) < 0) return;
  std::string out;
  int64_t done = 0;
  auto escape = [&](int64_t i, const char* with, int64_t skip) {
    out.append(s, static_cast<size_t>(done), static_cast<size_t>(i - done));
    out += with;
    done = i + skip;
  };
  // The escape of a structure word starting at i, or null.
  auto word_at = [&](int64_t i, bool in_name) -> const char* {
    static const char* const kEscape[2][3] = {{"\\157", "\\145", "\\164"}, {"#6F", "#65", "#74"}};
    const uint8_t c = t[i];
    int64_t offset;
    if (c == 'o' && kw_at(t, i, n, "obj") && header_before(t, i, &offset, HeaderRead::pattern) >= 0)
      return kEscape[in_name][0];
    if (c == 'e' && kw_at(t, i, n, "endobj")) return kEscape[in_name][1];
    if (c == 't' && kw_at(t, i, n, "trailer")) return kEscape[in_name][2];
    return nullptr;
  };
  for (int64_t i = 0; i < n;) {
    const Step st = walk_step(t, n, i, kWalkComments | kWalkNames);
    const int64_t end = st.next < 0 ? n : st.next;  // an unclosed string runs to the end
    if (st.kind == Construct::string) {
      for (int64_t k = i + 1; k < end; ++k) {
        if (t[k] == '\\') {
          // "\t" is a tab and "\e" an e: the escaped letter is written as
          // the octal escape of what it stands for.
          if (kw_at(t, k + 1, n, "trailer")) escape(k, "\\011", 2);
          else if (kw_at(t, k + 1, n, "endobj")) escape(k, "\\145", 2);
          ++k;  // the escaped byte is ordinary
        } else if (const char* w = word_at(k, false)) {
          escape(k, w, 1);
        }
      }
    } else {
      for (int64_t k = i; k < end; ++k)
        if (const char* w = word_at(k, st.kind == Construct::name)) escape(k, w, 1);
    }
    i = end;
  }
  if (done == 0) return;
  out.append(s, static_cast<size_t>(done), std::string::npos);
  s.swap(out);
}

}  // namespace qb
