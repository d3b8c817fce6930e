// The damage tracker alone: what a damaged range may have cost, when zeros up to the end
// of the input are padding, and how unreadable ranges join the ranges the scan skipped.
#include <gtest/gtest.h>

#include <vector>

#include "index/PsDamageTracker.h"

namespace {

TEST(PsDamageTracker, ARangeLongerThanAnyPacketOrHoldingZeroRunsMayHaveCostEveryStream) {
  struct Case {
    const char* what;
    int64_t largestPacket;
    int64_t length;     // of the damaged range
    bool badPacket;     // the range began at a packet with a bad length
    size_t zeroRun;     // zeros among the bytes passed over
    bool anyStream;
  };
  const Case cases[] = {
      {"the one bad packet", 2048, 2000, true, 0, false},
      {"longer than any packet", 2048, 2049, true, 0, true},
      {"zeros behind a bad length are its payload", 2048, 2000, true, 64, false},
      {"a zero run with no bad length is a zeroed area", 2048, 2000, false, 32, true},
      {"a short zero run is audio", 2048, 2000, false, 31, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPsDamageTracker t;
    t.reset();
    t.notePacket(c.largestPacket);
    t.begin(1000, false);
    if (c.badPacket) {
      t.setBadPacket(0xBD, 5);
      t.setBadSubstream(0xA0);
    }
    std::vector<uint8_t> skipped(200, 0x55);
    std::fill(skipped.begin() + 50, skipped.begin() + 50 + c.zeroRun, 0);
    t.noteSkipped(skipped.data(), 0, skipped.size());
    EXPECT_TRUE(t.active());
    const CPsDamageTracker::Loss loss = t.end(1000 + c.length);
    EXPECT_FALSE(t.active());
    EXPECT_EQ(loss.anyStream, c.anyStream);
    EXPECT_EQ(loss.streamId, c.badPacket ? 0xBD : 0);
    EXPECT_EQ(loss.substream, c.badPacket ? 0xA0 : -1);
    EXPECT_EQ(loss.headerDataLength, c.badPacket ? 5u : 0u);
    ASSERT_EQ(t.ranges().size(), 1u);
    EXPECT_EQ(t.ranges()[0].start, 1000);
    EXPECT_EQ(t.ranges()[0].end, 1000 + c.length);
  }
}

TEST(PsDamageTracker, ZerosFromAnIntactPacketToTheEndArePaddingUnlessAByteFollows) {
  std::vector<uint8_t> first(100, 0), second(100, 0);
  for (bool byteInSecondWindow : {false, true}) {
    SCOPED_TRACE(byteInSecondWindow ? "a byte in the second window" : "zeros only");
    second[70] = byteInSecondWindow ? 1 : 0;
    CPsDamageTracker t;
    t.begin(40, true);
    first[10] = 7;  // before the range: does not count
    t.noteWindow(first.data(), 0, first.size());
    t.noteWindow(second.data(), 100, second.size());
    t.finish(200);
    if (byteInSecondWindow) {
      ASSERT_EQ(t.ranges().size(), 1u);
      EXPECT_EQ(t.ranges()[0].start, 40);
      EXPECT_EQ(t.ranges()[0].end, 200);
    } else {
      EXPECT_TRUE(t.ranges().empty());
    }
  }
  // A range begun at a bad length up to the end is damage whatever it holds.
  CPsDamageTracker t;
  t.begin(40, false);
  t.noteWindow(first.data() + 40, 40, 60);
  t.finish(100);
  ASSERT_EQ(t.ranges().size(), 1u);
  EXPECT_EQ(t.ranges()[0].end, 100);
}

TEST(PsDamageTracker, UnreadableRangesJoinTheSkippedOnesInStreamOrder) {
  CPsDamageTracker t;
  t.begin(100, false);
  t.end(200);
  t.begin(500, false);
  t.end(600);
  t.addUnreadable({{900, 950}, {150, 300}, {600, 610}, {0, 10}});
  const std::vector<PsDamagedRange> want = {{0, 10}, {100, 300}, {500, 610}, {900, 950}};
  ASSERT_EQ(t.ranges().size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(t.ranges()[k].start, want[k].start) << k;
    EXPECT_EQ(t.ranges()[k].end, want[k].end) << k;
  }
}

}  // namespace
