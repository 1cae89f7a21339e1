// annots: annotations, destinations and actions carried into the merged
// document (see annots.h).
#include "annots.h"

#include <algorithm>
#include <cstring>
#include <iterator>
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

bool key_value(const Doc& d, const Range& dict, const char* key, Range* out) {
  const int64_t v = dict_key(dict.t, dict.end, dict.start, key);
  if (v < 0) return false;
  Range r = resolve(d, {dict.t, v, dict.end});
  r.start = skip_ws_comments(r.t, r.start, r.end);
  if (r.start >= r.end) return false;
  *out = r;
  return true;
}

int64_t DictKeys::value(const char* key, size_t n) const {
  for (const KeyPos& k : keys)
    if (static_cast<size_t>(k.name_len) == n && std::memcmp(t + k.name, key, n) == 0) return k.value;
  return -1;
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

std::string text(const Range& r, int64_t a, int64_t b) {
  return std::string(reinterpret_cast<const char*>(r.t + a), static_cast<size_t>(b - a));
}

std::string ref_text(int64_t n) { return std::to_string(n) + " 0 R"; }

std::string edited(const DictKeys& dk, const std::vector<KeyEdit>& edits) {
  const uint8_t* t = dk.t;
  const int64_t close = dk.close;
  // Edits are a handful of short keys: their lengths once, and the text
  // sized once for what it keeps and what is added.
  size_t lens[8];
  const size_t lensed = std::min(edits.size(), std::size(lens));
  size_t added = 4;
  for (size_t j = 0; j < edits.size(); ++j) {
    const size_t n = std::strlen(edits[j].key);
    if (j < lensed) lens[j] = n;
    added += edits[j].value.size() + n + 3;
  }
  std::string out;
  out.reserve(static_cast<size_t>(close - dk.start) + added);
  int64_t done = dk.start;
  for (const KeyPos& k : dk.keys) {
    bool hit = false;
    const auto n = static_cast<size_t>(k.name_len);
    for (size_t j = 0; j < edits.size() && !hit; ++j)
      hit = n == (j < lensed ? lens[j] : std::strlen(edits[j].key)) &&
            std::memcmp(t + k.name, edits[j].key, n) == 0;
    if (!hit) continue;
    // The key goes with the whitespace before it; what follows its value
    // keeps its own.
    int64_t keep = k.name - 1;
    while (keep > done && is_ws(t[keep - 1])) --keep;
    out.append(reinterpret_cast<const char*>(t + done), static_cast<size_t>(keep - done));
    if (k.value < 0)
      done = k.name + k.name_len;
    else
      done = dk.ends_known ? k.value_end : skip_value(t, k.value, close);
  }
  out.append(reinterpret_cast<const char*>(t + done), static_cast<size_t>(close - done));
  for (const KeyEdit& e : edits)
    if (!e.value.empty()) {
      if (!out.empty() && !is_ws(static_cast<uint8_t>(out.back()))) out += ' ';
      out += '/';
      out += e.key;
      out += ' ';
      out += e.value;
    }
  out += " >>";
  return out;
}


// The explicit destination array at r.start ("[" there): kept when its
// first element is a page of the input, rewritten when that element is a
// page index.
std::string page_dest(const Doc& d, const LinkTargets& lt, const Range& r) {
  const int64_t e = skip_value(r.t, r.start, r.end);
  const int64_t i = skip_ws_comments(r.t, r.start + 1, e);
  if (i >= e || !is_digit(r.t[i])) return "";
  int64_t num = 0;
  if (read_ref(r.t, i, e, RefForm::strict, &num) > 0)
    return lt.page_index.count(num) ? text(r, r.start, e) : "";
  int64_t p = i;
  const int64_t index = parse_int_at(r.t, e, &p);
  if (p == i || (p < e && !ends_token(r.t[p]))) return "";
  if (index < 0 || index >= static_cast<int64_t>(d.pages.size())) return "";
  std::string out = "[";
  out += ref_text(d.pages[static_cast<size_t>(index)].num);
  out += text(r, p, e);
  return out;
}

std::string dest_from(const Doc& d, const LinkTargets& lt, const Range& v, int hops) {
  if (hops > kMaxDestHops) return "";
  Range r = resolve(d, v);
  r.start = skip_ws_comments(r.t, r.start, r.end);
  if (r.start >= r.end) return "";
  const uint8_t c = r.t[r.start];
  if (c == '[') return page_dest(d, lt, r);
  if (is_dict_open(r)) {  // what a name may stand for: a dictionary holding /D
    const int64_t dv = dict_key(r.t, r.end, r.start, "D");
    return dv < 0 ? "" : dest_from(d, lt, {r.t, dv, r.end}, hops + 1);
  }
  std::string key;
  const bool is_name = c == '/';
  if (is_name ? !name_bytes(r.t, r.end, r.start, &key) : !string_bytes(r.t, r.end, r.start, &key))
    return "";
  // A name is looked up where names belong first, then among the strings,
  // and a string the other way round: producers mix the two.
  const auto& first = is_name ? lt.by_name : lt.by_string;
  const auto& second = is_name ? lt.by_string : lt.by_name;
  auto it = first.find(key);
  if (it == first.end()) {
    it = second.find(key);
    if (it == second.end()) return "";
  }
  // hops <= kMaxDestHops: three bits beside the entry's address.
  static_assert(kMaxDestHops < 8);
  const uintptr_t memo = reinterpret_cast<uintptr_t>(it->second.t + it->second.start) * 8 +
                         static_cast<uintptr_t>(hops);
  if (const auto m = lt.resolved.find(memo); m != lt.resolved.end()) return m->second;
  std::string dest = dest_from(d, lt, it->second, hops + 1);
  lt.resolved.emplace(memo, dest);
  return dest;
}


// Actions written out at most per value given to carried_action: a /Next
// tree that branches at every level would otherwise grow exponentially.
constexpr int kMaxActionsPerValue = 64;

std::string action(const Doc& d, const LinkTargets& lt, const Range& v, int depth, int* budget) {
  Range a;
  DictKeys dk;
  dk.keys.reserve(kKeysReserved);
  if (--*budget < 0 || !dict_at(d, v, &a) || !dk.read(a)) return "";
  const int64_t end = dk.close + 2;
  std::string s;
  if (const int64_t sv = dk.value("S"); sv >= 0) {
    const Range r = resolve(d, {a.t, sv, end});
    name_bytes(r.t, r.end, skip_ws_comments(r.t, r.start, r.end), &s);
  }
  if (s == "JavaScript" || s == "Launch") return "";
  std::vector<KeyEdit> edits;
  edits.reserve(2);
  if (s == "GoTo") {
    const int64_t dv = dk.value("D");
    std::string dest = dv < 0 ? "" : dest_from(d, lt, {a.t, dv, end}, 0);
    if (dest.empty()) return "";
    edits.push_back({"D", std::move(dest)});
  }
  if (const int64_t nv = dk.value("Next"); nv >= 0) {
    std::string next;
    Range r = resolve(d, {a.t, nv, end});
    r.start = skip_ws_comments(r.t, r.start, r.end);
    if (depth + 1 < kMaxActionDepth && r.start < r.end) {
      if (r.t[r.start] == '[') {
        const int64_t e = skip_value(r.t, r.start, r.end);
        std::string list;
        for (int64_t i = skip_ws_comments(r.t, r.start + 1, e); i < e && r.t[i] != ']';
             i = skip_ws_comments(r.t, i, e)) {
          const std::string one = action(d, lt, {r.t, i, e}, depth + 1, budget);
          if (!one.empty()) {
            if (!list.empty()) list += ' ';
            list += one;
          }
          i = skip_value(r.t, i, e);
        }
        if (!list.empty()) next = "[" + list + "]";
      } else {
        next = action(d, lt, {a.t, nv, end}, depth + 1, budget);
      }
    }
    edits.push_back({"Next", std::move(next)});
  }
  if (edits.empty()) return text(a, a.start, end);
  return edited(dk, edits);
}

}  // namespace

std::vector<std::pair<std::string, Range>> name_tree_entries(const Doc& d, const Range& root) {
  std::vector<std::pair<std::string, Range>> out;
  struct Node {
    Range dict;
    int depth;
  };
  std::vector<Node> stack{{root, 0}};
  std::unordered_set<int64_t> seen;  // node objects entered
  int64_t budget = kMaxNameTreeEntries;
  while (!stack.empty() && budget > 0) {
    const Node node = stack.back();
    stack.pop_back();
    --budget;
    Range names;
    if (key_value(d, node.dict, "Names", &names) && names.t[names.start] == '[') {
      const int64_t e = skip_value(names.t, names.start, names.end);
      std::string key;
      bool have_key = false;  // a key read, its value next
      for (int64_t i = skip_ws_comments(names.t, names.start + 1, e);
           i < e && names.t[i] != ']' && budget > 0; i = skip_ws_comments(names.t, i, e)) {
        if (have_key) {
          out.emplace_back(std::move(key), Range{names.t, i, e});
          --budget;
          have_key = false;
        } else {
          const Range k = resolve(d, {names.t, i, e});
          have_key = string_bytes(k.t, k.end, k.start, &key);
          if (!have_key) i = skip_value(names.t, i, e);  // no string: its value goes with it
        }
        i = skip_value(names.t, i, e);
      }
    }
    Range kids;
    if (node.depth + 1 >= kMaxNameTreeDepth || !key_value(d, node.dict, "Kids", &kids) ||
        kids.t[kids.start] != '[')
      continue;
    const int64_t e = skip_value(kids.t, kids.start, kids.end);
    std::vector<Node> found;
    for_each_ref(kids.t, kids.start, e, [&](int64_t n, int64_t, int64_t) {
      if (static_cast<int64_t>(found.size()) >= budget || !seen.insert(n).second) return;
      const Obj* o = doc_find(d, n);
      Range kd;
      if (o != nullptr && obj_dict_range(d, *o, &kd)) found.push_back({kd, node.depth + 1});
    });
    for (auto it = found.rbegin(); it != found.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

LinkTargets read_link_targets(const Doc& d) {
  LinkTargets lt;
  for (size_t k = 0; k < d.pages.size(); ++k)
    lt.page_index.emplace(d.pages[k].num, static_cast<int64_t>(k));
  const Obj* cat = doc_find(d, d.catalog);
  Range c;
  if (cat == nullptr || !obj_dict_range(d, *cat, &c)) return lt;
  Range dests;
  if (key_value(d, c, "Dests", &dests) && is_dict_open(dests)) {
    std::vector<KeyPos> keys;
    dict_keys(dests.t, dests.end, dests.start, &keys);
    std::string name;
    for (const KeyPos& k : keys)
      if (k.value >= 0 && name_bytes(dests.t, dests.end, k.name - 1, &name))
        lt.by_name.emplace(name, Range{dests.t, k.value, dests.end});
  }
  Range names, tree;
  if (key_value(d, c, "Names", &names) && is_dict_open(names) &&
      key_value(d, names, "Dests", &tree) && is_dict_open(tree))
    for (auto& [key, value] : name_tree_entries(d, tree)) lt.by_string.emplace(std::move(key), value);
  return lt;
}

std::string explicit_dest(const Doc& d, const LinkTargets& lt, const Range& v) {
  return dest_from(d, lt, v, 0);
}

std::string carried_action(const Doc& d, const LinkTargets& lt, const Range& v, int depth) {
  int budget = kMaxActionsPerValue;
  return action(d, lt, v, depth, &budget);
}

namespace {

std::vector<KeyEdit> edits_of(const Doc& d, const LinkTargets& lt, const DictKeys& dk) {
  std::vector<KeyEdit> edits;
  edits.reserve(4);  // room for the /P the caller may add
  const int64_t end = dk.close + 2;
  if (const int64_t v = dk.value("Dest"); v >= 0)
    edits.push_back({"Dest", explicit_dest(d, lt, {dk.t, v, end})});
  if (const int64_t v = dk.value("A"); v >= 0)
    edits.push_back({"A", carried_action(d, lt, {dk.t, v, end})});
  if (const int64_t v = dk.value("AA"); v >= 0) {
    std::string kept;
    Range aa = resolve(d, {dk.t, v, end});
    aa.start = skip_ws_comments(aa.t, aa.start, aa.end);
    if (is_dict_open(aa)) {
      std::vector<KeyPos> keys;
      dict_keys(aa.t, aa.end, aa.start, &keys);
      for (const KeyPos& k : keys) {
        if (k.value < 0) continue;
        const std::string a = carried_action(d, lt, {aa.t, k.value, aa.end});
        if (!a.empty()) kept += " /" + text(aa, k.name, k.name + k.name_len) + " " + a;
      }
    }
    edits.push_back({"AA", kept.empty() ? "" : "<<" + kept + " >>"});
  }
  return edits;
}

}  // namespace

std::string dict_edited(const Range& dict, const std::vector<KeyEdit>& edits) {
  DictKeys dk;
  return dk.read(dict) ? edited(dk, edits) : "";
}

std::vector<KeyEdit> action_edits(const Doc& d, const LinkTargets& lt, const Range& dict) {
  DictKeys dk;
  return dk.read(dict) ? edits_of(d, lt, dk) : std::vector<KeyEdit>{};
}

bool Extras::text_of(const Doc& d, int64_t num, Range* r) const {
  if (const auto it = texts.find(num); it != texts.end()) {
    *r = {reinterpret_cast<const uint8_t*>(it->second.data()), 0,
          static_cast<int64_t>(it->second.size())};
    return true;
  }
  const Obj* o = doc_find(d, num);
  return o != nullptr && obj_range(d, *o, ObjPart::copy, r);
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
  x->annots.assign(d.pages.size(), std::string());
  std::unordered_set<int64_t> carried;  // annotation objects rewritten, first listing wins
  DictKeys dk;  // one walk of each annotation's keys serves its reading and its rewrite
  for (size_t k = 0; k < d.pages.size(); ++k) {
    const int64_t page = d.pages[k].num;
    const Obj* po = doc_find(d, page);
    Range pd;
    if (po == nullptr || !obj_dict_range(d, *po, &pd)) continue;
    const int64_t v = obj_key(d, *po, "Annots");
    if (v < 0) continue;
    Range arr = resolve(d, {pd.t, v, pd.end});
    arr.start = skip_ws_comments(arr.t, arr.start, arr.end);
    if (arr.start >= arr.end || arr.t[arr.start] != '[') continue;
    const uint8_t* t = arr.t;
    const int64_t e = skip_value(t, arr.start, arr.end);
    auto annot = [&](const Range& dict) {
      if (dk.keys.capacity() == 0) dk.keys.reserve(kKeysReserved);  // an input with annotations
      if (!dk.read(dict)) return std::string();
      std::vector<KeyEdit> edits = edits_of(d, lt, dk);
      edits.push_back({"P", ref_text(page)});
      return edited(dk, edits);
    };
    std::string list;
    int64_t entries = 0;
    for (int64_t i = skip_ws_comments(t, arr.start + 1, e);
         i < e && t[i] != ']' && entries < kMaxAnnotsPerPage; i = skip_ws_comments(t, i, e), ++entries) {
      const int64_t next = skip_value(t, i, e);
      std::string entry;
      int64_t num = 0;
      if (is_digit(t[i]) && read_ref(t, i, e, RefForm::strict, &num) > 0) {
        // Not a page nor the catalog (a hostile array listing them), and a
        // dictionary without a stream.
        const Obj* o = doc_find(d, num);
        Range r;
        if (carried.count(num)) {
          entry = ref_text(num);
        } else if (o != nullptr && !o->has_stream && !lt.page_index.count(num) &&
                   num != d.catalog && obj_range(d, *o, ObjPart::copy, &r) && is_dict_open(r)) {
          std::string own = annot(r);
          if (!x->spend(d, own.size())) break;
          if (!own.empty()) {
            x->texts[num] = std::move(own);
            carried.insert(num);
            entry = ref_text(num);
          }
        }
      } else if (is_dict_open({t, i, e})) {
        entry = annot({t, i, e});
      }
      if (!x->spend(d, entry.size() + 1)) break;
      if (!entry.empty()) {
        if (!list.empty()) list += ' ';
        list += entry;
      }
      i = next;
    }
    if (!list.empty()) {
      x->annots[k] = "[" + list + "]";
      add_roots(reinterpret_cast<const uint8_t*>(x->annots[k].data()), 0,
                static_cast<int64_t>(x->annots[k].size()), x);
    }
    if (x->room == 0) return;  // used up: the pages after this one keep none
  }
}

}  // namespace qb
