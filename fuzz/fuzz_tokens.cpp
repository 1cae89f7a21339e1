// A merge of a token-edited document with a valid one, in both orders
// (fuzz_merge.h says what is checked).
//
// The mutator reads its input as PDF tokens (whitespace, comments, strings,
// names, numbers, keywords, delimiters, and a stream's data as one opaque
// token from after "stream" to "endstream") and edits a few of them: numbers
// to boundary or nearby values, names and keywords to others, brackets added
// or dropped, a stream's /Length set against its data's true length, object
// headers renumbered or objects repeated, text that looks like structure put
// into comments and strings, a Flate stream's decoded text edited and
// compressed again, the file cut at a token boundary. A small share of calls
// goes to libFuzzer's byte mutator. Every choice comes from the seed that
// libFuzzer passes, so a mutation can be repeated.
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_merge.h"

// libFuzzer's byte mutator; absent from the replay programs, which never
// mutate.
extern "C" __attribute__((weak)) size_t LLVMFuzzerMutate(uint8_t* data, size_t size,
                                                         size_t max_size);

namespace {

// ---- tokens ----------------------------------------------------------------

enum class Kind {
  space,
  comment,
  string,   // ( ... ), nesting and escapes included
  hex,      // < ... >
  name,
  number,
  keyword,  // any other run of regular characters: obj, R, true, n ...
  open,     // << [ {
  close,    // >> ] }
  data,     // a stream's bytes between the end of line after "stream" and the
            // end of line before "endstream"
  other,    // a lone ) or >, or text the mutator put in
};

struct Tok {
  Kind kind;
  std::string text;
};

bool is_space(uint8_t c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
bool is_delim(uint8_t c) { return std::strchr("()<>[]{}/%", c) != nullptr && c != 0; }
bool is_regular(uint8_t c) { return !is_space(c) && !is_delim(c); }

bool looks_numeric(std::string_view s) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  bool digit = false, dot = false;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      digit = true;
    } else if (s[i] == '.' && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  return digit;
}

// Every byte lands in exactly one token, so joining the tokens gives the
// input back.
std::vector<Tok> lex(std::string_view s) {
  std::vector<Tok> out;
  size_t i = 0;
  const size_t n = s.size();
  auto push = [&](Kind k, size_t from) {
    out.push_back({k, std::string(s.substr(from, i - from))});
  };
  while (i < n) {
    const size_t from = i;
    const uint8_t c = static_cast<uint8_t>(s[i]);
    if (is_space(c)) {
      while (i < n && is_space(static_cast<uint8_t>(s[i]))) ++i;
      push(Kind::space, from);
    } else if (c == '%') {
      while (i < n && s[i] != '\n' && s[i] != '\r') ++i;
      push(Kind::comment, from);
    } else if (c == '(') {
      int depth = 0;
      for (; i < n; ++i) {
        if (s[i] == '\\') {
          ++i;
        } else if (s[i] == '(') {
          ++depth;
        } else if (s[i] == ')' && --depth == 0) {
          ++i;
          break;
        }
      }
      i = std::min(i, n);
      push(Kind::string, from);
    } else if (c == '<' || c == '>') {
      if (i + 1 < n && s[i + 1] == static_cast<char>(c)) {
        i += 2;
        push(c == '<' ? Kind::open : Kind::close, from);
      } else if (c == '<') {
        while (i < n && s[i] != '>') ++i;
        i = std::min(i + 1, n);
        push(Kind::hex, from);
      } else {
        ++i;
        push(Kind::other, from);
      }
    } else if (c == '[' || c == '{' || c == ']' || c == '}') {
      ++i;
      push(c == '[' || c == '{' ? Kind::open : Kind::close, from);
    } else if (c == ')') {
      ++i;
      push(Kind::other, from);
    } else {  // a name or a run of regular characters
      ++i;
      while (i < n && is_regular(static_cast<uint8_t>(s[i]))) ++i;
      const std::string_view w = s.substr(from, i - from);
      push(c == '/' ? Kind::name : looks_numeric(w) ? Kind::number : Kind::keyword, from);
      if (w != "stream") continue;
      // The data: after one end of line, up to the end of line before the
      // next "endstream" (or to the end of the input).
      size_t at = i;
      if (at < n && s[at] == '\r') ++at;
      if (at < n && s[at] == '\n') ++at;
      if (at > i) {
        const size_t eol = i;
        i = at;
        push(Kind::space, eol);
      }
      size_t end = s.find("endstream", i);
      if (end == std::string_view::npos) end = n;
      size_t stop = end;
      if (stop > i && s[stop - 1] == '\n') --stop;
      if (stop > i && s[stop - 1] == '\r') --stop;
      const size_t data = i;
      i = stop;
      push(Kind::data, data);
    }
  }
  return out;
}

std::string join(const std::vector<Tok>& t) {
  size_t n = 0;
  for (const Tok& k : t) n += k.text.size();
  std::string s;
  s.reserve(n);
  for (const Tok& k : t) s += k.text;
  return s;
}

// ---- choices -----------------------------------------------------------------

// splitmix64: the same choices from the same seed on every platform.
struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return n ? static_cast<size_t>(next() % n) : 0; }
  bool one_in(size_t n) { return below(n) == 0; }
  template <class T, size_t N>
  const T& pick(const T (&a)[N]) {
    return a[below(N)];
  }
};

constexpr const char* kNames[] = {
    "/Type",     "/Catalog",    "/Pages",    "/Page",        "/Kids",      "/Count",
    "/Parent",   "/Resources",  "/Contents", "/Length",      "/Filter",    "/FlateDecode",
    "/ObjStm",   "/N",          "/First",    "/XRef",        "/Prev",      "/Root",
    "/Encrypt",  "/MediaBox",   "/CropBox",  "/Rotate",      "/UserUnit",  "/Group",
    "/OCProperties", "/OCGs",   "/D",        "/OFF",         "/ON",        "/Order",
    "/BaseState", "/Locked",    "/RBGroups", "/Configs",     "/Size",      "/W",
    "/Index",    "/Extends",    "/DecodeParms", "/Predictor", "/Columns",  "/Colors",
    "/BitsPerComponent", "/EarlyChange", "/LZWDecode", "/ASCIIHexDecode", "/AHx",
    "/ASCII85Decode", "/RunLengthDecode", "/RL", "/Fl",       "/LZW",      "/Font",
    "/Annots",   "/Info",       "/ID",       "/Name",        "/Names",     "/Outlines",
    "/AcroForm", "/Null",       "/",         "/#2F",         "/Length#20", "/Type/Page",
};
constexpr const char* kKeywords[] = {
    "obj", "endobj", "stream", "endstream", "R",    "xref", "trailer", "startxref",
    "null", "true",  "false",  "n",         "f",    "0R",   "objx",    "endobjstream",
};
constexpr const char* kBoundaryNumbers[] = {
    "0",           "-1",          "1",          "2",          "65535",      "65536",
    "2147483647",  "2147483648",  "-2147483648", "4294967295", "4294967296", "8388607",
    "9223372036854775807", "9223372036854775808", "-9223372036854775809",
    "99999999999999999999999999", "0.0", "-0", "+1", ".5", "1.", "3.999999", "1e3",
    "00000000000000000000000001", ".", "-", "+.", "1.2.3", "--1", "0x10", "1e-5",
};
constexpr const char* kDelims[] = {"[", "]", "<<", ">>", "{", "}", "(", ")", "<", ">"};
constexpr const char* kLooksLike[] = {
    "1 0 obj", "endobj", "stream", "endstream", "trailer", "xref", "startxref 0",
    "%%EOF", "<<", ">>", "(", ")", "\\", "2 0 obj << /Type /Pages >> endobj",
    "3 0 obj << /Type /Page /Parent 2 0 R >> endobj", "0 0 obj", "1 0 R",
    "<< >>\nstream\n", "stream\n(endstream)", "<< /Type /XRef >>", "/Type /ObjStm",
    "/Encrypt 1 0 R", "endstream\nendobj",
};

int64_t to_int(const std::string& s) {
  errno = 0;
  const long long v = std::strtoll(s.c_str(), nullptr, 10);
  return errno ? 0 : v;
}

// The positions of the tokens that are neither whitespace nor a comment.
std::vector<size_t> solid(const std::vector<Tok>& t) {
  std::vector<size_t> v;
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i].kind != Kind::space && t[i].kind != Kind::comment) v.push_back(i);
  return v;
}

std::vector<size_t> of_kind(const std::vector<Tok>& t, Kind k) {
  std::vector<size_t> v;
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i].kind == k) v.push_back(i);
  return v;
}

// Object headers "N G obj": the positions of their N tokens.
std::vector<size_t> headers(const std::vector<Tok>& t) {
  const std::vector<size_t> s = solid(t);
  std::vector<size_t> v;
  for (size_t j = 0; j + 2 < s.size(); ++j)
    if (t[s[j]].kind == Kind::number && t[s[j + 1]].kind == Kind::number &&
        t[s[j + 2]].text == "obj")
      v.push_back(s[j]);
  return v;
}

// The next token after i that is not whitespace or a comment (t.size() when
// none).
size_t next_solid(const std::vector<Tok>& t, size_t i) {
  for (++i; i < t.size(); ++i)
    if (t[i].kind != Kind::space && t[i].kind != Kind::comment) return i;
  return t.size();
}

class Mutator {
 public:
  Mutator(std::vector<Tok>& t, Rng& r) : t_(t), r_(r) {}

  // One edit; false when the input offers nothing for the chosen kind.
  bool edit(bool nested) {
    switch (r_.below(nested ? 11 : 13)) {
      case 0: return number();
      case 1: return duplicate();
      case 2: return remove();
      case 3: return swap();
      case 4: return respell(Kind::name, kNames, 2);
      case 5: return bracket();
      case 6: return respell(Kind::keyword, kKeywords, 3);
      case 7: return entry();
      case 8: return header();
      case 9: return looks_like();
      case 10: return r_.one_in(3) && truncate();  // rarer: it loses the rest
      case 11: return length(-1);
      default: return inside_stream();
    }
  }

 private:
  std::vector<Tok>& t_;
  Rng& r_;

  // Puts tokens at a token boundary, spaced from their neighbours most of
  // the time.
  void insert(size_t at, std::vector<Tok> add) {
    if (!r_.one_in(4)) {
      add.insert(add.begin(), Tok{Kind::space, " "});
      add.push_back(Tok{Kind::space, r_.one_in(2) ? " " : "\n"});
    }
    t_.insert(t_.begin() + static_cast<std::ptrdiff_t>(std::min(at, t_.size())), add.begin(),
              add.end());
  }
  size_t boundary() { return r_.below(t_.size() + 1); }

  template <class V>
  bool chosen(const V& v, size_t* i) {
    if (v.empty()) return false;
    *i = v[r_.below(v.size())];
    return true;
  }

  // More digits than a double or a fixed-size buffer holds.
  std::string long_number() {
    const size_t n = 40 + r_.below(400);
    std::string s = r_.one_in(2) ? "-" : "";
    if (r_.one_in(2)) return s + "0." + std::string(n, '0') + "1";
    return s + "1" + std::string(n, '0') + (r_.one_in(2) ? ".5" : "");
  }

  std::string some_number() {
    size_t i;
    switch (r_.below(3)) {
      case 0:
        if (r_.one_in(6)) return long_number();
        return r_.pick(kBoundaryNumbers);
      case 1:
        if (chosen(headers(t_), &i)) return t_[i].text;  // another object's number
        [[fallthrough]];
      default:
        if (chosen(of_kind(t_, Kind::number), &i)) return t_[i].text;
        return "7";
    }
  }

  bool number() {
    size_t i;
    if (!chosen(of_kind(t_, Kind::number), &i)) return false;
    const int64_t v = to_int(t_[i].text);
    switch (r_.below(4)) {
      case 0: t_[i].text = std::to_string(v + (r_.one_in(2) ? 1 : -1)); break;
      case 1: t_[i].text = std::to_string(v + static_cast<int64_t>(r_.below(64)) - 32); break;
      case 2: t_[i].text = std::to_string(-v); break;
      default: t_[i].text = some_number(); break;
    }
    return true;
  }

  bool duplicate() {
    size_t i;
    if (!chosen(solid(t_), &i)) return false;
    insert(i + 1, {t_[i]});
    return true;
  }

  bool remove() {
    size_t i;
    if (!chosen(solid(t_), &i)) return false;
    t_.erase(t_.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }

  bool swap() {
    const std::vector<size_t> s = solid(t_);
    if (s.size() < 2) return false;
    // Mostly near each other, so that the result still reads as an object.
    const size_t a = r_.below(s.size());
    size_t b = r_.one_in(3) ? r_.below(s.size()) : a + 1 + r_.below(4);
    b = std::min(b, s.size() - 1);
    std::swap(t_[s[a]], t_[s[b]]);
    return true;
  }

  // A name or keyword becomes another: one the input holds (one time in
  // `own`), else one of the list.
  template <size_t N>
  bool respell(Kind k, const char* const (&list)[N], size_t own) {
    size_t i, j;
    if (!chosen(of_kind(t_, k), &i)) return false;
    if (r_.one_in(own) && chosen(of_kind(t_, k), &j))
      t_[i].text = t_[j].text;
    else
      t_[i].text = r_.pick(list);
    return true;
  }

  bool bracket() {
    size_t i;
    if (r_.one_in(2)) {
      const char* d = r_.pick(kDelims);
      insert(boundary(), {{Kind::other, d}});
      return true;
    }
    std::vector<size_t> v = of_kind(t_, Kind::open);
    const std::vector<size_t> c = of_kind(t_, Kind::close);
    v.insert(v.end(), c.begin(), c.end());
    if (!chosen(v, &i)) return false;
    t_.erase(t_.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }

  std::string some_value() {
    switch (r_.below(6)) {
      case 0: return some_number();
      case 1: return r_.pick(kNames);
      case 2: return some_number() + " 0 R";
      case 3: return "[" + some_number() + " 0 R " + some_number() + " 0 R]";
      case 4: return "<< " + std::string(r_.pick(kNames)) + " " + some_number() + " >>";
      default: return "[0 0 " + some_number() + " " + some_number() + "]";
    }
  }

  // A new entry at the front of a dictionary.
  bool entry() {
    size_t i;
    std::vector<size_t> v;
    for (size_t k : of_kind(t_, Kind::open))
      if (t_[k].text == "<<") v.push_back(k);
    if (!chosen(v, &i)) return false;
    insert(i + 1, {{Kind::name, r_.pick(kNames)}, {Kind::space, " "}, {Kind::other, some_value()}});
    return true;
  }

  // Renumbers a header, repeats a header or a whole object, or drops an
  // object's endobj.
  bool header() {
    size_t h;
    if (!chosen(headers(t_), &h)) return false;
    const size_t g = next_solid(t_, h), obj = next_solid(t_, g);
    size_t end = obj;
    while (end < t_.size() && t_[end].text != "endobj") ++end;
    switch (r_.below(5)) {
      case 0:
        t_[h].text = some_number();
        return true;
      case 1:
        t_[g].text = r_.one_in(2) ? "65535" : std::to_string(to_int(t_[g].text) + 1);
        return true;
      case 2:
        insert(boundary(), {t_[h], {Kind::space, " "}, t_[g], {Kind::space, " "}, t_[obj]});
        return true;
      case 3: {
        if (end == t_.size()) return false;
        std::vector<Tok> copy(t_.begin() + static_cast<std::ptrdiff_t>(h),
                              t_.begin() + static_cast<std::ptrdiff_t>(end + 1));
        if (r_.one_in(2)) copy[0].text = some_number();
        insert(r_.one_in(2) ? end + 1 : boundary(), std::move(copy));
        return true;
      }
      default:
        if (end == t_.size()) return false;
        t_.erase(t_.begin() + static_cast<std::ptrdiff_t>(end));
        return true;
    }
  }

  // Text that reads as structure, inside a comment or a string, or bare.
  bool looks_like() {
    const std::string s = r_.pick(kLooksLike);
    switch (r_.below(4)) {
      case 0: insert(boundary(), {{Kind::comment, "%" + s}, {Kind::space, "\n"}}); break;
      case 1: insert(boundary(), {{Kind::string, "(" + s + ")"}}); break;
      case 2: {  // into an existing string, where it may unbalance it
        size_t i;
        if (!chosen(of_kind(t_, Kind::string), &i)) return false;
        t_[i].text.insert(r_.below(t_[i].text.size() + 1), s);
        break;
      }
      default: insert(boundary(), {{Kind::other, s}}); break;
    }
    return true;
  }

  bool truncate() {
    if (t_.empty()) return false;
    t_.resize(r_.below(t_.size()));
    return true;
  }

  // The dictionary /Length of the stream whose data is token d: the position
  // of its value's first token, or t_.size(). The value is direct or "N G R".
  size_t length_value(size_t d) {
    size_t i = d;
    while (i > 0 && t_[i - 1].text != "obj" && t_[i - 1].text != "endobj") {
      --i;
      if (t_[i].kind == Kind::name && t_[i].text == "/Length") return next_solid(t_, i);
    }
    return t_.size();
  }

  // Sets the /Length of stream data d (a random one when -1) relative to
  // the data's true length: exact, one off, zero, or past the file's end.
  bool length(std::ptrdiff_t d_in) {
    size_t d;
    if (d_in >= 0) {
      d = static_cast<size_t>(d_in);
    } else if (!chosen(of_kind(t_, Kind::data), &d)) {
      return false;
    }
    size_t v = length_value(d);
    if (v == t_.size() || t_[v].kind != Kind::number) return false;
    const int64_t len = static_cast<int64_t>(t_[d].text.size());
    int64_t want = len;
    if (d_in < 0) {
      switch (r_.below(5)) {
        case 0: break;
        case 1: want = len + 1; break;
        case 2: want = len - 1; break;
        case 3: want = 0; break;
        default: want = len + static_cast<int64_t>(join(t_).size()); break;
      }
    }
    // An indirect length: the value is the first number of object N.
    const size_t g = next_solid(t_, v), r = next_solid(t_, g);
    if (r < t_.size() && t_[g].kind == Kind::number && t_[r].text == "R") {
      if (r_.one_in(3)) {  // made direct
        t_.erase(t_.begin() + static_cast<std::ptrdiff_t>(v) + 1,
                 t_.begin() + static_cast<std::ptrdiff_t>(r) + 1);
      } else {
        for (size_t h : headers(t_)) {
          if (t_[h].text != t_[v].text) continue;
          const size_t n = next_solid(t_, next_solid(t_, next_solid(t_, h)));
          if (n < t_.size() && t_[n].kind == Kind::number) {
            t_[n].text = std::to_string(want);
            return true;
          }
        }
        return false;
      }
    }
    t_[v].text = std::to_string(want);
    return true;
  }

  // Edits the tokens of a stream's data, decoded first when it is a zlib
  // stream and compressed again after, then makes /Length exact.
  bool inside_stream() {
    size_t d;
    if (!chosen(of_kind(t_, Kind::data), &d)) return false;
    std::string& data = t_[d].text;
    std::string plain;
    const bool zipped = inflate(data, &plain);
    if (!zipped) plain = data;
    std::vector<Tok> inner = lex(plain);
    Mutator m(inner, r_);
    if (!m.edit(true)) return false;
    plain = join(inner);
    if (zipped) {
      uLongf n = compressBound(plain.size());
      std::string z(n, '\0');
      if (compress2(reinterpret_cast<Bytef*>(z.data()), &n,
                    reinterpret_cast<const Bytef*>(plain.data()), plain.size(), 6) != Z_OK)
        return false;
      z.resize(n);
      data = std::move(z);
    } else {
      data = std::move(plain);
    }
    length(static_cast<std::ptrdiff_t>(d));
    return true;
  }

  // A whole zlib stream, decoded up to 1 MiB.
  static bool inflate(const std::string& in, std::string* out) {
    if (in.size() < 2) return false;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    std::string buf(size_t{1} << 20, '\0');
    z.next_out = reinterpret_cast<Bytef*>(buf.data());
    z.avail_out = static_cast<uInt>(buf.size());
    const int rc = ::inflate(&z, Z_FINISH);
    buf.resize(buf.size() - z.avail_out);
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return false;
    *out = std::move(buf);
    return true;
  }
};

size_t emit(const std::string& s, uint8_t* data, size_t max_size) {
  const size_t n = std::min(s.size(), max_size);
  std::memcpy(data, s.data(), n);
  return n;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  Rng r{seed};
  if (r.one_in(10) && LLVMFuzzerMutate != nullptr) return LLVMFuzzerMutate(data, size, max_size);
  const std::string in(reinterpret_cast<const char*>(data), size);
  // A few tries for an edit that fits; the input's own size always fits.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::vector<Tok> t = lex(in);
    Mutator m(t, r);
    const size_t edits = r.one_in(2) ? 1 : 2 + r.below(3);
    bool changed = false;
    for (size_t k = 0; k < edits; ++k) changed |= m.edit(false);
    const std::string out = join(t);
    if (changed && out.size() <= max_size) return emit(out, data, max_size);
  }
  if (LLVMFuzzerMutate != nullptr) return LLVMFuzzerMutate(data, size, max_size);
  return size;
}

// Objects of the second input put into the first: a whole "N G obj ...
// endobj" when there is one, else a run of tokens.
extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data1, size_t size1,
                                            const uint8_t* data2, size_t size2, uint8_t* out,
                                            size_t max_out_size, unsigned int seed) {
  Rng r{seed};
  std::vector<Tok> a = lex({reinterpret_cast<const char*>(data1), size1});
  const std::vector<Tok> b = lex({reinterpret_cast<const char*>(data2), size2});
  if (b.empty()) return emit(join(a), out, max_out_size);
  size_t from = r.below(b.size()), to = std::min(b.size(), from + 1 + r.below(16));
  const std::vector<size_t> h = headers(b);
  if (!h.empty() && !r.one_in(4)) {
    from = h[r.below(h.size())];
    to = from;
    while (to < b.size() && b[to].text != "endobj") ++to;
    to = std::min(b.size(), to + 1);
  }
  const size_t at = r.below(a.size() + 1);
  a.insert(a.begin() + static_cast<std::ptrdiff_t>(at), {Kind::space, "\n"});
  a.insert(a.begin() + static_cast<std::ptrdiff_t>(at) + 1,
           b.begin() + static_cast<std::ptrdiff_t>(from),
           b.begin() + static_cast<std::ptrdiff_t>(to));
  return emit(join(a), out, max_out_size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& v = qbfuzz::valid_pdf();
  const qbfuzz::Bytes valid{reinterpret_cast<const uint8_t*>(v.data()), v.size()};
  const qbfuzz::Bytes edited{data, size};
  qbfuzz::merge_and_check({edited, valid});
  qbfuzz::merge_and_check({valid, edited});
  return 0;
}
