// Readers of particular dictionary values: boxes, /Length, rotation.
#include "values.h"

#include <gtest/gtest.h>

#include <string>

#include "testutil.h"

using namespace qb;
using qbt::u8;

namespace {

int64_t len(const std::string& s) { return static_cast<int64_t>(s.size()); }

// Objects 7 and 8 hold 300 and 400; no other object holds a number.
bool numbers_7_8(const void*, int64_t num, double* v) {
  // Returning false leaves v unwritten and tells the parser that the reference gives no number, so
  // "[0 0 9 0 R 400]" makes no box.
  if (num != 7 && num != 8) return false;
  *v = num == 7 ? 300 : 400;
  return true;
}

// Accepted boxes come out with the lower x and y first whatever corners the text names: "[300 -400
// 0 0]" gives 0, -400, 300, 0. A box without width or height is refused.
TEST(ParseBoxArray, FourNumbersAsReadersTakeThem) {
  struct Case {
    std::string text;
    // The expected return value; when it is 0 the four coordinates below are not compared.
    int ok;
    double x0, y0, x1, y1;
  } cases[] = {
      {"[0 0 612 792]", 1, 0, 0, 612, 792},
      {"[0 0 612.5 792.25]", 1, 0, 0, 612.5, 792.25},
      {"[-.5 .5 10 10]", 1, -0.5, 0.5, 10, 10},
      {"[0 792 612 0]", 1, 0, 0, 612, 792},  // corners in another order
      {"[10 10 5 5]", 1, 5, 5, 10, 10},
      {"[300 -400 0 0]", 1, 0, -400, 300, 0},
      {"[-300 -400 -1 -2]", 1, -300, -400, -1, -2},
      {"[0 0 612 792 1]", 1, 0, 0, 612, 792},  // the first four
      {"[ - 0 5 5]", 1, -0.0, 0, 5, 5},          // a lone sign reads as 0
      {"[0 0 %note\n 612 792]", 1, 0, 0, 612, 792},
      {"[0 0 612 792", 1, 0, 0, 612, 792},
      {"[0 0 7 0 R 8 0 R]", 1, 0, 0, 300, 400},
      {"[0 0 0 0]", 0, 0, 0, 0, 0},
      {"[0 0 612 0]", 0, 0, 0, 0, 0},  // no height
      {"[100 0 100 400]", 0, 0, 0, 0, 0},
      {"[0 0 612]", 0, 0, 0, 0, 0},
      {"[0 0 612", 0, 0, 0, 0, 0},
      {"[0 0 /X 612 792]", 0, 0, 0, 0, 0},
      {"[0 0 null 792]", 0, 0, 0, 0, 0},
      {"[0 0 6e2 792]", 0, 0, 0, 0, 0},
      {"[1 2 3 R 4]", 0, 0, 0, 0, 0},
      {"[0 0 9 0 R 400]", 0, 0, 0, 0, 0},  // a reference to no number
      {"[0 0 " + std::string(400, '9') + " 5]", 0, 0, 0, 0, 0},  // not finite
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A refused text must leave this -1 in place, which the else branch checks through b[0].
    double b[4] = {-1, -1, -1, -1};
    EXPECT_EQ(parse_box_array(u8(c.text), len(c.text), 0, b, numbers_7_8, nullptr), c.ok);
    if (c.ok) {
      // This comparison takes -0.0 and 0 as equal, so the lone sign case passes with either zero.
      EXPECT_DOUBLE_EQ(b[0], c.x0);
      EXPECT_DOUBLE_EQ(b[1], c.y0);
      EXPECT_DOUBLE_EQ(b[2], c.x1);
      EXPECT_DOUBLE_EQ(b[3], c.y1);
    } else {
      EXPECT_EQ(b[0], -1);  // outputs untouched
    }
  }
  // Without a way to resolve them, references make no box.
  double b[4] = {-1, -1, -1, -1};
  // 17 is the length of the text, which the table above accepts when objects 7 and 8 can be looked
  // up.
  EXPECT_FALSE(parse_box_array(u8("[0 0 7 0 R 8 0 R]"), 17, 0, b));
}

TEST(ParseLength, DirectOrReference) {
  struct Case {
    std::string text;
    // -1 marks the form that was not found, and both are -1 when /Length has no usable value. A
    // space before the bracket matters: "/Length[ 4 0 R ]" gives reference 4, "/Length [ 4 0 R ]"
    // a direct 0.
    int64_t direct, ref;
  } cases[] = {
      {"/Length 120", 120, -1},
      {"/Length 12 0 R", -1, 12},
      {"/Length 12 0 Rx", 12, -1},
      {"/Length 12 R", 12, -1},
      {"/Length -5 /Length 40", 40, -1},
      {"/Length [ 10 20 ]", 20, -1},
      {"/Length [ ] /Length 7", 7, -1},
      {"/Length[ 4 0 R ]", -1, 4},
      {"/Length [ 4 0 R ]", 0, -1},
      {"/Length /X", -1, -1},
      {"/Length", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting at 0 rather than -1 shows that parse_length itself writes the -1 results.
    int64_t direct = 0, ref = 0;
    parse_length(u8(c.text), len(c.text), 0, len(c.text), &direct, &ref);
    EXPECT_EQ(direct, c.direct);
    EXPECT_EQ(ref, c.ref);
  }
}

TEST(Rotation, ReducedIntoOneTurn) {
  // Negative angles need a turn added, since % keeps the sign in C++: -450 % 360 is -90, and 360
  // more gives 270.
  const int64_t cases[][2] = {{0, 0}, {90, 90}, {450, 90}, {-90, 270}, {-450, 270}, {720, 0}};
  for (const auto& c : cases) EXPECT_EQ(norm_rotation(c[0]), c[1]) << c[0];
}

}  // namespace
