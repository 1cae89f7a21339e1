// The loader on arbitrary bytes: a load either fails with one message or
// gives a document whose table and page list keep every documented invariant,
// whose shared dictionary walks answer as the plain walk does, and whose
// key lists (obj_key) answer as dict_key does over the object's dictionary.
#include <cstddef>
#include <cstdint>

#include "doc.h"
#include "fuzz_common.h"
#include "scan.h"
#include "walk.h"

namespace {

// Objects whose dictionary walk is compared with the plain walk: the plain
// walk is linear per object, so all of them would make a damaged input cost n^2.
constexpr size_t kWalksChecked = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qb::Doc d;
  if (qbfuzz::load_pages(data, size, d) < 0) return 0;
  QB_CHECK(!d.pages.empty());
  QB_CHECK(d.encrypted == 0);
  static const char* const kKeys[] = {"Type", "Kids", "Parent", "Resources", "Contents",
                                       "MediaBox", "Length", "Rotate", "Filter"};
  for (size_t i = 0; i < d.objs.size() && i < kWalksChecked; ++i) {
    const qb::Obj& o = d.objs[i];
    qb::Range r;
    if (!qb::obj_dict_range(d, o, &r)) continue;
    for (const char* key : kKeys) {
      int64_t a = -1, b = -1;
      do {  // every occurrence, each after the one before
        a = qb::obj_key(d, o, key, a);
        b = qb::dict_key(r.t, r.end, r.start, key, b);
        QB_CHECK(a == b);
      } while (a >= 0);
    }
  }
  size_t checked = 0;
  for (size_t i = 0; i < d.objs.size() && checked < kWalksChecked; ++i) {
    const int64_t pos = d.objs[i].dict_start;
    if (d.objs[i].in_objstm || pos < 0) continue;
    ++checked;
    QB_CHECK(qb::doc_dict_close(d, pos) == qb::dict_close(d.data.get(), d.size, pos));
  }
  qb::doc_free(d);
  QB_CHECK(d.objs.empty() && d.pages.empty() && d.data == nullptr);
  return 0;
}
