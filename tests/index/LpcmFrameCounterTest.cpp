// The LPCM frame counter alone: frames of 1920 sample frames cut from packets whose data
// do not divide into them, and after lost packets (of known or unknown extent) the
// entries behind the loss are the intact stream's ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "index/LpcmFrameCounter.h"

namespace {

// 16-bit stereo at 48 kHz (a frame is 1920 x 4 = 7680 bytes), 2400 data bytes a packet
// (600 samples, 1125 ticks), packets 2048 + 400 bytes apart.
constexpr uint32_t kHeader = 5;
constexpr int64_t kData = 2400;
constexpr int64_t kPacketBytes = 2448;

CLpcmFrameCounter::Packet packet(int k) {
  CLpcmFrameCounter::Packet p;
  p.start = k * kPacketBytes;
  p.length = uint32_t(kHeader + 10 + kData);
  p.headerDataLength = kHeader;
  p.pts = 90000 + k * 1125;
  p.format = 0x01;  // 16 bits, 48 kHz, 2 channels
  return p;
}

// The first access unit begins at the first sample byte.
bool pointerAtFirstSample(uint16_t& pointer) {
  pointer = 4;
  return true;
}

struct Entry {
  uint64_t pos;
  uint16_t offset;
  uint16_t length;
  bool operator==(const Entry&) const = default;
};

// Feeds packets [0, count) except those in lost; breakBytes: what the counter is told
// at the first lost packet (-2: nothing).
std::vector<Entry> count(int packets, std::vector<int> lost, int64_t breakBytes) {
  CLpcmFrameCounter c;
  std::vector<Entry> entries;
  bool told = false;
  for (int k = 0; k < packets; ++k) {
    if (std::find(lost.begin(), lost.end(), k) != lost.end()) {
      if (!told && breakBytes != -2) c.breakStream(breakBytes);
      told = true;
      continue;
    }
    AudioFrameInfo f;
    if (c.add(packet(k), pointerAtFirstSample, f)) entries.push_back({f.packetPos, f.offset, f.frameLength});
  }
  return entries;
}

TEST(LpcmFrameCounter, FramesBeginWhereTheirFirstByteLies) {
  const std::vector<Entry> got = count(16, {}, -2);
  // 16 packets hold 38400 bytes, five frames: each begins in the packet and at the offset
  // of byte 7680 x n.
  std::vector<Entry> want;
  for (int64_t n = 0; n < 5; ++n) {
    const int64_t at = n * 7680;
    want.push_back({uint64_t(at / kData * kPacketBytes), uint16_t(at % kData), 7680});
  }
  EXPECT_EQ(got, want);
}

TEST(LpcmFrameCounter, BehindLostPacketsTheEntriesAreTheIntactStreamsOnes) {
  const std::vector<Entry> intact = count(40, {}, -2);
  const uint64_t resume = 7 * kPacketBytes;
  std::vector<Entry> behind;
  for (const Entry& e : intact)
    if (e.pos >= resume) behind.push_back(e);
  ASSERT_FALSE(behind.empty());
  for (int64_t told : {int64_t(-1), 2 * kData}) {
    SCOPED_TRACE(told);
    const std::vector<Entry> got = count(40, {5, 6}, told);
    std::vector<Entry> before, after;
    for (const Entry& e : got) (e.pos < resume ? before : after).push_back(e);
    // Packets 0 to 4 hold 12000 data bytes: frame 0 is whole before the loss; frame 1,
    // under way across it, gets no entry.
    EXPECT_EQ(before, std::vector<Entry>(intact.begin(), intact.begin() + 1));
    EXPECT_EQ(after, behind);
  }
}

}  // namespace
