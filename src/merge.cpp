// merge: the merge writer (see merge.h).
#include "merge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>

#include "api.h"
#include "filters.h"
#include "inflate.h"
#include "scan.h"

namespace qb {

// ---- references ---------------------------------------------------------

int64_t NumMap::get(int64_t old) const {
  if (!flat.empty()) return old >= 0 && old < static_cast<int64_t>(flat.size()) ? flat[old] : 0;
  const auto it = sparse.find(old);
  return it == sparse.end() ? 0 : it->second;
}

namespace detail {

bool ref_boundary_before(const uint8_t* t, int64_t s, int64_t i) {
  if (i == s) return true;
  const uint8_t c = t[i - 1];
  return is_ws(c) || (ends_token(c) && c != '/');
}

// With t[i] a digit at a token boundary: the end of the reference starting
// there (one past its R), or -1; *num is its object number.
int64_t ref_at(const uint8_t* t, int64_t i, int64_t e, int64_t* num) {
  uint64_t v = 0;
  int64_t j = i;
  while (j < e && is_digit(t[j])) v = v * 10 + static_cast<uint64_t>(t[j++] - '0');
  int64_t k = skip_ws(t, j, e);
  if (k < e && k > j && is_digit(t[k])) {  // a generation, after whitespace
    while (k < e && is_digit(t[k])) ++k;
    k = skip_ws(t, k, e);
  }
  if (k >= e || t[k] != 'R' || (k + 1 < e && !ends_token(t[k + 1]))) return -1;
  *num = static_cast<int64_t>(v);
  return k + 1;
}

// From i to the next digit that stands outside literal strings, hexadecimal
// strings and comments; e when there is none.
int64_t skip_non_ref(const uint8_t* t, int64_t i, int64_t e) {
  while (i < e) {
    const uint8_t c = t[i];
    if (is_digit(c)) return i;
    if (c == '(') {
      i = skip_string(t, e, i);
      if (i < 0) return e;
    } else if (c == '<' && !(i + 1 < e && t[i + 1] == '<')) {
      const void* gt = std::memchr(t + i, '>', static_cast<size_t>(e - i));
      i = gt == nullptr ? e : static_cast<const uint8_t*>(gt) - t + 1;
    } else if (c == '<') {
      i += 2;
    } else if (c == '%') {
      while (i < e && t[i] != '\r' && t[i] != '\n') ++i;
    } else {
      ++i;
    }
  }
  return e;
}

}  // namespace detail

namespace {

void append_int(std::string& s, int64_t v) {
  char b[24];
  const auto r = std::to_chars(b, b + sizeof b, v);
  s.append(b, r.ptr);
}

// True when the "obj" at i of t completes the pattern of an object header:
// space bytes, digits, space bytes, digits before it (at least one of each).
// A superset of what the loader reads as a header (header_before, doc.cpp).
bool header_pattern_before(const uint8_t* t, int64_t i) {
  int64_t k = i - 1;
  for (int part = 0; part < 4; ++part) {
    const int64_t from = k;
    while (k >= 0 && (part % 2 == 0 ? is_space(t[k]) : is_digit(t[k]))) --k;
    if (k == from) return false;
  }
  return true;
}

// Copied text is scanned again when the output is loaded, and the loader
// reads file structure from keywords wherever they stand (doc.cpp): an
// "N G obj" in copied text (in a string, or in the damaged text of an object
// that lost its endobj) would be taken for an output object, later in the
// file than the merge's own and so winning over it; an "endobj" would end the
// object holding it there; a "trailer" would have the /Encrypt names after it
// looked for. The first letter of each such word is written as an escape:
// octal (\157 \145 \164) in a literal string (the same string), #6F #65 #74
// in a name (the same name), octal elsewhere, where the word is no valid
// token either way.
void mask_structure(std::string& s) {
  const auto* t = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int64_t>(s.size());
  // Nearly every text holds neither word: find that out at search speed.
  if (find_bytes(t, n, 0, "obj", 3) < 0 && find_bytes(t, n, 0, "trailer", 7) < 0) return;
  enum { plain, string, name, comment, hex } at = plain;
  int64_t depth = 0;  // of parentheses in a string
  std::string out;
  int64_t done = 0;
  for (int64_t i = 0; i < n; ++i) {
    const uint8_t c = t[i];
    if ((c == 'o' && kw_at(t, i, n, "obj") && header_pattern_before(t, i)) ||
        (c == 'e' && kw_at(t, i, n, "endobj")) || (c == 't' && kw_at(t, i, n, "trailer"))) {
      out.append(s, static_cast<size_t>(done), static_cast<size_t>(i - done));
      static const char* const kEscape[2][3] = {{"\\157", "\\145", "\\164"},
                                                {"#6F", "#65", "#74"}};
      out += kEscape[at == name][c == 'o' ? 0 : c == 'e' ? 1 : 2];
      done = i + 1;
      continue;
    }
    switch (at) {
      case plain:
        if (c == '(') {
          at = string;
          depth = 1;
        } else if (c == '/') {
          at = name;
        } else if (c == '%') {
          at = comment;
        } else if (c == '<') {
          if (i + 1 < n && t[i + 1] == '<')
            ++i;
          else
            at = hex;
        }
        break;
      case string:
        if (c == '\\' && (kw_at(t, i + 1, n, "trailer") || kw_at(t, i + 1, n, "endobj"))) {
          out.append(s, static_cast<size_t>(done), static_cast<size_t>(i - done));
          out += t[i + 1] == 't' ? "\\011" : "\\145";  // "\t" is a tab, "\e" an e
          done = i + 2;
          ++i;
        } else if (c == '\\') {
          ++i;
        } else if (c == '(') {
          ++depth;
        } else if (c == ')' && --depth == 0) {
          at = plain;
        }
        break;
      case name:
        if (ends_token(c)) {
          at = plain;
          --i;  // the byte is read again outside the name
        }
        break;
      case comment:
        if (c == '\r' || c == '\n') at = plain;
        break;
      case hex:
        if (c == '>') at = plain;
        break;
    }
  }
  if (done == 0) return;
  out.append(s, static_cast<size_t>(done), std::string::npos);
  s.swap(out);
}

}  // namespace

std::string remap_res_text(const uint8_t* t, int64_t len, const NumMap& map) {
  std::string out;
  out.reserve(static_cast<size_t>(len) + 16);
  int64_t done = 0;
  for_each_ref(t, 0, len, [&](int64_t num, int64_t start, int64_t end) {
    const int64_t n = map.get(num);
    if (n <= 0) return;
    out.append(reinterpret_cast<const char*>(t + done), static_cast<size_t>(start - done));
    append_int(out, n);
    out.append(" 0 R");
    done = end;
  });
  out.append(reinterpret_cast<const char*>(t + done), static_cast<size_t>(len - done));
  mask_structure(out);
  return out;
}

// ---- page keys ----------------------------------------------------------

namespace {

// The parent of a page or node: its own /Parent N, or null.
const Obj* parent_of(const Doc& d, const Obj& o, const Range& r) {
  const int64_t v = obj_key(d, o, "Parent");
  if (v < 0) return nullptr;
  int64_t p = v;
  const int64_t n = parse_int_at(r.t, r.end, &p);
  if (p == v || n <= 0) return nullptr;
  return doc_find(d, n);
}

// Calls f(object, range) for the page's dictionary and then its ancestors',
// up to kMaxAncestors steps, until f returns true. Returns f's last result.
template <class F>
bool walk_up(const Doc& d, const Obj& page, F&& f) {
  const Obj* o = &page;
  Range r;
  if (!obj_dict_range(d, *o, &r)) return false;
  for (int step = 0;; ++step) {
    if (f(*o, r)) return true;
    if (step == kMaxAncestors) return false;
    o = parent_of(d, *o, r);
    if (o == nullptr || !obj_dict_range(d, *o, &r)) return false;
  }
}

// The first usable box /name of one dictionary, at its own level: an array,
// or a reference to an array object.
bool box_in(const Doc& d, const Obj& o, const Range& r, const char* name, double box[4]) {
  for (int64_t v = obj_key(d, o, name); v >= 0; v = obj_key(d, o, name, v)) {
    const uint8_t* t = r.t;
    int64_t at = v, end = r.end;
    Range ref;
    if (is_digit(t[v]) && value_ref(d, t, v, r.end, &ref)) {
      t = ref.t;
      at = ref.start;
      end = ref.end;
    }
    if (at < end && t[at] == '[' &&
        parse_box_array(t, end, at, &box[0], &box[1], &box[2], &box[3]))
      return true;
  }
  return false;
}

}  // namespace

bool page_group(const Doc& d, const Obj& page, Range* out) {
  Range r;
  if (!obj_dict_range(d, page, &r)) return false;
  const int64_t v = obj_key(d, page, "Group");
  if (v < 0) return false;
  *out = {r.t, v, skip_value(r.t, v, r.end)};
  return walk_neutral(out->t, out->start, out->end);
}

bool page_resources_dict_deep(const Doc& d, const Obj& page, std::string* out) {
  return walk_up(d, page, [&](const Obj& node, const Range& r) {
    const int64_t v = obj_key(d, node, "Resources");
    if (v < 0) return false;
    if (r.t[v] == '<') return dict_text_at(r.t, r.end, v, out);
    if (!is_digit(r.t[v])) return false;
    int64_t p = v;
    const int64_t n = parse_int_at(r.t, r.end, &p);
    const Obj* o = n > 0 ? doc_find(d, n) : nullptr;
    if (o == nullptr) return false;
    if (o->in_objstm) {
      const void* lt = std::memchr(o->body, '<', static_cast<size_t>(o->body_len));
      return lt != nullptr &&
             dict_text_at(o->body, o->body_len, static_cast<const uint8_t*>(lt) - o->body, out);
    }
    Range od;
    return obj_dict_range(d, *o, &od) && dict_text_at(od.t, od.end, od.start, out);
  });
}

// ---- selection ----------------------------------------------------------

namespace {

// The text of a selected object that is copied, and so scanned for the
// references the closure follows: the body; the balanced dictionary (never
// stream data); or the value of an object that is not a dictionary.
bool copied_text(Doc& d, const Obj& o, const uint8_t** t, int64_t* s, int64_t* e) {
  if (o.in_objstm) {
    *t = o.body;
    *s = 0;
    *e = o.body_len;
    return true;
  }
  const uint8_t* data = d.data.get();
  if (o.dict_start >= 0) {
    const int64_t limit = o.has_stream        ? d.size
                          : o.stream_kw > 0   ? o.stream_kw
                          : o.endobj > 0      ? o.endobj
                                              : d.size;
    if (o.dict_start + 1 >= limit || data[o.dict_start] != '<' || data[o.dict_start + 1] != '<')
      return false;
    const int64_t close = doc_dict_close(d, o.dict_start);
    if (close < 0 || close + 2 > limit) return false;
    *t = data;
    *s = o.dict_start;
    *e = close + 2;
    return true;
  }
  Range r;
  if (!obj_value_range(d, o, &r)) return false;
  int64_t end = r.end;
  while (end > r.start && is_ws(data[end - 1])) --end;
  *t = data;
  *s = r.start;
  *e = end;
  return end > r.start;
}

}  // namespace

int64_t select_input(MergeInput& in, int64_t first) {
  Doc& d = in.doc();
  std::vector<uint8_t> flag(static_cast<size_t>(d.max_num) + 1, 0);
  std::unordered_set<int64_t> beyond;  // selected numbers above max_num (no object)
  std::vector<int64_t>& list = in.old_nums;
  list.clear();
  auto select = [&](int64_t n) {
    if (n >= 0 && n <= d.max_num) {
      if (flag[n]) return;
      flag[n] = 1;
    } else if (!beyond.insert(n).second) {
      return;
    }
    list.push_back(n);
  };
  std::string res;
  for (const PageInfo& pg : d.pages) {
    const Obj* page = doc_find(d, pg.num);
    if (page == nullptr || (!page->in_objstm && page->dict_start < 0)) continue;
    Range group;
    if (page_group(d, *page, &group))
      for_each_ref(group.t, group.start, group.end, [&](int64_t n, int64_t, int64_t) { select(n); });
    if (!page_resources_dict_deep(d, *page, &res)) continue;
    const auto* t = reinterpret_cast<const uint8_t*>(res.data());
    for_each_ref(t, 0, static_cast<int64_t>(res.size()),
                 [&](int64_t n, int64_t, int64_t) { select(n); });
  }
  in.has_refs.clear();
  for (size_t k = 0; k < list.size(); ++k) {  // grows while it is walked
    in.has_refs.push_back(0);
    const Obj* o = doc_find(d, list[k]);
    const uint8_t* t;
    int64_t s, e;
    if (o == nullptr || !copied_text(d, *o, &t, &s, &e)) continue;
    for_each_ref(t, s, e, [&](int64_t n, int64_t, int64_t) {
      in.has_refs[k] = 1;
      select(n);
    });
  }
  in.new_nums.resize(list.size());
  for (size_t k = 0; k < list.size(); ++k) in.new_nums[k] = first + static_cast<int64_t>(k);
  // A flat map when every number is in the table's range and they are dense.
  in.map = NumMap{};
  if (!list.empty() && beyond.empty() &&
      d.max_num <= 4 * static_cast<int64_t>(list.size()) + 1024) {
    in.map.flat.assign(static_cast<size_t>(d.max_num) + 1, 0);
    for (size_t k = 0; k < list.size(); ++k) in.map.flat[list[k]] = in.new_nums[k];
  } else {
    for (size_t k = 0; k < list.size(); ++k) in.map.sparse.emplace(list[k], in.new_nums[k]);
  }
  return first + static_cast<int64_t>(list.size());
}

// ---- content ------------------------------------------------------------

std::string fmt_f(double v) {
  char b[64];
  const double tr = std::trunc(v);
  std::to_chars_result r;
  if (v == tr && std::fabs(v) < 1e15)
    r = std::to_chars(b, b + 63, static_cast<int64_t>(tr));
  else
    r = std::to_chars(b, b + 63, v, std::chars_format::fixed, 4);  // as "%.4f"
  if (r.ec != std::errc()) {  // longer than 63 characters: cut, as snprintf cuts
    std::snprintf(b, sizeof b, "%.4f", v);
    return b;
  }
  return std::string(b, r.ptr);
}

namespace {

FilterParams read_params(const Doc& d, const uint8_t* t, int64_t v, int64_t end) {
  FilterParams p;
  struct Key {
    const char* name;
    int64_t* field;
  };
  const Key keys[] = {{"Predictor", &p.predictor},
                      {"Colors", &p.colors},
                      {"BitsPerComponent", &p.bits_per_component},
                      {"Columns", &p.columns},
                      {"EarlyChange", &p.early_change}};
  for (const Key& k : keys) {
    const int64_t at = dict_key(t, end, v, k.name);
    if (at >= 0) int_value(d, t, at, end, k.field);
  }
  return p;
}

// Reads /Filter and /DecodeParms of a stream dictionary into steps; false
// when /Filter is malformed (which makes the chain undecodable).
bool read_chain(const Doc& d, const Range& r, std::vector<FilterStep>& steps) {
  steps.clear();
  int64_t v = dict_key(r.t, r.end, r.start, "Filter");
  if (v < 0) return true;
  const uint8_t* t = r.t;
  int64_t end = r.end;
  Range ref;
  if (is_digit(t[v])) {
    if (!value_ref(d, t, v, end, &ref)) return false;
    t = ref.t;
    v = ref.start;
    end = ref.end;
  }
  auto add_name = [&](int64_t at) {
    const int64_t ne = skip_value(t, at, end);
    steps.push_back({filter_by_name(t + at + 1, static_cast<size_t>(ne - at - 1)), {}});
    return ne;
  };
  if (t[v] == '/') {
    add_name(v);
  } else if (t[v] == '[') {
    int64_t p = skip_ws(t, v + 1, end);
    while (p < end && t[p] != ']') {
      if (t[p] != '/') return false;
      p = skip_ws(t, add_name(p), end);
    }
  } else {
    return false;
  }
  // Parameters: one dictionary, or an array of dictionaries and nulls.
  int64_t pv = dict_key(r.t, r.end, r.start, "DecodeParms");
  if (pv < 0) return true;
  const uint8_t* pt = r.t;
  int64_t pend = r.end;
  if (is_digit(pt[pv]) && value_ref(d, pt, pv, pend, &ref)) {
    pt = ref.t;
    pv = ref.start;
    pend = ref.end;
  }
  if (pt[pv] == '<') {
    if (!steps.empty()) steps[0].params = read_params(d, pt, pv, pend);
  } else if (pt[pv] == '[') {
    int64_t p = skip_ws(pt, pv + 1, pend);
    for (size_t i = 0; p < pend && pt[p] != ']' && i < steps.size(); ++i) {
      const uint8_t* et = pt;
      int64_t ev = p, eend = pend;
      if (is_digit(pt[p]) && value_ref(d, pt, p, pend, &ref)) {
        et = ref.t;
        ev = ref.start;
        eend = ref.end;
      }
      if (et[ev] == '<') steps[i].params = read_params(d, et, ev, eend);
      p = skip_ws(pt, skip_value(pt, p, pend), pend);
    }
  }
  return true;
}

// " /Filter <value> /DecodeParms <value>" as written in the stream's
// dictionary (a reference to the value resolved), references rewritten.
std::string filter_text(const Doc& d, const Range& r, const NumMap& map) {
  std::string s;
  for (const char* key : {"Filter", "DecodeParms"}) {
    const int64_t v = dict_key(r.t, r.end, r.start, key);
    if (v < 0) continue;
    const uint8_t* t = r.t;
    int64_t a = v, b = skip_value(r.t, v, r.end);
    Range ref;
    if (is_digit(t[v]) && value_ref(d, t, v, r.end, &ref)) {
      t = ref.t;
      a = ref.start;
      b = skip_value(ref.t, ref.start, ref.end);
    }
    if (!walk_neutral(t, a, b)) continue;  // would unbalance the stream's dictionary
    s += " /";
    s += key;
    s += ' ';
    s += remap_res_text(t + a, b - a, map);
  }
  return s;
}

}  // namespace

bool decoded_stream(const Doc& d, const Obj& o, const NumMap& map, Buf& scratch,
                    Content* c) {
  *c = Content{};
  if (!o.has_stream || o.data_end - o.data_start <= 0) return false;
  const uint8_t* raw = d.data.get() + o.data_start;
  const uint64_t n = static_cast<uint64_t>(o.data_end - o.data_start);
  Range r;
  std::vector<FilterStep> steps;
  const bool has_dict = obj_dict_range(d, o, &r);
  const bool chain_ok = has_dict && read_chain(d, r, steps);
  if (!has_dict || (chain_ok && steps.empty())) {  // stored without a filter
    c->p = raw;
    c->n = n;
    c->stored = true;
    return true;
  }
  const bool plain_flate = chain_ok && steps.size() == 1 && steps[0].kind == Filter::flate &&
                           steps[0].params.predictor == 1;
  buf_reset(scratch);
  if (plain_flate) {
    if (inflate_grow(raw, n, kInflateMaxOutput, &scratch.data, &scratch.cap, &scratch.len) == 0) {
      buf_reserve(scratch, 0);  // room for the NUL behind the content
      if (scratch.data != nullptr) {
        scratch.data[scratch.len] = 0;
        c->p = scratch.data;
        c->n = scratch.len;
        return c->n > 0;
      }
    }
  } else if (chain_ok) {
    std::vector<uint8_t> out;
    if (filters_decode(raw, n, steps.data(), steps.size(), kInflateMaxOutput, out) == 0) {
      buf_bytes(scratch, out.data(), out.size());
      if (scratch.data != nullptr) {
        c->p = scratch.data;
        c->n = scratch.len;
        return c->n > 0;
      }
    }
  }
  // Not decodable here: the stored bytes, with what a reader needs to decode them.
  c->p = raw;
  c->n = n;
  c->stored = true;
  c->raw = true;
  c->filter_text = filter_text(d, r, map);
  return true;
}

namespace {

// ---- the output -------------------------------------------------------

// Output files must stay below this size: xref rows hold ten-digit positions.
constexpr uint64_t kMaxOutputBytes = 10000000000ull;
// Generated text is gathered in a chunk of this size; stream data of the
// inputs is not copied but referenced where it stands, and everything pending
// is written with one writev once kFlushBytes or kMaxPieces are reached. So a
// merge never holds the whole output in memory.
constexpr size_t kChunkBytes = size_t{1} << 20;
constexpr size_t kFlushBytes = size_t{4} << 20;
constexpr size_t kMaxPieces = 512;  // well below IOV_MAX (1024 on Linux)
// Transient bytes (decoded content) longer than this are written at once
// rather than copied into the chunk.
constexpr size_t kCopyLimit = kChunkBytes / 4;

// The output file as it is written. pos() is the number of bytes given to
// the sink so far: the position in the file of the next byte.
class Sink {
 public:
  explicit Sink(int fd) : fd_(fd), chunk_(new uint8_t[kChunkBytes]) { iov_.reserve(kMaxPieces + 2); }

  uint64_t pos() const { return pos_; }

  // Bytes copied now; the caller may reuse them at once.
  void text(const void* p, size_t n) {
    if (n == 0) return;  // p may be null then (a page without content)
    pos_ += n;
    if (n > kChunkBytes - used_) {
      flush();
      if (n > kCopyLimit) return write_now(p, n);
    }
    std::memcpy(chunk_.get() + used_, p, n);
    used_ += n;
  }
  void str(const char* s) { text(s, std::strlen(s)); }
  void num(int64_t v) {
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, v);
    text(b, static_cast<size_t>(r.ptr - b));
  }

  // Bytes that stay where they are until the sink is finished (the inputs'
  // own bytes): written from there, without a copy.
  void stable(const uint8_t* p, size_t n) {
    if (n == 0) return;
    pos_ += n;
    close_text();
    iov_.push_back({const_cast<uint8_t*>(p), n});
    pending_ += n;
    if (pending_ >= kFlushBytes || iov_.size() >= kMaxPieces) flush();
  }

  // Writes everything pending; false once any write has failed.
  bool flush() {
    close_text();
    write_all(iov_.data(), iov_.size());
    iov_.clear();
    used_ = mark_ = 0;
    pending_ = 0;
    return !failed_;
  }

 private:
  void close_text() {
    if (used_ > mark_) {
      iov_.push_back({chunk_.get() + mark_, used_ - mark_});
      pending_ += used_ - mark_;
      mark_ = used_;
    }
  }

  void write_now(const void* p, size_t n) {
    iovec v{const_cast<void*>(p), n};
    write_all(&v, 1);
  }

  void write_all(iovec* v, size_t count) {
    while (count > 0 && !failed_) {
      const ssize_t w = ::writev(fd_, v, static_cast<int>(count));
      if (w < 0) {
        if (errno == EINTR) continue;
        failed_ = true;
        return;
      }
      if (w == 0) {  // no progress: the device takes no more
        failed_ = true;
        return;
      }
      auto left = static_cast<size_t>(w);
      while (count > 0 && left >= v->iov_len) {
        left -= v->iov_len;
        ++v;
        --count;
      }
      if (count > 0) {
        v->iov_base = static_cast<uint8_t*>(v->iov_base) + left;
        v->iov_len -= left;
      }
    }
  }

  int fd_;
  std::unique_ptr<uint8_t[]> chunk_;
  size_t used_ = 0;  // bytes of chunk_ in use
  size_t mark_ = 0;  // chunk_ bytes before this are already in iov_
  size_t pending_ = 0;
  std::vector<iovec> iov_;
  uint64_t pos_ = 0;
  bool failed_ = false;
};

struct Output {
  explicit Output(int fd) : sink(fd) {}
  Sink sink;
  std::vector<int64_t> offsets;  // output number -> position, -1 not written
  void start_obj(int64_t n) {
    offsets[static_cast<size_t>(n)] = static_cast<int64_t>(sink.pos());
    sink.num(n);
    sink.str(" 0 obj\n");
  }
};

void write_box(Sink& b, const char* key, const double box[4]) {
  b.str(key);
  for (int i = 0; i < 4; ++i) {
    if (i) b.str(" ");
    b.str(fmt_f(box[i]).c_str());
  }
  b.str("]");
}

bool write_page(Output& out, const MergeInput& in, const PageInfo& pg, int64_t n, int64_t P) {
  const Doc& d = in.doc();
  const Obj* page = doc_find(d, pg.num);
  if (page == nullptr || (!page->in_objstm && page->dict_start < 0)) return false;
  double media[4], crop[4];
  if (!walk_up(d, *page, [&](const Obj& o, const Range& r) { return box_in(d, o, r, "MediaBox", media); }))
    std::copy(std::begin(kDefaultMediaBox), std::end(kDefaultMediaBox), media);
  const bool has_crop =
      walk_up(d, *page, [&](const Obj& o, const Range& r) { return box_in(d, o, r, "CropBox", crop); });
  int64_t own = 0;
  const int64_t rot = norm_rotation(obj_rotate_own(d, *page, &own) ? own : pg.rotate);
  std::string res;
  const bool has_res = page_resources_dict_deep(d, *page, &res);
  Sink& b = out.sink;
  out.start_obj(n);
  write_box(b, "<< /Type /Page /Parent 2 0 R /MediaBox [", media);
  if (has_crop) write_box(b, " /CropBox [", crop);
  if (rot == 90 || rot == 180 || rot == 270) {
    b.str(" /Rotate ");
    b.num(rot);
  }
  if (has_res) {
    b.str(" /Resources ");
    const std::string text =
        remap_res_text(reinterpret_cast<const uint8_t*>(res.data()), static_cast<int64_t>(res.size()), in.map);
    b.text(text.data(), text.size());
  }
  // The page's transparency group decides the colour space content is
  // blended in; without it, pages with transparency render differently.
  Range group;
  if (page_group(d, *page, &group)) {
    b.str(" /Group ");
    const std::string text = remap_res_text(group.t + group.start, group.end - group.start, in.map);
    b.text(text.data(), text.size());
  }
  b.str(" /Contents ");
  b.num(n + P);
  b.str(" 0 R >>\nendobj\n");
  return true;
}

// Pieces of a content array are joined; a line feed goes between two pieces
// when the first does not end in whitespace, so that its last token and the
// next piece's first one do not run together.
void join_piece(Buf& content, const uint8_t* p, uint64_t n) {
  if (content.len > 0 && !is_ws(content.data[content.len - 1]) && !is_ws(p[0]))
    buf_str(content, "\n");
  buf_bytes(content, p, n);
}

// Joins into `joined` the decoded streams that the content array whose "["
// is at v names; pieces that yield nothing are left out.
void join_array(const MergeInput& in, const uint8_t* t, int64_t v, int64_t e, Buf& scratch,
                Buf& joined) {
  const Doc& d = in.doc();
  buf_reset(joined);
  buf_reserve(joined, 0);
  int64_t p = v + 1;
  while (p < e && t[p] != ']') {
    if (!is_digit(t[p])) {
      ++p;
      continue;
    }
    const int64_t num = parse_int_at(t, e, &p);
    p = skip_ws(t, p, e);
    if (p < e && is_digit(t[p])) {
      parse_int_at(t, e, &p);
      p = skip_ws(t, p, e);
    }
    if (p < e && t[p] == 'R') p = skip_ws(t, p + 1, e);
    const Obj* o = num > 0 ? doc_find(d, num) : nullptr;
    Content c;
    if (o != nullptr && decoded_stream(d, *o, in.map, scratch, &c) && !c.raw && c.n > 0)
      join_piece(joined, c.p, c.n);
  }
}

// Writes the content stream object n of page `pg`.
void write_content(Output& out, const MergeInput& in, const PageInfo& pg, int64_t n,
                   Buf& scratch, Buf& joined) {
  const Doc& d = in.doc();
  const uint8_t* bytes = nullptr;
  uint64_t count = 0;
  bool in_place = false;  // bytes lie in the document (file or object streams)
  std::string filter;     // for content kept encoded
  const Obj* page = doc_find(d, pg.num);
  Range r;
  if (page != nullptr && obj_dict_range(d, *page, &r)) {
    const uint8_t* t = r.t;
    const int64_t e = r.end;
    const int64_t v = obj_key(d, *page, "Contents");
    if (v >= 0 && is_digit(t[v])) {  // one stream, or an array object
      int64_t p = v;
      const int64_t num = parse_int_at(t, e, &p);
      const Obj* o = num > 0 ? doc_find(d, num) : nullptr;
      Content c;
      Range arr;
      if (o != nullptr && !o->has_stream && obj_value_range(d, *o, &arr) &&
          arr.t[arr.start] == '[') {
        join_array(in, arr.t, arr.start, arr.end, scratch, joined);
        if (joined.data != nullptr) {
          bytes = joined.data;
          count = joined.len;
        }
      } else if (o != nullptr && decoded_stream(d, *o, in.map, scratch, &c)) {
        bytes = c.p;
        count = c.n;
        in_place = c.stored;
        filter = std::move(c.filter_text);
      }
    } else if (v >= 0 && t[v] == '[') {  // an array of streams, joined
      join_array(in, t, v, e, scratch, joined);
      if (joined.data != nullptr) {
        bytes = joined.data;
        count = joined.len;
      }
    } else if (v >= 0 && t[v] == '<' && v + 1 < e && t[v + 1] == '<') {  // written in place
      const int64_t s = dict_stream_kw(t, e, v);
      if (s >= 0) {
        int64_t len = -1, ref = -1;
        parse_length(t, e, v, s, &len, &ref);
        if (len < 0 && ref > 0) {
          const Obj* lo = doc_find(d, ref);
          if (lo != nullptr && !lo->has_stream && !lo->in_objstm) {
            Range lr;
            if (obj_value_range(d, *lo, &lr)) {
              int64_t a = lr.start;
              len = parse_int_at(lr.t, lr.end, &a);
              if (a == lr.start) len = -1;
            }
          }
        }
        int64_t start = s + 6;
        if (start < e) start += (t[start] == '\r' && start + 1 < e && t[start + 1] == '\n') ? 2 : 1;
        if (len >= 0 && len <= e - start) {
          bytes = t + start;
          count = static_cast<uint64_t>(len);
          in_place = true;
        }
      }
    }
  }
  Sink& b = out.sink;
  out.start_obj(n);
  b.str("<< /Length ");
  b.num(static_cast<int64_t>(count));
  b.text(filter.data(), filter.size());
  b.str(" >>\nstream\n");
  if (in_place)
    b.stable(bytes, count);
  else
    b.text(bytes, count);
  b.str("\nendstream\nendobj\n");
}

// A copied stream's dictionary states the bytes actually copied as its
// /Length (the loader may have found the data's end by the endstream keyword
// because the written /Length was wrong).
std::string with_length(const std::string& dict, uint64_t n) {
  const auto* t = reinterpret_cast<const uint8_t*>(dict.data());
  const auto e = static_cast<int64_t>(dict.size());
  std::string num;
  append_int(num, static_cast<int64_t>(n));
  const int64_t v = dict_key(t, e, 0, "Length");
  const int64_t ve = v >= 0 ? skip_value(t, v, e) : -1;
  // The old value is replaced only when the dictionary walk passes over it
  // unchanged: a damaged one (such as "[9 >>") can take the dictionary's
  // own ">>", and the copy would then never close.
  if (v >= 0 && walk_neutral(t, v, ve))
    return dict.substr(0, static_cast<size_t>(v)) + num + dict.substr(static_cast<size_t>(ve));
  // No /Length at the dictionary's own level (or none to replace): add one
  // before its ">>".
  size_t end = dict.size() - 2;
  while (end > 2 && is_ws(static_cast<uint8_t>(dict[end - 1]))) --end;
  return dict.substr(0, end) + " /Length " + num + " >>";
}

void copy_object(Output& out, MergeInput& in, size_t k) {
  Doc& d = in.doc();
  const Obj* o = doc_find(d, in.old_nums[k]);
  const uint8_t* t;
  int64_t s, e;
  if (o == nullptr || !copied_text(d, *o, &t, &s, &e)) return;
  // A text without references (an image's dictionary, a widths array) needs
  // no second scan for them.
  std::string text;
  if (in.has_refs[k]) {
    text = remap_res_text(t + s, e - s, in.map);
  } else {
    text.assign(reinterpret_cast<const char*>(t + s), static_cast<size_t>(e - s));
    mask_structure(text);
  }
  Sink& b = out.sink;
  const int64_t m = in.new_nums[k];
  if (o->has_stream) {
    const uint64_t n = static_cast<uint64_t>(o->data_end - o->data_start);
    text = with_length(text, n);
    out.start_obj(m);
    b.text(text.data(), text.size());
    b.str("\nstream\n");
    b.stable(d.data.get() + o->data_start, n);
    b.str("\nendstream\nendobj\n");
    return;
  }
  out.start_obj(m);
  b.text(text.data(), text.size());
  b.str("\nendobj\n");
}

// Ten decimal digits, zero-padded, as the cross-reference rows hold them.
void ten_digits(char* to, int64_t v) {
  for (int i = 9; i >= 0; --i, v /= 10) to[i] = static_cast<char>('0' + v % 10);
}

void write_xref(Output& out, int64_t N) {
  Sink& b = out.sink;
  const int64_t x = static_cast<int64_t>(b.pos());
  b.str("xref\n0 ");
  b.num(N);
  b.str("\n0000000000 65535 f \n");
  char row[21] = "0000000000 00000 n \n";
  for (int64_t n = 1; n < N; ++n) {
    const int64_t at = out.offsets[static_cast<size_t>(n)];
    if (at >= 0) {
      ten_digits(row, at);
      std::memcpy(row + 10, " 00000 n \n", 10);
    } else {  // not written: a free row, carrying the position before it
      const int64_t prev = out.offsets[static_cast<size_t>(n - 1)];
      ten_digits(row, prev >= 0 ? prev : 0);
      std::memcpy(row + 10, " 65535 f \n", 10);
    }
    b.text(row, 20);
  }
  b.str("trailer\n<< /Size ");
  b.num(N);
  b.str(" /Root 1 0 R >>\nstartxref ");
  b.num(x);
  b.str("\n%%EOF\n");
}

// ---- the output file -------------------------------------------------------

// Where the output goes. A regular file (or a new one) is replaced
// atomically: the bytes go to a new file beside it, renamed over the path
// once complete and closed, so a failed merge leaves the previous file
// intact. An existing file keeps its permission bits; a new one gets 0666
// less the umask. A path that is not a regular file (a device, a pipe) is
// written in place.
struct OutFile {
  int fd = -1;
  std::string tmp;     // the new file beside the target; empty when in place
  std::string target;  // what it is renamed to
  ~OutFile() {
    if (fd >= 0) ::close(fd);
    if (!tmp.empty()) ::unlink(tmp.c_str());
  }
};

int open_output(const char* path, OutFile& f) {
  struct stat st;
  const bool exists = ::stat(path, &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    set_error("cannot write %s", path);
    return -1;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    f.fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (f.fd < 0) {
      set_error("cannot write %s", path);
      return -1;
    }
    return 0;
  }
  f.target = path;
  // A symbolic link is written through, as opening the path would.
  struct stat lst;
  if (exists && ::lstat(path, &lst) == 0 && S_ISLNK(lst.st_mode)) {
    if (char* real = ::realpath(path, nullptr)) {
      f.target = real;
      std::free(real);
    }
  }
  // The new file stands in the target's directory, so the rename is atomic.
  const size_t slash = f.target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : f.target.substr(0, slash + 1);
  for (int attempt = 0; attempt < 100 && f.fd < 0; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".quirebind-%ld-%d.tmp", static_cast<long>(::getpid()),
                  attempt);
    const std::string tmp = dir + name;
    f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (f.fd >= 0) f.tmp = tmp;
    else if (errno != EEXIST) break;
  }
  if (f.fd < 0) {
    set_error("cannot write %s", path);
    return -1;
  }
  if (exists) ::fchmod(f.fd, st.st_mode & 07777);
  return 0;
}

// Closes the finished output and puts it in place.
int finish_output(const char* path, OutFile& f) {
  const int r = ::close(f.fd);
  f.fd = -1;
  if (r != 0) {
    set_error("close error on %s", path);
    return -1;
  }
  if (!f.tmp.empty()) {
    if (::rename(f.tmp.c_str(), f.target.c_str()) != 0) {
      set_error("cannot write %s", path);
      return -1;
    }
    f.tmp.clear();
  }
  return 0;
}

}  // namespace

int merge_many(const char* const* paths, int count, const char* output) {
  if (paths == nullptr || count <= 0) {
    set_error("no input paths");
    return -1;
  }
  if (output == nullptr) {
    set_error("NULL output path");
    return -1;
  }
  std::unique_ptr<MergeInput[]> inputs(new (std::nothrow) MergeInput[static_cast<size_t>(count)]);
  if (!inputs) {
    set_error("out of memory");
    return -1;
  }
  int64_t P = 0;
  std::vector<std::pair<dev_t, ino_t>> file_ids(static_cast<size_t>(count), {0, 0});
  for (int k = 0; k < count; ++k) {
    // A file given again is not loaded again: its load would give the same.
    struct stat st;
    bool shared = false;
    if (paths[k] != nullptr && ::stat(paths[k], &st) == 0 && S_ISREG(st.st_mode)) {
      file_ids[k] = {st.st_dev, st.st_ino};
      for (int j = 0; j < k && !shared; ++j)
        if (file_ids[j] == file_ids[k] && inputs[j].doc().size > 0) {
          inputs[k].shared = inputs[j].shared;
          shared = true;
        }
    }
    if (!shared && doc_load(paths[k], inputs[k].doc()) != 0) {
      char msg[kErrSize];
      std::snprintf(msg, sizeof msg, "%s", g_err);
      set_error("input %ld: %s", static_cast<long>(k + 1), msg);
      return -1;
    }
    P += static_cast<int64_t>(inputs[k].doc().pages.size());
  }
  if (P <= 0) {
    set_error("no pages to merge");
    return -1;
  }
  int64_t next = 2 * P + 3;
  for (int k = 0; k < count; ++k) next = select_input(inputs[k], next);
  const int64_t N = next;  // rows of the cross-reference table

  // Every input is in memory before the output is opened: the output may
  // name one of them.
  OutFile file;
  if (open_output(output, file) != 0) return -1;
  Output out(file.fd);
  out.offsets.assign(static_cast<size_t>(N) + 1, -1);
  Sink& b = out.sink;
  b.str("%PDF-1.4\n");
  b.text("\x25\xE2\xE3\xCF\xD3\x0A", 6);
  out.start_obj(1);
  b.str("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
  out.start_obj(2);
  b.str("<< /Type /Pages /Count ");
  b.num(P);
  b.str(" /Kids [");
  for (int64_t n = 3; n <= P + 2; ++n) {
    b.num(n);
    b.str(n < P + 2 ? " 0 R " : " 0 R");
  }
  b.str("]\n>>\nendobj\n");

  int64_t n = 3;
  for (int k = 0; k < count; ++k)
    for (const PageInfo& pg : inputs[k].doc().pages)
      if (!write_page(out, inputs[k], pg, n++, P)) {
        set_error("page object missing");
        return -1;
      }
  // Cross-reference rows hold ten-digit positions: a larger file cannot be
  // described, and is refused rather than written wrong, as soon as the
  // output reaches that size (a page listed thousands of times in a small
  // file would otherwise fill the disk first).
  auto too_big = [&] {
    if (b.pos() < kMaxOutputBytes) return false;
    set_error("failed to build output");
    return true;
  };
  Buf scratch, joined;
  n = 3;
  for (int k = 0; k < count; ++k)
    for (const PageInfo& pg : inputs[k].doc().pages) {
      write_content(out, inputs[k], pg, n++ + P, scratch, joined);
      if (too_big()) return -1;
    }
  for (int k = 0; k < count; ++k)
    for (size_t i = 0; i < inputs[k].old_nums.size(); ++i) {
      copy_object(out, inputs[k], i);
      if (too_big()) return -1;
    }
  write_xref(out, N);
  if (!b.flush()) {
    set_error("short write to %s", output);
    return -1;
  }
  if (finish_output(output, file) != 0) return -1;
  clear_error();
  return 0;
}

}  // namespace qb
