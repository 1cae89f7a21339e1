// doc: the loaded document, its containers, and the access to its objects.
//
// A Doc is the file's bytes plus an index into them: no parsed object model
// is built. An Obj records where the parts of one indirect object lie in the
// file (or, for an object taken from a compressed object stream, where its
// text lies in the decoded stream), and every reader goes back to those bytes
// with the scanning primitives of scan.h: obj_range says which bytes are an
// object's dictionary, value, copied text or stream data, and resolve follows
// a value that refers to another object. The loader (load.h) fills a Doc
// stage by stage; the page tree (pages.h) and the merge read it.
//
// Conventions: positions, lengths and object numbers are int64_t, -1 meaning
// absent; flags are int32_t holding 0 or 1; container counts are int32_t.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scan.h"
#include "walk.h"

namespace qb {

// ---- limits on hostile input -------------------------------------------

// Object numbers above this are dropped: keeps per-number tables bounded.
inline constexpr int64_t kMaxObjNum = 0x7FFFFF;
// (The limits of each load stage are in its header: xref.h, objstm.h,
// pages.h.)
// Containers never hold more entries than this (their counts are int32_t).
inline constexpr int32_t kMaxEntries = INT32_MAX / 2;

// ---- records ----------------------------------------------------------

// One entry of a document's object table. Entries read from the file satisfy
// offset < dict_start < stream_kw < data_start <= data_end < endobj <= size for
// streams (stream_kw, data_start, data_end -1 without one); entries taken from
// an object stream have every position -1 and their text in body/body_len,
// and so do the entries made of other text (entries.h: a dictionary left
// open, one written in place of an object), with in_objstm set as well.
struct Obj {
  int64_t num = 0;          // object number, 1 or more
  int64_t offset = -1;      // first digit of the object number in "N G obj"
  int64_t dict_start = -1;  // the "<" opening a dictionary right after "obj", else -1
  int64_t stream_kw = -1;   // the stream keyword behind the dictionary
  int64_t data_start = -1;  // first byte of stream data
  int64_t data_end = -1;    // one past the last byte of stream data
  int64_t endobj = -1;      // the endobj keyword ending the object, or where
                            // its dictionary closes when it has none (objscan.h)
  int32_t has_stream = 0;
  int32_t in_objstm = 0;
  const uint8_t* body = nullptr;  // text inside an arena block (not owned)
  int64_t body_len = 0;

  friend bool operator==(const Obj&, const Obj&) = default;  // every field alike
};

// One entry of a document's page list.
struct PageInfo {
  int64_t num = 0;     // object number of the page object
  int64_t rotate = 0;  // rotation inherited from page-tree ancestors, 0..359
};

using ObjVec = std::vector<Obj>;
using PageVec = std::vector<PageInfo>;

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Block = std::unique_ptr<uint8_t, FreeDeleter>;

// Owned blocks of decoded object-stream data; every Obj::body points into one.
using Arena = std::vector<Block>;

// Object number -> index into Doc::objs, for the final table (one entry per
// number). Dense numbers use a flat array; sparse ones a hash map, so a tiny
// file naming object 8,000,000 costs no 32 MB table.
struct ObjIndex {
  std::vector<int32_t> flat;
  std::unordered_map<int64_t, int32_t> sparse;
};

// Results of the dictionary walks made from object dictionaries, shared by
// every walk of one document so that overlapping walks over damaged files
// cost linear time (doc_dict_close). Defined in doc.cpp: only the walks
// read and fill it.
struct CloseMemo;

// A loaded PDF file. Owns its bytes, tables and decoded object streams; an
// Obj's body lives as long as the Doc. A default-constructed Doc is empty;
// doc_free returns any Doc to that state.
//
// Readers take it const, and two caches are filled by reading: the walk memo
// and the key lists. Whoever reads a Doc may fill them (the page tree, the
// merge's selection and page reading; the merge's inputs that name one file
// share one Doc and fill its caches in turn). That is safe because a Doc is
// read on one thread only (the library starts no threads and its calls are
// serialised), each cache entry is the answer its plain computation gives
// (so who fills it first changes nothing), and only the functions of doc.cpp
// touch the caches, which hand out values, never references into them.
struct Doc {
  Doc();
  ~Doc();
  Doc(Doc&&) noexcept;
  Doc& operator=(Doc&&) noexcept;

  std::unique_ptr<uint8_t[]> data;  // the whole file; not NUL-terminated
  int64_t size = 0;
  int64_t root_num = -1;  // /Root of the trailer or xref stream, -1 none
  int64_t root_dict = -1; // the "<<" of a /Root written in place there, -1 none
  int32_t encrypted = 0;  // /Encrypt seen in a trailer or xref stream
  // The "xref" of the classic table the walk from startxref began at, -1
  // none; its rows are read only to choose among copies of one number
  // (xref.h, entries.h).
  int64_t xref_table = -1;
  ObjVec objs;
  Arena arena;
  PageVec pages;
  int64_t max_num = 0;    // largest number in the final table, 0 if empty
  int64_t catalog = -1;   // the catalog chosen (pages.h), -1 before
  ObjIndex index;
  // Set by doc_walk_starts, filled by doc_dict_close and doc_start_close;
  // null before the scan (every walk is then a plain one).
  std::unique_ptr<CloseMemo> walks;
  // The own-level keys of the final table's dictionaries, parsed on first
  // use by obj_key and held by index into objs: page-tree nodes are asked for
  // inherited keys once per page. Whoever replaces objs clears it
  // (choose_entries).
  struct KeyCache {
    std::vector<uint32_t> slot;  // by index into objs: 1 + its place in lists, 0 not parsed
    std::vector<std::vector<KeyPos>> lists;
    void clear() {
      slot.clear();
      lists.clear();
    }
  };
  mutable KeyCache keys;
};

// ---- containers ---------------------------------------------------------
// They grow by doubling from a first capacity of 128 objects, 64 pages and 4
// arena blocks. Growth that cannot be met throws std::bad_alloc (error.h),
// the container keeping its entries; so does a container at kMaxEntries.

// Makes room for one more entry in a full table (the growth above).
void objvec_grow(ObjVec& v);
inline void objvec_push(ObjVec& v, const Obj& o) {
  if (v.size() == v.capacity()) objvec_grow(v);
  v.push_back(o);
}
void pagevec_push(PageVec& v, const PageInfo& p);
// A new uninitialised block of `size` bytes recorded in the arena.
uint8_t* arena_alloc(Arena& a, uint64_t size);
// Records a malloc'd block in the arena, taking ownership: when the arena
// cannot grow, the block is released before std::bad_alloc leaves.
void arena_adopt(Arena& a, uint8_t* block);

// Growable NUL-terminated byte buffer: data[len] is 0 after every append.
// The first reservation allocates 1 MiB; growth doubles. A reservation that
// cannot be met throws std::bad_alloc and leaves the buffer as it was.
struct Buf {
  uint8_t* data = nullptr;
  uint64_t len = 0;
  uint64_t cap = 0;

  Buf() = default;
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;
  Buf(Buf&& o) noexcept;
  Buf& operator=(Buf&& o) noexcept;
  ~Buf() { std::free(data); }
};
inline constexpr uint64_t kBufFirstCap = 1048576;

// Ensures room for n more bytes plus the NUL: data is non-null afterwards.
void buf_reserve(Buf& b, uint64_t n);
void buf_str(Buf& b, const char* s);
void buf_bytes(Buf& b, const void* p, uint64_t n);
// After writing n bytes in place at data + len: counts them and stores the NUL.
void buf_commit(Buf& b, uint64_t n);
// Empties the buffer but keeps its storage.
void buf_reset(Buf& b);

// ---- objects ------------------------------------------------------------

// Releases everything d owns and leaves it empty; safe on an empty Doc.
void doc_free(Doc& d);

// The object with number `num` in the final table, or null. Constant time.
const Obj* doc_find(const Doc& d, int64_t num);

// A stretch of text: [start, end) of t.
struct Range {
  const uint8_t* t = nullptr;
  int64_t start = 0;
  int64_t end = 0;
};

// The parts of an object's text. For an object taken from an object stream
// every part but `data` is its body, whatever its kind.
enum class ObjPart {
  // What the readers of its values search: from the "<" of its dictionary
  // to its stream keyword, else endobj, else the end of the file. None for
  // an object without a dictionary.
  dict,
  // The same, running past a stream keyword up to endobj (the catalog's
  // /Pages is looked for there).
  dict_to_endobj,
  // Its whole value: the dictionary range; else, for an object without a
  // dictionary, from the first byte after "obj", whitespace and comments to endobj.
  // None when that is empty.
  value,
  // What the output copies: the balanced dictionary (never stream data);
  // else the value without the whitespace before endobj. None for a
  // dictionary that does not close before its end, and for an object-stream
  // member whose text does not leave the dictionary walk where it began.
  copy,
  // The stream data the loader found. None for an object without a stream.
  data,
};

// True with *r set to the part of o, false when o has no such part.
bool obj_range(const Doc& d, const Obj& o, ObjPart part, Range* r);
inline bool obj_dict_range(const Doc& d, const Obj& o, Range* r) {
  return obj_range(d, o, ObjPart::dict, r);
}

// The value at v.start in v.t (read up to v.end), resolved: when a reference
// of `form` (scan.h) stands there and names an object of the document that
// has a value, that object's value range, with *to set to the object;
// otherwise v itself, with *to null.
Range resolve(const Doc& d, const Range& v, RefForm form = RefForm::strict,
              const Obj** to = nullptr);

// The integer at v (in t, up to end), or the integer a reference there
// leads to; false when there is none.
bool int_value(const Doc& d, const uint8_t* t, int64_t v, int64_t end, int64_t* out);

// The integer that object o holds as its value ("9 0 obj 120 endobj"), not
// following a reference; false when its value is no integer.
bool obj_int(const Doc& d, const Obj& o, int64_t* out);

// The value position of the first key /name of the object's own dictionary
// at its own level (or the next one after the value position `after`), or
// -1; the same answer as dict_key over the object's dictionary range. The
// key list is parsed once per entry of the final table and kept in d.keys;
// for any other Obj (a copy, or one before the table is final) it is parsed
// for the call and not kept.
int64_t obj_key(const Doc& d, const Obj& o, const char* name, int64_t after = -1);

// obj_key for each of names[0, n) (n at most 64, the names distinct, none
// longer than 31 bytes) into out[0, n): one pass over the object's key list
// answers them all.
void obj_keys(const Doc& d, const Obj& o, const std::string_view* names, size_t n, int64_t* out);

// Position of the ">>" closing the dictionary that opens at `pos` in the file,
// or -1; the same answer as dict_close(d.data, d.size, pos), sharing the work
// of every earlier walk of this document.
int64_t doc_dict_close(const Doc& d, int64_t pos);

// Makes the given positions (ascending: the object dictionaries the scan
// found) the starts of the shared walks, with no answer known yet. The memo
// records the ends of at most `string_budget` long strings (by default 4 per
// start and 4096); past that, strings are walked again.
void doc_walk_starts(Doc& d, std::vector<int64_t> starts);
void doc_walk_starts(Doc& d, std::vector<int64_t> starts, size_t string_budget);
// doc_dict_close for the k-th of those starts.
int64_t doc_start_close(const Doc& d, size_t k);

}  // namespace qb
