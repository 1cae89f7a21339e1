// layers: optional content carried into the merged document (see layers.h).
#include "layers.h"
#include "walk.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_set>

namespace qb {

namespace {

// The dictionary or array value of key /name of the dictionary at v,
// resolved, with its end; false when it is not of that kind (`open` is its
// first byte).
bool value_of(const Doc& d, const Range& dict, const char* name, char open, Range* out) {
  const int64_t v = dict_key(dict.t, dict.end, dict.start, name);
  if (v < 0) return false;
  const Range r = resolve(d, {dict.t, v, dict.end});
  if (r.start >= r.end || r.t[r.start] != open) return false;
  *out = {r.t, r.start, skip_value(r.t, r.start, r.end)};
  return true;
}

// The object numbers an array refers to, in order.
std::vector<int64_t> refs_in(const Range& a) {
  std::vector<int64_t> out;
  for_each_ref(a.t, a.start, a.end, [&](int64_t n, int64_t, int64_t) { out.push_back(n); });
  return out;
}

void append_num(std::string& s, int64_t v) {
  char b[24];
  s.append(b, std::to_chars(b, b + sizeof b, v).ptr);
}

// The array at a (its "[" at a.start) rewritten for the output: mapped
// references renumbered, strings (labels) and nested arrays kept, anything
// else (unmapped references among it) left out; always balanced.
std::string remap_array(const Range& a, const NumMap& map) {
  std::string out;
  int depth = 0;
  for (int64_t i = a.start; i < a.end;) {
    if (is_digit(a.t[i])) {
      int64_t num = 0;
      const int64_t e = read_ref(a.t, i, a.end, RefForm::strict, &num);
      if (e > 0) {
        if (const int64_t n = map.get(num); n > 0 && depth > 0) {
          if (!out.empty() && out.back() != '[') out += ' ';
          append_num(out, n);
          out += " 0 R";
        }
        i = e;
        continue;
      }
    }
    const Step st = walk_step(a.t, a.end, i, kWalkComments | kWalkArrays | kWalkNames);
    if (st.next < 0) break;
    if (st.kind == Construct::array_open) {
      if (!out.empty() && out.back() != '[') out += ' ';
      out += '[';
      ++depth;
    } else if (st.kind == Construct::array_close) {
      out += ']';
      if (--depth == 0) break;
    } else if ((st.kind == Construct::string || st.kind == Construct::hex) && depth > 0) {
      if (!out.empty() && out.back() != '[') out += ' ';
      std::string text(reinterpret_cast<const char*>(a.t + i), static_cast<size_t>(st.next - i));
      mask_structure(text);
      out += text;
    }
    i = st.next;
  }
  for (; depth > 0; --depth) out += ']';
  return out;
}

}  // namespace

Layers read_layers(const Doc& d) {
  Layers l;
  const Obj* cat = doc_find(d, d.catalog);
  Range c;
  if (cat == nullptr || !obj_dict_range(d, *cat, &c)) return l;
  const int64_t v = obj_key(d, *cat, "OCProperties");
  if (v < 0) return l;
  const Range p = resolve(d, {c.t, v, c.end});
  Range groups;
  if (p.start >= p.end || p.t[p.start] != '<' || !value_of(d, p, "OCGs", '[', &groups)) return l;
  l.present = true;
  l.groups = refs_in(groups);
  Range conf;
  if (!value_of(d, p, "D", '<', &conf)) return l;
  Range list;
  const int64_t base = dict_key(conf.t, conf.end, conf.start, "BaseState");
  const Range b = base >= 0 ? resolve(d, {conf.t, base, conf.end}) : Range{};
  if (b.t != nullptr && b.end - b.start >= 4 && std::memcmp(b.t + b.start, "/OFF", 4) == 0 &&
      (b.end - b.start == 4 || ends_token(b.t[b.start + 4]))) {
    std::unordered_set<int64_t> on;
    if (value_of(d, conf, "ON", '[', &list))
      for (int64_t n : refs_in(list)) on.insert(n);
    for (int64_t n : l.groups)
      if (!on.count(n)) l.off.push_back(n);
  } else if (value_of(d, conf, "OFF", '[', &list)) {
    l.off = refs_in(list);
  }
  value_of(d, conf, "Order", '[', &l.order);
  value_of(d, conf, "RBGroups", '[', &l.rbgroups);
  value_of(d, conf, "Locked", '[', &l.locked);
  return l;
}

std::string merged_layers(const std::vector<const Layers*>& layers,
                          const std::vector<const NumMap*>& maps) {
  std::string groups, off, order, rbgroups, locked;
  bool any = false, has_order = false;
  auto add = [](std::string& s, const std::vector<int64_t>& nums, const NumMap& map) {
    for (int64_t old : nums)
      if (const int64_t n = map.get(old); n > 0) {
        if (!s.empty()) s += ' ';
        append_num(s, n);
        s += " 0 R";
      }
  };
  // The members of an array of arrays (/RBGroups), without the outer brackets.
  auto inner = [](std::string& s, const Range& a, const NumMap& map) {
    if (a.t == nullptr) return;
    const std::string all = remap_array(a, map);
    if (all.size() <= 2) return;
    if (!s.empty()) s += ' ';
    s.append(all, 1, all.size() - 2);
  };
  for (size_t k = 0; k < layers.size(); ++k) {
    const Layers& l = *layers[k];
    if (!l.present) continue;
    any = true;
    const NumMap& map = *maps[k];
    add(groups, l.groups, map);
    add(off, l.off, map);
    if (l.order.t != nullptr) {  // each input's order as one entry, an empty one as none
      has_order = true;
      const std::string own = remap_array(l.order, map);
      if (own != "[]") {
        if (!order.empty()) order += ' ';
        order += own;
      }
    }
    inner(rbgroups, l.rbgroups, map);
    add(locked, l.locked.t != nullptr ? refs_in(l.locked) : std::vector<int64_t>{}, map);
  }
  if (!any) return "";
  std::string s = "<< /OCGs [" + groups + "] /D <<";
  if (has_order) s += " /Order [" + order + "]";
  if (!off.empty()) s += " /OFF [" + off + "]";
  if (!rbgroups.empty()) s += " /RBGroups [" + rbgroups + "]";
  if (!locked.empty()) s += " /Locked [" + locked + "]";
  return s + " >> >>";
}

}  // namespace qb
