// inflate: the zlib (RFC 1950) / DEFLATE (RFC 1951) decoder.
//
// One stream is decoded whole in one call. Only part of the zlib header is
// checked (CM must be 8, FDICT must be clear; the window size and FCHECK are
// examined only for a caller that asks how decoding ended) and the Adler-32
// trailer, like anything else after the final block, is never interpreted.
// The decoder keeps no state between calls and is safe to call from several
// threads at once: its fixed Huffman tables are compile-time constants.
// inflate_decompress allocates nothing; inflate_grow allocates only by
// growing the caller's block; inflate_stream allocates one fixed window. An
// allocation that fails throws std::bad_alloc: it is no result class, since
// it says nothing about the data.
//
// Result classes, shared by every entry point:
//   0   the final block ended normally, or a data error ended the data early
//       (bad block type, bad stored length, bad code lengths, an incomplete or
//       over-subscribed code, a code that matches nothing within 15 bits,
//       length symbol 286/287, a distance reaching before the first output
//       byte): the bytes produced up to that point are the result;
//   -1  the header is refused, the capacity is above kInflateMaxOutput, the
//       input ends before the final block is complete, or the output does not
//       fit into the capacity; nothing usable was produced.
//
// A caller that passes `end` asks how the decoding ended, and takes damaged
// data as a reader of the zlib format takes it: the result is the bytes such
// a reader yields up to the damage. Then the result is 0, with *end saying
// why the bytes end, also when
//   - the input ends before the final block is complete (input_ended): the
//     bytes are every literal and match completed before the end, and of a
//     stored block cut off, the bytes present;
//   - the header is one that such a reader refuses (header_refused): fewer
//     than 2 bytes, CM not 8, FDICT set, FCHECK wrong, or a window above
//     32 KiB; nothing is produced;
// and -1 is left for the capacity above kInflateMaxOutput and output that
// does not fit into the capacity. *end is set only when the result is 0. Where the input ends inside an element that is also
// wrong (a code that matches nothing, cut short), the end given may be either
// data_error or input_ended: the bytes are the same.
#pragma once

#include <cstdint>

namespace qb {

// How decoding ended, for the callers that ask.
enum class InflateEnd {
  complete,        // the final block ended normally (the trailer is not examined)
  data_error,      // an element the format does not allow, as listed above
  input_ended,     // the input ended inside a block or before the final one
  header_refused,  // the zlib header is refused; nothing was produced
};

// Largest output capacity accepted (1 GiB); larger capacities always fail.
inline constexpr uint64_t kInflateMaxOutput = uint64_t{1} << 30;

// Decodes the zlib stream in[0, in_len) into out[0, cap). On 0, *out_len is
// the number of bytes produced; on -1 it is 0 and out[] holds no meaning.
// Either way bytes of out[] after the ones produced may have been written
// (never past out[cap - 1]). Nothing outside in[0, in_len) is read.
int inflate_decompress(const uint8_t* in, uint64_t in_len, uint8_t* out,
                       uint64_t cap, uint64_t* out_len, InflateEnd* end = nullptr);

// The same decoding, with the same result and bytes as inflate_decompress with
// capacity `limit`, into a growable block: the output is appended behind the
// *len bytes already in *block (a block from malloc/realloc, or null with
// *block_cap 0), which is grown with realloc as output arrives, so memory
// follows what is produced rather than `limit`. Back-references reach only the
// bytes this call produced. On 0, *len has grown by the bytes produced; on -1,
// *len is unchanged. Either way *block/*block_cap describe the (possibly
// moved) block, which the caller still owns; it never grows past
// *len + limit. *len > *block_cap gives -1. A growth that cannot be met
// throws std::bad_alloc, *block and *block_cap still describing the block.
int inflate_grow(const uint8_t* in, uint64_t in_len, uint64_t limit,
                 uint8_t** block, uint64_t* block_cap, uint64_t* len,
                 InflateEnd* end = nullptr);

// Receives the output of inflate_stream, in order, in pieces.
using InflateSink = void (*)(void* ctx, const uint8_t* p, uint64_t n);

// The same decoding, with the same result and bytes as inflate_decompress
// with capacity `limit`, handed to sink(ctx, ...) in order instead of kept:
// memory is a fixed window of kInflateWindowBytes, whatever the output's
// size. On 0, *out_len is the number of bytes produced; on -1 the bytes
// handed over have no meaning.
inline constexpr uint64_t kInflateWindowBytes = 256 * 1024;
int inflate_stream(const uint8_t* in, uint64_t in_len, uint64_t limit, InflateSink sink,
                   void* ctx, uint64_t* out_len, InflateEnd* end = nullptr);

}  // namespace qb
