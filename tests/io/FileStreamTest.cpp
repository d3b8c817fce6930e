/*
 * Writes files of known bytes, opens them through CFileStream and compares what seeks, reads,
 * writes and size queries return. Seeks and reads are tried both on the file itself and on the
 * copy made by loadIntoMemory, whose limits differ. Calls on one stream share its position, so the
 * order of the lines within a test matters.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "io/FileStream.h"
#include "support/Fixtures.h"

namespace {

// Neighbouring bytes differ by 7 and the sequence repeats only after 256 bytes, so a read from a
// slightly wrong offset gives other values.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}

TEST(FileStream, ReadModeReadsSeeksAndRefusesWrites) {
  std::string dir = zemtest::tempDir();
  std::string path = dir + "/a.bin";
  auto data = pattern(1000, 3);
  zemtest::writeFileBytes(path, data);

  CFileStream s(CString(path), CFileStream::kReadMode, 0);
  ASSERT_TRUE(s.isOpen());
  EXPECT_EQ(s.getSize(), 1000);
  EXPECT_EQ(s.seek(990, 0), 990);
  uint8_t buf[32] = {};
  EXPECT_EQ(s.read(buf, 32), 10);  // short read at the end of the file
  EXPECT_EQ(0, memcmp(buf, data.data() + 990, 10));
  // Origin 2 counts from the end, 1000 - 100 = 900; origin 1 counts from the current position, 900
  // + 50 = 950.
  EXPECT_EQ(s.seek(-100, 2), 900);
  EXPECT_EQ(s.seek(50, 1), 950);
  EXPECT_EQ(s.read(buf, 4), 4);
  EXPECT_EQ(buf[0], data[950]);
  EXPECT_EQ(s.write(buf, 4), -1);
}

TEST(FileStream, MissingFileIsNotOpen) {
  CFileStream s(CString(zemtest::tempDir() + "/none.bin"), CFileStream::kReadMode, 1);
  EXPECT_FALSE(s.isOpen());
  uint8_t b;
  EXPECT_EQ(s.read(&b, 1), -1);
  EXPECT_EQ(s.getSize(), -1);
}

TEST(FileStream, MemoryModeClampsSeeksAndServesSlack) {
  std::string path = zemtest::tempDir() + "/m.bin";
  auto data = pattern(300, 9);
  zemtest::writeFileBytes(path, data);
  CFileStream s(CString(path), CFileStream::kReadMode, 0);
  ASSERT_TRUE(s.isOpen());
  ASSERT_EQ(s.loadIntoMemory(), 300);
  EXPECT_EQ(s.getSize(), 300);
  EXPECT_EQ(s.seek(-5, 0), 0);
  EXPECT_EQ(s.seek(310, 0), 300);
  EXPECT_EQ(s.seek(-400, 1), 0);
  EXPECT_EQ(s.seek(-2, 2), 298);
  // Reads reaching into the 64 KiB of slack succeed; the slack is zero.
  uint8_t buf[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(s.read(buf, 4), 4);
  EXPECT_EQ(buf[0], data[298]);
  EXPECT_EQ(buf[1], data[299]);
  EXPECT_EQ(buf[2], 0);
  EXPECT_EQ(buf[3], 0);
  // The last slack byte is readable, one more is not, and the position stays.
  EXPECT_EQ(s.seek(-1, 2), 299);
  std::vector<uint8_t> big(65537);
  // From 299, 65537 bytes end at 65836 = 300 + 65536, exactly the end of the slack.
  EXPECT_EQ(s.read(big.data(), 65537), 65537);
  EXPECT_EQ(s.seek(-1, 2), 299);
  EXPECT_EQ(s.read(big.data(), 65538), -1);
  EXPECT_EQ(s.read(buf, 1), 1);
  EXPECT_EQ(buf[0], data[299]);
  // A second load replaces the first copy.
  EXPECT_EQ(s.loadIntoMemory(), 300);
  // The read before the load left the position at 300, so getting data[0] shows that loading again
  // also rewinds.
  EXPECT_EQ(s.read(buf, 1), 1);
  EXPECT_EQ(buf[0], data[0]);
}

TEST(FileStream, CreateModeReplacesWritesAndReads) {
  std::string path = zemtest::tempDir() + "/c.bin";
  zemtest::writeFileBytes(path, pattern(5000, 1));
  {
    CFileStream s(CString(path), CFileStream::kCreateMode, 0);
    ASSERT_TRUE(s.isOpen());
    EXPECT_EQ(s.getSize(), 0);  // replaced
    auto d = pattern(100, 5);
    EXPECT_EQ(s.write(d.data(), 100), 100);
    EXPECT_EQ(s.getSize(), 100);
    EXPECT_EQ(s.seek(0, 1), 100);  // getSize kept the position
    EXPECT_EQ(s.seek(10, 0), 10);
    uint8_t b[4];
    EXPECT_EQ(s.read(b, 4), 4);
    EXPECT_EQ(b[0], d[10]);
  }
  // The comparison covers the length too, so any remainder of the 5000 old bytes would fail it.
  EXPECT_EQ(zemtest::readFileBytes(path), pattern(100, 5));
}

}  // namespace
