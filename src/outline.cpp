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

// Appends the decimal digits of n.
void append_int(std::string& s, int64_t n) {
  char text[24];  // 19 digits and a sign at most
  s.append(text, static_cast<size_t>(std::to_chars(text, text + sizeof text, n).ptr - text));
}

std::string ref_text(int64_t n) {
  std::string s;
  append_int(s, n);
  return s + " 0 R";
}

// Appends key (with its spaces) and a reference to object n, in one append.
template <size_t N>
void add_ref(std::string& s, const char (&key)[N], int64_t n) {
  char text[N + 24];  // the key, 19 digits and a sign at most, and " 0 R"
  std::memcpy(text, key, N - 1);
  char* e = std::to_chars(text + N - 1, text + N + 19, n).ptr;
  std::memcpy(e, " 0 R", 4);
  s.append(text, static_cast<size_t>(e + 4 - text));
}

// An EmitBytes appending to the std::string at to.
void append_to(void* to, const char* p, size_t n) { static_cast<std::string*>(to)->append(p, n); }

// The object number the reference at value position v refers to, or -1.
int64_t ref_at(const uint8_t* t, int64_t v, int64_t end) {
  int64_t num = -1;
  if (v < 0 || v >= end || !is_digit(t[v]) || read_ref(t, v, end, RefForm::strict, &num) < 0)
    return -1;
  return num;
}

// The keys of an outline item the output reads.
enum ItemKey { kTitle, kDest, kA, kC, kF, kCount, kNext, kFirst, kItemKeys };

constexpr std::string_view kItemKeyNames[kItemKeys] = {"Title", "Dest", "A",    "C",
                                                       "F",     "Count", "Next", "First"};

// The value position of each of those keys in it (-1 for none): the first
// occurrence of a key counts, as for DictKeys::value.
void item_values(const DictKeys& it, int64_t (&out)[kItemKeys]) {
  key_values(it.t, it.keys, kItemKeyNames, kItemKeys, out);
}

// Appends to *body the body of an outline item (its keys read, their values
// at v): what the output takes from it. Returns where the text after its
// title begins: the title holds no reference.
size_t item_body(const Doc& d, const LinkTargets& lt, const DictKeys& it,
                 const int64_t (&v)[kItemKeys], std::string* body, RewriteScratch* s) {
  const int64_t end = it.close + 2;
  auto value = [&](ItemKey key, Range* r) {
    if (v[key] < 0) return false;
    *r = resolve(d, {it.t, v[key], end});
    r->start = skip_ws_comments(r->t, r->start, r->end);
    return r->start < r->end;
  };
  body->append("/Title ");
  Range r;
  // A title is a string that closes (string_bytes' rule), written as it is.
  Step title{-1, Construct::other};
  if (value(kTitle, &r) && (r.t[r.start] == '(' || r.t[r.start] == '<'))
    title = walk_step(r.t, r.end, r.start, kWalkDicts);
  if (title.next >= 0 && (title.kind == Construct::string || title.kind == Construct::hex))
    body->append(reinterpret_cast<const char*>(r.t + r.start), static_cast<size_t>(title.next - r.start));
  else
    body->append("()");
  const size_t after_title = body->size();
  bool has_dest = false;
  if (v[kDest] >= 0) {
    body->append(" /Dest ");
    has_dest = append_dest(d, lt, {it.t, v[kDest], end}, body, s);
    if (!has_dest) body->resize(after_title);
  }
  if (!has_dest && v[kA] >= 0) {
    body->append(" /A ");
    if (!append_action(d, lt, {it.t, v[kA], end}, body, s)) body->resize(after_title);
  }
  if (value(kC, &r) && r.t[r.start] == '[') {
    const int64_t e = skip_value(r.t, r.start, r.end);
    if (walk_neutral(r.t, r.start, e)) {
      body->append(" /C ");
      body->append(reinterpret_cast<const char*>(r.t + r.start), static_cast<size_t>(e - r.start));
    }
  }
  int64_t flags = 0;
  if (v[kF] >= 0 && int_value(d, it.t, v[kF], end, &flags)) {
    body->append(" /F ");
    append_int(*body, flags);
  }
  return after_title;
}

}  // namespace

Outline read_outline(const Doc& d, const LinkTargets& lt, Extras* x) {
  Outline out;
  Range root;
  if (lt.catalog.outlines.t == nullptr || !dict_at(d, lt.catalog.outlines, &root)) return out;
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
  if (const int64_t fv = dict_key(root.t, root.end, root.start, "First");
      ref_at(root.t, fv, root.end) > 0)
    stack.push_back({ref_at(root.t, fv, root.end), -1, 0});
  while (!stack.empty() && static_cast<int64_t>(out.items.size()) < kMaxOutlineItems) {
    const Todo at = stack.back();
    stack.pop_back();
    if (!seen.insert(at.num)) continue;
    const Obj* o = doc_find(d, at.num);
    Range r;
    if (o == nullptr || o->has_stream || !obj_dict_range(d, *o, &r) || !it.read(r)) continue;
    const int64_t end = it.close + 2;
    int64_t v[kItemKeys];
    item_values(it, v);
    // The body is built at the end of the outline's text, and taken back
    // when the input's room is used up.
    OutlineItem item;
    item.parent = at.parent;
    item.body = out.text.size();
    const size_t refs = item_body(d, lt, it, v, &out.text, &s) - item.body;
    item.size = out.text.size() - item.body;
    if (!x->spend(d, item.size)) {
      out.text.resize(item.body);
      break;
    }
    int64_t count = 0;
    if (v[kCount] >= 0) int_value(d, it.t, v[kCount], end, &count);
    item.open = count > 0;
    // Its references are found once: they select what it refers to now,
    // and are renumbered where they stand when it is written.
    const auto* body = reinterpret_cast<const uint8_t*>(out.text.data() + item.body);
    const auto size = static_cast<int64_t>(item.size);
    item.first_ref = out.refs.size();
    item.recorded = item.size < UINT32_MAX;
    if (item.recorded)
      for_each_ref(body, static_cast<int64_t>(refs), size, [&](int64_t n, int64_t start, int64_t) {
        x->roots.push_back(n);
        out.refs.push_back(static_cast<uint32_t>(start));
      });
    else
      add_roots(body, static_cast<int64_t>(refs), size, x);
    item.ref_count = static_cast<uint32_t>(out.refs.size() - item.first_ref);
    const auto index = static_cast<int64_t>(out.items.size());
    out.items.push_back(item);
    if (const int64_t next = ref_at(it.t, v[kNext], end); next > 0)
      stack.push_back({next, at.parent, at.depth});
    if (const int64_t first = ref_at(it.t, v[kFirst], end);
        first > 0 && at.depth + 1 < kMaxOutlineDepth)
      stack.push_back({first, index, at.depth + 1});
  }
  return out;
}

std::string merged_outline(const std::vector<const Outline*>& outlines,
                           const std::vector<const NumMap*>& maps, int64_t* next,
                           std::vector<NewObject>* objs) {
  // Every item of every input in one list, linked to its parent (-1 for the
  // root), its siblings and its first and last child; the root's children
  // are top_first to top_last.
  struct Item {
    const OutlineItem* src;
    size_t input;
    int64_t parent;
    int64_t prev = -1;
    int64_t next = -1;
    int64_t first = -1;
    int64_t last = -1;
    int64_t shown = 0;  // descendants shown when the item is open
  };
  std::vector<Item> all;
  size_t total = 0;
  for (const Outline* o : outlines) total += o->items.size();
  if (total == 0) return "";
  all.reserve(total);
  int64_t top_first = -1;
  int64_t top_last = -1;
  int64_t top_shown = 0;
  for (size_t k = 0; k < outlines.size(); ++k) {
    const auto base = static_cast<int64_t>(all.size());
    for (const OutlineItem& it : outlines[k]->items) {
      const int64_t parent = it.parent < 0 ? -1 : base + it.parent;
      const auto index = static_cast<int64_t>(all.size());
      int64_t& first = parent < 0 ? top_first : all[static_cast<size_t>(parent)].first;
      int64_t& last = parent < 0 ? top_last : all[static_cast<size_t>(parent)].last;
      all.push_back({&it, k, parent, last});
      if (last >= 0) all[static_cast<size_t>(last)].next = index;
      else first = index;
      last = index;
    }
  }
  // Children come after their parent: counted from the end, every item's
  // own count is done before it is added to its parent's.
  for (size_t i = all.size(); i-- > 0;) {
    const Item& c = all[i];
    (c.parent < 0 ? top_shown : all[static_cast<size_t>(c.parent)].shown) +=
        1 + (c.src->open ? c.shown : 0);
  }
  const int64_t root = (*next)++;
  const int64_t first = *next;
  *next += static_cast<int64_t>(all.size());
  auto num = [&](int64_t index) { return first + index; };
  auto links = [&](std::string& s, int64_t kid_first, int64_t kid_last) {
    if (kid_first < 0) return;
    add_ref(s, " /First ", num(kid_first));
    add_ref(s, " /Last ", num(kid_last));
  };
  objs->reserve(objs->size() + all.size() + 1);
  std::string r = "<< /Type /Outlines";
  links(r, top_first, top_last);
  r += " /Count ";
  append_int(r, top_shown);
  r += " >>";
  objs->push_back({root, std::move(r)});
  for (size_t i = 0; i < all.size(); ++i) {
    const Item& it = all[i];
    const OutlineItem& src = *it.src;
    const Outline& from = *outlines[it.input];
    std::string s;
    // The body, renumbered, and at most six keys of links and counts.
    s.reserve(src.size + 16 + 6 * 32);
    s += "<< ";
    const char* body = from.text.data() + src.body;
    if (src.recorded && src.ref_count == 0)
      s.append(body, src.size);  // nothing to renumber
    else
      renumbered_pieces(reinterpret_cast<const uint8_t*>(body), static_cast<int64_t>(src.size),
                        *maps[it.input], src.recorded ? from.refs.data() + src.first_ref : nullptr,
                        src.ref_count, append_to, &s);
    add_ref(s, " /Parent ", it.parent < 0 ? root : num(it.parent));
    if (it.prev >= 0) add_ref(s, " /Prev ", num(it.prev));
    if (it.next >= 0) add_ref(s, " /Next ", num(it.next));
    links(s, it.first, it.last);
    if (it.first >= 0) {
      s += " /Count ";
      append_int(s, src.open ? it.shown : -it.shown);
    }
    s += " >>";
    objs->push_back({num(static_cast<int64_t>(i)), std::move(s)});
  }
  return ref_text(root);
}

std::vector<Attachment> read_attachments(const Doc& d, const LinkTargets& lt, Extras* x) {
  std::vector<Attachment> files;
  Range names, tree;
  if (lt.catalog.names.t == nullptr || !dict_at(d, lt.catalog.names, &names) || !key_value(d, names, "EmbeddedFiles", &tree) ||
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
