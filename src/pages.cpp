// pages: the catalog and the page tree (see pages.h).
#include "pages.h"

#include <utility>
#include <vector>

#include "entries.h"
#include "error.h"
#include "objstm.h"
#include "values.h"
#include "walk.h"

namespace qb {

ObjKind obj_type(const Doc& d, const Obj& o) {
  Range r;
  if (!obj_range(d, o, ObjPart::dict, &r)) return ObjKind::other;
  return text_type(r.t, r.start, r.end);
}

ObjKind text_type(const uint8_t* t, int64_t start, int64_t e) {
  for (int64_t p = find_name_top(t, e, start, e); p >= 0;
       p = find_name_top(t, e, p + 1, e)) {
    const int64_t q = skip_ws(t, p + 5, e);
    if (q < e && t[q] == '/' && q + 5 <= e && std::memcmp(t + q + 1, "Page", 4) == 0) {
      if (q + 5 == e || !is_word(t[q + 5])) return ObjKind::page;
      if (t[q + 5] != 's') return ObjKind::other;
      return (q + 6 == e || !is_word(t[q + 6])) ? ObjKind::pages : ObjKind::other;
    }
  }
  return ObjKind::other;
}

bool obj_rotate_own(const Doc& d, const Obj& o, int64_t* rot) {
  Range r;
  if (!obj_range(d, o, ObjPart::dict, &r)) return false;
  const int64_t v = obj_key(d, o, "Rotate");
  return v >= 0 && int_value(d, r.t, v, r.end, rot);
}

namespace {

// The trailer's /Root when that object exists, or the catalog written in
// place as its /Root (made an entry of the table); else the first object, in
// table order, whose text holds /Catalog, else 1.
int64_t choose_catalog(Doc& d) {
  if (d.root_num >= 0 && doc_find(d, d.root_num) != nullptr) return d.root_num;
  if (d.root_dict >= 0) {
    // A catalog written in place as the trailer's /Root.
    const int64_t end = dict_end_at(d.data.get(), d.size, d.root_dict);
    const int64_t n = end < 0 ? -1 : add_text_entry(d, d.data.get() + d.root_dict, end - d.root_dict);
    if (n >= 0) return n;
  }
  const NameHits hits = collect_name(d.data.get(), d.size, 0, "/Catalog");
  for (const Obj& o : d.objs) {
    Range r;
    if (!obj_range(d, o, ObjPart::dict_to_endobj, &r)) continue;
    if (o.in_objstm) {
      if (o.body_len >= 8 && find_name(r.t, r.end, 0, r.end, "Catalog") >= 0) return o.num;
    } else if (first_hit(hits, 8, r.start, r.end) >= 0) {
      return o.num;
    }
  }
  return 1;
}

// The page-tree root named by the catalog's first /Pages with a number
// above 0, or -1.
int64_t pages_root(const Doc& d, const Obj& cat) {
  Range r;
  if (!obj_range(d, cat, ObjPart::dict_to_endobj, &r)) return -1;
  for (int64_t p = find_name(r.t, r.end, r.start, r.end, "Pages"); p >= 0;
       p = find_name(r.t, r.end, p + 1, r.end, "Pages")) {
    const int64_t q = skip_ws(r.t, p + 6, r.end);
    int64_t v = 0;
    if (q < r.end && is_digit(r.t[q]) && read_ref(r.t, q, r.end, RefForm::list, &v) > 0 && v > 0)
      return v;
  }
  return -1;
}

enum class Kids { ok, inline_dict };

// A kid as its node's array gives it: an object number, or (num -1) a
// dictionary written in place at text[0, len).
struct Kid {
  int64_t num;
  const uint8_t* text;
  int64_t len;
};

// Reads a node's /Kids array (the first /Kids key of its own dictionary whose
// value is an array) into `kids`, at most `cap` of them. A dictionary written
// in the array is a kid too; one that does not close, or is longer than an
// object's text may be, fails the read.
Kids read_kids(const Doc& d, const Obj& o, size_t cap, std::vector<Kid>& kids) {
  Range r;
  if (!obj_range(d, o, ObjPart::dict, &r)) return Kids::ok;
  const uint8_t* t = r.t;
  const int64_t e = r.end;
  int64_t v = dict_key(t, e, r.start, "Kids");
  while (v >= 0 && t[v] != '[') v = dict_key(t, e, r.start, "Kids", v);
  if (v < 0) return Kids::ok;
  // Each walk ends at "]", at the array's end, or at a dictionary, after
  // which the next walk goes on.
  for (int64_t from = v;;) {
    int64_t at = -1;
    const bool whole = for_each_listed_ref(
        t, from, e,
        [&](int64_t k, int64_t) {
          if (k > 0 && kids.size() < cap) kids.push_back({k, nullptr, 0});
        },
        [&](int64_t p) { return dict_opens_at(t, e, at = p); });
    if (whole) return Kids::ok;
    const int64_t end = dict_end_at(t, e, at);
    if (end < 0 || end - at > kMaxObjStmObjLen) return Kids::inline_dict;
    if (kids.size() < cap) kids.push_back({-1, t + at, end - at});
    from = end - 1;
  }
}

// The part an object plays in the tree. A node has /Type /Pages, or a /Kids
// key and no /Type /Page; any other dictionary reached through /Kids is a
// page, whatever its /Type says, as readers take it. A kid that is missing
// or is no dictionary plays none and is passed over; the root must say
// /Page or /Pages, or have /Kids.
enum class Role { none, page, node };

Role tree_role(const Doc& d, const Obj* o, bool root) {
  if (o == nullptr) return Role::none;
  const ObjKind type = obj_type(d, *o);
  if (type == ObjKind::page) return Role::page;
  if (type == ObjKind::pages) return Role::node;
  Range r;
  if (!obj_range(d, *o, ObjPart::dict, &r)) return Role::none;
  const int64_t p = skip_ws_comments(r.t, r.start, r.end);
  if (p >= r.end || r.t[p] != '<') return Role::none;
  if (obj_key(d, *o, "Kids") >= 0) return Role::node;
  return root ? Role::none : Role::page;
}

// The number of a page written in place in a /Kids array (add_text_entry),
// or -1 when it is no page (a node written in place is passed over) or has
// no number left.
int64_t inline_page(Doc& d, const Kid& k) {
  Obj o;
  o.in_objstm = 1;
  o.body = k.text;
  o.body_len = k.len;
  if (tree_role(d, &o, false) != Role::page) return -1;
  return add_text_entry(d, k.text, k.len);
}

size_t kid_capacity(const Obj& o) {
  if (o.in_objstm) return static_cast<size_t>(o.body_len / 4 + kKidSlack);
  if (o.endobj > o.offset) return static_cast<size_t>((o.endobj - o.offset) / 4 + kKidSlack);
  return static_cast<size_t>(kKidSlack);
}

// Walks the page tree from `root` into d.pages, depth first, kids in array
// order, each page with the nearest ancestor's /Rotate. The walk keeps its own
// stack, so no tree is too deep for it; a node reached twice fails it.
// Returns 0, or -1 with *inline_node set when a /Kids array holds a
// dictionary written in place that does not close.
int resolve_pages(Doc& d, int64_t root, std::vector<uint8_t>& visited, int64_t* inline_node) {
  const Obj* o = doc_find(d, root);
  const Role role = tree_role(d, o, true);
  if (role == Role::page) {
    pagevec_push(d.pages, {root, 0});
    return 0;
  }
  if (role != Role::node) return -1;

  struct Frame {
    std::vector<int64_t> kids;
    size_t next;
    int64_t rotate;  // what the kids inherit, not yet reduced
  };
  std::vector<Frame> stack;
  // Enters node n: returns false on failure; pushes a frame when it has kids.
  auto enter = [&](int64_t n, const Obj& node, int64_t inherited) {
    if (visited[n]) return false;
    visited[n] = 1;
    Frame f{{}, 0, inherited};
    std::vector<Kid> kids;
    if (read_kids(d, node, kid_capacity(node), kids) == Kids::inline_dict) {
      *inline_node = n;
      return false;
    }
    if (kids.empty()) return true;
    int64_t own;
    if (obj_rotate_own(d, node, &own)) f.rotate = own;
    // Last: a page written in place grows the table, and `node` may move.
    for (const Kid& k : kids) {
      const int64_t num = k.num >= 0 ? k.num : inline_page(d, k);
      if (num >= 0) f.kids.push_back(num);
    }
    stack.push_back(std::move(f));
    return true;
  };
  if (!enter(root, *o, 0)) return -1;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.kids.size()) {
      stack.pop_back();
      continue;
    }
    const int64_t k = f.kids[f.next++];
    const int64_t rot = f.rotate;
    const Obj* kid = doc_find(d, k);
    const Role kr = tree_role(d, kid, false);
    if (kr == Role::page) {
      pagevec_push(d.pages, {k, norm_rotation(rot)});
    } else if (kr == Role::node && !enter(k, *kid, rot)) {
      return -1;
    }
  }
  return 0;
}

}  // namespace

int load_page_tree(Doc& d) {
  const int64_t cat = choose_catalog(d);
  d.catalog = cat;
  const Obj* c = doc_find(d, cat);
  if (c == nullptr) {
    set_error("catalog (obj %ld) has no /Pages reference", static_cast<long>(cat));
    return -1;
  }
  int64_t root = cat;
  if (obj_type(d, *c) == ObjKind::other) {
    root = pages_root(d, *c);
    if (root < 0) {
      set_error("catalog (obj %ld) has no /Pages reference", static_cast<long>(cat));
      return -1;
    }
  }
  std::vector<uint8_t> visited(static_cast<size_t>(d.max_num) + 1, 0);
  int64_t inline_node = -1;
  if (resolve_pages(d, root, visited, &inline_node) != 0) {
    if (inline_node >= 0)
      set_error("page tree uses inline page dictionaries in /Kids (obj %ld) \xE2\x80\x94 "
                "pages must be indirect objects",
                static_cast<long>(inline_node));
    else
      set_error("could not resolve the page tree (obj %ld is not a /Pages or /Page "
                "object, or tree is broken)",
                static_cast<long>(root));
    return -1;
  }
  if (d.pages.empty()) {
    set_error("document has no pages");
    return -1;
  }
  return 0;
}


}  // namespace qb
