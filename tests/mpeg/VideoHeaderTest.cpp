// The sequence header and extension: the decode of their fields as written, and the
// parse that checks the marker bits and reads past the quantiser matrices.
#include <gtest/gtest.h>

#include <vector>

#include "mpeg/MpegSyntax.h"
#include "support/StreamBuilder.h"

namespace {

using zemtest::Bytes;

// The bytes after the start code.
Bytes body(const Bytes& piece) { return Bytes(piece.begin() + 4, piece.end()); }

// Separates the two functions: decode needs only the first eight bytes and reports the marker bit
// as it finds it, while parse refuses a cleared marker and needs any announced matrix to be
// complete.
TEST(SequenceHeader, DecodeTakesTheFixedPartAsWrittenParseJudgesIt) {
  const Bytes plain = body(zemtest::sequenceHeader(720, 576, 3, 4, 20000, 112));
  Bytes noMarker = plain;
  // The marker is bit 50, after 32 bits of size, aspect and frame rate fields and 18 of bit rate:
  // the third bit from the top of byte 6.
  noMarker[6] &= uint8_t(~0x20);
  // load_intra_quantiser_matrix (bit 62) set: 512 bits of matrix follow from bit 63,
  // then load_non_intra_quantiser_matrix in the last bit of byte 71.
  Bytes intra = plain;
  // Bit 63 is cleared because it is now the first bit of the matrix, which therefore lies one bit
  // off the byte grid. The header ends after 64 + 512 = 576 bits, or 72 bytes, and the zero low
  // bit of the last byte announces no second matrix.
  intra[7] = uint8_t((intra[7] & ~0x03) | 0x02);
  intra.insert(intra.end(), 64, 0x10);
  intra.back() = 0x10;
  const Bytes intraCut(intra.begin(), intra.begin() + 40);
  const Bytes seven(plain.begin(), plain.begin() + 7);
  struct Case {
    const char* what;
    Bytes bytes;
    bool decoded, marker, parsed;
    size_t byteLength;
  } cases[] = {
      {"plain header", plain, true, true, true, 8},
      {"marker bit cleared", noMarker, true, false, false, 0},
      {"intra matrix", intra, true, true, true, 72},
      {"intra matrix cut", intraCut, true, true, false, 0},
      {"seven bytes", seven, false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto d = zem::decodeSequenceHeaderFields(c.bytes.data(), c.bytes.size());
    ASSERT_EQ(d.has_value(), c.decoded);
    const auto p = zem::parseSequenceHeader(c.bytes.data(), c.bytes.size());
    ASSERT_EQ(p.has_value(), c.parsed);
    if (!d) continue;
    EXPECT_EQ(d->horizontal_size_value, 720u);
    EXPECT_EQ(d->vertical_size_value, 576u);
    EXPECT_EQ(d->aspect_ratio_information, 3u);
    EXPECT_EQ(d->frame_rate_code, 4u);
    EXPECT_EQ(d->bit_rate_value, 20000u);
    EXPECT_EQ(d->vbv_buffer_size_value, 112u);
    EXPECT_EQ(d->marker_bit, c.marker);
    // Decode leaves the length at 0; the parse sets it, as only the parse goes past the fixed
    // part.
    EXPECT_EQ(d->byteLength, 0u);
    if (!p) continue;
    EXPECT_EQ(p->bit_rate_value, 20000u);
    EXPECT_EQ(p->byteLength, c.byteLength);
    EXPECT_FALSE(p->load_non_intra_quantiser_matrix);
  }
}

TEST(SequenceExtension, DecodeTakesTheFieldsAsWrittenParseJudgesThem) {
  const Bytes plain = body(zemtest::sequenceExtension(2, true, 0x48, true));
  Bytes noMarker = plain;
  // The marker is bit 31, the lowest bit of byte 3.
  noMarker[3] &= uint8_t(~0x01);
  Bytes display = plain;
  // The extension id is the top four bits; the low four already belong to the profile and level
  // and are kept.
  display[0] = uint8_t((zem::kSequenceDisplayExtensionId << 4) | (display[0] & 0x0F));
  struct Case {
    const char* what;
    Bytes bytes;
    bool decoded, marker, parsed;
  } cases[] = {
      {"plain extension", plain, true, true, true},
      {"marker bit cleared", noMarker, true, false, false},
      {"another extension", display, false, false, false},
      {"five bytes", Bytes(plain.begin(), plain.begin() + 5), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto d = zem::decodeSequenceExtensionFields(c.bytes.data(), c.bytes.size());
    ASSERT_EQ(d.has_value(), c.decoded);
    EXPECT_EQ(zem::parseSequenceExtension(c.bytes.data(), c.bytes.size()).has_value(), c.parsed);
    if (!d) continue;
    EXPECT_EQ(d->profile_and_level_indication, 0x48u);
    EXPECT_TRUE(d->progressive_sequence);
    EXPECT_EQ(d->chroma_format, 2u);
    EXPECT_TRUE(d->low_delay);
    EXPECT_EQ(d->marker_bit, c.marker);
  }
}

}  // namespace
