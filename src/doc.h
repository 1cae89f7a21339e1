// doc: the loaded document and its containers, and the loader doc_load.
//
// A Doc is the file's bytes plus an index into them: no parsed object model
// is built. An Obj records where the parts of one indirect object lie in the
// file (or, for an object taken from a compressed object stream, where its
// text lies in the decoded stream), and every reader goes back to those bytes
// with the scanning primitives of scan.h.
//
// Conventions: positions, lengths and object numbers are int64_t, -1 meaning
// absent; flags are int32_t holding 0 or 1; container counts are int32_t.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <vector>

namespace qb {

// ---- limits on hostile input -------------------------------------------

// Object numbers above this are dropped: keeps per-number tables bounded.
inline constexpr int64_t kMaxObjNum = 0x7FFFFF;
// Object streams whose stored data is longer than this are not expanded.
inline constexpr int64_t kMaxObjStmData = 0x10000000;
// An object stream may hold at most this many objects.
inline constexpr int64_t kMaxObjStmObjects = 100000;
// The text of one object inside an object stream is at most this long.
inline constexpr int64_t kMaxObjStmObjLen = 0x100000;
// Cross-reference stream sections followed through /Prev.
inline constexpr int kMaxXrefSections = 32;
// A page-tree node records at most (text length / 4 + this) kids.
inline constexpr int64_t kKidSlack = 4096;
// Containers never hold more entries than this (their counts are int32_t).
inline constexpr int32_t kMaxEntries = INT32_MAX / 2;

// ---- records ----------------------------------------------------------

// One entry of a document's object table. Entries read from the file satisfy
// offset < dict_start < stream_kw < data_start <= data_end < endobj <= size for
// streams (stream_kw, data_start, data_end -1 without one); entries taken from
// an object stream have every position -1 and their text in body/body_len.
struct Obj {
  int64_t num = 0;          // object number, 1 or more
  int64_t offset = -1;      // first digit of the object number in "N G obj"
  int64_t dict_start = -1;  // the "<" right after "obj" and whitespace, else -1
  int64_t stream_kw = -1;   // the stream keyword behind the dictionary
  int64_t data_start = -1;  // first byte of stream data
  int64_t data_end = -1;    // one past the last byte of stream data
  int64_t endobj = -1;      // the endobj keyword ending the object
  int32_t has_stream = 0;
  int32_t in_objstm = 0;
  const uint8_t* body = nullptr;  // text inside an arena block (not owned)
  int64_t body_len = 0;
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
// cost linear time (see scan.h, dict_close).
struct CloseMemo {
  std::vector<int64_t> starts;  // walk start positions, ascending
  std::vector<int64_t> close;   // per start: closing ">>", -1 none, kUnknown
  std::vector<int32_t> link;    // per start: next start waiting at its depth
  std::unordered_map<int64_t, int64_t> strings;  // "(" position -> end or -1
  size_t string_budget = 0;     // entries `strings` may still take
  int64_t gt_from = -1;         // the first ">" at or after gt_from is gt_at
  int64_t gt_at = -1;
  static constexpr int64_t kUnknown = -2;
};

// One key of a dictionary: where its name (after the slash) and value lie.
struct KeyPos {
  int64_t name;
  int64_t name_len;
  int64_t value;  // -1: the key has no value
};

// A loaded PDF file. Owns its bytes, tables and decoded object streams; an
// Obj's body lives as long as the Doc. A default-constructed Doc is empty;
// doc_free returns any Doc to that state.
struct Doc {
  std::unique_ptr<uint8_t[]> data;  // the whole file; not NUL-terminated
  int64_t size = 0;
  int64_t root_num = 0;   // /Root of the trailer or xref stream, -1 none
  int32_t encrypted = 0;  // /Encrypt seen in a trailer or xref stream
  ObjVec objs;
  Arena arena;
  PageVec pages;
  int64_t max_num = 0;    // largest number in the final table, 0 if empty
  ObjIndex index;
  CloseMemo walks;
  // The own-level keys of object dictionaries, parsed on first use (by index
  // into objs): page-tree nodes are asked for inherited keys once per page.
  mutable std::unordered_map<size_t, std::vector<KeyPos>> keys;
};

// ---- containers ---------------------------------------------------------
// They grow by doubling from a first capacity of 128 objects, 64 pages and 4
// arena blocks. A push whose growth fails leaves the container as it was and
// loses the entry; nothing is reported.

void objvec_push(ObjVec& v, const Obj& o);
void pagevec_push(PageVec& v, const PageInfo& p);
// A new uninitialised block of `size` bytes recorded in the arena, or null.
uint8_t* arena_alloc(Arena& a, uint64_t size);
// Records a malloc'd block in the arena (taking ownership); false, with the
// block released, when the arena cannot grow.
bool arena_adopt(Arena& a, uint8_t* block);

// Growable NUL-terminated byte buffer: data[len] is 0 after every append.
// The first reservation allocates 1 MiB; growth doubles. A reservation that
// cannot be met releases the storage and leaves the buffer failed: from then
// on nothing is appended, so a failed buffer never continues with a hole.
struct Buf {
  uint8_t* data = nullptr;
  uint64_t len = 0;
  uint64_t cap = 0;
  bool failed = false;

  Buf() = default;
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;
  Buf(Buf&& o) noexcept;
  Buf& operator=(Buf&& o) noexcept;
  ~Buf() { std::free(data); }
};
inline constexpr uint64_t kBufFirstCap = 1048576;

// Ensures room for n more bytes plus the NUL; afterwards the caller tests
// whether data is non-null before writing in place.
void buf_reserve(Buf& b, uint64_t n);
void buf_str(Buf& b, const char* s);
void buf_bytes(Buf& b, const void* p, uint64_t n);
// After writing n bytes in place at data + len: counts them and stores the NUL.
void buf_commit(Buf& b, uint64_t n);
// Empties the buffer but keeps its storage (and clears a failure).
void buf_reset(Buf& b);

// ---- the document -----------------------------------------------------

// Loads the PDF file at `path` into `d` (which it first empties). Returns 0,
// or -1 with the message in g_err; either way the caller releases d with
// doc_free.
int doc_load(const char* path, Doc& d);

// The same stages on bytes already in memory (the loader's file step aside),
// for the fuzz targets. `name` stands for the path in messages.
int doc_load_bytes(std::unique_ptr<uint8_t[]> data, int64_t size, const char* name,
                   Doc& d);

// Releases everything d owns and leaves it empty; safe on an empty Doc.
void doc_free(Doc& d);

// The object with number `num` in the final table, or null. Constant time.
const Obj* doc_find(const Doc& d, int64_t num);

// The bytes an object's values are searched in: its body for an object from
// an object stream, else the file from dict_start to stream_kw, endobj or the
// end of the file. False when the object has no dictionary.
struct Range {
  const uint8_t* t = nullptr;
  int64_t start = 0;
  int64_t end = 0;
};
bool obj_dict_range(const Doc& d, const Obj& o, Range* r);

// The object's whole value, whatever its kind: its body (object stream), else
// the file from the first byte after "obj" and whitespace (its dict_start when
// it has a dictionary) to stream_kw, or to endobj. False when there is none.
bool obj_value_range(const Doc& d, const Obj& o, Range* r);

// Values that may be written in place or as a reference "N G R" to an object
// holding them. value_ref: true with the referenced object's value range when
// the value at v (in t, up to end) is a reference to an object that exists.
// int_value: the integer at v, or the integer a reference leads to; false
// when there is none.
bool value_ref(const Doc& d, const uint8_t* t, int64_t v, int64_t end, Range* out);
bool int_value(const Doc& d, const uint8_t* t, int64_t v, int64_t end, int64_t* out);

// The value position of the first key /name of the object's own dictionary
// at its own level (or the next one after the value position `after`), or
// -1; the same answer as dict_key over obj_dict_range, from a key list parsed
// once per object.
int64_t obj_key(const Doc& d, const Obj& o, const char* name, int64_t after = -1);

// Position of the ">>" closing the dictionary that opens at `pos` in the file,
// or -1; the same answer as dict_close(d.data, d.size, pos), sharing the work
// of every earlier walk of this document.
int64_t doc_dict_close(Doc& d, int64_t pos);

}  // namespace qb
