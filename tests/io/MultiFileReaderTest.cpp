#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "io/MultiFileReader.h"
#include "support/Fixtures.h"

namespace {

struct Range {
  std::string dir = zemtest::tempDir();
  std::vector<CString> paths;
  std::vector<uint8_t> joined;
  void add(const std::string& name, size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(joined.size() + i);
    zemtest::writeFileBytes(dir + "/" + name, v);
    joined.insert(joined.end(), v.begin(), v.end());
    paths.emplace_back(dir + "/" + name);
  }
};

TEST(MultiFileReader, ReadsAcrossOneBoundary) {
  Range r;
  r.add("a", 100);
  r.add("b", 50);
  CMultiFileReader m;
  ASSERT_EQ(m.open(r.paths), 1);
  EXPECT_EQ(m.length(), 150);
  ASSERT_EQ(m.seek(99), 1);
  uint8_t buf[16];
  ASSERT_EQ(m.read(buf, 2), 2);
  EXPECT_EQ(buf[0], r.joined[99]);
  EXPECT_EQ(buf[1], r.joined[100]);
  EXPECT_EQ(m.position(), 101);

  EXPECT_EQ(m.seek(150), 0);
  EXPECT_EQ(m.position(), 101);
  EXPECT_EQ(m.seek(-1), 0);
  ASSERT_EQ(m.seek(149), 1);
  EXPECT_EQ(m.read(buf, 10), 1);
  EXPECT_EQ(buf[0], r.joined[149]);
  EXPECT_EQ(m.position(), 150);
  EXPECT_EQ(m.read(buf, 10), -1);  // at the end
  EXPECT_EQ(m.position(), 150);
}

TEST(MultiFileReader, ReadLongerThanNextFileStopsThere) {
  Range r;
  r.add("a", 10);
  r.add("b", 5);
  r.add("c", 20);
  CMultiFileReader m;
  ASSERT_EQ(m.open(r.paths), 1);
  EXPECT_EQ(m.length(), 35);
  ASSERT_EQ(m.seek(8), 1);
  uint8_t buf[32];
  // Crosses one boundary only: 2 bytes of a, all 5 of b.
  ASSERT_EQ(m.read(buf, 20), 7);
  EXPECT_EQ(0, memcmp(buf, r.joined.data() + 8, 7));
  EXPECT_EQ(m.position(), 15);
  ASSERT_EQ(m.read(buf, 32), 20);
  EXPECT_EQ(0, memcmp(buf, r.joined.data() + 15, 20));
}

TEST(MultiFileReader, MissingLaterFileShortensTheRange) {
  Range r;
  r.add("a", 64);
  r.paths.emplace_back(r.dir + "/missing");
  r.add("c", 32);
  CMultiFileReader m;
  EXPECT_EQ(m.open(r.paths), 1);
  EXPECT_EQ(m.length(), 64);
  EXPECT_EQ(m.seek(64), 0);

  CMultiFileReader none;
  EXPECT_EQ(none.open({CString(r.dir + "/missing")}), 0);
  EXPECT_EQ(none.length(), 0);
  uint8_t b;
  EXPECT_EQ(none.read(&b, 1), -1);
  EXPECT_EQ(none.open({}), 0);
}

TEST(MultiFileReader, ReadInsideAMiddleFileOpensItDirectly) {
  Range r;
  r.add("a", 40);
  r.add("b", 40);
  r.add("c", 40);
  CMultiFileReader m;
  ASSERT_EQ(m.open(r.paths), 1);
  // Once the sizes are known, file a is not needed to read inside b: move it away
  // (the open stream of a keeps its own descriptor) and the read still succeeds.
  ASSERT_EQ(rename((r.dir + "/a").c_str(), (r.dir + "/gone").c_str()), 0);
  ASSERT_EQ(m.seek(55), 1);
  uint8_t buf[4];
  ASSERT_EQ(m.read(buf, 4), 4);
  EXPECT_EQ(0, memcmp(buf, r.joined.data() + 55, 4));
  // Going back to a fails to open it: 0, and the position stays.
  ASSERT_EQ(m.seek(3), 1);
  EXPECT_EQ(m.read(buf, 4), 0);
  EXPECT_EQ(m.position(), 3);
}

}  // namespace
