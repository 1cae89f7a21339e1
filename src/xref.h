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

#include <cstdint>
#include <vector>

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
// that /Root is a dictionary written in place, d.encrypted, and d.xref_table
// when the walk began at a classic table.
void walk_xref(Doc& d);

// An in-use row of a classic cross-reference table: the offset it gives for
// an object number. section 0 is the table startxref names, 1 the one its
// trailer's /Prev names, and so on.
struct XrefRow {
  int64_t num;
  int64_t offset;
  int32_t section;
};

// The in-use rows of the classic table at d.xref_table and of the older ones
// its trailers' /Prev lead to (at most kMaxXrefSections, none twice), read
// while they are well formed; rows of numbers above kMaxObjNum, or with an
// offset outside the file, are left out.
std::vector<XrefRow> read_xref_rows(const Doc& d);

// After the scan (it needs the stream data d.objs found): sets d.encrypted
// when any trailer dictionary, or any stream dictionary naming /XRef, holds
// an /Encrypt key; "trailer" and dictionaries inside stream data are data.
void find_encrypt_anywhere(Doc& d);

}  // namespace qb
