// Display order and decode start from picture types alone.
#include <gtest/gtest.h>

#include <string>

#include "reader/DisplayOrder.h"

namespace {

std::vector<uint8_t> types(const std::string& s) {
  std::vector<uint8_t> t;
  for (char c : s) t.push_back(c == 'I' ? 1 : c == 'P' ? 2 : 3);
  return t;
}

// The coded frames in display order, as a list "0 2 3 1 ...".
std::string shown(const zem::DisplayOrder& o) {
  std::string s;
  for (int32_t c : o.displayToCoded) {
    if (!s.empty()) s += ' ';
    s += std::to_string(c);
  }
  return s;
}

TEST(DisplayOrder, FollowsTheReferenceDelayOfMpegDecoding) {
  struct Case {
    const char* coded;
    bool firstGopClosed;
    const char* display;
  } cases[] = {
      // An I/P picture waits for the next reference, a B picture is shown at once.
      {"IPBBPBB", false, "0 2 3 1 5 6 4"},
      {"IPBBIBBP", false, "0 2 3 1 5 6 4 7"},
      {"IPPP", false, "0 1 2 3"},
      {"IIII", false, "0 1 2 3"},
      // Leading B pictures of an open first GOP refer to a GOP not in the stream: not shown.
      {"IBBPBBP", false, "0 4 5 3 6"},
      // ... but shown when that GOP is closed.
      {"IBBPBBP", true, "1 2 0 4 5 3 6"},
      // Later open GOPs' leading B pictures have their references.
      {"IBBPIBBP", false, "0 3 5 6 4 7"},
      // Nothing before the first I picture is decodable.
      {"PBBIPBB", false, "3 5 6 4"},
      {"BBIPBB", true, "2 4 5 3"},
      {"", false, ""},
      {"PPB", false, ""},
  };
  for (const Case& c : cases) {
    const zem::DisplayOrder o = zem::computeDisplayOrder(types(c.coded), c.firstGopClosed);
    EXPECT_EQ(shown(o), c.display) << c.coded << (c.firstGopClosed ? " closed" : " open");
    for (size_t d = 0; d < o.displayToCoded.size(); ++d)
      EXPECT_EQ(o.codedToDisplay[size_t(o.displayToCoded[d])], int32_t(d)) << c.coded;
    size_t hidden = 0;
    for (int32_t v : o.codedToDisplay) hidden += v < 0;
    EXPECT_EQ(hidden + o.displayToCoded.size(), std::string(c.coded).size()) << c.coded;
  }
}

TEST(DisplayOrder, DecodeStartsAtTheKeyFrameThatMakesThePictureDecodable) {
  //                         0123456789012345
  const auto t = types("IPBBPBBIBBPBBIBB");
  auto open = [](int32_t) { return false; };
  auto closed = [](int32_t) { return true; };
  struct Case {
    int32_t coded;
    bool closedGops;
    int32_t start;
  } cases[] = {
      {0, false, 0},    // an I picture starts itself
      {4, false, 0},    // a P picture starts at its GOP's I picture
      {5, false, 0},    // a B picture between two P pictures: its GOP
      {7, false, 7},    // the second GOP's I picture
      {8, false, 0},    // its leading B refers to P 4 of the GOP before: start there
      {9, true, 7},     // in a closed GOP the leading B needs only the I picture
      {10, false, 7},   // the P picture of the second GOP
      {11, false, 7},   // a B picture between I 7 and P 10
      {14, false, 7},   // leading B of the third GOP: the second GOP's I picture
      {2, false, 0},    // first GOP's B after the first P
      {-1, false, -1},
      {16, false, -1},
  };
  for (const Case& c : cases) {
    const int32_t s = c.closedGops ? zem::decodeStartFor(t, c.coded, closed) : zem::decodeStartFor(t, c.coded, open);
    EXPECT_EQ(s, c.start) << "coded " << c.coded;
  }
  // A B picture with no forward reference before it cannot be reconstructed.
  EXPECT_EQ(zem::decodeStartFor(types("IBBP"), 1, open), -1);
  EXPECT_EQ(zem::decodeStartFor(types("IBBP"), 1, closed), 0);
  EXPECT_EQ(zem::decodeStartFor(types("PPBI"), 2, open), -1);
}

}  // namespace
