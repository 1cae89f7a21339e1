// xref: the cross-reference data and trailers, read for two facts only.
//
// The objects themselves are found by the object scan (objscan.h), which
// trusts no offset: from the cross-reference data the load takes the
// catalog's number (/Root) and whether the file is encrypted (/Encrypt). An
// /Encrypt key counts in any trailer dictionary or cross-reference stream
// dictionary, also one the walk from the last startxref does not reach: an
// incremental update may drop the key from its own trailer while older
// objects stay encrypted.
#pragma once

#include "doc.h"

namespace qb {

// Cross-reference stream sections followed through /Prev: a cycle of /Prev
// offsets ends here.
inline constexpr int kMaxXrefSections = 32;

// Before the scan: walks the cross-reference data from the file's last
// whole-word startxref, through cross-reference stream sections and their
// /Prev, to a classic table, whose trailers from there to the end of the file
// are read. Sets d.root_num (the first stream section's /Root, replaced by
// the last usable one of the classic table's trailers), or d.root_dict when
// that /Root is a dictionary written in place, and d.encrypted.
void walk_xref(Doc& d);

// After the scan (it needs the stream data d.objs found): sets d.encrypted
// when any trailer dictionary, or any stream dictionary naming /XRef, holds
// an /Encrypt key; "trailer" and dictionaries inside stream data are data.
void find_encrypt_anywhere(Doc& d);

}  // namespace qb
