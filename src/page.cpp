// page: inherited page values and page content (see page.h).
#include "page.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstring>
#include <string_view>
#include <vector>

#include "filters.h"
#include "inflate.h"
#include "values.h"
#include "walk.h"

namespace qb {

namespace {

// The parent named by the /Parent value at v of a page or node's dictionary
// r (v -1: none), or null.
const Obj* parent_at(const Doc& d, const Range& r, int64_t v) {
  if (v < 0) return nullptr;
  const Obj* parent = nullptr;
  resolve(d, {r.t, v, r.end}, RefForm::list, &parent);
  return parent;
}

// The number object `num` of document *ctx holds as its whole value.
bool number_object(const void* ctx, int64_t num, double* v) {
  const Doc& d = *static_cast<const Doc*>(ctx);
  const Obj* o = doc_find(d, num);
  Range r;
  if (o == nullptr || o->has_stream || !obj_range(d, *o, ObjPart::value, &r)) return false;
  const int64_t p = skip_ws_comments(r.t, r.start, r.end);
  if (p >= r.end || !starts_number(r.t, r.end, p)) return false;
  return skip_ws_comments(r.t, read_number(r.t, r.end, p, v), r.end) == r.end;
}

// The first usable box /name of one dictionary, at its own level, from its
// first key /name, whose value is at v (-1: none): an array, or a reference
// to an array object; its numbers may be references too.
bool box_from(const Doc& d, const Obj& o, const Range& r, const char* name, int64_t v, double box[4]) {
  for (; v >= 0; v = obj_key(d, o, name, v)) {
    const Range b = resolve(d, {r.t, v, r.end});
    if (b.start < b.end && b.t[b.start] == '[' &&
        parse_box_array(b.t, b.end, b.start, box, number_object, &d))
      return true;
  }
  return false;
}

// The resources dictionary of one level, whose /Resources value is at v
// (-1: none).
bool resources_at(const Doc& d, const Range& r, int64_t v, Range* out) {
  if (v < 0) return false;
  int64_t at = v;
  Range in = r;
  if (r.t[v] != '<') {
    // A number names the object holding the dictionary; its dictionary
    // opens at the first "<" of its text.
    const Obj* o = nullptr;
    in = resolve(d, {r.t, v, r.end}, RefForm::list, &o);
    if (o == nullptr || (!o->in_objstm && o->dict_start < 0)) return false;
    const void* lt = std::memchr(in.t + in.start, '<', static_cast<size_t>(in.end - in.start));
    if (lt == nullptr) return false;
    at = static_cast<const uint8_t*>(lt) - in.t;
  }
  const int64_t end = dict_end_at(in.t, in.end, at);
  if (end < 0) return false;
  *out = {in.t, at, end};
  return true;
}

bool user_unit_at(const Doc& d, const Range& r, int64_t v, double* unit) {
  if (v < 0) return false;
  const Range u = resolve(d, {r.t, v, r.end});
  if (u.start >= u.end || !starts_number(u.t, u.end, u.start)) return false;
  double x = 0;
  read_number(u.t, u.end, u.start, &x);
  if (!(x > 0) || !std::isfinite(x)) return false;
  *unit = x;
  return true;
}

bool group_at(const Range& r, int64_t v, Range* out) {
  if (v < 0) return false;
  *out = {r.t, v, skip_value(r.t, v, r.end)};
  return walk_neutral(out->t, out->start, out->end);
}

ContentSource content_at(const Doc& d, const Range& r, int64_t v) {
  ContentSource src;
  if (v < 0) return src;
  const uint8_t* t = r.t;
  if (is_digit(t[v])) {  // one stream, or an array object
    const Obj* o = nullptr;
    const Range val = resolve(d, {t, v, r.end}, RefForm::list, &o);
    if (o == nullptr) return src;
    if (!o->has_stream && val.t[val.start] == '[') {
      src.kind = ContentKind::array;
      src.at = val;
    } else {
      src.kind = ContentKind::stream;
      src.stream = o;
    }
  } else if (t[v] == '[') {  // an array of streams
    src.kind = ContentKind::array;
    src.at = {t, v, r.end};
  } else if (dict_opens_at(t, r.end, v)) {
    src.kind = ContentKind::inline_stream;
    src.at = {t, v, r.end};
  }
  return src;
}

// The keys read_page asks a page for; the inherited ones and /Parent first,
// which are all it asks an ancestor for.
enum PageKey : size_t { kMedia, kCrop, kResources, kParent, kUserUnit, kGroup, kContents, kRotate, kPageKeys };
constexpr size_t kNodeKeys = kParent + 1;
constexpr std::string_view kPageKeyNames[kPageKeys] = {
    "MediaBox", "CropBox", "Resources", "Parent", "UserUnit", "Group", "Contents", "Rotate"};

// Fills what `in` still lacks from the dictionary of o (r, its keys v as
// obj_keys gave them for kNodeKeys names), reached `step` steps up from a
// page, and then from its ancestors, up to kMaxAncestors steps from the page.
void inherit(const Doc& d, const Obj* o, Range r, int64_t v[kNodeKeys], int step, Inherited* in) {
  for (;; ++step) {
    if (!in->has_media) in->has_media = box_from(d, *o, r, "MediaBox", v[kMedia], in->media);
    if (!in->has_crop) in->has_crop = box_from(d, *o, r, "CropBox", v[kCrop], in->crop);
    if (!in->has_resources) in->has_resources = resources_at(d, r, v[kResources], &in->resources);
    if ((in->has_media && in->has_crop && in->has_resources) || step == kMaxAncestors) return;
    o = parent_at(d, r, v[kParent]);
    if (o == nullptr || !obj_dict_range(d, *o, &r)) return;
    obj_keys(d, *o, kPageKeyNames, kNodeKeys, v);
  }
}

// Takes from `from` each inherited value that `in` still lacks.
void take_missing(const Inherited& from, Inherited* in) {
  if (!in->has_media && from.has_media) {
    in->has_media = true;
    std::copy(std::begin(from.media), std::end(from.media), in->media);
  }
  if (!in->has_crop && from.has_crop) {
    in->has_crop = true;
    std::copy(std::begin(from.crop), std::end(from.crop), in->crop);
  }
  if (!in->has_resources && from.has_resources) {
    in->has_resources = true;
    in->resources = from.resources;
  }
}

}  // namespace

PageValues read_page(const Doc& d, const Obj& page, InheritMemo* memo) {
  PageValues p;
  Range r;
  if (!obj_dict_range(d, page, &r)) return p;
  int64_t v[kPageKeys];
  obj_keys(d, page, kPageKeyNames, kPageKeys, v);
  p.has_unit = user_unit_at(d, r, v[kUserUnit], &p.unit);
  if (!group_at(r, v[kGroup], &p.group)) p.group = Range{};
  p.content = content_at(d, r, v[kContents]);
  p.has_rotate = v[kRotate] >= 0 && int_value(d, r.t, v[kRotate], r.end, &p.rotate);
  // The inherited values, each from the first level that has a usable one,
  // found by one walk up for the three.
  Inherited& in = p.inherited;
  inherit(d, &page, r, v, kMaxAncestors, &in);  // as the last step: its own level only
  if (in.has_media && in.has_crop && in.has_resources) return p;
  const Obj* parent = parent_at(d, r, v[kParent]);
  Range pr;
  if (parent == nullptr || !obj_dict_range(d, *parent, &pr)) return p;
  // What the parent gives, from one step up: the same for each of its pages.
  Inherited from;
  const size_t idx = static_cast<size_t>(parent - d.objs.data());
  if (memo != nullptr && idx < d.objs.size()) {
    if (memo->slot.size() < d.objs.size()) memo->slot.resize(d.objs.size(), 0);
    uint32_t& slot = memo->slot[idx];
    if (slot == 0) {
      obj_keys(d, *parent, kPageKeyNames, kNodeKeys, v);
      inherit(d, parent, pr, v, 1, &from);
      memo->held.push_back(from);
      slot = static_cast<uint32_t>(memo->held.size());
    }
    from = memo->held[slot - 1];
  } else {
    obj_keys(d, *parent, kPageKeyNames, kNodeKeys, v);
    inherit(d, parent, pr, v, 1, &from);
  }
  take_missing(from, &in);
  return p;
}

// ---- content ------------------------------------------------------------

namespace {

FilterParams read_params(const Doc& d, const Range& v) {
  FilterParams p;
  struct Key {
    const char* name;
    int64_t* field;
  };
  const Key keys[] = {{"Predictor", &p.predictor},
                      {"Colors", &p.colors},
                      {"BitsPerComponent", &p.bits_per_component},
                      {"Columns", &p.columns},
                      {"EarlyChange", &p.early_change}};
  for (const Key& k : keys) {
    const int64_t at = dict_key(v.t, v.end, v.start, k.name);
    if (at >= 0) int_value(d, v.t, at, v.end, k.field);
  }
  return p;
}

// Reads /Filter and /DecodeParms of a stream dictionary into steps; false
// when /Filter is malformed (which makes the chain undecodable).
bool read_chain(const Doc& d, const Range& r, std::vector<FilterStep>& steps) {
  steps.clear();
  const int64_t fv = dict_key(r.t, r.end, r.start, "Filter");
  if (fv < 0) return true;
  const Obj* via = nullptr;
  const Range f = resolve(d, {r.t, fv, r.end}, RefForm::strict, &via);
  if (is_digit(r.t[fv]) && via == nullptr) return false;
  const uint8_t* t = f.t;
  auto add_name = [&](int64_t at) {
    const int64_t ne = skip_value(t, at, f.end);
    steps.push_back({filter_by_name(t + at + 1, static_cast<size_t>(ne - at - 1)), {}});
    return ne;
  };
  if (t[f.start] == '/') {
    add_name(f.start);
  } else if (t[f.start] == '[') {
    int64_t p = skip_ws(t, f.start + 1, f.end);
    while (p < f.end && t[p] != ']') {
      if (t[p] != '/') return false;
      p = skip_ws(t, add_name(p), f.end);
    }
  } else {
    return false;
  }
  // Parameters: one dictionary, or an array of dictionaries and nulls.
  const int64_t pv = dict_key(r.t, r.end, r.start, "DecodeParms");
  if (pv < 0) return true;
  const Range params = resolve(d, {r.t, pv, r.end});
  const uint8_t* pt = params.t;
  if (pt[params.start] == '<') {
    if (!steps.empty()) steps[0].params = read_params(d, params);
  } else if (pt[params.start] == '[') {
    int64_t p = skip_ws(pt, params.start + 1, params.end);
    for (size_t i = 0; p < params.end && pt[p] != ']' && i < steps.size(); ++i) {
      const Range e = resolve(d, {pt, p, params.end});
      if (e.t[e.start] == '<') steps[i].params = read_params(d, e);
      p = skip_ws(pt, skip_value(pt, p, params.end), params.end);
    }
  }
  return true;
}

// The value of /key in a stream's dictionary as written (a reference to the
// value resolved), or t null when absent or when the value would unbalance
// the dictionary it is written into.
Range filter_value(const Doc& d, const Range& r, const char* key) {
  const int64_t v = dict_key(r.t, r.end, r.start, key);
  if (v < 0) return Range{};
  const Range f = resolve(d, {r.t, v, r.end});
  const int64_t b = skip_value(f.t, f.start, f.end);
  if (!walk_neutral(f.t, f.start, b)) return Range{};
  return {f.t, f.start, b};
}

}  // namespace

bool decoded_stream(const Doc& d, const Obj& o, Buf& scratch, Content* c, Damaged damaged,
                    const Room* room) {
  *c = Content{};
  Range data;
  if (!obj_range(d, o, ObjPart::data, &data) || data.end - data.start <= 0) return false;
  const uint8_t* raw = data.t + data.start;
  const uint64_t n = static_cast<uint64_t>(data.end - data.start);
  Range r;
  std::vector<FilterStep> steps;
  const bool has_dict = obj_dict_range(d, o, &r);
  const bool chain_ok = has_dict && read_chain(d, r, steps);
  if (!has_dict || (chain_ok && steps.empty())) {  // stored without a filter
    c->p = raw;
    c->n = n;
    c->stored = true;
    return true;
  }
  const bool plain_flate = chain_ok && steps.size() == 1 && steps[0].kind == Filter::flate &&
                           steps[0].params.predictor == 1;
  buf_reset(scratch);
  if (plain_flate) {
    InflateEnd end = InflateEnd::complete;
    uint8_t** block = room != nullptr ? room->data : &scratch.data;
    uint64_t* cap = room != nullptr ? room->cap : &scratch.cap;
    const uint64_t at = room != nullptr ? room->at : 0;
    uint64_t len = at;
    if (inflate_grow(raw, n, kInflateMaxOutput, block, cap, &len, &end) == 0 &&
        (end == InflateEnd::complete || damaged == Damaged::prefix)) {
      if (room != nullptr) {
        c->placed = true;
      } else {
        scratch.len = len;
        buf_reserve(scratch, 0);  // room for the NUL behind the content
        scratch.data[len] = 0;
      }
      c->p = *block + at;
      c->n = len - at;
      if (end == InflateEnd::complete) {
        c->flate = raw;
        c->flate_n = n;
      }
      return c->n > 0;
    }
  } else if (chain_ok) {
    std::vector<uint8_t> out;
    if (filters_decode(raw, n, steps.data(), steps.size(), kInflateMaxOutput, out) == 0) {
      buf_bytes(scratch, out.data(), out.size());
      c->p = scratch.data;
      c->n = scratch.len;
      return c->n > 0;
    }
  }
  // Not decodable here: the stored bytes, with what a reader needs to decode them.
  c->p = raw;
  c->n = n;
  c->stored = true;
  c->raw = true;
  c->filter = filter_value(d, r, "Filter");
  c->params = filter_value(d, r, "DecodeParms");
  return true;
}

namespace {

// Pieces of a content array are joined; a line feed goes between two pieces
// when the first does not end in whitespace, so that its last token and the
// next piece's first one do not run together.
void join_piece(Buf& content, const uint8_t* p, uint64_t n) {
  if (content.len > 0 && !is_ws(content.data[content.len - 1]) && !is_ws(p[0]))
    buf_str(content, "\n");
  buf_bytes(content, p, n);
}

// Joins into `joined` the decoded streams that the content array whose "["
// is at a.start names; pieces that yield nothing are left out.
void join_array(const Doc& d, const Range& a, Buf& scratch, Buf& joined) {
  buf_reset(joined);
  buf_reserve(joined, 0);
  for_each_listed_ref(
      a.t, a.start, a.end,
      [&](int64_t num, int64_t) {
        const Obj* o = num > 0 ? doc_find(d, num) : nullptr;
        Content c;
        if (o != nullptr && decoded_stream(d, *o, scratch, &c, Damaged::prefix) && !c.raw && c.n > 0)
          join_piece(joined, c.p, c.n);
      },
      [](int64_t) { return false; });
}

Content joined_content(const Buf& joined) {
  Content c;
  if (joined.data != nullptr) {
    c.p = joined.data;
    c.n = joined.len;
  }
  return c;
}

// The bytes of a stream written inside the page's dictionary, "<<" at v.
Content inline_stream(const Doc& d, const Range& r, int64_t v) {
  Content c;
  const uint8_t* t = r.t;
  const int64_t e = r.end;
  const int64_t s = dict_stream_kw(t, e, v);
  if (s < 0) return c;
  int64_t len = -1, ref = -1;
  parse_length(t, e, v, s, &len, &ref);
  if (len < 0 && ref > 0) {
    const Obj* lo = doc_find(d, ref);
    if (lo == nullptr || lo->has_stream || lo->in_objstm || !obj_int(d, *lo, &len)) len = -1;
  }
  const int64_t start = stream_data_start(t, e, s, false);
  if (len >= 0 && len <= e - start) {
    c.p = t + start;
    c.n = static_cast<uint64_t>(len);
    c.stored = true;
  }
  return c;
}

}  // namespace

Content read_content(const Doc& d, const ContentSource& src, Buf& scratch, Buf& joined,
                     const Room* room) {
  switch (src.kind) {
    case ContentKind::stream: {
      Content c;
      decoded_stream(d, *src.stream, scratch, &c, Damaged::stored, room);
      return c;
    }
    case ContentKind::array:
      join_array(d, src.at, scratch, joined);
      return joined_content(joined);
    case ContentKind::inline_stream:
      return inline_stream(d, src.at, src.at.start);
    case ContentKind::none:
      break;
  }
  return Content{};
}

}  // namespace qb
