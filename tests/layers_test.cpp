// Optional content carried into the merged catalog.
#include "layers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.h"
#include "merged.h"
#include "testutil.h"

using namespace qb;
using namespace qbt;

namespace {

// ---- optional content ---------------------------------------------------------------

// Each input's groups keep the state its default configuration gives them:
// a /BaseState /OFF becomes explicit /OFF entries; /Order stays per input,
// /RBGroups and /Locked are carried; inputs without layers add nothing.
TEST(Layers, EveryGroupKeepsItsDefaultState) {
  auto doc = [](const std::string& ocprops) {
    return make_pdf({"<< /Type /Catalog /Pages 2 0 R /OCProperties " + ocprops + " >>",
                     "<< /Type /Pages /Kids [3 0 R] >>",
                     "<< /Type /Page /Parent 2 0 R /Resources << /Properties << /L 4 0 R >> >> >>",
                     "<< /Type /OCG /Name (a) >>", "<< /Type /OCG /Name (b) >>",
                     "<< /Type /OCG /Name (c) /Usage 7 0 R >>", "<< /Print << /PrintState /OFF >> >>"});
  };
  const std::string first = doc(
      "<< /OCGs [4 0 R 5 0 R 6 0 R] /D << /BaseState /OFF /ON [4 0 R] /Order [(Set) 4 0 R [5 0 R 6 0 R]] "
      "/RBGroups [[5 0 R 6 0 R]] /Locked [6 0 R] /AS [<< /Event /View >>] >> /Configs [<< >>] >>");
  const std::string second = doc("8 0 R");  // /OCProperties by reference, objects 8 and 9
  const std::string second_full =
      second.substr(0, second.find("xref")) +
      "8 0 obj\n<< /OCGs [4 0 R 5 0 R] /D 9 0 R >>\nendobj\n9 0 obj\n<< /OFF [5 0 R 99 0 R] >>\nendobj\n";
  const std::string none = make_pdf({kCat, "<< /Type /Pages /Kids [3 0 R] >>", "<< /Type /Page >>"});
  const std::string out = merge({first, none, second_full});
  ASSERT_NE(out, "") << g_err;
  // P = 3: the first input's selection 4 5 6 7 becomes 9 10 11 12 (4 through
  // the page, 5 and 6 as groups, 7 through 6); the second's 4 5 becomes 13 14.
  EXPECT_EQ(object(out, 1),
            "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [9 0 R 10 0 R 11 0 R 13 0 R 14 0 R] "
            "/D << /Order [[(Set) 9 0 R [10 0 R 11 0 R]]] /OFF [10 0 R 11 0 R 14 0 R] "
            "/RBGroups [[10 0 R 11 0 R]] /Locked [11 0 R] >> >> >>");
  EXPECT_EQ(object(out, 12), "<< /Print << /PrintState /OFF >> >>");
  EXPECT_EQ(object(merge({none}), 1), "<< /Type /Catalog /Pages 2 0 R >>");
}

}  // namespace
