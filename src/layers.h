// layers: the optional content (layers) of the inputs, carried into the
// merged document.
//
// A document's optional-content groups, and which of them its default
// configuration turns off, live in its catalog's /OCProperties: without
// them in the output, readers would draw content that the source hides by
// default (hidden watermarks, answer keys, print-only layers). The merged
// catalog gets one /OCProperties holding every input's groups, renumbered,
// with each group's default state kept. Alternate configurations (/Configs)
// and usage applications (/AS) are not carried over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "doc.h"
#include "refs.h"

namespace qb {

// The optional content of one input, as its catalog's /OCProperties and its
// default configuration /D state it. Texts are the values as written (an
// indirect value resolved); refs are object numbers.
struct Layers {
  bool present = false;         // the catalog has a usable /OCProperties
  std::vector<int64_t> groups;  // /OCGs, in order
  std::vector<int64_t> off;     // off by default: /OFF, or every group not /ON
                                // when /BaseState is /OFF
  Range order;                  // /Order, /RBGroups and /Locked arrays, when
  Range rbgroups;               // given (t null otherwise)
  Range locked;
};

// Reads the optional content of d's catalog.
Layers read_layers(const Doc& d);

// The value of the merged catalog's /OCProperties for the inputs' layers
// (with their renumbering maps), groups not in their map left out: "" when
// no input has optional content.
std::string merged_layers(const std::vector<const Layers*>& layers,
                          const std::vector<const NumMap*>& maps);

}  // namespace qb
