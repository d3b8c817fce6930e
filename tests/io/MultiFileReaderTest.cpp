#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <unistd.h>

#include "io/MultiFileReader.h"
#include "platform/MappedFile.h"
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

TEST(MultiFileReader, PositionedReadReadsOnAcrossEveryBoundaryToTheEnd) {
  Range r;
  r.add("a", 10);
  r.add("b", 5);
  r.add("c", 20);
  CMultiFileReader m;
  ASSERT_EQ(m.open(r.paths), 1);
  uint8_t buf[40];
  ASSERT_EQ(m.readAt(8, buf, 20), 20u);  // 2 of a, 5 of b, 13 of c
  EXPECT_EQ(0, memcmp(buf, r.joined.data() + 8, 20));
  ASSERT_EQ(m.readAt(30, buf, 40), 5u);  // short at the end of the source
  EXPECT_EQ(0, memcmp(buf, r.joined.data() + 30, 5));
  EXPECT_EQ(m.readAt(35, buf, 1), 0u);
  EXPECT_EQ(m.readAt(-1, buf, 1), 0u);
  EXPECT_EQ(m.readAt(0, buf, 0), 0u);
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

namespace {

// A front-to-back pass over a streamed mapping sees every byte; the helper thread
// unmaps the chunks left behind, never one the reader may still read, and a later pass
// maps the files afresh.
TEST(MultiFileReader, SequentialViewsStreamTheMappingAndEndCleanly) {
  zemtest::MappingOn mapping;
  constexpr int64_t kChunk = 64 << 10;
  zem::MappedFile::setStreamChunk(kChunk);
  Range r;
  r.add("a", 3 << 20);
  r.add("b", (1 << 20) + 123);
  CMultiFileReader m;
  ASSERT_EQ(m.open(r.paths), 1);
  m.beginSequential();
  constexpr int64_t kWindow = 40000;  // windows that straddle chunk edges
  for (int64_t pos = 0; pos < m.length(); pos += kWindow) {
    m.release(pos);
    const int64_t n = std::min<int64_t>(kWindow, m.length() - pos);
    const uint8_t* v = m.view(pos, n);
    if (!v) {
      // Only the window across the two files is read instead.
      EXPECT_LT(pos, 3 << 20);
      EXPECT_GT(pos + n, 3 << 20);
      continue;
    }
    ASSERT_EQ(std::memcmp(v, r.joined.data() + pos, size_t(n)), 0) << pos;
  }
  m.endSequential();
  // Fresh views after the pass: the first file's mapping is whole again.
  const uint8_t* v = m.view(0, 4096);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::memcmp(v, r.joined.data(), 4096), 0);
  zem::MappedFile::setStreamChunk(0);
}

TEST(MappedFile, StreamingUnmapsOnlyWhatLiesBehindTheReader) {
  zemtest::MappingOn mapping;
  constexpr int64_t kChunk = 64 << 10;
  Range r;
  r.add("f", 1 << 20);
  zem::MappedFile f;
  ASSERT_TRUE(f.open(r.paths[0].toUtf8(), 1 << 20));
  ASSERT_TRUE(f.startStreaming(kChunk, 2));
  EXPECT_FALSE(f.startStreaming(kChunk, 2));  // once
  const int64_t at = 5 * kChunk + 100;
  f.release(at);
  // The helper thread drops the chunks before the one before the reader's.
  for (int k = 0; k < 5000 && f.mapped(0); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(f.mapped(0));
  EXPECT_FALSE(f.keeps(at - kChunk - 200));
  for (int64_t p : {at - kChunk, at, int64_t(1 << 20) - 1}) {
    EXPECT_TRUE(f.keeps(p)) << p;
    EXPECT_TRUE(f.mapped(p)) << p;
    EXPECT_EQ(f.data()[p], r.joined[size_t(p)]) << p;
  }
  // A release backwards changes nothing; close unmaps the rest and stops the thread.
  f.release(0);
  EXPECT_TRUE(f.keeps(at));
  f.close();
  EXPECT_FALSE(f.isOpen());
  EXPECT_FALSE(f.mapped(at));
}

}  // namespace

namespace {

// Files cut short after open: a front-to-back pass gets zeros for what is gone, each
// file's missing tail recorded once, and the bytes behind them in place; outside such a
// pass the same read fails instead.
TEST(MultiFileReader, FilesCutShortReadAsZerosInAPassAndFailOutsideIt) {
  Range r;
  r.add("a", 10000);
  r.add("b", 6000);
  CMultiFileReader m;
  ASSERT_EQ(m.open(r.paths), 1);
  ASSERT_EQ(m.length(), 16000);
  ASSERT_EQ(truncate((r.dir + "/a").c_str(), 4000), 0);
  ASSERT_EQ(truncate((r.dir + "/b").c_str(), 5000), 0);

  std::vector<uint8_t> buf(16000, 0xEE);
  ASSERT_EQ(m.seek(3000), 1);
  EXPECT_LE(m.read(buf.data(), 8000), 1000) << "a plain read stops where the file ends";

  m.beginSequential();
  ASSERT_EQ(m.seek(0), 1);
  ASSERT_EQ(m.read(buf.data(), 16000), 16000);
  m.endSequential();
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 4000, r.joined.begin()));
  EXPECT_TRUE(std::all_of(buf.begin() + 4000, buf.begin() + 10000, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(buf.begin() + 10000, buf.begin() + 15000, r.joined.begin() + 10000));
  EXPECT_TRUE(std::all_of(buf.begin() + 15000, buf.end(), [](uint8_t b) { return b == 0; }));
  const std::vector<std::pair<int64_t, int64_t>> want = {{4000, 10000}, {15000, 16000}};
  EXPECT_EQ(m.unreadable(), want);
}

}  // namespace
