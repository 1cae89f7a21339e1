// merge: the merge writer (see merge.h).
#include "merge.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "error.h"
#include "load.h"
#include "outfile.h"
#include "pages.h"
#include "select.h"
#include "walk.h"

namespace qb {

// ---- the output -------------------------------------------------------

size_t coord_chars(double v, char b[kCoordChars]) {
  const double tr = std::trunc(v);
  if (v == tr && std::fabs(v) < 1e15)
    return static_cast<size_t>(std::to_chars(b, b + 63, static_cast<int64_t>(tr)).ptr - b);
  // Four decimals (as "%.4f") when they read back as the value itself, else
  // the shortest fixed-point text that does: a box given with five decimals
  // keeps them, so readers scale the page's content as the source does.
  std::to_chars_result r = std::to_chars(b, b + 63, v, std::chars_format::fixed, 4);
  if (r.ec == std::errc()) {
    double back = 0;
    read_number(reinterpret_cast<const uint8_t*>(b), r.ptr - b, 0, &back);
    if (back != v) r = std::to_chars(b, b + 63, v, std::chars_format::fixed);
  }
  if (r.ec != std::errc()) {  // longer than 63 characters: "%.4f" cut, as snprintf cuts
    std::snprintf(b, kCoordChars, "%.4f", v);
    return std::strlen(b);
  }
  return static_cast<size_t>(r.ptr - b);
}

std::string coord_text(double v) {
  char b[kCoordChars];
  return std::string(b, coord_chars(v, b));
}

namespace {

// Output files must stay below this size: xref rows hold ten-digit positions.
constexpr uint64_t kMaxOutputBytes = 10000000000ull;

struct Output {
  Output(int fd, const MergeOptions& o) : sink(fd), options(o) {}
  Sink sink;
  const MergeOptions& options;
  MergeProgress progress;
  uint64_t reported_at = 0;  // sink position at the last progress report
  std::vector<uint8_t> compressed;  // the page content being written, compressed
  std::vector<int64_t> offsets;  // output number -> position, -1 not written
  // Values a page object refers to rather than holding them, written after
  // the copied objects under numbers from next_free on.
  int64_t next_free = 0;
  std::vector<std::pair<int64_t, std::string>> later;
  // The last value checked for strictness, and the answer: the pages of one
  // input mostly share their resources.
  std::string checked;
  bool checked_strict = false;
  void start_obj(int64_t n) {
    offsets[static_cast<size_t>(n)] = static_cast<int64_t>(sink.pos());
    sink.num(n);
    sink.str(" 0 obj\n");
  }
  // Reports progress when kProgressBytes more have been written, or always.
  void report(bool always) {
    if (options.progress == nullptr) return;
    if (!always && sink.pos() - reported_at < kProgressBytes) return;
    reported_at = sink.pos();
    progress.bytes_written = sink.pos();
    options.progress(options.progress_ctx, progress);
  }
};

// Appends " /key value" to the page object being written. A value that a
// strict reader would not parse (from a damaged input) goes into an object
// of its own, written later: such a reader then loses that object, as it
// loses it in the input, and not the whole page.
void page_entry(Output& out, const char* key, std::string value) {
  Sink& b = out.sink;
  b.str(" /");
  b.str(key);
  b.str(" ");
  if (value != out.checked) {  // checked then holds the value, taken over
    const auto* t = reinterpret_cast<const uint8_t*>(value.data());
    out.checked_strict = strict_value(t, 0, static_cast<int64_t>(value.size()));
    out.checked.swap(value);
  }
  if (out.checked_strict) {
    b.text(out.checked.data(), out.checked.size());
    return;
  }
  const int64_t n = out.next_free++;
  out.offsets.resize(static_cast<size_t>(n) + 2, -1);
  b.num(n);
  b.str(" 0 R");
  out.later.emplace_back(n, out.checked);
}

void write_coord(Sink& b, double v) {
  char c[kCoordChars];
  b.text(c, coord_chars(v, c));
}

void write_box(Sink& b, const char* key, const double box[4]) {
  b.str(key);
  for (int i = 0; i < 4; ++i) {
    if (i) b.str(" ");
    write_coord(b, box[i]);
  }
  b.str("]");
}

// Appends " /Annots list", the carried list renumbered. Out of line: pages
// without one (most of a large input) keep the writer's loops as compact as
// they were.
__attribute__((noinline)) void write_annots(Output& out, const InputPlan& in, const std::string& list) {
  const auto* t = reinterpret_cast<const uint8_t*>(list.data());
  const auto len = static_cast<int64_t>(list.size());
  if (!plain_ref_array(t, len)) {
    page_entry(out, "Annots", renumbered_copy(t, len, in.map));
    return;
  }
  // Its renumbered copy is a plain reference array again: strict, with no
  // word to mask, written as it is spliced.
  Sink& b = out.sink;
  b.str(" /Annots ");
  renumbered_pieces(t, len, in.map, nullptr, 0, [&](const char* p, size_t k) { b.text(p, k); });
}

// Writes page object n from its plan; false when the input page has no
// dictionary.
bool write_page(Output& out, const InputPlan& in, const PagePlan& pg, int64_t n, int64_t P) {
  if (pg.page == nullptr) return false;
  Sink& b = out.sink;
  out.start_obj(n);
  write_box(b, "<< /Type /Page /Parent 2 0 R /MediaBox [", pg.media);
  if (pg.has_crop) write_box(b, " /CropBox [", pg.crop);
  if (pg.rotate == 90 || pg.rotate == 180 || pg.rotate == 270) {
    b.str(" /Rotate ");
    b.num(pg.rotate);
  }
  // A large-format page states the size of its unit; without it the page
  // would shrink by that factor.
  if (pg.has_unit) {
    b.str(" /UserUnit ");
    write_coord(b, pg.unit);
  }
  if (const Range& r = pg.resources; r.t != nullptr)
    page_entry(out, "Resources", in.renumbered(r, pg.resources_refs));
  // The page's transparency group decides the colour space content is
  // blended in; without it, pages with transparency render differently.
  if (const Range& g = pg.group; g.t != nullptr)
    page_entry(out, "Group", in.renumbered(g, pg.group_refs));
  if (!pg.annots.empty()) write_annots(out, in, pg.annots);
  b.str(" /Contents ");
  b.num(n + P);
  b.str(" 0 R >>\nendobj\n");
  return true;
}

constexpr char kFlateEntry[] = " /Filter /FlateDecode";

// Writes the content `c` Flate-compressed when the options ask for it and it
// is not kept encoded: one Flate stream keeps its own bytes, any other
// content is compressed, unless that makes it no smaller (a short content,
// with the filter's entry). False when it is to be written as it is.
bool write_compressed(Output& out, const Content& c) {
  if (out.options.compress == nullptr || c.raw || c.n == 0) return false;
  const uint8_t* p = c.flate;
  uint64_t n = c.flate_n;
  if (p == nullptr) {
    if (!out.options.compress(out.options.compress_ctx, c.p, static_cast<size_t>(c.n),
                              out.compressed) ||
        out.compressed.size() + (sizeof kFlateEntry - 1) >= c.n)
      return false;
    p = out.compressed.data();
    n = out.compressed.size();
  }
  Sink& b = out.sink;
  b.str("<< /Length ");
  b.num(static_cast<int64_t>(n));
  b.str(kFlateEntry);
  b.str(" >>\nstream\n");
  if (p == c.flate)
    b.stable(p, n);
  else
    b.text(p, n);
  b.str("\nendstream\nendobj\n");
  return true;
}

// Writes the content stream object n of page `pg`.
void write_content(Output& out, const InputPlan& in, const PagePlan& pg, int64_t n,
                   Buf& scratch, Buf& joined) {
  Sink& b = out.sink;
  // Uncompressed, content decoded from one stream is made in the sink's own
  // chunk and held there while its header is written: it is not copied.
  Room room{};
  const Room* into = nullptr;
  if (out.options.compress == nullptr) {
    const Sink::Block k = b.block();
    room = {k.data, k.cap, k.at};
    into = &room;
  }
  const Content c = read_content(in.doc(), pg.content, scratch, joined, into);
  if (c.placed) b.hold(static_cast<size_t>(c.n));
  out.start_obj(n);
  if (write_compressed(out, c)) return;  // never placed content
  b.str("<< /Length ");
  b.num(static_cast<int64_t>(c.n));
  // Content kept encoded names the filters that decode it.
  const std::pair<const char*, const Range*> filters[] = {{" /Filter ", &c.filter},
                                                          {" /DecodeParms ", &c.params}};
  for (const auto& [key, v] : filters)
    if (v->t != nullptr) {
      b.str(key);
      const std::string text =
          renumbered_copy(v->t + v->start, v->end - v->start, in.map, Masked::stream_dict);
      b.text(text.data(), text.size());
    }
  b.str(" >>\nstream\n");
  if (c.placed)
    b.release();
  else if (c.stored)
    b.stable(c.p, c.n);
  else
    b.text(c.p, c.n);
  b.str("\nendstream\nendobj\n");
}

// Writes a copied stream's dictionary stating the bytes actually copied as
// its /Length (the loader may have found the data's end by the endstream
// keyword because the written /Length was wrong).
void write_with_length(Sink& b, const std::string& dict, uint64_t n) {
  const auto* t = reinterpret_cast<const uint8_t*>(dict.data());
  const auto e = static_cast<int64_t>(dict.size());
  char num[24];
  const auto num_len = static_cast<size_t>(std::to_chars(num, num + sizeof num, n).ptr - num);
  const int64_t v = dict_key(t, e, 0, "Length");
  const int64_t ve = v >= 0 ? skip_value(t, v, e) : -1;
  // The old value is replaced only when the dictionary walk passes over it
  // unchanged: a damaged one (such as "[9 >>") can take the dictionary's
  // own ">>", and the copy would then never close.
  if (v >= 0 && walk_neutral(t, v, ve)) {
    b.text(t, static_cast<size_t>(v));
    b.text(num, num_len);
    b.text(t + ve, static_cast<size_t>(e - ve));
    return;
  }
  // No /Length at the dictionary's own level (or none to replace): add one
  // before its ">>".
  size_t end = dict.size() - 2;
  while (end > 2 && is_ws(static_cast<uint8_t>(dict[end - 1]))) --end;
  b.text(t, end);
  b.str(" /Length ");
  b.text(num, num_len);
  b.str(" >>");
}

void copy_object(Output& out, const InputPlan& in, const CopyPlan& c) {
  const Range& r = c.text;
  if (r.t == nullptr) return;
  const bool stream = c.data.t != nullptr;
  Sink& b = out.sink;
  // A text without a word to mask goes to the output piece by piece.
  if (!stream && !may_pass_for_structure(r.t + r.start, r.end - r.start)) {
    out.start_obj(c.new_num);
    in.renumbered_pieces(r, c.refs, [&](const char* p, size_t n) { b.text(p, n); });
    b.str("\nendobj\n");
    return;
  }
  const Masked as = stream ? Masked::stream_dict : Masked::text;
  const std::string text = in.renumbered(r, c.refs, as);
  out.start_obj(c.new_num);
  if (stream) {
    const uint64_t n = static_cast<uint64_t>(c.data.end - c.data.start);
    write_with_length(b, text, n);
    b.str("\nstream\n");
    b.stable(c.data.t + c.data.start, n);
    b.str("\nendstream\nendobj\n");
    return;
  }
  b.text(text.data(), text.size());
  b.str("\nendobj\n");
}

// Ten decimal digits, zero-padded, as the cross-reference rows hold them.
void ten_digits(char* to, int64_t v) {
  for (int i = 9; i >= 0; --i, v /= 10) to[i] = static_cast<char>('0' + v % 10);
}

void write_xref(Output& out, int64_t N) {
  Sink& b = out.sink;
  const int64_t x = static_cast<int64_t>(b.pos());
  b.str("xref\n0 ");
  b.num(N);
  b.str("\n0000000000 65535 f \n");
  char row[21] = "0000000000 00000 n \n";
  for (int64_t n = 1; n < N; ++n) {
    const int64_t at = out.offsets[static_cast<size_t>(n)];
    if (at >= 0) {
      ten_digits(row, at);
      std::memcpy(row + 10, " 00000 n \n", 10);
    } else {  // not written: a free row, carrying the position before it
      const int64_t prev = out.offsets[static_cast<size_t>(n - 1)];
      ten_digits(row, prev >= 0 ? prev : 0);
      std::memcpy(row + 10, " 65535 f \n", 10);
    }
    b.text(row, 20);
  }
  b.str("trailer\n<< /Size ");
  b.num(N);
  b.str(" /Root 1 0 R >>\nstartxref ");
  b.num(x);
  b.str("\n%%EOF\n");
}

// Loads the inputs in order into inputs[0, *kept), adding up their pages
// in *P. A file given again is not loaded again (its load would give the
// same): the inputs share one document. An input that cannot be loaded is
// reported to options.left_out and takes no slot, or, without it, ends the
// load. 0, or -1 with "input K: ..." in g_err.
int load_inputs(const char* const* paths, int count, const MergeOptions& options,
                InputPlan* inputs, int* kept, int64_t* P) {
  std::vector<std::pair<dev_t, ino_t>> file_ids(static_cast<size_t>(count), {0, 0});
  MergeProgress progress;
  progress.inputs = count;
  auto read = [&](int k, uint64_t bytes) {
    if (options.progress == nullptr) return;
    progress.inputs_read = k + 1;
    progress.bytes_read += bytes;
    options.progress(options.progress_ctx, progress);
  };
  int n = 0;  // inputs loaded so far, in inputs[0, n)
  for (int k = 0; k < count; ++k) {
    struct stat st;
    bool shared = false;
    if (paths[k] != nullptr && ::stat(paths[k], &st) == 0 && S_ISREG(st.st_mode)) {
      file_ids[n] = {st.st_dev, st.st_ino};
      for (int j = 0; j < n && !shared; ++j)
        if (file_ids[j] == file_ids[n] && inputs[j].doc().size > 0) {
          inputs[n].shared = inputs[j].shared;
          shared = true;
        }
    } else {
      file_ids[n] = {0, 0};
    }
    if (!shared && doc_load(paths[k], inputs[n].doc()) != 0) {
      char msg[kErrSize];
      std::snprintf(msg, sizeof msg, "%s", g_err);
      if (options.left_out == nullptr) {
        set_error("input %ld: %s", static_cast<long>(k + 1), msg);
        return -1;
      }
      options.left_out(options.left_out_ctx, k, msg);
      inputs[n] = InputPlan();  // the slot is loaded again by the next input
      read(k, 0);
      continue;
    }
    *P += static_cast<int64_t>(inputs[n].doc().pages.size());
    inputs[n].layers = read_layers(inputs[n].doc());
    read(k, static_cast<uint64_t>(inputs[n].doc().size));
    ++n;
  }
  *kept = n;
  return 0;
}

// The header, the catalog (object 1), with the inputs' optional content
// and the merged catalog parts when they have some, and the output intents
// of the input that gives them, and the page-tree node (object 2) listing the
// P pages.
void write_head(Output& out, const InputPlan* inputs, int count, const CatalogPlan& cat,
                int64_t P) {
  std::vector<const Layers*> layers;
  std::vector<const NumMap*> maps;
  for (int k = 0; k < count; ++k) {
    layers.push_back(&inputs[k].layers);
    maps.push_back(&inputs[k].map);
  }
  const std::string oc = merged_layers(layers, maps);
  Sink& b = out.sink;
  b.str("%PDF-1.4\n");
  b.text("\x25\xE2\xE3\xCF\xD3\x0A", 6);
  out.start_obj(1);
  b.str("<< /Type /Catalog /Pages 2 0 R");
  if (!oc.empty()) {
    b.str(" /OCProperties ");
    b.text(oc.data(), oc.size());
  }
  const std::pair<const char*, const std::string*> parts[] = {
      {" /AcroForm ", &cat.acroform}, {" /Outlines ", &cat.outlines}, {" /Names ", &cat.names}};
  for (const auto& [key, v] : parts)
    if (!v->empty()) {
      b.str(key);
      b.text(v->data(), v->size());
    }
  for (int k = 0; k < count; ++k)
    if (const Range& r = inputs[k].intents; r.t != nullptr) {
      // A value a strict reader would not parse is left out: it would cost
      // that reader the catalog. So is one holding a /Type /Page or /Pages
      // where the catalog's own type is looked for (in a dictionary of the
      // array): the catalog would read as a page.
      const std::string text = inputs[k].renumbered(r, inputs[k].intents_refs);
      const auto* t = reinterpret_cast<const uint8_t*>(text.data());
      const auto n = static_cast<int64_t>(text.size());
      if (!strict_value(t, 0, n) || text_type(t, 0, n) != ObjKind::other) continue;
      b.str(" /OutputIntents ");
      b.text(text.data(), text.size());
    }
  b.str(" >>\nendobj\n");
  out.start_obj(2);
  b.str("<< /Type /Pages /Count ");
  b.num(P);
  b.str(" /Kids [");
  for (int64_t n = 3; n <= P + 2; ++n) {
    b.num(n);
    b.str(n < P + 2 ? " 0 R " : " 0 R");
  }
  b.str("]\n>>\nendobj\n");
}

// The page objects, their content streams and the copied objects, in that
// order. 0, or -1 with the message in g_err.
int write_objects(Output& out, const InputPlan* inputs, int count, const CatalogPlan& cat,
                  int64_t P) {
  int64_t n = 3;
  for (int k = 0; k < count; ++k)
    for (const PagePlan& pg : inputs[k].pages)
      if (!write_page(out, inputs[k], pg, n++, P)) {
        set_error("page object missing");
        return -1;
      }
  // Cross-reference rows hold ten-digit positions: a larger file cannot be
  // described, and is refused rather than written wrong, as soon as the
  // output reaches that size (a page listed thousands of times in a small
  // file would otherwise fill the disk first).
  auto too_big = [&] {
    if (out.sink.pos() < kMaxOutputBytes) return false;
    set_error("failed to build output");
    return true;
  };
  Buf scratch, joined;
  n = 3;
  for (int k = 0; k < count; ++k)
    for (const PagePlan& pg : inputs[k].pages) {
      write_content(out, inputs[k], pg, n++ + P, scratch, joined);
      if (too_big()) return -1;
      ++out.progress.pages_written;
      out.report(false);
    }
  out.report(true);
  for (int k = 0; k < count; ++k)
    for (const CopyPlan& c : inputs[k].copies) {
      copy_object(out, inputs[k], c);
      if (too_big()) return -1;
      out.report(false);
    }
  for (const NewObject& o : cat.objects) {
    out.start_obj(o.num);
    out.sink.text(o.text.data(), o.text.size());
    out.sink.str("\nendobj\n");
    if (too_big()) return -1;
  }
  for (const auto& [num, text] : out.later) {
    out.start_obj(num);
    out.sink.text(text.data(), text.size());
    out.sink.str("\nendobj\n");
    if (too_big()) return -1;
  }
  return 0;
}

}  // namespace

int merge_many(const char* const* paths, int count, const char* output,
               const MergeOptions& options) {
  if (paths == nullptr || count <= 0) {
    set_error("no input paths");
    return -1;
  }
  if (output == nullptr) {
    set_error("NULL output path");
    return -1;
  }
  std::unique_ptr<InputPlan[]> inputs(new InputPlan[static_cast<size_t>(count)]);
  const int given = count;
  int64_t P = 0;
  if (load_inputs(paths, count, options, inputs.get(), &count, &P) != 0) return -1;
  if (count == 0) {
    set_error("no input could be loaded");
    return -1;
  }
  if (P <= 0) {
    set_error("no pages to merge");
    return -1;
  }
  int64_t next = 2 * P + 3;
  FormNames names;
  inputs[0].takes_intents = true;
  int64_t first_page = 3;
  for (int k = 0; k < count; ++k) {
    // The first input of the same document: looked for only when another
    // input shares it, so that many distinct inputs cost no search each.
    const InputPlan* same = nullptr;
    if (inputs[k].shared.use_count() > 1)
      for (int j = 0; j < k && same == nullptr; ++j)
        if (inputs[j].shared == inputs[k].shared) same = &inputs[j];
    next = select_input(inputs[k], next, first_page, &names, same);
    first_page += static_cast<int64_t>(inputs[k].pages.size());
  }
  CatalogPlan cat;
  next = plan_catalog(inputs.get(), count, next, &cat);

  // Every input is in memory before the output is opened: the output may
  // name one of them.
  OutFile file;
  if (open_output(output, file) != 0) return -1;
  Output out(file.fd, options);
  out.offsets.assign(static_cast<size_t>(next) + 1, -1);
  out.next_free = next;
  out.progress.stage = MergeProgress::Stage::write;
  out.progress.inputs = out.progress.inputs_read = given;
  for (int k = 0; k < count; ++k)
    out.progress.bytes_read += static_cast<uint64_t>(inputs[k].doc().size);
  out.progress.pages = P;
  out.report(true);
  write_head(out, inputs.get(), count, cat, P);
  if (write_objects(out, inputs.get(), count, cat, P) != 0) return -1;
  write_xref(out, out.next_free);  // its rows: every number given out
  out.report(true);
  if (!out.sink.flush()) return short_write(output, out.sink);
  if (finish_output(output, file) != 0) return -1;
  clear_error();
  return 0;
}

}  // namespace qb
