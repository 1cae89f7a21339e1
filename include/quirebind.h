/*
 * quirebind: join PDF files.
 *
 * The library offers two services through seven C functions: counting the
 * pages of one PDF file, and merging a list of PDF files into one new PDF 1.4
 * file. It reads damaged files tolerantly (objects are found by scanning the
 * file's bytes, not by trusting its cross-reference data) and refuses
 * encrypted ones.
 *
 * Errors. Every function that can fail returns -1 and leaves one line of text
 * in a single process-wide message buffer, read with quirebind_last_error().
 * The buffer is emptied by quirebind_init(), quirebind_cleanup(), a successful
 * page count and a successful merge; it is not emptied when a call begins.
 *
 * Threads. The library starts no threads and keeps no locks. All calls share
 * the message buffer, so a program that calls the library from several
 * threads must serialise every call, including quirebind_last_error() and the
 * reading of the text it returns.
 *
 * Paths are NUL-terminated byte strings handed unchanged to the C library's
 * file functions. The library never keeps a pointer the caller passed in
 * beyond the call that received it.
 */
#ifndef QUIREBIND_H
#define QUIREBIND_H

/* The one place the version lives; the build reads it from here. */
#define QUIREBIND_VERSION_MAJOR 1
#define QUIREBIND_VERSION_MINOR 0
#define QUIREBIND_VERSION_PATCH 0
#define QUIREBIND_VERSION "1.0.0"

#if defined(QUIREBIND_BUILDING_LIBRARY)
#define QUIREBIND_API __attribute__((visibility("default")))
#else
#define QUIREBIND_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Empties the message buffer. Returns 1, always; nothing else needs setting up. */
QUIREBIND_API int quirebind_init(void);

/* Empties the message buffer. The library holds nothing else to release. */
QUIREBIND_API void quirebind_cleanup(void);

/* The current message: a pointer to the library's own buffer, never NULL, the
 * empty string when there is no message. The text is owned by the library;
 * do not free it. It stays valid for the life of the process, but its content
 * changes with the next call that sets or empties the buffer: copy it first if
 * you need it later. */
QUIREBIND_API const char *quirebind_last_error(void);

/* The number of pages of the PDF file at `path` (always at least 1), or -1.
 * The whole file is read and loaded; encrypted files are refused. */
QUIREBIND_API int quirebind_page_count(const char *path);

/* Merges the `count` files of `paths`, in that order, into a new PDF file at
 * `output`. Returns 0 on success, -1 on failure. Every input is read in full
 * before the output is written, so `output` may name one of the inputs. The
 * output is written to a new file in the target's directory that has no name
 * until it is complete, so a failed or killed merge leaves an existing file
 * at `output` as it was and nothing beside it. A new `output` is linked
 * straight to its name. An existing one is replaced only if the caller may
 * write it (as opening it for writing would ask; else "cannot write"): the
 * new file keeps its permission bits, and its group where the caller may
 * give it that group; its data is synced before it takes the name, and the
 * directory after, so that after a crash `output` holds the old bytes or
 * all of the new ones. A device or a pipe is written in place.
 * When the output cannot be opened, written, synced, linked, renamed or
 * closed ("cannot write %s", "short write to %s", "close error on %s"),
 * errno holds the system's reason when the call returns (ENOSPC for a full
 * disk). Each output page keeps its media and crop box, rotation, resources
 * and content; page annotations, document outlines and form fields are not
 * carried over. */
QUIREBIND_API int quirebind_files(const char *const *paths, int count,
                                  const char *output);

/* Merges `first` then `second` into `output`; same result as quirebind_files
 * with a list of those two paths. */
QUIREBIND_API int quirebind_two(const char *first, const char *second,
                                const char *output);

/* Identical to quirebind_two: the pages of `first` followed by those of
 * `second` are written to `output`; neither input is changed (unless `output`
 * names it). */
QUIREBIND_API int quirebind_append(const char *first, const char *second,
                                   const char *output);

#ifdef __cplusplus
}
#endif

#endif /* QUIREBIND_H */
