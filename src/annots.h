// annots: what a page's annotations (links, widgets, markup, popups) take
// into the merged document, and the destinations and actions they and the
// outline carry.
//
// An annotation is copied with everything it refers to, like a page's
// resources, but its text is rewritten first (an Extras entry): its /P names
// the page it is listed on; a destination given by name is replaced by the
// explicit destination the name stands for, since the names of different
// inputs share one namespace in the output and the input's name trees are
// not carried; JavaScript and Launch actions are left out, since the
// document's scripts are not carried and such actions would run out of
// their context. A reference to a page object of the same input names that
// page's output page object: the selection never copies an input page.
//
// Every text built here is in the input's numbering: the merge renumbers it
// with the input's map, as it renumbers copied objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "doc.h"

namespace qb {

// ---- limits on hostile input -------------------------------------------

// Entries read from one page's /Annots array: far more than a viewer shows.
inline constexpr int64_t kMaxAnnotsPerPage = 65536;
// Levels of a name tree followed down: balanced trees of millions of names
// need fewer than ten.
inline constexpr int kMaxNameTreeDepth = 32;
// Entries taken from one name tree (and nodes visited): bounds the memory a
// tree of one input costs.
inline constexpr int64_t kMaxNameTreeEntries = 1000000;
// Named destinations one table holds: entries are numbered in 32 bits, and
// no name tree gives more than kMaxNameTreeEntries.
inline constexpr size_t kMaxNames = (size_t{1} << 31) - 1;
// Actions chained through /Next are followed this many levels deep.
inline constexpr int kMaxActionDepth = 8;
// Levels of nested references followed while a value is resolved to a
// destination (a name to a dictionary to its /D, each possibly indirect).
inline constexpr int kMaxDestHops = 4;

// Bytes of rewritten text (annotations, fields, outline items) one input
// may give, beyond its own size times kRewriteGrowth: a rewrite adds little
// to what it rewrites, so only text repeated through shared references (one
// large action or destination named by every link) comes near it.
inline constexpr int64_t kRewriteGrowth = 4;
inline constexpr int64_t kRewriteSlack = 1 << 20;

// ---- values --------------------------------------------------------------

// The dictionary standing at the value position v (a reference followed),
// with *obj the object it was found in (null for a direct one); false when
// no "<<" stands there.
bool dict_at(const Doc& d, const Range& v, Range* out, const Obj** obj = nullptr);
// The value of own-level key /key of the dictionary at dict, a reference
// followed, at its first byte; false when absent or empty.
bool key_value(const Doc& d, const Range& dict, const char* key, Range* out);

// The catalog's keys the extras are read from, each as key_value gives its
// value (t null: none, or no catalog dictionary): found in one pass over the
// catalog's key list (obj_keys: walked once for every reader of the catalog).
struct CatalogParts {
  Range dests;     // /Dests
  Range names;     // /Names
  Range acroform;  // /AcroForm
  Range outlines;  // /Outlines
};
CatalogParts read_catalog_parts(const Doc& d);

// A dictionary's own keys (dict_keys), walked once for every reader and
// editor of it: `close` is the position of its ">>".
struct DictKeys {
  const uint8_t* t = nullptr;
  int64_t start = 0;
  int64_t close = -1;
  std::vector<KeyPos> keys;
  // Whether each key's value_end holds where its value ends before close:
  // false when a damaged dictionary made the walks disagree.
  bool ends_known = false;
  // Reads the dictionary that opens at dict.start; false when none opens
  // there or it does not close before dict.end.
  bool read(const Range& dict);
  // The first /key's value position, or -1.
  int64_t value(const char* key) const { return value(key, std::char_traits<char>::length(key)); }
  int64_t value(const char* key, size_t n) const;
  // The first /key, or null.
  const KeyPos* key(const char* key, size_t n) const;
};

// ---- the targets of one input -------------------------------------------

// A set of one input's object numbers: a flat table, one byte per number,
// beside a document whose own table is flat (as large as that one), else
// hashed. Marking costs no allocation per number in the flat case.
struct ObjMarks {
  std::vector<uint8_t> flat;
  std::unordered_set<int64_t> sparse;
  ObjMarks() = default;
  explicit ObjMarks(const Doc& d) {
    if (!d.index.flat.empty()) flat.assign(d.index.flat.size(), 0);
  }
  bool has(int64_t num) const {
    if (num >= 0 && num < static_cast<int64_t>(flat.size())) return flat[static_cast<size_t>(num)] != 0;
    return !sparse.empty() && sparse.count(num) != 0;
  }
  // Marks num; false when it was marked already.
  bool insert(int64_t num) {
    if (num >= 0 && num < static_cast<int64_t>(flat.size())) {
      uint8_t& m = flat[static_cast<size_t>(num)];
      const bool first = m == 0;
      m = 1;
      return first;
    }
    return sparse.insert(num).second;
  }
};

// Bytes kept where they never move: each copy goes into a block that is
// never reallocated, so that a view of it stays valid as long as the store.
// Nothing is allocated before the first copy.
struct KeptBytes {
  std::vector<std::unique_ptr<char[]>> blocks;
  size_t left = 0;  // bytes free at the end of the last block
  size_t size = 0;  // the last block's size
  std::string_view keep(std::string_view bytes);
};

// Entries found by the bytes of their keys: the names of one input's named
// destinations, and the actions it writes. A key is a view of the
// document's text, or (a name or string with escapes undone) of a copy
// kept here. Looked up by open addressing; the first entry of a key wins.
struct BytesTable {
  struct Entry {
    std::string_view key;
    size_t hash = 0;  // of key
    Range value;      // a name's: the value position of what it stands for
    // What the entry was rewritten to, for the hop count memo_hops (-1
    // before it is; actions are rewritten at 0): memo_len bytes at memo_at
    // of LinkTargets::memo, none when nothing is carried.
    mutable int memo_hops = -1;
    mutable size_t memo_at = 0;
    mutable size_t memo_len = 0;
  };
  std::vector<Entry> entries;
  std::vector<uint32_t> slots;  // 1 + entry index, 0 free; a power of two in size
  KeptBytes owned;  // keys with escapes undone
  // Adds key -> value unless key is there already (or the table holds
  // kMaxNames), and returns the key's entry (null past kMaxNames); a key
  // that views *scratch is copied into owned first.
  const Entry* add(std::string_view key, const Range& value, const std::string* scratch = nullptr);
  const Entry* find(std::string_view key) const;
};

// Where an input's links can lead: its page objects, and its named
// destinations (the value of each: an explicit destination, or a
// dictionary holding one as /D).
struct LinkTargets {
  CatalogParts catalog;  // read once for every reader of the input's extras
  // The page objects, marked at the first question: an input whose
  // extras never ask (most have none) marks none.
  const Doc* doc = nullptr;
  mutable ObjMarks pages;
  mutable bool pages_marked = false;
  bool is_page(int64_t num) const {
    if (!pages_marked) mark_pages();
    return pages.has(num);
  }
  void mark_pages() const;
  BytesTable by_name;    // the catalog's /Dests (PDF names)
  BytesTable by_string;  // the /Names /Dests name tree (strings)
  // The actions rewritten so far, by the bytes they are written with: the
  // links of a document lead to far fewer places than there are links.
  mutable BytesTable actions;
  // The texts the entries were rewritten to, back to back: links and
  // outline items share few targets, and each is resolved once.
  mutable std::string memo;
  // Whether n more bytes may be remembered: the memo holds no more than an
  // input may give in rewritten text (kRewriteGrowth, kRewriteSlack), and
  // what is not remembered is rewritten again.
  bool may_remember(const Doc& d, size_t n) const {
    return static_cast<uint64_t>(memo.size()) + n <=
           static_cast<uint64_t>(kRewriteGrowth * d.size + kRewriteSlack);
  }
};

// Reads the catalog's parts, the page objects and named destinations of d.
LinkTargets read_link_targets(const Doc& d);

// Every entry of the name tree whose root dictionary is at root (/Names
// arrays of key and value pairs, /Kids of subtrees), in tree order, as the
// key's bytes and the value's position: at most kMaxNameTreeEntries entries
// and nodes, at most kMaxNameTreeDepth levels, each node object once (one
// reached again is passed over). An entry whose key is no string is left out.
std::vector<std::pair<std::string, Range>> name_tree_entries(const Doc& d, const Range& root);

// Buffers that the rewriting of many annotations, actions and outline
// items reuses, so that each costs no allocation beyond its own text: a key
// list per level of a /Next chain, one for an /AA dictionary, and room for
// a name's or a string's bytes.
struct RewriteScratch {
  DictKeys action[kMaxActionDepth];
  std::vector<KeyPos> aa;
  std::string name;
};

// Appends the explicit destination the value at v stands for ("[page-ref
// /Fit]"), in the input's numbering: an array (direct or indirect) whose
// first element is a page object of the input (an integer there is taken as
// a page index and becomes that page's reference), or a name or string
// naming one through the input's named destinations (directly or as the /D
// of a dictionary). False, with *out as it was, when there is none.
bool append_dest(const Doc& d, const LinkTargets& lt, const Range& v, std::string* out,
                 RewriteScratch* s);

// Appends the action at v (a dictionary, or a reference to one) as the
// output carries it: its dictionary with a GoTo's /D made explicit and its
// /Next chain cleaned the same way (up to kMaxActionDepth levels). False,
// with *out as it was, when it is a JavaScript or Launch action, or a GoTo
// whose destination cannot be resolved. v lies in the document's text (or
// in text that lives as long as lt): an action dictionary written with the
// bytes of one carried before is carried as that one was, found by them.
bool append_action(const Doc& d, const LinkTargets& lt, const Range& v, std::string* out,
                   RewriteScratch* s);

// One change to a dictionary: key /key gets `value`, or is removed when
// value is empty.
struct KeyEdit {
  const char* key;
  std::string value;
};

// The dictionary whose "<<" is at dict.start (read up to dict.end) with the
// edits made: every own-level occurrence of an edited key is removed, and a
// non-empty value is written once before the closing ">>". The text between
// the keys is kept as it is. "" when no balanced dictionary starts there.
std::string dict_edited(const Range& dict, const std::vector<KeyEdit>& edits);

// Appends the dictionary dk (an annotation, a form field) as the output
// carries its actions and destination: /Dest made explicit or removed, /A
// carried or removed, each /AA entry carried or removed (each key rewritten
// only when it has a value); when page >= 0 its /P replaced by a reference
// to object `page`. The rewritten keys are written before the closing ">>",
// in that order; the text between the other keys is kept as it is.
void append_carried(const Doc& d, const LinkTargets& lt, const DictKeys& dk, int64_t page,
                    std::string* out, RewriteScratch* s);

// *out set to the dictionary at dict with append_carried's rewrite (no
// /P); false, *out untouched, when no balanced dictionary starts there or it
// has none of /Dest, /A and /AA.
bool carried_dict(const Doc& d, const LinkTargets& lt, const Range& dict, std::string* out);

// ---- what one input adds to the merge -------------------------------------

// Per input: the extra values of its pages, the objects copied with a text
// of their own, and the objects the selection starts from besides the
// pages' resources.
struct Extras {
  // Made, moved and dropped out of line: each input's plan holds one, and
  // its members are many.
  Extras();
  ~Extras();
  Extras(Extras&&) noexcept;
  Extras& operator=(Extras&&) noexcept;

  std::vector<std::string> annots;  // by page index: /Annots value, "" none; empty: no page has one
  std::vector<int64_t> roots;       // selected, with what they refer to

  // The text an object is copied with: its own text here (own_text), else
  // its copy range.
  bool text_of(const Doc& d, int64_t num, Range* r) const;
  // The text num is copied with instead of its own; false when it has none.
  bool own_text(int64_t num, Range* r) const {
    const uint32_t k = slot(num);
    if (k == 0) return false;
    *r = {reinterpret_cast<const uint8_t*>(views[k - 1].data()), 0,
          static_cast<int64_t>(views[k - 1].size())};
    return true;
  }
  bool has_text(int64_t num) const { return slot(num) != 0; }
  // Gives num (an object of d) the text to be copied with, replacing one it
  // had. Texts are kept in blocks that never move: a Range that own_text or
  // text_of gave stays valid as long as this Extras.
  void set_text(const Doc& d, int64_t num, std::string_view text);
  // The objects given a text, in the order they were first given one.
  const std::vector<int64_t>& text_nums() const { return nums; }

  // Takes other's tables and roots, its texts viewed where other keeps
  // them (other must outlive this one, unchanged): what another plan of
  // the same document read.
  void share_texts(const Extras& other);

  bool empty() const { return nums.empty() && roots.empty(); }
  // Counts n bytes of rewritten text against what the input may give
  // (kRewriteGrowth, kRewriteSlack); false once that is used up, and the
  // part being read is then left out.
  bool spend(const Doc& d, size_t n);
  int64_t room = -1;  // bytes left; -1 before the first spend

  // The store of the texts: by object number (flat beside a document whose
  // table is flat, else hashed) 1 + the index of its text, 0 none.
  std::vector<uint32_t> flat;
  std::unordered_map<int64_t, uint32_t> sparse;
  std::vector<int64_t> nums;            // by index: the object
  std::vector<std::string_view> views;  // by index: its text, kept in store
  KeptBytes store;
  uint32_t slot(int64_t num) const {
    if (num >= 0 && num < static_cast<int64_t>(flat.size())) return flat[static_cast<size_t>(num)];
    if (sparse.empty()) return 0;
    const auto it = sparse.find(num);
    return it == sparse.end() ? 0 : it->second;
  }
};

// Reads every page's /Annots into x: the array value of each page, and each
// indirect annotation's rewritten text (/P naming the page that lists it
// first; an object with a text in x already is listed as it is). Entries
// that are no dictionary are left out of the array, and so is every
// annotation once the input's room for rewritten text is used up.
void read_annots(const Doc& d, const LinkTargets& lt, Extras* x);

// Adds every reference of t[a, b) to x->roots.
void add_roots(const uint8_t* t, int64_t a, int64_t b, Extras* x);

}  // namespace qb
