// The ".dvbs" records byte for byte: each encoder gives the file's layout, each decoder
// reads it back and refuses a cut record.
#include <gtest/gtest.h>

#include "outside/dvbs/DvbsFormat.h"
#include "support/StreamBuilder.h"

namespace {

using zemtest::Bytes;
using zemtest::hex;
namespace dvbs = zem::dvbs;

// The encoders return std::array images of different sizes, while hex() gives Bytes, so each image
// is copied into Bytes before the two are compared.
template <size_t N>
Bytes bytes(const std::array<uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

TEST(DvbsFormat, ChunkAndUnitRecordImages) {
  // The size comes first as a 32-bit little-endian number, 12 giving 0C 00 00 00, and the four tag
  // characters follow as they stand.
  const Bytes chunk = bytes(dvbs::encodeChunkHeader(dvbs::chunkHeader(12, "DVBS")));
  EXPECT_EQ(chunk, hex("0C 00 00 00 44 56 42 53"));
  const auto c = dvbs::decodeChunkHeader(chunk.data(), chunk.size());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->size, 12u);
  // The tag is four characters without a terminator, so the length must be given when a string is
  // made from it.
  EXPECT_EQ(std::string(c->tag.data(), 4), "DVBS");

  const Bytes head = bytes(dvbs::encodeFileHead(dvbs::FileHead{}));
  EXPECT_EQ(head, hex("01 00 00 00"));
  ASSERT_TRUE(dvbs::decodeFileHead(head.data(), head.size()));
  EXPECT_EQ(dvbs::decodeFileHead(head.data(), head.size())->version, 1u);

  // A PTS past 32 bits, and -1 (none).
  const Bytes unit = bytes(dvbs::encodeSubtitleHead({0x1'2345'6789, 0x21, 30034}));
  // The PTS takes eight little-endian bytes, so its ninth hex digit lands in the fifth byte (01);
  // 30034 is 0x7552 and ends the record as 52 75 00 00.
  EXPECT_EQ(unit, hex("89 67 45 23 01 00 00 00 21 00 00 00 52 75 00 00"));
  const auto u = dvbs::decodeSubtitleHead(unit.data(), unit.size());
  ASSERT_TRUE(u);
  EXPECT_EQ(u->pts, 0x1'2345'6789);
  EXPECT_EQ(u->substreamId, 0x21u);
  EXPECT_EQ(u->unitSize, 30034u);
  const Bytes none = bytes(dvbs::encodeSubtitleHead({-1, 0x20, 0}));
  EXPECT_EQ(dvbs::decodeSubtitleHead(none.data(), none.size())->pts, -1);

  // One byte short of the full record is the tightest cut: a decoder that accepted it would read
  // past the buffer.
  EXPECT_FALSE(dvbs::decodeChunkHeader(chunk.data(), chunk.size() - 1));
  EXPECT_FALSE(dvbs::decodeFileHead(head.data(), head.size() - 1));
  EXPECT_FALSE(dvbs::decodeSubtitleHead(unit.data(), unit.size() - 1));
}

TEST(DvbsFormat, DescriptionRecordImage) {
  dvbs::Description d;
  d.width = 720;
  d.height = 576;
  d.rateDenominator = 1;
  d.rateNumerator = 25;
  d.frameCount = 100;
  d.firstPts = 48600;
  // Filling the first and the last language slot pins both the start of the table and the distance
  // between its entries.
  d.languages[0] = {'e', 'n'};
  d.languages[15] = {'d', 'e'};
  for (size_t i = 0; i < d.palette.size(); ++i) d.palette[i] = 0x108080 + uint32_t(i);
  const Bytes b = bytes(dvbs::encodeDescription(d));
  ASSERT_EQ(b.size(), 896u);
  Bytes expected(896, 0);
  // Width stands at offset 8 (D0 02 is 720), height at 12, the rate denominator at 16 and
  // numerator at 20, the frame count at 24 and the first PTS at 32 (D8 BD is 48600).
  const Bytes head = hex("00 00 01 00 00 00 00 00 D0 02 00 00 40 02 00 00 01 00 00 00 19 00 00 00"
                         "64 00 00 00 00 00 00 00 D8 BD 00 00 00 00 00 00");
  std::copy(head.begin(), head.end(), expected.begin());
  expected[68] = 'e';
  expected[69] = 'n';
  // Language entries are 24 bytes apart from offset 68, so entry 15 starts at 68 + 360 = 428.
  expected[68 + 24 * 15] = 'd';
  expected[69 + 24 * 15] = 'e';
  for (size_t i = 0; i < 16; ++i) {
    const Bytes entry = hex("80 80 10 00");
    std::copy(entry.begin(), entry.end(), expected.begin() + 832 + 4 * i);
    // Adding up to 15 to 0x108080 never carries out of the lowest byte, which is stored first, so
    // only that byte differs between entries. The 16 four-byte entries run from 832 to 896, the
    // end of the record.
    expected[832 + 4 * i] = uint8_t(0x80 + i);
  }
  // Comparing the whole image also proves that the bytes no field sets are written as zero.
  EXPECT_EQ(b, expected);

  const auto back = dvbs::decodeDescription(b.data(), b.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->one, 1u);
  EXPECT_EQ(back->width, 720u);
  EXPECT_EQ(back->height, 576u);
  EXPECT_EQ(back->rateDenominator, 1u);
  EXPECT_EQ(back->rateNumerator, 25u);
  EXPECT_EQ(back->frameCount, 100u);
  EXPECT_EQ(back->firstPts, 48600);
  EXPECT_EQ(back->languages, d.languages);
  EXPECT_EQ(back->palette, d.palette);
  EXPECT_FALSE(dvbs::decodeDescription(b.data(), b.size() - 1));
}

}  // namespace
