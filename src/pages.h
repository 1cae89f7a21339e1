// pages: the catalog and the page tree of a loaded document.
//
// The last stage of a load: with the final object table in place (and the
// document accepted, load.h), choose the catalog, find the root of the page
// tree and walk it into the page list, in document order, each page with the
// rotation it inherits. The merge reads pages with the same classification
// of objects.
#pragma once

#include <cstdint>

#include "doc.h"

namespace qb {

// A page-tree node records at most (text length / 4 + this) kids.
inline constexpr int64_t kKidSlack = 4096;

// What an object is to the page tree, from its /Type: found with
// find_name_top (scan.h); a value that is neither is passed over and the
// search resumes after its slash with a fresh depth.
enum class ObjKind { other = 0, page = 1, pages = 2 };
ObjKind obj_type(const Doc& d, const Obj& o);
// The same reading of a dictionary's text t[start, end).
ObjKind text_type(const uint8_t* t, int64_t start, int64_t end);

// The object's own /Rotate integer, read at its dictionary's own level (and
// through a reference to an integer object): true with *rot as written (any
// sign, not reduced), false when absent or unread.
bool obj_rotate_own(const Doc& d, const Obj& o, int64_t* rot);

// Chooses the catalog and walks the page tree into d.pages. 0, or -1 with the
// message in g_err.
int load_page_tree(Doc& d);

}  // namespace qb
