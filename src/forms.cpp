// forms: one interactive form for the merged document (see forms.h).
#include "forms.h"

#include <algorithm>
#include <unordered_map>

namespace qb {

namespace {


std::string text(const uint8_t* t, int64_t a, int64_t b) {
  return std::string(reinterpret_cast<const char*>(t + a), static_cast<size_t>(b - a));
}

bool holds_refs(const std::string& s) {
  bool any = false;
  for_each_ref(reinterpret_cast<const uint8_t*>(s.data()), 0, static_cast<int64_t>(s.size()),
               [&](int64_t, int64_t, int64_t) { any = true; });
  return any;
}

// The value text at v (up to end), and what it stands for when that holds
// no reference (FormResource::target).
void resource_value(const Doc& d, const uint8_t* t, int64_t v, int64_t end, FormResource* r) {
  r->value = text(t, v, skip_value(t, v, end));
  const Obj* to = nullptr;
  const Range got = resolve(d, {t, v, end}, RefForm::strict, &to);
  std::string target = r->value;
  if (to != nullptr) {
    Range c;
    target = obj_range(d, *to, ObjPart::copy, &c) && !to->has_stream ? text(c.t, c.start, c.end) : "";
  }
  (void)got;
  r->target = holds_refs(target) ? "" : target;
}

// The bytes as a name's text: "/" and every byte that is not a regular
// printable one as #xx.
std::string name_text(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s = "/";
  for (const char ch : bytes) {
    const auto c = static_cast<uint8_t>(ch);
    if (c > 32 && c < 127 && c != '#' && !ends_token(c)) {
      s += ch;
    } else {
      s += '#';
      s += kHex[c >> 4];
      s += kHex[c & 15];
    }
  }
  return s;
}

// The name bytes with the k-th suffix, in the string's own encoding: UTF-16
// text (it starts with the byte-order mark FE FF) gets UTF-16 digits.
std::string with_suffix(const std::string& name, const char* sep, int k) {
  const std::string add = sep + std::to_string(k);
  if (name.size() >= 2 && static_cast<uint8_t>(name[0]) == 0xFE &&
      static_cast<uint8_t>(name[1]) == 0xFF) {
    std::string s = name;
    for (const char c : add) {
      s += '\0';
      s += c;
    }
    return s;
  }
  return name + add;
}

// The default appearance string's bytes with each renamed font name token
// replaced.
std::string da_renamed(const std::string& da, const std::unordered_map<std::string, std::string>& to) {
  const auto* t = reinterpret_cast<const uint8_t*>(da.data());
  const auto n = static_cast<int64_t>(da.size());
  std::string out;
  int64_t done = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (t[i] != '/') continue;
    std::string name;
    name_bytes(t, n, i, &name);
    const int64_t e = walk_step(t, n, i, kWalkNames).next;
    if (const auto it = to.find(name); it != to.end()) {
      out.append(da, static_cast<size_t>(done), static_cast<size_t>(i - done));
      out += name_text(it->second);
      done = e;
    }
    i = e - 1;
  }
  out.append(da, static_cast<size_t>(done), std::string::npos);
  return out;
}

// The object's text with its /DA string's font names renamed, or "" when it
// has no such /DA. A field or widget with its own /DR keeps its /DA: its
// names are looked up there first, and that dictionary is copied unchanged.
std::string with_da_renamed(const Range& r, const std::unordered_map<std::string, std::string>& to) {
  if (dict_key(r.t, r.end, r.start, "DR") >= 0) return "";
  const int64_t v = dict_key(r.t, r.end, r.start, "DA");
  std::string da;
  if (v < 0 || !string_bytes(r.t, r.end, v, &da)) return "";
  const std::string now = da_renamed(da, to);
  if (now == da) return "";
  return dict_edited(r, {{"DA", literal_string(now)}});
}

std::string refs_text(const std::vector<int64_t>& nums, const NumMap& map) {
  std::string s;
  for (const int64_t old : nums)
    if (const int64_t n = map.get(old); n > 0) {
      if (!s.empty()) s += ' ';
      s += std::to_string(n);
      s += " 0 R";
    }
  return s;
}

}  // namespace

std::string literal_string(const std::string& bytes) {
  std::string s = "(";
  for (const char c : bytes) {
    if (c == '(' || c == ')' || c == '\\') s += '\\';
    if (c == '\r') {
      s += "\\r";
      continue;
    }
    s += c;
  }
  return s + ")";
}

Form read_form(const Doc& d, const LinkTargets& lt, Extras* x) {
  Form f;
  Range af;
  if (lt.catalog.acroform.t == nullptr || !dict_at(d, lt.catalog.acroform, &af)) return f;
  f.present = true;
  Range v;
  if (key_value(d, af, "Fields", &v) && v.t[v.start] == '[')
    for_each_ref(v.t, v.start, skip_value(v.t, v.start, v.end), [&](int64_t n, int64_t, int64_t) {
      if (static_cast<int64_t>(f.fields.size()) < kMaxFields) f.fields.push_back(n);
    });
  // The field tree: every field and widget once, its actions cleaned.
  std::unordered_set<int64_t> seen;
  std::vector<std::pair<int64_t, int>> stack;
  for (auto it = f.fields.rbegin(); it != f.fields.rend(); ++it) stack.push_back({*it, 0});
  while (!stack.empty() && static_cast<int64_t>(seen.size()) < kMaxFields) {
    const int64_t num = stack.back().first;
    const int depth = stack.back().second;
    stack.pop_back();
    const Obj* o = doc_find(d, num);
    if (o == nullptr || o->has_stream || num == d.catalog || lt.is_page(num) ||
        !seen.insert(num).second)
      continue;
    Range r;
    if (!x->has_text(num)) {
      if (!obj_range(d, *o, ObjPart::copy, &r) || !dict_opens_at(r.t, r.end, r.start)) continue;
      std::string now;
      if (carried_dict(d, lt, r, &now)) {
        // Without room, the field without its actions: no longer than itself.
        if (!x->spend(d, now.size())) now = dict_edited(r, {{"Dest", ""}, {"A", ""}, {"AA", ""}});
        x->set_text(d, num, now);
      }
    }
    if (depth + 1 >= kMaxFieldDepth || !x->text_of(d, num, &r)) continue;
    Range kids;
    if (key_value(d, r, "Kids", &kids) && kids.t[kids.start] == '[') {
      std::vector<int64_t> found;
      for_each_ref(kids.t, kids.start, skip_value(kids.t, kids.start, kids.end),
                   [&](int64_t n, int64_t, int64_t) { found.push_back(n); });
      for (auto it = found.rbegin(); it != found.rend(); ++it) stack.push_back({*it, depth + 1});
    }
  }
  x->roots.insert(x->roots.end(), f.fields.begin(), f.fields.end());
  Range dr;
  if (key_value(d, af, "DR", &dr) && dict_at(d, dr, &dr)) {
    std::vector<KeyPos> cats;
    dict_keys(dr.t, dr.end, dr.start, &cats);
    for (const KeyPos& k : cats) {
      Range sub;
      if (k.value < 0 || !dict_at(d, {dr.t, k.value, dr.end}, &sub)) continue;
      std::string category;
      name_bytes(dr.t, dr.end, k.name - 1, &category);
      std::vector<KeyPos> names;
      dict_keys(sub.t, sub.end, sub.start, &names);
      for (const KeyPos& nk : names) {
        if (nk.value < 0 || static_cast<int64_t>(f.dr.size()) >= kMaxFormResources) continue;
        FormResource res;
        res.category = category;
        name_bytes(sub.t, sub.end, nk.name - 1, &res.name);
        resource_value(d, sub.t, nk.value, sub.end, &res);
        // Written into the output's catalog: a value that damage cut short
        // or ran into the next object would unbalance it.
        if (!strict_value(reinterpret_cast<const uint8_t*>(res.value.data()), 0,
                          static_cast<int64_t>(res.value.size())))
          continue;
        add_roots(reinterpret_cast<const uint8_t*>(res.value.data()), 0,
                  static_cast<int64_t>(res.value.size()), x);
        f.dr.push_back(std::move(res));
      }
    }
  }
  if (key_value(d, af, "DA", &v)) f.da = text(v.t, v.start, skip_value(v.t, v.start, v.end));
  // Quadding is one of three values; any other means none, as an absent
  // one does.
  int64_t q = 0;
  if (const int64_t qv = dict_key(af.t, af.end, af.start, "Q");
      qv >= 0 && int_value(d, af.t, qv, af.end, &q) && q >= 0 && q <= 2)
    f.q = q;
  if (key_value(d, af, "NeedAppearances", &v)) f.need_appearances = keyword_at(v.t, v.start, v.end, "true");
  int64_t flags = 0;
  if (const int64_t sv = dict_key(af.t, af.end, af.start, "SigFlags");
      sv >= 0 && int_value(d, af.t, sv, af.end, &flags))
    f.sig_flags = flags;
  if (key_value(d, af, "CO", &v) && v.t[v.start] == '[')
    for_each_ref(v.t, v.start, skip_value(v.t, v.start, v.end), [&](int64_t n, int64_t, int64_t) {
      if (static_cast<int64_t>(f.co.size()) < kMaxFields) f.co.push_back(n);
    });
  x->roots.insert(x->roots.end(), f.co.begin(), f.co.end());
  return f;
}

namespace {

// Renames, in the input's default appearance and in the /DA of every field
// and widget of its form, the fonts renamed apart in its /DR.
void rename_da_fonts(const Doc& d, Form& f, Extras* x,
                     const std::unordered_map<std::string, std::string>& fonts) {
  std::string da;
  if (!f.da.empty() && string_bytes(reinterpret_cast<const uint8_t*>(f.da.data()),
                                    static_cast<int64_t>(f.da.size()), 0, &da))
    f.da = literal_string(da_renamed(da, fonts));
  // Every field and widget of the input: those rewritten already, and the
  // field tree's others.
  std::vector<int64_t> objs = x->text_nums();
  std::unordered_set<int64_t> seen(objs.begin(), objs.end());
  std::vector<std::pair<int64_t, int>> stack;
  for (const int64_t n : f.fields) stack.push_back({n, 0});
  while (!stack.empty() && static_cast<int64_t>(seen.size()) < kMaxFields) {
    const int64_t num = stack.back().first;
    const int depth = stack.back().second;
    stack.pop_back();
    Range r;
    if (seen.insert(num).second) objs.push_back(num);
    if (depth + 1 >= kMaxFieldDepth || !x->text_of(d, num, &r) || doc_find(d, num) == nullptr ||
        doc_find(d, num)->has_stream)
      continue;
    Range kids;
    if (key_value(d, r, "Kids", &kids) && kids.t[kids.start] == '[')
      for_each_ref(kids.t, kids.start, skip_value(kids.t, kids.start, kids.end),
                   [&](int64_t n, int64_t, int64_t) {
                     if (!seen.count(n)) stack.push_back({n, depth + 1});
                   });
  }
  for (const int64_t num : objs) {
    Range r;
    const Obj* o = doc_find(d, num);
    if (o == nullptr || o->has_stream || !x->text_of(d, num, &r) ||
        !dict_opens_at(r.t, r.end, r.start))
      continue;
    std::string now = with_da_renamed(r, fonts);
    if (!now.empty()) x->set_text(d, num, now);
  }
}

// A top-level field without its own /DA (/Q) took the input's default
// appearance (quadding); when the merged form's differs, the field is given
// its own.
void keep_defaults(const Doc& d, const Form& f, Extras* x, FormNames* seen) {
  bool da = false, q = false;  // the input's default differs from the merged form's
  if (!f.da.empty()) {
    if (!seen->has_da) {
      seen->da = f.da;
      seen->has_da = true;
    } else {
      da = f.da != seen->da;
    }
  }
  if (!seen->has_q) {
    seen->q = f.q;
    seen->has_q = true;
  } else {
    q = f.q != seen->q;
  }
  if (!da && !q) return;
  for (const int64_t num : f.fields) {
    Range r;
    if (!x->text_of(d, num, &r) || !dict_opens_at(r.t, r.end, r.start)) continue;
    std::vector<KeyEdit> edits;
    if (da && dict_key(r.t, r.end, r.start, "DA") < 0) edits.push_back({"DA", f.da});
    if (q && dict_key(r.t, r.end, r.start, "Q") < 0) edits.push_back({"Q", std::to_string(f.q)});
    if (edits.empty()) continue;
    std::string now = dict_edited(r, edits);
    if (!now.empty()) x->set_text(d, num, now);
  }
}

}  // namespace

void rename_form(const Doc& d, Form& f, Extras* x, FormNames* seen) {
  if (!f.present) return;
  std::unordered_set<std::string>* names = &seen->fields;
  std::vector<FormResource>* dr = &seen->dr;
  std::unordered_map<std::string, int> next;
  for (const int64_t num : f.fields) {
    Range r;
    if (!x->text_of(d, num, &r)) continue;
    const int64_t tv = dict_key(r.t, r.end, r.start, "T");
    std::string name;
    if (tv < 0 || !string_bytes(r.t, r.end, resolve(d, {r.t, tv, r.end}).start, &name)) continue;
    if (names->insert(name).second) continue;
    int& k = next[name];  // the suffixes this input already gave the name
    for (int tries = 0; tries < kMaxRenameTries; ++tries) {
      const std::string now = with_suffix(name, "+", ++k);
      if (names->insert(now).second) {
        x->set_text(d, num, dict_edited(r, {{"T", literal_string(now)}}));
        break;
      }
    }
  }
  // Default resources: a name bound as before is the same resource, one
  // bound otherwise is renamed, in the /DA strings too.
  std::unordered_map<std::string, std::string> fonts;
  std::unordered_map<std::string, size_t> at;  // category NUL name -> index in *dr
  auto key = [](const std::string& cat, const std::string& n) { return cat + '\0' + n; };
  for (size_t k = 0; k < dr->size(); ++k) at.emplace(key((*dr)[k].category, (*dr)[k].name), k);
  std::vector<FormResource> kept;
  for (FormResource& res : f.dr) {
    if (const auto same = at.find(key(res.category, res.name)); same != at.end()) {
      const FormResource& o = (*dr)[same->second];
      if (!o.target.empty() && o.target == res.target) continue;
      bool renamed = false;
      int& k = next[key(res.category, res.name)];
      for (int tries = 0; tries < kMaxRenameTries && !renamed; ++tries) {
        const std::string now = with_suffix(res.name, "_", ++k + 1);
        if (at.count(key(res.category, now))) continue;
        if (res.category == "Font") fonts[res.name] = now;
        res.name = now;
        renamed = true;
      }
      if (!renamed) continue;  // no free name: left out
    }
    at.emplace(key(res.category, res.name), dr->size());
    dr->push_back(res);
    kept.push_back(std::move(res));
  }
  f.dr = std::move(kept);
  if (!fonts.empty()) rename_da_fonts(d, f, x, fonts);
  keep_defaults(d, f, x, seen);
}

std::string merged_form(const std::vector<const Form*>& forms,
                        const std::vector<const NumMap*>& maps) {
  std::string fields, co, da;
  bool any = false, need = false, has_q = false;
  int64_t q = 0;  // the first form's default quadding
  int64_t sig = 0;
  std::vector<std::pair<std::string, std::string>> cats;  // category, its entries
  for (size_t k = 0; k < forms.size(); ++k) {
    const Form& f = *forms[k];
    if (!f.present) continue;
    any = true;
    const NumMap& map = *maps[k];
    const std::string fs = refs_text(f.fields, map);
    if (!fs.empty()) fields += (fields.empty() ? "" : " ") + fs;
    const std::string cs = refs_text(f.co, map);
    if (!cs.empty()) co += (co.empty() ? "" : " ") + cs;
    if (!has_q) {
      q = f.q;
      has_q = true;
    }
    if (da.empty() && !f.da.empty())
      da = renumbered_copy(reinterpret_cast<const uint8_t*>(f.da.data()),
                          static_cast<int64_t>(f.da.size()), map);
    need |= f.need_appearances;
    sig |= f.sig_flags;
    for (const FormResource& r : f.dr) {
      auto it = std::find_if(cats.begin(), cats.end(), [&](const auto& c) { return c.first == r.category; });
      if (it == cats.end()) it = cats.insert(cats.end(), {r.category, ""});
      std::string& entries = it->second;
      entries += ' ';
      entries += name_text(r.name);
      entries += ' ';
      entries += renumbered_copy(reinterpret_cast<const uint8_t*>(r.value.data()),
                                 static_cast<int64_t>(r.value.size()), map);
    }
  }
  if (!any) return "";
  std::string s = "<< /Fields [" + fields + "]";
  if (!cats.empty()) {
    s += " /DR <<";
    for (const auto& [cat, entries] : cats) {
      s += ' ';
      s += name_text(cat);
      s += " <<";
      s += entries;
      s += " >>";
    }
    s += " >>";
  }
  if (!da.empty()) s += " /DA " + da;
  if (q != 0) s += " /Q " + std::to_string(q);
  if (need) s += " /NeedAppearances true";
  if (sig != 0) s += " /SigFlags " + std::to_string(sig);
  if (!co.empty()) s += " /CO [" + co + "]";
  return s + " >>";
}

}  // namespace qb
