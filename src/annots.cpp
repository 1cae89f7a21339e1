// annots: annotations, destinations and actions carried into the merged
// document (see annots.h).
#include "annots.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string_view>
#include <unordered_set>

namespace qb {

bool dict_at(const Doc& d, const Range& v, Range* out, const Obj** obj) {
  const Obj* to = nullptr;
  Range r = resolve(d, v, RefForm::strict, &to);
  r.start = skip_ws_comments(r.t, r.start, r.end);
  if (!dict_opens_at(r.t, r.end, r.start)) return false;
  *out = r;
  if (obj != nullptr) *obj = to;
  return true;
}

namespace {

// The value at value position v (a reference followed) at its first byte;
// false when it is empty.
bool value_at(const Doc& d, const Range& v, Range* out) {
  Range r = resolve(d, v);
  r.start = skip_ws_comments(r.t, r.start, r.end);
  if (r.start >= r.end) return false;
  *out = r;
  return true;
}

}  // namespace

bool key_value(const Doc& d, const Range& dict, const char* key, Range* out) {
  const int64_t v = dict_key(dict.t, dict.end, dict.start, key);
  return v >= 0 && value_at(d, {dict.t, v, dict.end}, out);
}

CatalogParts read_catalog_parts(const Doc& d) {
  CatalogParts parts;
  const Obj* cat = doc_find(d, d.catalog);
  Range c;
  if (cat == nullptr || !obj_dict_range(d, *cat, &c)) return parts;
  static constexpr std::string_view kNames[] = {"Dests", "Names", "AcroForm", "Outlines"};
  Range* const out[] = {&parts.dests, &parts.names, &parts.acroform, &parts.outlines};
  int64_t v[std::size(kNames)];
  obj_keys(d, *cat, kNames, std::size(kNames), v);
  for (size_t k = 0; k < std::size(kNames); ++k)
    if (v[k] < 0 || !value_at(d, {c.t, v[k], c.end}, out[k])) *out[k] = Range{};
  return parts;
}

namespace {

// Whether the key at k is named key[0, n). Keys are a few bytes long:
// compared in place, byte by byte.
bool named(const uint8_t* t, const KeyPos& k, const char* key, size_t n) {
  if (static_cast<size_t>(k.name_len) != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (t[k.name + static_cast<int64_t>(i)] != static_cast<uint8_t>(key[i])) return false;
  return true;
}

}  // namespace

const KeyPos* DictKeys::key(const char* key, size_t n) const {
  for (const KeyPos& k : keys)
    if (named(t, k, key, n)) return &k;
  return nullptr;
}

int64_t DictKeys::value(const char* key, size_t n) const {
  const KeyPos* k = this->key(key, n);
  return k != nullptr ? k->value : -1;
}

bool DictKeys::read(const Range& dict) {
  t = dict.t;
  start = dict.start;
  close = -1;
  ends_known = false;
  if (!dict_opens_at(t, dict.end, dict.start)) return false;
  dict_keys(t, dict.end, dict.start, &keys);
  // The key walk stops at the dictionary's own ">>": after its last value
  // (or its last key without one), whitespace and comments, it stands there
  // when the dictionary closes at all.
  int64_t at = dict.start + 2;
  if (!keys.empty()) {
    const KeyPos& k = keys.back();
    at = k.value >= 0 ? k.value_end : k.name + k.name_len;
  }
  at = skip_ws_comments(t, at, dict.end);
  // Every value then ends before the ">>": its walk stops there whether
  // bounded by dict.end or by the ">>".
  ends_known = at >= 0 && at + 1 < dict.end && t[at] == '>' && t[at + 1] == '>';
  if (!ends_known) {
    // Damage the shortcut misreads: the full walk, and the keys before it.
    at = dict_close(t, dict.end, dict.start);
    if (at < 0) return false;
    dict_keys(t, at + 2, dict.start, &keys);
  }
  close = at;
  return true;
}

namespace {

// Keys of a dictionary read here: annotations and actions have about ten.
constexpr size_t kKeysReserved = 16;

bool is_dict_open(const Range& r) { return dict_opens_at(r.t, r.end, r.start); }

void append_bytes(std::string* out, const uint8_t* t, int64_t a, int64_t b) {
  out->append(reinterpret_cast<const char*>(t + a), static_cast<size_t>(b - a));
}

// Appends "N 0 R".
void append_ref(std::string* out, int64_t n) {
  char ref[32];  // 20 digits and a sign at most, then " 0 R"
  char* e = std::to_chars(ref, ref + 24, n).ptr;
  std::memcpy(e, " 0 R", 4);
  out->append(ref, static_cast<size_t>(e + 4 - ref));
}

// The bytes of the name whose "/" is at pos (name_bytes), as a view: of the
// text itself when no "#" escape is in it, else of *scratch. Empty when no
// name stands at pos.
std::string_view name_view(const uint8_t* t, int64_t len, int64_t pos, std::string* scratch) {
  if (pos < 0 || pos >= len || t[pos] != '/') return {};
  const int64_t e = walk_step(t, len, pos, kWalkNames).next;
  const auto* raw = reinterpret_cast<const char*>(t + pos + 1);
  const auto n = static_cast<size_t>(e - pos - 1);
  if (std::memchr(raw, '#', n) == nullptr) return {raw, n};
  name_bytes(t, len, pos, scratch);
  return *scratch;
}

// The bytes of the string starting at pos (string_bytes), as a view: of the
// text itself for a literal string without escapes or CRs (its bytes are
// then its text), else of *scratch. False when no string closes there.
// *end, when given, is set one past a literal string's ")" (-1 for any
// other string).
bool string_view_at(const uint8_t* t, int64_t len, int64_t pos, std::string* scratch,
                    std::string_view* out, int64_t* end = nullptr) {
  if (end != nullptr) *end = -1;
  if (pos < 0 || pos >= len) return false;
  if (t[pos] == '(') {
    const Step st = walk_step(t, len, pos, kWalkDicts);
    if (st.next < 0) return false;
    if (end != nullptr) *end = st.next;
    const auto* raw = reinterpret_cast<const char*>(t + pos + 1);
    const auto n = static_cast<size_t>(st.next - pos - 2);
    if (std::memchr(raw, '\\', n) == nullptr && std::memchr(raw, '\r', n) == nullptr) {
      *out = {raw, n};
      return true;
    }
  }
  if (!string_bytes(t, len, pos, scratch)) return false;
  *out = *scratch;
  return true;
}

// The first /key among keys (dict_keys of the dictionary at dict) with a
// value, followed as key_value follows it: *out the value (a reference
// resolved) at its first byte, *end one past it (skip_value). False when
// absent or empty.
bool keyed_value(const Doc& d, const Range& dict, const std::vector<KeyPos>& keys, const char* key,
                 Range* out, int64_t* end) {
  const size_t n = std::strlen(key);
  for (const KeyPos& k : keys) {
    if (static_cast<size_t>(k.name_len) != n || std::memcmp(dict.t + k.name, key, n) != 0) continue;
    if (k.value < 0) return false;
    Range r = resolve(d, {dict.t, k.value, dict.end});
    const bool direct = r.t == dict.t && r.start == k.value && r.end == dict.end;
    r.start = skip_ws_comments(r.t, r.start, r.end);
    if (r.start >= r.end) return false;
    *out = r;
    // A direct value: the key walk found its end.
    *end = direct ? k.value_end : skip_value(r.t, r.start, r.end);
    return true;
  }
  return false;
}

// A key dropped from a dictionary being rewritten.
struct Dropped {
  const char* key = "";
  size_t len = 0;
};

// Appends dk's text from its "<<" up to (not including) its ">>", without
// any own-level occurrence of the keys in drop[0, n).
void append_kept(const DictKeys& dk, const Dropped* drop, size_t n, std::string* out) {
  const uint8_t* t = dk.t;
  int64_t done = dk.start;
  for (const KeyPos& k : dk.keys) {
    bool hit = false;
    for (size_t j = 0; j < n && !hit; ++j) hit = named(t, k, drop[j].key, drop[j].len);
    if (!hit) continue;
    // The key goes with the whitespace before it; what follows its value
    // keeps its own.
    int64_t keep = k.name - 1;
    while (keep > done && is_ws(t[keep - 1])) --keep;
    append_bytes(out, t, done, keep);
    if (k.value < 0)
      done = k.name + k.name_len;
    else
      done = dk.ends_known ? k.value_end : skip_value(t, k.value, dk.close);
  }
  append_bytes(out, t, done, dk.close);
}

// Keys of at most this many bytes are opened in one append.
constexpr size_t kMaxEditedKey = 16;

// Appends " /key " (no space before it after whitespace) to the rewritten
// dictionary in *out, and returns the size before it: a value that turns
// out empty takes its key back with out->resize.
size_t open_key(std::string* out, std::string_view key) {
  const size_t at = out->size();
  const bool space = !out->empty() && !is_ws(static_cast<uint8_t>(out->back()));
  if (key.size() > kMaxEditedKey) {
    if (space) out->push_back(' ');
    out->push_back('/');
    out->append(key);
    out->push_back(' ');
    return at;
  }
  char text[kMaxEditedKey + 3] = {' ', '/'};
  std::memcpy(text + 2, key.data(), key.size());
  text[key.size() + 2] = ' ';
  const size_t from = space ? 0 : 1;
  out->append(text + from, key.size() + 3 - from);
  return at;
}

// Appends the explicit destination array at r.start ("[" there): as it is
// when its first element is a page of the input, with that page's
// reference when the element is a page index. False when neither.
bool page_dest(const Doc& d, const LinkTargets& lt, const Range& r, std::string* out) {
  const int64_t e = skip_value(r.t, r.start, r.end);
  const int64_t i = skip_ws_comments(r.t, r.start + 1, e);
  if (i >= e || !is_digit(r.t[i])) return false;
  int64_t num = 0;
  if (read_ref(r.t, i, e, RefForm::strict, &num) > 0) {
    if (!lt.is_page(num)) return false;
    append_bytes(out, r.t, r.start, e);
    return true;
  }
  int64_t p = i;
  const int64_t index = parse_int_at(r.t, e, &p);
  if (p == i || (p < e && !ends_token(r.t[p]))) return false;
  if (index < 0 || index >= static_cast<int64_t>(d.pages.size())) return false;
  *out += '[';
  append_ref(out, d.pages[static_cast<size_t>(index)].num);
  append_bytes(out, r.t, p, e);
  return true;
}

// Appends the explicit destination v stands for (append_dest), `hops`
// references and names deep; false, with *out as it was, when there is none.
bool dest_into(const Doc& d, const LinkTargets& lt, const Range& v, int hops, std::string* out,
               RewriteScratch* s) {
  if (hops > kMaxDestHops) return false;
  Range r = resolve(d, v);
  r.start = skip_ws_comments(r.t, r.start, r.end);
  if (r.start >= r.end) return false;
  const uint8_t c = r.t[r.start];
  if (c == '[') return page_dest(d, lt, r, out);
  if (is_dict_open(r)) {  // what a name may stand for: a dictionary holding /D
    const int64_t dv = dict_key(r.t, r.end, r.start, "D");
    return dv >= 0 && dest_into(d, lt, {r.t, dv, r.end}, hops + 1, out, s);
  }
  std::string_view key;
  const bool is_name = c == '/';
  if (is_name) {
    key = name_view(r.t, r.end, r.start, &s->name);
  } else if (!string_view_at(r.t, r.end, r.start, &s->name, &key)) {
    return false;
  }
  // A name is looked up where names belong first, then among the strings,
  // and a string the other way round: producers mix the two.
  const BytesTable& first = is_name ? lt.by_name : lt.by_string;
  const BytesTable& second = is_name ? lt.by_string : lt.by_name;
  const BytesTable::Entry* it = first.find(key);
  if (it == nullptr && (it = second.find(key)) == nullptr) return false;
  // A destination is found the same way each time an entry is reached at
  // the same depth; the first depth it was reached at is remembered.
  if (it->memo_hops == hops) {
    out->append(lt.memo, it->memo_at, it->memo_len);
    return it->memo_len > 0;
  }
  const size_t at = out->size();
  const bool found = dest_into(d, lt, it->value, hops + 1, out, s);
  if (it->memo_hops < 0 && lt.may_remember(d, out->size() - at)) {
    it->memo_hops = hops;
    it->memo_at = lt.memo.size();
    it->memo_len = found ? out->size() - at : 0;
    lt.memo.append(*out, at, it->memo_len);
  }
  return found;
}

// Actions written out at most per value given to append_action: a /Next
// tree that branches at every level would otherwise grow exponentially.
constexpr int kMaxActionsPerValue = 64;

// Appends the action at v as append_action does, `depth` levels down a
// /Next chain, counting each action against *budget; false, with *out as
// it was, when it is left out. *close, when given, is set to the position of
// the action dictionary's ">>" once it is read.
bool action_into(const Doc& d, const LinkTargets& lt, const Range& v, int depth, int* budget,
                 std::string* out, RewriteScratch* s, int64_t* close = nullptr) {
  Range a;
  if (--*budget < 0 || !dict_at(d, v, &a)) return false;
  DictKeys& dk = s->action[depth];
  if (dk.keys.capacity() == 0) dk.keys.reserve(kKeysReserved);
  if (!dk.read(a)) return false;
  if (close != nullptr) *close = dk.close;
  const int64_t end = dk.close + 2;
  std::string_view kind;
  if (const int64_t sv = dk.value("S"); sv >= 0) {
    const Range r = resolve(d, {a.t, sv, end});
    kind = name_view(r.t, r.end, skip_ws_comments(r.t, r.start, r.end), &s->name);
  }
  if (kind == "JavaScript" || kind == "Launch") return false;
  const bool go_to = kind == "GoTo";
  const int64_t dv = go_to ? dk.value("D") : -1;
  if (go_to && dv < 0) return false;
  const int64_t nv = dk.value("Next");
  if (!go_to && nv < 0) {  // nothing to rewrite: the dictionary as written
    append_bytes(out, a.t, a.start, end);
    return true;
  }
  const size_t at = out->size();
  Dropped drop[2];
  size_t dropped = 0;
  if (go_to) drop[dropped++] = {"D", 1};
  if (nv >= 0) drop[dropped++] = {"Next", 4};
  append_kept(dk, drop, dropped, out);
  // dk is not read after this point: the actions below reuse the key
  // lists of the levels under this one.
  if (go_to) {
    open_key(out, "D");
    if (!dest_into(d, lt, {a.t, dv, end}, 0, out, s)) {
      out->resize(at);
      return false;
    }
  }
  if (nv >= 0) {
    const size_t key = open_key(out, "Next");
    bool any = false;
    Range r = resolve(d, {a.t, nv, end});
    r.start = skip_ws_comments(r.t, r.start, r.end);
    if (depth + 1 < kMaxActionDepth && r.start < r.end) {
      if (r.t[r.start] == '[') {
        const int64_t e = skip_value(r.t, r.start, r.end);
        *out += '[';
        const size_t list = out->size();
        for (int64_t i = skip_ws_comments(r.t, r.start + 1, e); i < e && r.t[i] != ']';
             i = skip_ws_comments(r.t, i, e)) {
          const size_t one = out->size();
          if (one > list) *out += ' ';
          if (!action_into(d, lt, {r.t, i, e}, depth + 1, budget, out, s)) out->resize(one);
          i = skip_value(r.t, i, e);
        }
        any = out->size() > list;
        if (any) *out += ']';
      } else {
        any = action_into(d, lt, {a.t, nv, end}, depth + 1, budget, out, s);
      }
    }
    if (!any) out->resize(key);
  }
  out->append(" >>");
  return true;
}

// Calls f(key, value) for every entry of the name tree whose root is at root
// (name_tree_entries' order and limits). The key views the document's text
// or scratch (string_view_at), valid until f returns.
template <class F>
void for_each_name_entry(const Doc& d, const Range& root, std::string* scratch, F&& f) {
  struct Node {
    Range dict;
    int depth;
  };
  std::vector<Node> stack{{root, 0}};
  ObjMarks seen(d);  // node objects entered
  int64_t budget = kMaxNameTreeEntries;
  std::string_view key;
  std::vector<KeyPos> keys;  // a node's own keys: one walk finds /Names and /Kids
  while (!stack.empty() && budget > 0) {
    const Node node = stack.back();
    stack.pop_back();
    --budget;
    dict_keys(node.dict.t, node.dict.end, node.dict.start, &keys);
    Range names;
    int64_t e = 0;
    if (keyed_value(d, node.dict, keys, "Names", &names, &e) && names.t[names.start] == '[') {
      const uint8_t* t = names.t;
      bool have_key = false;  // a key read, its value next
      for (int64_t i = skip_ws_comments(t, names.start + 1, e); i < e && t[i] != ']' && budget > 0;
           i = skip_ws_comments(t, i, e)) {
        if (have_key) {
          f(key, Range{t, i, e});
          --budget;
          have_key = false;
          i = skip_value(t, i, e);
          continue;
        }
        const Range k = resolve(d, {t, i, e});
        int64_t after = -1;
        have_key = string_view_at(k.t, k.end, k.start, scratch, &key, &after);
        // A direct literal string ends where string_view_at found its ")".
        const bool direct = k.t == t && k.start == i && k.end == e;
        i = have_key && direct && after >= 0 ? after : skip_value(t, i, e);
        if (!have_key) i = skip_value(t, i, e);  // no string: its value goes with it
      }
    }
    Range kids;
    if (node.depth + 1 >= kMaxNameTreeDepth || !keyed_value(d, node.dict, keys, "Kids", &kids, &e) ||
        kids.t[kids.start] != '[')
      continue;
    const size_t found = stack.size();
    for_each_ref(kids.t, kids.start, e, [&](int64_t n, int64_t, int64_t) {
      if (static_cast<int64_t>(stack.size() - found) >= budget || !seen.insert(n)) return;
      const Obj* o = doc_find(d, n);
      Range kd;
      if (o != nullptr && obj_dict_range(d, *o, &kd)) stack.push_back({kd, node.depth + 1});
    });
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(found), stack.end());
  }
}

std::string edited(const DictKeys& dk, const std::vector<KeyEdit>& edits) {
  std::vector<Dropped> drop;
  drop.reserve(edits.size());
  size_t added = 4;  // the text sized once for what it keeps and what is added
  for (const KeyEdit& e : edits) {
    drop.push_back({e.key, std::strlen(e.key)});
    added += e.value.size() + drop.back().len + 3;
  }
  std::string out;
  out.reserve(static_cast<size_t>(dk.close - dk.start) + added);
  append_kept(dk, drop.data(), drop.size(), &out);
  for (const KeyEdit& e : edits)
    if (!e.value.empty()) {
      open_key(&out, e.key);
      out += e.value;
    }
  out += " >>";
  return out;
}

// Whether dk has a value for any key append_carried rewrites besides /P.
bool has_actions(const DictKeys& dk) {
  return dk.value("Dest") >= 0 || dk.value("A") >= 0 || dk.value("AA") >= 0;
}

}  // namespace

std::vector<std::pair<std::string, Range>> name_tree_entries(const Doc& d, const Range& root) {
  std::vector<std::pair<std::string, Range>> out;
  std::string scratch;
  for_each_name_entry(d, root, &scratch, [&](std::string_view key, const Range& value) {
    out.emplace_back(std::string(key), value);
  });
  return out;
}

namespace {

// The hash of a key: eight bytes at a time, each word mixed in by a
// multiply and a shift that carries its high bits down to the low ones the
// slots are taken from. Keys are names and short actions: the library's
// string hash, a call with a byte-wise tail, cost more than the lookups.
size_t name_hash(std::string_view key) {
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  size_t n = key.size();
  uint64_t h = 0x9e3779b97f4a7c15ULL ^ n;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdULL;
    h ^= h >> 32;
  }
  uint64_t w = 0;
  for (size_t i = 0; i < n; ++i) w |= static_cast<uint64_t>(p[i]) << (8 * i);
  h = (h ^ w) * 0xc4ceb9fe1a85ec53ULL;
  return static_cast<size_t>(h ^ (h >> 29));
}

}  // namespace

const BytesTable::Entry* BytesTable::find(std::string_view key) const {
  if (slots.empty()) return nullptr;
  const size_t h = name_hash(key);
  const size_t mask = slots.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const uint32_t e = slots[i];
    if (e == 0) return nullptr;
    const Entry& en = entries[e - 1];
    if (en.hash == h && en.key == key) return &en;
  }
}

const BytesTable::Entry* BytesTable::add(std::string_view key, const Range& value,
                                         const std::string* scratch) {
  // Slots are at most half full, so that a probe ends soon at a free one.
  if (2 * (entries.size() + 1) > slots.size()) {
    if (entries.size() >= kMaxNames) return find(key);
    slots.assign(std::max<size_t>(16, 2 * slots.size()), 0);
    const size_t mask = slots.size() - 1;
    for (size_t k = 0; k < entries.size(); ++k) {
      size_t i = entries[k].hash & mask;
      while (slots[i] != 0) i = (i + 1) & mask;
      slots[i] = static_cast<uint32_t>(k + 1);
    }
  }
  const size_t h = name_hash(key);
  const size_t mask = slots.size() - 1;
  size_t i = h & mask;
  for (; slots[i] != 0; i = (i + 1) & mask) {
    const Entry& en = entries[slots[i] - 1];
    if (en.hash == h && en.key == key) return &en;  // the first entry of a key wins
  }
  if (scratch != nullptr && key.data() == scratch->data()) key = owned.keep(key);
  entries.push_back({key, h, value});
  slots[i] = static_cast<uint32_t>(entries.size());
  return &entries.back();
}

void LinkTargets::mark_pages() const {
  pages_marked = true;
  if (doc == nullptr) return;
  pages = ObjMarks(*doc);
  for (const PageInfo& pg : doc->pages) pages.insert(pg.num);
}

LinkTargets read_link_targets(const Doc& d) {
  LinkTargets lt;
  lt.doc = &d;
  lt.catalog = read_catalog_parts(d);
  std::string scratch;  // a name's or string's bytes with escapes undone
  const Range& dests = lt.catalog.dests;
  if (dests.t != nullptr && is_dict_open(dests)) {
    std::vector<KeyPos> keys;
    dict_keys(dests.t, dests.end, dests.start, &keys);
    for (const KeyPos& k : keys)
      if (k.value >= 0)
        lt.by_name.add(name_view(dests.t, dests.end, k.name - 1, &scratch),
                       Range{dests.t, k.value, dests.end}, &scratch);
  }
  const Range& names = lt.catalog.names;
  Range tree;
  if (names.t != nullptr && is_dict_open(names) &&
      key_value(d, names, "Dests", &tree) && is_dict_open(tree))
    for_each_name_entry(d, tree, &scratch, [&](std::string_view key, const Range& value) {
      lt.by_string.add(key, value, &scratch);
    });
  return lt;
}

bool append_dest(const Doc& d, const LinkTargets& lt, const Range& v, std::string* out,
                 RewriteScratch* s) {
  return dest_into(d, lt, v, 0, out, s);
}

namespace {

// Appends the action at v as append_action does. One written there as a
// dictionary, e one past it (skip_value; -1 not known yet), is remembered
// by its bytes: the first is rewritten, and those written alike after it
// take the same text. (Actions named by reference are mostly named once.)
bool action_by_bytes(const Doc& d, const LinkTargets& lt, const Range& v, int64_t e,
                     std::string* out, RewriteScratch* s) {
  int budget = kMaxActionsPerValue;
  if (!dict_opens_at(v.t, v.end, v.start)) return action_into(d, lt, v, 0, &budget, out, s);
  if (e < 0) e = skip_value(v.t, v.start, v.end);
  const std::string_view key(reinterpret_cast<const char*>(v.t + v.start),
                             static_cast<size_t>(e - v.start));
  if (const BytesTable::Entry* m = lt.actions.find(key)) {
    out->append(lt.memo, m->memo_at, m->memo_len);
    return m->memo_len > 0;
  }
  const size_t at = out->size();
  int64_t close = -1;
  const bool kept = action_into(d, lt, v, 0, &budget, out, s, &close);
  // The rewrite depends on the key's bytes alone when they are all that
  // was read: when the dictionary closes where the key ends.
  if (close >= 0 && close + 2 == e && lt.may_remember(d, out->size() - at))
    if (const BytesTable::Entry* m = lt.actions.add(key, Range{})) {
      m->memo_hops = 0;
      m->memo_at = lt.memo.size();
      m->memo_len = kept ? out->size() - at : 0;
      lt.memo.append(*out, at, m->memo_len);
    }
  return kept;
}

}  // namespace

bool append_action(const Doc& d, const LinkTargets& lt, const Range& v, std::string* out,
                   RewriteScratch* s) {
  return action_by_bytes(d, lt, v, -1, out, s);
}

void append_carried(const Doc& d, const LinkTargets& lt, const DictKeys& dk, int64_t page,
                    std::string* out, RewriteScratch* s) {
  const int64_t end = dk.close + 2;
  const KeyPos* ak = dk.key("A", 1);
  const int64_t dest = dk.value("Dest"), act = ak != nullptr ? ak->value : -1, aa = dk.value("AA");
  Dropped drop[4];
  size_t dropped = 0;
  if (dest >= 0) drop[dropped++] = {"Dest", 4};
  if (act >= 0) drop[dropped++] = {"A", 1};
  if (aa >= 0) drop[dropped++] = {"AA", 2};
  if (page >= 0) drop[dropped++] = {"P", 1};
  append_kept(dk, drop, dropped, out);
  if (dest >= 0) {
    const size_t key = open_key(out, "Dest");
    if (!dest_into(d, lt, {dk.t, dest, end}, 0, out, s)) out->resize(key);
  }
  if (act >= 0) {
    const size_t key = open_key(out, "A");
    // The key walk found where a value ends when its ends are known.
    const int64_t e = dk.ends_known ? ak->value_end : skip_value(dk.t, act, end);
    if (!action_by_bytes(d, lt, {dk.t, act, end}, e, out, s)) out->resize(key);
  }
  if (aa >= 0) {
    const size_t key = open_key(out, "AA");
    Range r = resolve(d, {dk.t, aa, end});
    r.start = skip_ws_comments(r.t, r.start, r.end);
    bool any = false;
    if (is_dict_open(r)) {
      *out += "<<";
      const size_t list = out->size();
      dict_keys(r.t, r.end, r.start, &s->aa);
      for (const KeyPos& k : s->aa) {
        if (k.value < 0) continue;
        const size_t one = out->size();
        *out += " /";
        append_bytes(out, r.t, k.name, k.name + k.name_len);
        *out += ' ';
        if (!action_by_bytes(d, lt, {r.t, k.value, r.end}, k.value_end, out, s)) out->resize(one);
      }
      any = out->size() > list;
      if (any) *out += " >>";
    }
    if (!any) out->resize(key);
  }
  if (page >= 0) {
    open_key(out, "P");
    append_ref(out, page);
  }
  *out += " >>";
}

std::string dict_edited(const Range& dict, const std::vector<KeyEdit>& edits) {
  DictKeys dk;
  return dk.read(dict) ? edited(dk, edits) : "";
}

bool carried_dict(const Doc& d, const LinkTargets& lt, const Range& dict, std::string* out) {
  DictKeys dk;
  if (!dk.read(dict) || !has_actions(dk)) return false;
  RewriteScratch s;
  out->clear();
  append_carried(d, lt, dk, -1, out, &s);
  return true;
}

Extras::Extras() = default;
Extras::~Extras() = default;
Extras::Extras(Extras&&) noexcept = default;
Extras& Extras::operator=(Extras&&) noexcept = default;

bool Extras::text_of(const Doc& d, int64_t num, Range* r) const {
  if (own_text(num, r)) return true;
  const Obj* o = doc_find(d, num);
  return o != nullptr && obj_range(d, *o, ObjPart::copy, r);
}

namespace {

// Blocks start small (most inputs keep a few texts) and double up to a size
// past which they grow no further; a text larger than that has its own.
constexpr size_t kFirstBlock = 4096;
constexpr size_t kMaxBlock = size_t{1} << 20;

}  // namespace

std::string_view KeptBytes::keep(std::string_view bytes) {
  if (bytes.empty()) return std::string_view("", 0);  // a view of no bytes, at a valid address
  if (bytes.size() > left) {
    size = std::max(bytes.size(), size == 0 ? kFirstBlock : std::min(2 * size, kMaxBlock));
    blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
    left = size;
  }
  char* at = blocks.back().get() + (size - left);
  std::memcpy(at, bytes.data(), bytes.size());
  left -= bytes.size();
  return {at, bytes.size()};
}

void Extras::set_text(const Doc& d, int64_t num, std::string_view text) {
  const std::string_view kept = store.keep(text);
  if (const uint32_t k = slot(num); k != 0) {
    views[k - 1] = kept;
    return;
  }
  nums.push_back(num);
  views.push_back(kept);
  const auto k = static_cast<uint32_t>(nums.size());
  if (num >= 0 && static_cast<size_t>(num) < d.index.flat.size()) {
    if (flat.empty()) flat.assign(d.index.flat.size(), 0);
    flat[static_cast<size_t>(num)] = k;
  } else {
    sparse.emplace(num, k);
  }
}

void Extras::share_texts(const Extras& other) {
  roots = other.roots;
  room = other.room;
  flat = other.flat;
  sparse = other.sparse;
  nums = other.nums;
  views = other.views;
}

bool Extras::spend(const Doc& d, size_t n) {
  if (room < 0) room = kRewriteGrowth * d.size + kRewriteSlack;
  if (static_cast<uint64_t>(n) > static_cast<uint64_t>(room)) {
    room = 0;
    return false;
  }
  room -= static_cast<int64_t>(n);
  return true;
}

void add_roots(const uint8_t* t, int64_t a, int64_t b, Extras* x) {
  for_each_ref(t, a, b, [&](int64_t n, int64_t, int64_t) { x->roots.push_back(n); });
}

void read_annots(const Doc& d, const LinkTargets& lt, Extras* x) {
  // Sized at the first page that lists annotations: an input without any
  // keeps no entry per page.
  x->annots.clear();
  DictKeys dk;  // one walk of each annotation's keys serves its reading and its rewrite
  RewriteScratch s;
  std::string own;  // an indirect annotation's text, before it is kept
  for (size_t k = 0; k < d.pages.size(); ++k) {
    const int64_t page = d.pages[k].num;
    const Obj* po = doc_find(d, page);
    Range pd;
    if (po == nullptr || !obj_dict_range(d, *po, &pd)) continue;
    // A key is its name's bytes after a "/" in the dictionary's text: a page
    // whose text holds no "/Annots" has none, and its key list is left for
    // the readers of its other keys to make.
    if (find_bytes(pd.t, pd.end, pd.start, "/Annots", 7) < 0) continue;
    const int64_t v = obj_key(d, *po, "Annots");
    if (v < 0) continue;
    Range arr = resolve(d, {pd.t, v, pd.end});
    arr.start = skip_ws_comments(arr.t, arr.start, arr.end);
    if (arr.start >= arr.end || arr.t[arr.start] != '[') continue;
    const uint8_t* t = arr.t;
    const int64_t e = skip_value(t, arr.start, arr.end);
    if (dk.keys.capacity() == 0) dk.keys.reserve(kKeysReserved);  // an input with annotations
    // The entries are written straight into the page's array; while they
    // are all references, their numbers are its roots in order.
    if (x->annots.empty()) x->annots.resize(d.pages.size());
    std::string& list = x->annots[k];
    list.assign(1, '[');
    const size_t roots = x->roots.size();
    bool direct = false;  // a direct annotation listed: its references found by a walk
    int64_t entries = 0;
    for (int64_t i = skip_ws_comments(t, arr.start + 1, e);
         i < e && t[i] != ']' && entries < kMaxAnnotsPerPage; i = skip_ws_comments(t, i, e), ++entries) {
      int64_t num = 0;
      // A reference is one value (skip_value's rule): read once, it is
      // stepped over too.
      const int64_t ref_end = is_digit(t[i]) ? read_ref(t, i, e, RefForm::strict, &num) : -1;
      const int64_t next = ref_end > 0 ? ref_end : skip_value(t, i, e);
      const size_t at = list.size();
      if (at > 1) list += ' ';
      const size_t entry = list.size();
      bool is_ref = false;
      if (ref_end > 0) {
        // Not a page nor the catalog (a hostile array listing them), and a
        // dictionary without a stream.
        const Obj* o = doc_find(d, num);
        Range r;
        // An annotation object listed again (its text written already: the
        // first listing wins) is listed by reference.
        if (x->has_text(num)) {
          append_ref(&list, num);
          is_ref = true;
        } else if (o != nullptr && !o->has_stream && !lt.is_page(num) &&
                   num != d.catalog && obj_range(d, *o, ObjPart::copy, &r) && is_dict_open(r)) {
          own.clear();
          if (dk.read(r)) append_carried(d, lt, dk, page, &own, &s);
          if (!x->spend(d, own.size())) {
            list.resize(at);
            break;
          }
          if (!own.empty()) {
            x->set_text(d, num, own);
            append_ref(&list, num);
            is_ref = true;
          }
        }
      } else if (is_dict_open({t, i, e}) && dk.read({t, i, e})) {
        append_carried(d, lt, dk, page, &list, &s);
        direct = true;
      }
      const size_t n = list.size() - entry;
      if (!x->spend(d, n + 1)) {
        list.resize(at);
        break;
      }
      if (n == 0) list.resize(at);
      if (is_ref) x->roots.push_back(num);
      i = next;
    }
    if (list.size() > 1) {
      list += ']';
      if (direct) {
        x->roots.resize(roots);
        add_roots(reinterpret_cast<const uint8_t*>(list.data()), 0, static_cast<int64_t>(list.size()), x);
      }
    } else {
      list.clear();
    }
    if (x->room == 0) return;  // used up: the pages after this one keep none
  }
}

}  // namespace qb
