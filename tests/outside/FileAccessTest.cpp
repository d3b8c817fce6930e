/*
 * Checks file reading and writing on real files in a temporary directory, comparing results with
 * bytes read back by the test helpers. Two readers are driven through seeks and short reads, one
 * with absolute positions and one with an origin for each seek. The writer fills in records first
 * and the head last, so it depends on seeking within a file it has just created. Paths that are
 * remote or do not exist must give each class's own failure value.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "outside/fileaccess/FileAccess.h"
#include "support/Fixtures.h"

namespace {

std::string makeFile(size_t n) {
  std::string p = zemtest::tempDir() + "/data.bin";
  std::vector<uint8_t> b(n);
  // The i >> 8 term shifts the pattern by one in every 256-byte block, which i * 7 alone would
  // repeat: byte 0 is 0 and byte 256 is 1. Data taken from a neighbouring block therefore shows up
  // as a mismatch.
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + (i >> 8));
  zemtest::writeFileBytes(p, b);
  return p;
}

TEST(FileAccessTest, SmallReadsAndSeeksAcrossBufferWindows) {
  const size_t n = 700000;  // several read windows
  std::string p = makeFile(n);
  auto expect = zemtest::readFileBytes(p);
  ZMCT_FileAccess f;
  ASSERT_GT(f.Initialize(32), 0);
  ASSERT_GT(f.OpenFile(CComBSTR(p), 1), 0);
  EXPECT_EQ(f.GetLength(), n);
  // Three-byte steps with a seek after each, as the elementary-stream scanner reads.
  uint8_t b[3];
  // Steps vary from 3 to 7 bytes (positions 0, 3, 9, 16, 20), so reads meet the window edges at
  // changing alignments and some seeks skip bytes.
  for (size_t pos = 0; pos + 3 <= n; pos += 3 + (pos % 5)) {
    ASSERT_GT(f.SetPosition(int64_t(pos)), 0);
    ASSERT_EQ(f.Read(b, 3), 3);
    ASSERT_EQ(b[0], expect[pos]);
    ASSERT_EQ(b[2], expect[pos + 2]);
  }
  // Backwards seek, a big read straight past the window, and the end of the file.
  std::vector<uint8_t> big(300000);
  ASSERT_GT(f.SetPosition(12345), 0);
  ASSERT_EQ(f.Read(big.data(), int(big.size())), int(big.size()));
  EXPECT_TRUE(std::equal(big.begin(), big.end(), expect.begin() + 12345));
  ASSERT_GT(f.SetPosition(int64_t(n) - 2), 0);
  // Only two bytes are left, so the read returns the short count, and the next one returns 0 for
  // the end of the file, not an error.
  EXPECT_EQ(f.Read(b, 3), 2);
  EXPECT_EQ(f.Read(b, 3), 0);
}

TEST(FileAccessTest, EasyFileSeeksByOrigin) {
  std::string p = makeFile(1000);
  ZEM_EasyFile f;
  f.Initialize(false);
  f.SetReadBlockSize(65536);
  ASSERT_GT(f.Open(CComBSTR(p)), 0);
  EXPECT_EQ(f.GetFileSize(false), 1000);
  // Origins are 0 for the start, 1 for the current position and 2 for the end: 1000 - 10 is 990,
  // then 990 + 5 is 995, which leaves 5 bytes for the read of 16.
  EXPECT_EQ(f.SetPos(-10, 2), 990);
  EXPECT_EQ(f.SetPos(5, 1), 995);
  uint8_t b[16];
  EXPECT_EQ(f.Read(b, 16, 1), 5);
  EXPECT_EQ(f.SetPos(-1, 0), -1);
  EXPECT_EQ(f.Open(CComBSTR("/no/such/file")), 0);
}

TEST(FileAccessTest, WriterPlacesRecordsAndReplacesTheFile) {
  std::string p = zemtest::tempDir() + "/out.idx";
  // The old file is longer than the new one and full of 0xEE, so any content that survives
  // CREATE_ALWAYS shows in the final size or in the gap.
  zemtest::writeFileBytes(p, std::vector<uint8_t>(5000, 0xEE));
  ZMCT_FileEx w;
  auto info = zmctStandardAccessInfo();
  ASSERT_GT(w.Initialize(&info), 0);
  HANDLE h = w.CreateQEFile(CComBSTR(p), zem::GENERIC_WRITE, zem::FILE_SHARE_READ, nullptr, zem::CREATE_ALWAYS,
                            zem::FILE_ATTRIBUTE_HIDDEN, INVALID_HANDLE_VALUE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  uint32_t written = 0;
  // Seeking past the end of the empty file leaves room for the head, which is written after the
  // records.
  ASSERT_EQ(w.SetFilePointer(256, nullptr, FILE_BEGIN), 256u);
  for (uint8_t i = 0; i < 10; ++i) {
    uint8_t rec[16];
    std::fill(std::begin(rec), std::end(rec), i);
    ASSERT_EQ(w.WriteFile(rec, 16, &written, nullptr), 1);
  }
  // Starting from -1 proves that the call itself stores the new position 0.
  int64_t pos = -1;
  ASSERT_EQ(w.SetFilePointerEx(0, &pos, FILE_BEGIN), 1);
  EXPECT_EQ(pos, 0);
  ASSERT_EQ(w.WriteFile("HEAD", 4, &written, nullptr), 1);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(w.CloseHandle(), 1);
  auto got = zemtest::readFileBytes(p);
  // Ten records of 16 bytes after the 256-byte gap make 416; going back to write the head must not
  // cut the file.
  ASSERT_EQ(got.size(), 256u + 160u);
  EXPECT_EQ(std::string(got.begin(), got.begin() + 4), "HEAD");
  EXPECT_EQ(got[4], 0);  // the gap was never written
  EXPECT_EQ(got[256 + 16 * 9], 9);
}

TEST(FileAccessTest, RemoteAndMissingPathsFailCleanly) {
  ZMCT_FileEx w;
  auto info = zmctStandardAccessInfo();
  w.Initialize(&info);
  EXPECT_EQ(w.CreateQEFile(CComBSTR("http://example/x.idx"), zem::GENERIC_WRITE, 0, nullptr, zem::CREATE_ALWAYS, 2,
                           INVALID_HANDLE_VALUE),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(w.CreateQEFile(CComBSTR("/no/such/dir/x.idx"), zem::GENERIC_WRITE, 0, nullptr, zem::CREATE_ALWAYS, 2,
                           INVALID_HANDLE_VALUE),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(ZMCT_FileExists(CComBSTR("oss://bucket/a.vob")), 0);
  ZMCT_FileAccess r;
  r.Initialize(32);
  // Success is a positive result, so zero and negative values both count as failure.
  EXPECT_LE(r.OpenFile(CComBSTR("/no/such/file"), 1), 0);
}

}  // namespace
