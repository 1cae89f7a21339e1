// outline: bookmarks and attached files of the merged document (see
// outline.h).
#include "outline.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "forms.h"

namespace qb {

namespace {


std::string text(const Range& r) {
  const int64_t e = skip_value(r.t, r.start, r.end);
  return std::string(reinterpret_cast<const char*>(r.t + r.start), static_cast<size_t>(e - r.start));
}

std::string remapped(const std::string& s, const NumMap& map) {
  return renumbered_copy(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int64_t>(s.size()), map);
}

std::string ref_text(int64_t n) { return std::to_string(n) + " 0 R"; }

// Appends key (with its spaces) and a reference to object n, in one append.
void add_ref(std::string& s, const char* key, int64_t n) {
  char text[48];  // the longest key here, 20 characters of number and " 0 R"
  const size_t k = std::strlen(key);
  if (k > sizeof text - 24) {
    s += key;
    s += ref_text(n);
    return;
  }
  std::memcpy(text, key, k);
  char* e = std::to_chars(text + k, text + k + 20, n).ptr;
  std::memcpy(e, " 0 R", 4);
  s.append(text, static_cast<size_t>(e + 4 - text));
}

// The object number the reference at value position v refers to, or -1.
int64_t ref_at(const uint8_t* t, int64_t v, int64_t end) {
  int64_t num = -1;
  if (v < 0 || v >= end || !is_digit(t[v]) || read_ref(t, v, end, RefForm::strict, &num) < 0)
    return -1;
  return num;
}

// Writes into *body the body of an outline item (its keys read): what the
// output takes from it. Returns where the text after its title begins: the
// title holds no reference.
size_t item_body(const Doc& d, const LinkTargets& lt, const DictKeys& it, std::string* body,
                 RewriteScratch* s) {
  const int64_t end = it.close + 2;
  auto value = [&](const char* key, Range* r) {
    const int64_t v = it.value(key);
    if (v < 0) return false;
    *r = resolve(d, {it.t, v, end});
    r->start = skip_ws_comments(r->t, r->start, r->end);
    return r->start < r->end;
  };
  body->assign("/Title ");
  Range v;
  // A title is a string that closes (string_bytes' rule), written as it is.
  Step title{-1, Construct::other};
  if (value("Title", &v) && (v.t[v.start] == '(' || v.t[v.start] == '<'))
    title = walk_step(v.t, v.end, v.start, kWalkDicts);
  if (title.next >= 0 && (title.kind == Construct::string || title.kind == Construct::hex))
    body->append(reinterpret_cast<const char*>(v.t + v.start), static_cast<size_t>(title.next - v.start));
  else
    body->append("()");
  const size_t after_title = body->size();
  bool has_dest = false;
  if (const int64_t dv = it.value("Dest"); dv >= 0) {
    body->append(" /Dest ");
    has_dest = append_dest(d, lt, {it.t, dv, end}, body, s);
    if (!has_dest) body->resize(after_title);
  }
  if (!has_dest)
    if (const int64_t av = it.value("A"); av >= 0) {
      body->append(" /A ");
      if (!append_action(d, lt, {it.t, av, end}, body, s)) body->resize(after_title);
    }
  if (value("C", &v) && v.t[v.start] == '[') {
    const int64_t e = skip_value(v.t, v.start, v.end);
    if (walk_neutral(v.t, v.start, e)) {
      body->append(" /C ");
      body->append(reinterpret_cast<const char*>(v.t + v.start), static_cast<size_t>(e - v.start));
    }
  }
  int64_t flags = 0;
  if (const int64_t fv = it.value("F"); fv >= 0 && int_value(d, it.t, fv, end, &flags))
    body->append(" /F " + std::to_string(flags));
  return after_title;
}

}  // namespace

Outline read_outline(const Doc& d, const LinkTargets& lt, Extras* x) {
  Outline items;
  Range root;
  if (!catalog_dict(d, "Outlines", &root)) return items;
  struct Todo {
    int64_t num;
    int64_t parent;
    int depth;
  };
  // Siblings are pushed before children, so that a subtree is done before
  // the next sibling: document order.
  std::vector<Todo> stack;
  ObjMarks seen(d);
  DictKeys it;  // its key list reused from item to item
  it.keys.reserve(16);
  RewriteScratch s;
  std::string body;  // each item's body built here, then copied at its size
  if (const int64_t fv = dict_key(root.t, root.end, root.start, "First");
      ref_at(root.t, fv, root.end) > 0)
    stack.push_back({ref_at(root.t, fv, root.end), -1, 0});
  while (!stack.empty() && static_cast<int64_t>(items.size()) < kMaxOutlineItems) {
    const Todo at = stack.back();
    stack.pop_back();
    if (!seen.insert(at.num)) continue;
    const Obj* o = doc_find(d, at.num);
    Range r;
    if (o == nullptr || o->has_stream || !obj_dict_range(d, *o, &r) || !it.read(r)) continue;
    const int64_t end = it.close + 2;
    OutlineItem item;
    item.parent = at.parent;
    const size_t refs = item_body(d, lt, it, &body, &s);
    if (!x->spend(d, body.size())) break;
    item.body = body;
    int64_t count = 0;
    if (const int64_t cv = it.value("Count"); cv >= 0) int_value(d, it.t, cv, end, &count);
    item.open = count > 0;
    add_roots(reinterpret_cast<const uint8_t*>(item.body.data()), static_cast<int64_t>(refs),
              static_cast<int64_t>(item.body.size()), x);
    const auto index = static_cast<int64_t>(items.size());
    items.push_back(std::move(item));
    if (const int64_t next = ref_at(it.t, it.value("Next"), end); next > 0)
      stack.push_back({next, at.parent, at.depth});
    if (const int64_t first = ref_at(it.t, it.value("First"), end);
        first > 0 && at.depth + 1 < kMaxOutlineDepth)
      stack.push_back({first, index, at.depth + 1});
  }
  return items;
}

std::string merged_outline(const std::vector<const Outline*>& outlines,
                           const std::vector<const NumMap*>& maps, int64_t* next,
                           std::vector<NewObject>* objs) {
  // Every item of every input in one list; parents as indexes into it, -1
  // for the root.
  struct Item {
    const OutlineItem* src;
    size_t input;
    int64_t parent;
    std::vector<int64_t> kids;
    int64_t shown = 0;  // descendants shown when the item is open
  };
  std::vector<Item> all;
  std::vector<int64_t> top;
  for (size_t k = 0; k < outlines.size(); ++k) {
    const auto base = static_cast<int64_t>(all.size());
    for (const OutlineItem& it : *outlines[k]) {
      const int64_t parent = it.parent < 0 ? -1 : base + it.parent;
      const auto index = static_cast<int64_t>(all.size());
      all.push_back({&it, k, parent, {}, 0});
      (parent < 0 ? top : all[static_cast<size_t>(parent)].kids).push_back(index);
    }
  }
  if (all.empty()) return "";
  // Children come after their parent: counted from the end, every kid is
  // done before its parent.
  auto shown = [&](const std::vector<int64_t>& kids) {
    int64_t n = 0;
    for (const int64_t kid : kids) {
      const Item& c = all[static_cast<size_t>(kid)];
      n += 1 + (c.src->open ? c.shown : 0);
    }
    return n;
  };
  for (size_t i = all.size(); i-- > 0;) all[i].shown = shown(all[i].kids);
  const int64_t root = (*next)++;
  const int64_t first = *next;
  *next += static_cast<int64_t>(all.size());
  auto num = [&](int64_t index) { return first + index; };
  auto links = [&](std::string& s, const std::vector<int64_t>& kids) {
    if (kids.empty()) return;
    add_ref(s, " /First ", num(kids.front()));
    add_ref(s, " /Last ", num(kids.back()));
  };
  std::string r = "<< /Type /Outlines";
  links(r, top);
  r += " /Count " + std::to_string(shown(top)) + " >>";
  objs->push_back({root, std::move(r)});
  // Each item's siblings: the kids of its parent.
  for (size_t i = 0; i < all.size(); ++i) {
    const Item& it = all[i];
    const std::vector<int64_t>& sibs = it.parent < 0 ? top : all[static_cast<size_t>(it.parent)].kids;
    const auto pos = std::lower_bound(sibs.begin(), sibs.end(), static_cast<int64_t>(i)) - sibs.begin();
    const std::string body = remapped(it.src->body, *maps[it.input]);
    std::string s;
    s.reserve(body.size() + 160);  // the body and at most five keys of links and counts
    s += "<< ";
    s += body;
    add_ref(s, " /Parent ", it.parent < 0 ? root : num(it.parent));
    if (pos > 0) add_ref(s, " /Prev ", num(sibs[static_cast<size_t>(pos) - 1]));
    if (static_cast<size_t>(pos) + 1 < sibs.size()) add_ref(s, " /Next ", num(sibs[static_cast<size_t>(pos) + 1]));
    links(s, it.kids);
    if (!it.kids.empty()) {
      s += " /Count ";
      s += std::to_string(it.src->open ? it.shown : -it.shown);
    }
    s += " >>";
    objs->push_back({num(static_cast<int64_t>(i)), std::move(s)});
  }
  return ref_text(root);
}

std::vector<Attachment> read_attachments(const Doc& d, Extras* x) {
  std::vector<Attachment> files;
  Range names, tree;
  if (!catalog_dict(d, "Names", &names) || !key_value(d, names, "EmbeddedFiles", &tree) ||
      !dict_at(d, tree, &tree))
    return files;
  for (auto& [name, value] : name_tree_entries(d, tree)) {
    std::string v = text(value);
    if (!walk_neutral(reinterpret_cast<const uint8_t*>(v.data()), 0, static_cast<int64_t>(v.size())))
      continue;
    add_roots(reinterpret_cast<const uint8_t*>(v.data()), 0, static_cast<int64_t>(v.size()), x);
    files.push_back({std::move(name), std::move(v)});
  }
  return files;
}

std::string merged_names(const std::vector<const std::vector<Attachment>*>& files,
                         const std::vector<const NumMap*>& maps) {
  std::vector<std::pair<std::string, std::string>> all;  // name, value renumbered
  std::unordered_set<std::string> used;
  std::unordered_map<std::string, int> suffix;  // the last suffix given to a name
  for (size_t k = 0; k < files.size(); ++k)
    for (const Attachment& a : *files[k]) {
      std::string name = a.name;
      int& n = suffix[a.name];
      for (int tries = 0; used.count(name) && tries < kMaxRenameTries; ++tries)
        name = a.name + " (" + std::to_string(++n + 1) + ")";
      if (!used.insert(name).second) continue;
      all.emplace_back(std::move(name), remapped(a.value, *maps[k]));
    }
  if (all.empty()) return "";
  // Name-tree keys are in byte order (std::string compares bytes unsigned).
  std::sort(all.begin(), all.end());
  std::string s = "<< /EmbeddedFiles << /Names [";
  for (const auto& [name, value] : all) {
    s += ' ';
    s += literal_string(name);
    s += ' ';
    s += value;
  }
  return s + " ] >> >>";
}

}  // namespace qb
