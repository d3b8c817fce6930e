// The ".pgs" records byte for byte: each encoder gives the file's layout, each decoder
// reads it back and refuses a cut record.
#include <gtest/gtest.h>

#include "subtitle/PgsFormat.h"
#include "support/StreamBuilder.h"

namespace {

using zemtest::Bytes;
using zemtest::hex;
namespace pgs = zem::pgs;

// Copies an encoder's fixed-size array into a vector, so it can be compared with hex() and handed
// to a decoder one byte short.
template <size_t N>
Bytes bytes(const std::array<uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

TEST(PgsFormat, RecordImages) {
  // The size goes out low byte first, 0x01020304 as 04 03 02 01, while the tag keeps its character
  // order.
  const Bytes chunk = bytes(pgs::encodeChunkHeader(pgs::chunkHeader(0x01020304, "STRM")));
  EXPECT_EQ(chunk, hex("04 03 02 01 53 54 52 4D"));
  const auto h = pgs::decodeChunkHeader(chunk.data(), chunk.size());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->size, 0x01020304u);
  EXPECT_EQ(std::string(h->tag.data(), 4), "STRM");

  // All six values differ, so two swapped fields would show. The rate's denominator comes before
  // its numerator: 1001 is 0x3E9 (E9 03), then 30000 is 0x7530 (30 75).
  const PGS_VIDEO_INFO v{720, 576, 0x11223344, 540, 1001, 30000};
  const Bytes info = bytes(pgs::encodeVideoInfo(v));
  EXPECT_EQ(info, hex("D0 02 00 00 40 02 00 00 44 33 22 11 1C 02 00 00 E9 03 00 00 30 75 00 00"));
  const auto vb = pgs::decodeVideoInfo(info.data(), info.size());
  ASSERT_TRUE(vb);
  EXPECT_EQ(vb->width, 720u);
  EXPECT_EQ(vb->height, 576u);
  EXPECT_EQ(vb->frameCount, 0x11223344u);
  EXPECT_EQ(vb->firstTimestamp, 540u);
  EXPECT_EQ(vb->rateDenominator, 1001u);
  EXPECT_EQ(vb->rateNumerator, 30000u);

  // Only the id and count are set; the 1 in the second word and the 0 in the language word must
  // appear without the caller's help.
  pgs::StreamRecord s;
  s.substreamId = 0x21;
  s.groupCount = 3;
  const Bytes strm = bytes(pgs::encodeStreamRecord(s));
  EXPECT_EQ(strm, hex("21 00 00 00 01 00 00 00 00 00 00 00 03 00 00 00"));
  const auto sb = pgs::decodeStreamRecord(strm.data(), strm.size());
  ASSERT_TRUE(sb);
  EXPECT_EQ(sb->substreamId, 0x21u);
  EXPECT_EQ(sb->one, 1u);
  EXPECT_EQ(sb->language, 0u);
  EXPECT_EQ(sb->groupCount, 3u);

  // The time stamp has its top bit set, so it must survive as an unsigned 32-bit value. The size
  // 30034 is 0x7552, stored as 52 75.
  const stPGSIdxData g{0x80000001u, 1000, 0x00ABCDEF, 30034};
  const Bytes group = bytes(pgs::encodeGroup(g));
  EXPECT_EQ(group, hex("01 00 00 80 E8 03 00 00 EF CD AB 00 52 75 00 00"));
  const auto gb = pgs::decodeGroup(group.data(), group.size());
  ASSERT_TRUE(gb);
  EXPECT_EQ(gb->timestamp, g.timestamp);
  EXPECT_EQ(gb->duration, g.duration);
  EXPECT_EQ(gb->offset, g.offset);
  EXPECT_EQ(gb->size, g.size);

  // A record one byte short is no record.
  EXPECT_FALSE(pgs::decodeChunkHeader(chunk.data(), chunk.size() - 1));
  EXPECT_FALSE(pgs::decodeVideoInfo(info.data(), info.size() - 1));
  EXPECT_FALSE(pgs::decodeStreamRecord(strm.data(), strm.size() - 1));
  EXPECT_FALSE(pgs::decodeGroup(group.data(), group.size() - 1));
  EXPECT_FALSE(pgs::decodeGroup(nullptr, 0));
}

}  // namespace
