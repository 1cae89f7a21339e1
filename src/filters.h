// filters: decoders for the standard stream filters of page content.
//
// A stream's /Filter names a chain of filters applied in order to its data,
// each with optional parameters from /DecodeParms. This module decodes such a
// chain given as already-parsed steps; reading /Filter and /DecodeParms out of
// a dictionary is the caller's job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qb {

enum class Filter {
  flate,      // /FlateDecode, /Fl
  lzw,        // /LZWDecode, /LZW
  ascii85,    // /ASCII85Decode, /A85
  asciihex,   // /ASCIIHexDecode, /AHx
  runlength,  // /RunLengthDecode, /RL
  unknown,    // anything else: the chain cannot be decoded
};

// /DecodeParms entries that the decoders above use; defaults as in PDF.
// Only Flate and LZW steps read them. With predictor 1 the row layout
// (colors, bits_per_component, columns) is not looked at; otherwise it must be
// colors 1..32, bits_per_component 1, 2, 4, 8 or 16, columns 1..2^31-1.
// early_change must be 0 or 1 on an LZW step.
struct FilterParams {
  int64_t predictor = 1;         // 1 none, 2 TIFF, 10..15 PNG
  int64_t colors = 1;
  int64_t bits_per_component = 8;
  int64_t columns = 1;
  int64_t early_change = 1;      // LZW only
};

struct FilterStep {
  Filter kind = Filter::unknown;
  FilterParams params;
};

// The filter a name denotes (name bytes without the slash).
Filter filter_by_name(const uint8_t* name, size_t len);

// Decodes data[0, len) through steps[0, n) in order and replaces `out` with
// the result. Returns 0 on success: the whole chain ran; where a filter meets
// corrupt data it ends its output there, as the Flate decoder does with a
// data error. Returns -1 when the chain cannot be decoded: an unknown filter,
// unsupported parameters, a Flate stream the decoder refuses, or output
// beyond `limit` bytes at any step (with n == 0, len beyond `limit`); every
// step is checked before any runs. A Flate step asks the decoder for at most
// min(limit, kInflateMaxOutput) bytes (inflate.h). What each filter counts as
// corrupt is stated beside its decoder in filters.cpp. On -1 `out` is left as
// it was; `data` may point into `out`. Memory follows the output produced,
// plus the input and output of the step running; an allocation that fails
// throws std::bad_alloc, with `out` as it was.
int filters_decode(const uint8_t* data, uint64_t len, const FilterStep* steps,
                   size_t n, uint64_t limit, std::vector<uint8_t>& out);

}  // namespace qb
