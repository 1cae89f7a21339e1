// refs: renumbering references, and copied text that cannot pass for the
// output's own structure.
//
// Every text the merge copies out of an input (a resources dictionary, a
// selected object) is written with its references renumbered through the
// input's map. References are found by for_each_ref (scan.h), the same
// reader that selects the objects, so every reference that selected an
// object is the one rewritten to its new number.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "walk.h"

namespace qb {

// Old object number -> output number, for one input.
struct NumMap {
  std::vector<int64_t> flat;  // by old number when numbers are dense; 0 absent
  std::unordered_map<int64_t, int64_t> sparse;
  int64_t get(int64_t old) const {  // 0 when not mapped
    if (!flat.empty()) return old >= 0 && old < static_cast<int64_t>(flat.size()) ? flat[old] : 0;
    return sparse_get(old);
  }
  int64_t sparse_get(int64_t old) const;
};

// What copied text becomes part of: any object, or the dictionary of a
// stream, where names that mark a stream as file structure are masked too.
enum class Masked { text, stream_dict };

// The copy of t with every reference whose number the map knows rewritten
// as "new 0 R", then masked (mask_structure); everything else, bytes of
// strings and comments included, unchanged.
std::string renumbered_copy(const uint8_t* t, int64_t len, const NumMap& map,
                            Masked as = Masked::text);

// The same from where the references of t were found before (at[0, n): the
// position of N's first digit of every one for_each_ref finds in t, in
// order), which are not looked for again: each is read where it stands.
std::string renumbered_copy(const uint8_t* t, int64_t len, const NumMap& map, const uint32_t* at,
                            int64_t n, Masked as = Masked::text);

// Escapes, in copied text, the first letter of every "obj" that completes an
// "N G obj", every "endobj" and every "trailer" and, in a stream's
// dictionary, of every key-like /Encrypt, /ObjStm and /XRef, and of every
// /Length but the dictionary's own key (octal in literal strings and outside
// names, #xx in names: the same string or name), so that no copied text
// passes for file structure of the output when it is loaded again: an object
// header, a trailer, an encrypted cross-reference stream, an object stream,
// or a stream length other than the stream's own.
void mask_structure(std::string& s, Masked as = Masked::text);

// False when t holds none of the words mask_structure escapes (nor, as a
// stream's dictionary, another /Length than its own key): its masked text
// is then t itself. A text renumbered from such a text holds none either: a
// reference is rewritten as digits, spaces and "R" between the same bytes.
bool may_pass_for_structure(const uint8_t* t, int64_t len, Masked as = Masked::text);

// True for an array holding nothing but digits, spaces and "R" between its
// brackets, no token longer than kMaxStrictToken: an array of references as
// the carried /Annots lists them ("[4 0 R 9 0 R]"). Every such array is a
// value strict_value takes (each token is a number, a keyword or part of a
// reference), so it need not be walked to be known strict, and it holds no
// word mask_structure escapes. Its renumbered copy is one again: a reference
// for_each_ref finds in it starts a token and ends before a space or the
// "]", and is rewritten as the three tokens "new 0 R" (new at most 19
// digits).
inline bool plain_ref_array(const uint8_t* t, int64_t len) {
  if (len < 2 || t[0] != '[' || t[len - 1] != ']') return false;
  int64_t run = 0;  // length of the token being read
  for (int64_t i = 1; i + 1 < len; ++i) {
    const uint8_t c = t[i];
    if (c == ' ') {
      run = 0;
    } else if (!(is_digit(c) || c == 'R') || ++run > kMaxStrictToken) {
      return false;
    }
  }
  return true;
}

// The pieces of the renumbered copy of t (as renumbered_copy, references at
// at[0, n), or looked for when at is null), given in order to emit(ctx, p,
// size), unmasked: for a text may_pass_for_structure passes, which is then
// written without being built as a string first.
using EmitBytes = void (*)(void* ctx, const char* p, size_t n);
void renumbered_pieces(const uint8_t* t, int64_t len, const NumMap& map, const uint32_t* at,
                       int64_t n, EmitBytes emit, void* ctx);
// The same to emit(p, size), each piece not empty: a writer's own function,
// inline.
template <class Emit>
void renumbered_pieces(const uint8_t* t, int64_t len, const NumMap& map, const uint32_t* at,
                       int64_t n, Emit&& emit);

// ---- template definitions ----------------------------------------------

// Gives emit(p, size) the pieces of t with the references that each_ref(f)
// passes to f(num, start, end) rewritten.
template <class Emit, class EachRef>
void splice_refs(const uint8_t* t, int64_t len, const NumMap& map, Emit&& emit, EachRef&& each_ref) {
  int64_t done = 0;
  each_ref([&](int64_t num, int64_t start, int64_t end) {
    const int64_t n = map.get(num);
    if (n <= 0) return;
    emit(reinterpret_cast<const char*>(t + done), static_cast<size_t>(start - done));
    char b[32];  // 19 digits at most, and " 0 R"
    char* e = std::to_chars(b, b + 24, n).ptr;
    std::memcpy(e, " 0 R", 4);
    emit(b, static_cast<size_t>(e + 4 - b));
    done = end;
  });
  emit(reinterpret_cast<const char*>(t + done), static_cast<size_t>(len - done));
}

// The references at at[0, n) of t, each read where it stands, to f(num,
// start, end).
template <class F>
void each_recorded_ref(const uint8_t* t, int64_t len, const uint32_t* at, int64_t n, F&& f) {
  for (int64_t k = 0; k < n; ++k) {
    int64_t num = 0;
    // The reader and the bound of for_each_ref: the same reference.
    if (const int64_t end = read_ref_as<RefForm::scan>(t, at[k], len, &num); end > 0)
      f(num, at[k], end);
  }
}

template <class Emit>
void renumbered_pieces(const uint8_t* t, int64_t len, const NumMap& map, const uint32_t* at,
                       int64_t n, Emit&& emit) {
  auto to = [&](const char* p, size_t k) {
    if (k > 0) emit(p, k);
  };
  if (at == nullptr)
    splice_refs(t, len, map, to, [&](auto&& f) { for_each_ref(t, 0, len, f); });
  else
    splice_refs(t, len, map, to, [&](auto&& f) { each_recorded_ref(t, len, at, n, f); });
}

}  // namespace qb
