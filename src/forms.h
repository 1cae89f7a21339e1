// forms: the interactive forms of the inputs, carried into the merged
// document as one.
//
// A form lives in two places: its fields' widget annotations on the pages
// (annots.h carries those, with the values and appearances they hold) and
// the catalog's /AcroForm, which lists the top-level fields and holds the
// resources and default appearance that variable text is drawn with. The
// merged catalog gets one /AcroForm for all inputs: every input's top-level
// fields; a top-level field whose name an earlier input already uses is
// renamed apart (its /T gains a suffix), since fields of one name share one
// value in a viewer; the default resources joined, a name that two inputs
// bind to different resources renamed in the later one (and in the /DA
// strings of its fields). XFA forms are not carried: the fields stay.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "annots.h"
#include "refs.h"

namespace qb {

// Fields (and widgets) walked from one input's /Fields, in all: bounds the
// walk over a field tree with cycles or millions of kids.
inline constexpr int64_t kMaxFields = 1000000;
// Levels of /Kids followed below a top-level field.
inline constexpr int kMaxFieldDepth = 64;
// Entries of one input's /DR taken: forms use a few fonts and colour spaces.
inline constexpr int64_t kMaxFormResources = 65536;
// Suffixes tried when a field or resource name is renamed apart.
inline constexpr int kMaxRenameTries = 1000;

// One entry of /DR: a category (/Font, /XObject...), a name in it, and its
// value as written (in the input's numbering).
struct FormResource {
  std::string category;
  std::string name;    // the name's bytes
  std::string value;   // the value text
  std::string target;  // what the value stands for: the referenced object's
                       // text when it holds no reference (else empty: only
                       // the same object is the same resource)
};

// The form of one input, as its catalog's /AcroForm states it.
struct Form {
  bool present = false;           // the catalog has an /AcroForm dictionary
  std::vector<int64_t> fields;    // top-level fields (indirect), in order
  std::vector<FormResource> dr;   // default resources, renamed apart
  std::string da;                 // the default appearance string, as written, or ""
  int64_t q = 0;                  // the default quadding: 0 left (also when absent or
                                  // no quadding), 1 centred, 2 right
  bool need_appearances = false;
  int64_t sig_flags = 0;
  std::vector<int64_t> co;        // calculation order
};

// Reads d's /AcroForm, and cleans the actions of every field object (those
// not already rewritten as annotations) into x->texts; once the input's
// room for rewritten text is used up, a field's actions are left out.
Form read_form(const Doc& d, const LinkTargets& lt, Extras* x);

// What the forms merged so far use, that a later input's form is renamed
// apart from: top-level field names, default resources, the default
// appearance the merged form states (the first input's that has one) and its
// default quadding (the first form's).
struct FormNames {
  std::unordered_set<std::string> fields;
  std::vector<FormResource> dr;
  std::string da;
  bool has_da = false;
  int64_t q = 0;
  bool has_q = false;
};

// Renames the form of one input apart from those merged before it (`seen`):
// its colliding top-level field names get a suffix in their /T, its
// colliding resource names a suffix in f.dr and in the /DA of its fields
// (but those with a /DR of their own), its top-level fields without a /DA
// (a /Q) get its default appearance (quadding) when the merged form states
// another; `seen` grows by what the input adds.
void rename_form(const Doc& d, Form& f, Extras* x, FormNames* seen);

// The value of the merged catalog's /AcroForm, from the forms (renamed)
// and their renumbering maps: "" when no input has a form.
std::string merged_form(const std::vector<const Form*>& forms,
                        const std::vector<const NumMap*>& maps);

// The bytes as a literal string: "(", the bytes with "(", ")" and "\"
// escaped and CR written as \r, ")".
std::string literal_string(const std::string& bytes);

}  // namespace qb
