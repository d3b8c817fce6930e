// The on-disk encoding of the elementary-stream index: exact bytes.
#include <gtest/gtest.h>

#include "esindex/EsIndexFormat.h"
#include "support/StreamBuilder.h"

using zemtest::hex;

// Each value is chosen so that a wrong byte order or swapped fields would show: 0x01020304 must
// come out as 04 03 02 01. The bytes are fixed by hand first and the round trip comes after,
// because an encoder and decoder that share the same mistake would still agree with each other.
TEST(EsIndexFormat, HeaderAndRecordHaveTheirExactLittleEndianBytes) {
  ES_INDEX_INFO h;
  h.frameCount = 0x01020304;
  h.width = 720;
  h.height = 576;
  h.aspectRatioCode = 3;
  h.frameRateCode = 4;
  h.bitRate = 0xA1B2C3D4;
  h.chromaFormat = 2;
  h.closedGop = 1;
  h.gopLength = 12;
  h.gopIFrames = 1;
  h.gopPFrames = 3;
  h.gopBFrames = 2;
  ES_FRAME_INFO f{0x0000000123456789LL, 0xDEADBEEF, 3};

  zem::LeWriter w;
  zem::encodeEsIndexInfo(w, h);
  zem::encodeEsFrameInfo(w, f);
  EXPECT_EQ(w.data(), hex("04030201 D0020000 40020000 03000000 04000000 D4C3B2A1 02000000 01000000"
                          "0C000000 01000000 03000000 02000000"
                          "8967452301000000 EFBEADDE 03000000"));

  ES_INDEX_INFO h2;
  ES_FRAME_INFO f2;
  // The header image is twelve 4-byte fields, 48 bytes, and the 16-byte frame record follows it
  // directly here, without the padding an index file has between them.
  ASSERT_TRUE(zem::decodeEsIndexInfo(std::span<const uint8_t>(w.data()).first(48), h2));
  ASSERT_TRUE(zem::decodeEsFrameInfo(std::span<const uint8_t>(w.data()).subspan(48), f2));
  EXPECT_EQ(0, std::memcmp(&h, &h2, sizeof h));
  EXPECT_EQ(f2.offset, f.offset);
  EXPECT_EQ(f2.size, f.size);
  EXPECT_EQ(f2.pictureType, f.pictureType);
}

TEST(EsIndexFormat, ShortImagesDoNotDecode) {
  // One byte short of the 48 a header needs; the 15 below is likewise one short of a record.
  std::vector<uint8_t> d(47, 0xFF);
  ES_INDEX_INFO h;
  ES_FRAME_INFO f;
  EXPECT_FALSE(zem::decodeEsIndexInfo(d, h));
  EXPECT_EQ(h.frameCount, 0u);
  EXPECT_EQ(h.gopLength, 1u);  // a fresh header is untouched
  EXPECT_FALSE(zem::decodeEsFrameInfo(std::span<const uint8_t>(d).first(15), f));
}
