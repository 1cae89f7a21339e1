// merge: the merge driver and the writer of the output file.
//
// merge_many loads every input (load.h), plans the output (select.h: its
// numbering, and what each page and copied object is made of) and writes
// the output file in one pass, object after object (outfile.h), from the
// plan alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qb {

// Compresses in[0, n) into one zlib stream, replacing `out` with it; false
// when it cannot (that content is then written uncompressed).
using CompressFn = bool (*)(void* ctx, const uint8_t* in, size_t n, std::vector<uint8_t>& out);

// How far a merge has come. Inputs are read first, then the output is
// written: the page objects, the page contents, then the copied objects.
struct MergeProgress {
  enum class Stage : uint8_t { read, write } stage = Stage::read;
  int inputs = 0;            // inputs in all
  int inputs_read = 0;       // inputs read so far, those left out included
  uint64_t bytes_read = 0;   // the sizes of the inputs loaded so far
  int64_t pages = 0;         // pages in all (known once every input is read)
  int64_t pages_written = 0; // page contents written so far
  uint64_t bytes_written = 0;
};
using ProgressFn = void (*)(void* ctx, const MergeProgress& p);

// What a merge does beyond the merge of the exported functions, which use
// the defaults; the program asks for more. The compressor lives with the
// caller, so that the library itself needs no compression library.
struct MergeOptions {
  // Set: an input that cannot be loaded is left out. left_out is called
  // with left_out_ctx, the input's index in `paths` and the loader's
  // message (valid during the call only), and the others are merged in
  // order; the merge fails only when every input was left out, with "no
  // input could be loaded". Null: the first such input fails the merge
  // with "input %ld: %s".
  void (*left_out)(void* ctx, int index, const char* message) = nullptr;
  void* left_out_ctx = nullptr;
  // Set: every page's content is written Flate-compressed. Content that is
  // one Flate stream decoding to its end, without a predictor, keeps its own
  // bytes; any other content goes through compress, and is written so when
  // that makes it smaller. Content whose filters the library cannot undo
  // stays as it was.
  CompressFn compress = nullptr;
  void* compress_ctx = nullptr;
  // Set: called after each input is read; then when the write begins, every
  // kProgressBytes of output, after the page contents and at the end.
  ProgressFn progress = nullptr;
  void* progress_ctx = nullptr;
};

inline constexpr uint64_t kProgressBytes = uint64_t{1} << 20;

// Merges the `count` PDF files of `paths`, in order, into a new PDF 1.4 file
// at `output`. Returns 0, or -1 with the message in g_err and, for a failure
// of the output file, errno at the system's reason. Exceptions (from
// allocation, or from the callbacks) pass through.
int merge_many(const char* const* paths, int count, const char* output,
               const MergeOptions& options = {});

// merge_many behind the library's guard, as the exported functions call it:
// no exception leaves it (any is "out of memory").
int merge_files(const char* const* paths, int count, const char* output,
                const MergeOptions& options) noexcept;

// A coordinate as the output writes it: an integer when the value is one
// (and below 10^15 in magnitude), else with four decimals when they read back
// as the same double, else the shortest fixed-point text that does.
// coord_chars writes it into b, without a NUL, and returns its length.
inline constexpr size_t kCoordChars = 64;
size_t coord_chars(double v, char b[kCoordChars]);
std::string coord_text(double v);

}  // namespace qb
