// refs: renumbering references and masking copied text (see refs.h).
#include "refs.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "scan.h"
#include "walk.h"

namespace qb {

int64_t NumMap::sparse_get(int64_t old) const {
  const auto it = sparse.find(old);
  return it == sparse.end() ? 0 : it->second;
}

namespace {

// The copy of t with the references that each_ref(f) passes to f(num,
// start, end) rewritten, then masked.
template <class EachRef>
std::string spliced(const uint8_t* t, int64_t len, const NumMap& map, Masked as, EachRef&& each_ref) {
  std::string out;
  out.reserve(static_cast<size_t>(len) + 16);
  splice_refs(t, len, map, [&](const char* p, size_t k) { out.append(p, k); }, each_ref);
  mask_structure(out, as);
  return out;
}

}  // namespace

std::string renumbered_copy(const uint8_t* t, int64_t len, const NumMap& map, Masked as) {
  return spliced(t, len, map, as, [&](auto&& f) { for_each_ref(t, 0, len, f); });
}

std::string renumbered_copy(const uint8_t* t, int64_t len, const NumMap& map, const uint32_t* at,
                            int64_t n, Masked as) {
  return spliced(t, len, map, as, [&](auto&& f) { each_recorded_ref(t, len, at, n, f); });
}

void renumbered_pieces(const uint8_t* t, int64_t len, const NumMap& map, const uint32_t* at,
                       int64_t n, EmitBytes emit, void* ctx) {
  renumbered_pieces(t, len, map, at, n, [&](const char* p, size_t k) { emit(ctx, p, k); });
}

namespace {

// may_pass_for_structure's names, in one pass over the "/"s of a stream's
// dictionary t: true for a raw /Encrypt, /ObjStm or /XRef, and for any
// /Length key but the dictionary's own (a second one, or one at another
// level or in a string).
bool stream_names_may_pass(const uint8_t* t, int64_t n) {
  int64_t length = -1;  // the "/" of the first /Length key
  for (int64_t i = 0; i < n; ++i) {
    const void* slash = std::memchr(t + i, '/', static_cast<size_t>(n - i));
    if (slash == nullptr) break;
    i = static_cast<const uint8_t*>(slash) - t;
    auto name_is = [&](const char* w, int64_t k) {
      return k <= n - i - 1 && std::memcmp(t + i + 1, w, static_cast<size_t>(k)) == 0;
    };
    switch (i + 1 < n ? t[i + 1] : 0) {
      case 'E': if (name_is("Encrypt", 7)) return true; break;
      case 'O': if (name_is("ObjStm", 6)) return true; break;
      case 'X': if (name_is("XRef", 4)) return true; break;
      case 'L':
        if (name_is("Length", 6) && key_ends(t, n, i + 7)) {
          if (length >= 0) return true;
          length = i;
        }
        break;
      default: break;
    }
  }
  return length >= 0 && dict_key(t, n, 0, "Length") != skip_ws_comments(t, length + 7, n);
}

}  // namespace

bool may_pass_for_structure(const uint8_t* t, int64_t n, Masked as) {
  // Nearly every text holds none of the words: find that out at search speed.
  return find_either(t, n, 0, "obj", 3, "trailer", 7) >= 0 ||
         (as == Masked::stream_dict && stream_names_may_pass(t, n));
}

// Copied text is scanned again when the output is loaded, and the loader
// reads file structure from keywords and names wherever they stand
// (load.cpp): an "N G obj" in copied text (in a string, or in the damaged
// text of an object that lost its endobj) would be taken for an output
// object, later in the file than the merge's own and so winning over it; an
// "endobj" would end the object holding it there; a "trailer" would have the
// /Encrypt names after it looked for; a stream whose dictionary names /XRef
// and /Encrypt would make the output read as encrypted, one that names
// /ObjStm would be expanded as an object stream. The first letter of each
// such word is written as an escape: octal in a literal string (the same
// string), #xx in a name (the same name), octal elsewhere, where the word is
// no valid token either way.
void mask_structure(std::string& s, Masked as) {
  const auto* t = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int64_t>(s.size());
  const bool names = as == Masked::stream_dict;
  if (!may_pass_for_structure(t, n, as)) return;
  // The dictionary's own keys: its own /Length stays the one that the
  // loader's length reader, which takes the first /Length in the text,
  // finds; any other (nested, in a string) is masked.
  std::vector<int64_t> own_keys;
  if (names) {
    std::vector<KeyPos> keys;
    dict_keys(t, n, 0, &keys);
    for (const KeyPos& k : keys) own_keys.push_back(k.name - 1);
  }
  std::string out;
  int64_t done = 0;
  auto escape = [&](int64_t i, const char* with, int64_t skip) {
    out.append(s, static_cast<size_t>(done), static_cast<size_t>(i - done));
    out += with;
    done = i + skip;
  };
  // The structure word starting at i: the position of the letter to escape
  // (-1 for none) and its escapes, octal and #xx.
  struct Word {
    int64_t at;
    const char* octal;
    const char* hex;
  };
  auto word_at = [&](int64_t i) -> Word {
    const uint8_t c = t[i];
    int64_t offset;
    if (c == 'o' && keyword_at(t, i, n, "obj") && header_before(t, i, &offset, HeaderRead::pattern) >= 0)
      return {i, "\\157", "#6F"};
    if (c == 'e' && keyword_at(t, i, n, "endobj")) return {i, "\\145", "#65"};
    if (c == 't' && keyword_at(t, i, n, "trailer")) return {i, "\\164", "#74"};
    if (names && c == '/') {
      static const Word kNames[] = {
          {7, "\\105", "#45"}, {6, "\\117", "#4F"}, {4, "\\130", "#58"}, {6, "\\114", "#4C"}};
      static const char* const kText[] = {"Encrypt", "ObjStm", "XRef", "Length"};
      for (int k = 0; k < 4; ++k) {
        const int64_t len = kNames[k].at;
        if (i + 1 + len <= n && std::memcmp(t + i + 1, kText[k], static_cast<size_t>(len)) == 0 &&
            key_ends(t, n, i + 1 + len) &&
            !(k == 3 && std::binary_search(own_keys.begin(), own_keys.end(), i)))
          return {i + 1, kNames[k].octal, kNames[k].hex};
      }
    }
    return {-1, nullptr, nullptr};
  };
  for (int64_t i = 0; i < n;) {
    const Step st = walk_step(t, n, i, kWalkComments | kWalkNames);
    const int64_t end = st.next < 0 ? n : st.next;  // an unclosed string runs to the end
    if (st.kind == Construct::string) {
      for (int64_t k = i + 1; k < end; ++k) {
        if (t[k] == '\\') {
          // "\t" is a tab and "\e" an e: the escaped letter is written as
          // the octal escape of what it stands for.
          if (keyword_at(t, k + 1, n, "trailer")) escape(k, "\\011", 2);
          else if (keyword_at(t, k + 1, n, "endobj")) escape(k, "\\145", 2);
          ++k;  // the escaped byte is ordinary
        } else if (const Word w = word_at(k); w.at >= 0) {
          escape(w.at, w.octal, 1);
          k = w.at;
        }
      }
    } else {
      for (int64_t k = i; k < end; ++k)
        if (const Word w = word_at(k); w.at >= 0) {
          // A name's letters are escaped as a name's; a "/" starts a name.
          escape(w.at, st.kind == Construct::name || w.at > k ? w.hex : w.octal, 1);
          k = w.at;
        }
    }
    i = end;
  }
  if (done == 0) return;
  out.append(s, static_cast<size_t>(done), std::string::npos);
  s.swap(out);
}

}  // namespace qb
