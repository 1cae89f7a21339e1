// outline: the bookmarks and the attached files of the inputs, carried into
// the merged document.
//
// Each input's outline items are carried, in input order, at the top level
// of the output's outline, each with its own subtree. The items are written
// as new objects (only their title, destination or action, colour and style
// are taken from the input): the links between them and their /Count are
// made anew, so a damaged tree (a cycle, a /Count that lies) comes out as a
// well-formed one, each item kept open or closed as it was. Destinations
// are made explicit and actions cleaned as for links (annots.h).
//
// The attached files of every input (the /EmbeddedFiles name tree of the
// catalog's /Names) go into one name tree, a name used before getting a
// suffix.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "annots.h"
#include "refs.h"

namespace qb {

// Outline items taken from one input: each becomes an object of the output.
inline constexpr int64_t kMaxOutlineItems = 100000;
// Levels of /First followed below the outline's top level.
inline constexpr int kMaxOutlineDepth = 64;

// One outline item, in the input's numbering: its body is text[body, body +
// size) of its Outline, its /Title, /Dest or /A, /C and /F entries.
struct OutlineItem {
  int64_t parent = -1;  // index of its parent item, -1 at the top level
  size_t body = 0;
  size_t size = 0;
  // Its references: refs[first_ref, first_ref + ref_count), each the
  // position of N's first digit in the body (for_each_ref's, in order);
  // not recorded (and looked for again) for a body of 4 GiB or more.
  size_t first_ref = 0;
  uint32_t ref_count = 0;
  bool recorded = true;
  bool open = false;  // its /Count is positive: its children show
};

// The items of one input's outline in document order (each before its
// children, the children before the next sibling), their bodies one after
// the other in one text.
struct Outline {
  std::vector<OutlineItem> items;
  std::string text;
  std::vector<uint32_t> refs;
  bool empty() const { return items.empty(); }
};

// Reads d's outline, adding what its items refer to to x->roots. Items
// beyond kMaxOutlineItems or kMaxOutlineDepth are left out, and so is an
// item reached a second time (a cycle) with the rest of its chain, and
// every item once the input's room for rewritten text is used up.
Outline read_outline(const Doc& d, const LinkTargets& lt, Extras* x);

// An object the merge writes besides the copied ones: its output number and
// its text.
struct NewObject {
  int64_t num;
  std::string text;
};

// The outline objects for the inputs' outlines (with their renumbering
// maps), numbered from *next on (which moves past them), appended to objs;
// returns the reference to the outline's root ("N 0 R"), or "" when no
// input has an item. The texts hold the inputs' titles and actions as they
// are: the caller masks each (mask_structure) before it is written.
std::string merged_outline(const std::vector<const Outline*>& outlines,
                           const std::vector<const NumMap*>& maps, int64_t* next,
                           std::vector<NewObject>* objs);

// One attached file: the key of the name tree and the value (the /Filespec
// dictionary or its reference) as written, in the input's numbering.
struct Attachment {
  std::string name;
  std::string value;
};

// Reads the entries of the /EmbeddedFiles name tree of d's catalog /Names
// (lt.catalog; name_tree_entries' limits), adding what they refer to to
// x->roots.
std::vector<Attachment> read_attachments(const Doc& d, const LinkTargets& lt, Extras* x);

// The value of the merged catalog's /Names for the inputs' attachments: one
// /EmbeddedFiles tree whose root holds every entry, sorted by name, names
// unique; "" when there is none.
std::string merged_names(const std::vector<const std::vector<Attachment>*>& files,
                         const std::vector<const NumMap*>& maps);

}  // namespace qb
