// page: what an output page takes from its input page.
//
// Inheritable values (the boxes, the resources) come from the page or its
// nearest ancestor in the page tree that has them; the content comes from
// /Contents: one stream, an array of streams joined, or a stream written
// inside the page's dictionary, decoded through its filters where they can
// be undone.
#pragma once

#include <cstdint>
#include <vector>

#include "doc.h"

namespace qb {

// Inheritable page keys are looked up through at most this many ancestors.
inline constexpr int kMaxAncestors = 32;
// Page size used when neither a page nor its ancestors give a usable
// MediaBox: US Letter, the size readers draw such a page at.
inline constexpr double kDefaultMediaBox[4] = {0, 0, 612, 792};

// Where a page's content lies, from its /Contents: one stream object, an
// array of streams (written in the page, or held as an object), or a stream
// written inside the page's dictionary.
enum class ContentKind : uint8_t { none, stream, array, inline_stream };
struct ContentSource {
  ContentKind kind = ContentKind::none;
  const Obj* stream = nullptr;  // kind stream: the stream object
  Range at;  // kind array: "[" at at.start; kind inline_stream: "<<" at at.start
};

// The inheritable values of a page, each from its own dictionary's level,
// else from its nearest ancestor's that has a usable one, up to
// kMaxAncestors steps up: the box "MediaBox" and "CropBox" (the first usable
// one of a level, parse_box_array: an array, or a reference to an array
// object, normalised), and the resources dictionary from "<<" through ">>"
// (a dictionary, or a reference to one).
struct Inherited {
  bool has_media = false;
  bool has_crop = false;
  bool has_resources = false;
  double media[4] = {};
  double crop[4] = {};
  Range resources;
};

// What page-tree nodes give the pages below them, each node as a page's
// parent (one step up from it): held by index into the document's objects,
// so the pages of one node look their ancestors up once.
struct InheritMemo {
  std::vector<uint32_t> slot;  // by index into objs: 1 + its place in held, 0 not read
  std::vector<Inherited> held;
};

// What the merge reads from one page, with one pass over each dictionary's
// key list (the page's, then each ancestor's while an inherited value is
// still missing). The memo (null: none) holds what the parents met so far
// give; it serves one document.
struct PageValues {
  Inherited inherited;
  // Its own /UserUnit (the size of its default unit in 1/72 inch; a
  // reference to a number is followed), when positive and finite.
  bool has_unit = false;
  double unit = 1;
  // Its own /Rotate (an integer, or a reference to one) as written.
  bool has_rotate = false;
  int64_t rotate = 0;
  // The value of its own /Group (its transparency group); t null when it has
  // none, or one that would unbalance the dictionary it is copied into (an
  // unclosed "<<" or string, a stray ">>").
  Range group;
  ContentSource content;  // from its /Contents
};
PageValues read_page(const Doc& d, const Obj& page, InheritMemo* memo);

// The decoded content of a stream object, or false when it has none (no
// stream, no data, or data that cannot be decoded). `stored` is set when p
// points at the stream's own bytes in the document (no filter, or none it
// can undo), else p points into the scratch buffer; `raw` is set when the
// bytes could not be decoded, with the values of the stream's /Filter and
// /DecodeParms as written (a reference to the value resolved; t null when
// absent, or when the value would unbalance the dictionary it is written
// into). `flate` is set when the content is the decoding of one Flate stream
// whose parameters change nothing (no predictor) and which decoded to the end
// of its final block: it points at that stream's own bytes (flate_n of
// them), which a writer may copy in place of compressing p again. `placed`
// is set when p is where the room given made the content: *room.data +
// room.at, with no NUL behind it.
struct Content {
  const uint8_t* p = nullptr;
  uint64_t n = 0;
  bool stored = false;
  bool raw = false;
  bool placed = false;
  Range filter;  // raw content: the /Filter value
  Range params;  // raw content: the /DecodeParms value
  const uint8_t* flate = nullptr;
  uint64_t flate_n = 0;
};
// What is taken of Flate data that does not decode to its end (cut short, a
// data error part-way, a zlib header a reader refuses).
enum class Damaged : uint8_t {
  // The stored bytes with their filter, as for a filter not undone here: a
  // reader then recovers from them what it recovers from the source.
  stored,
  // The bytes a reader of the zlib format recovers up to the damage
  // (nothing for a refused header).
  prefix,
};
// Where content may be made in place, saving its copy from scratch: behind
// the first `at` bytes of a growable block (*data from malloc, *cap bytes,
// grown with realloc), which are left as they are (a writer's buffer).
struct Room {
  uint8_t** data;
  uint64_t* cap;
  uint64_t at;
};
// With a room, the content of one Flate stream whose parameters change
// nothing is decoded into it (placed) instead of into scratch.
bool decoded_stream(const Doc& d, const Obj& o, Buf& scratch, Content* c,
                    Damaged damaged = Damaged::stored, const Room* room = nullptr);

// The content of a page from its source: one stream (decoded, or kept
// encoded with its filter, also when its Flate data is damaged), the decoded
// streams of an array joined (of a damaged piece, what zlib recovers), or the
// bytes of a stream written inside the page's dictionary. Empty (n 0) when
// there is none. `stored` here means the bytes lie in the document (file or
// object streams); otherwise they are in scratch or joined, which the caller
// keeps until they are written, or, with a room, placed there (one stream,
// as decoded_stream places it).
Content read_content(const Doc& d, const ContentSource& src, Buf& scratch, Buf& joined,
                     const Room* room = nullptr);

}  // namespace qb
