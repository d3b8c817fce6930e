// The PES header's fixed fields as the readers of the program stream take them.
#include <gtest/gtest.h>

#include <vector>

#include "mpeg/MpegSyntax.h"
#include "mpeg/PesHeader.h"

namespace {

// 00 00 01 id, length, then the flag bytes, the header data length and the header data.
std::vector<uint8_t> packet(uint8_t id, uint16_t length, uint8_t flags1, uint8_t flags2, std::vector<uint8_t> data) {
  // The header data length is taken from the data, but the packet length is written as passed, so
  // a case can state a packet shorter than its own header. No payload bytes are appended.
  std::vector<uint8_t> b = {0, 0, 1, id, uint8_t(length >> 8), uint8_t(length), flags1, flags2, uint8_t(data.size())};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(PesHeader, FieldsAndTheCallersTests) {
  // PTS 0x1'2345'6789 in the '0010' layout with its marker bits.
  const std::vector<uint8_t> pts = {0x29, 0x8D, 0x15, 0xCF, 0x13};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool read;
    bool mpeg2, hasPts, fits;
    uint32_t payloadOffset, payloadLength;
  };
  // The payload starts at 9 plus the header data length, and the packet ends at 6 plus its length
  // field. For the first case that is 9 + 5 = 14 and 2006 - 14 = 1992. With length 6 the packet
  // ends at 12, before 14, so the header does not fit and the payload length is 0 instead of
  // wrapping; with length 8 it ends exactly at 14, which fits and is empty.
  const Case cases[] = {
      {"video with a PTS", packet(0xE0, 2000, 0x81, 0x80, pts), true, true, true, true, 14, 1992},
      {"no PTS, empty header data", packet(0xC0, 100, 0x80, 0x00, {}), true, true, false, true, 9, 97},
      {"MPEG-1 flags", packet(0xE0, 100, 0x0F, 0x00, {}), true, false, false, true, 9, 97},
      {"header longer than the packet", packet(0xBD, 6, 0x80, 0x80, pts), true, true, true, false, 14, 0},
      {"header exactly the packet", packet(0xBD, 8, 0x80, 0x80, pts), true, true, true, true, 14, 0},
      {"eight bytes", {0, 0, 1, 0xE0, 0, 10, 0x80, 0x80}, false, false, false, false, 0, 0},
      {"no start code", {0, 0, 2, 0xE0, 0, 10, 0x80, 0x80, 0}, false, false, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zem::PesHeader h;
    ASSERT_EQ(zem::readPesHeader(c.bytes.data(), c.bytes.size(), h), c.read);
    if (!c.read) continue;
    EXPECT_EQ(h.streamId, c.bytes[3]);
    EXPECT_EQ(h.packetLength, uint32_t(c.bytes[4] << 8 | c.bytes[5]));
    EXPECT_EQ(h.mpeg2(), c.mpeg2);
    EXPECT_EQ(h.hasPts(), c.hasPts);
    EXPECT_EQ(h.headerFits(), c.fits);
    EXPECT_EQ(h.payloadOffset(), c.payloadOffset);
    EXPECT_EQ(h.payloadLength(), c.payloadLength);
    if (c.hasPts) {
      // The value is spread over 3, 15 and 15 bits, each group followed by a marker bit: 0x29
      // gives 4 << 30, 0x8D15 >> 1 = 0x468A gives 0x468A << 15, and 0xCF13 >> 1 = 0x6789, which
      // add up to 0x123456789.
      EXPECT_EQ(zem::decodePesTimeStamp(c.bytes.data() + zem::kPesTimeStampOffset), 0x123456789);
    }
  }
}

TEST(PesHeader, TimeStampsSayWhetherTheirMarkerBitsAreSet) {
  // PTS 0x1'2345'6789 and DTS 0x1'2345'6000 with their marker bits; a cleared marker
  // changes no value.
  const std::vector<uint8_t> pts = {0x39, 0x8D, 0x15, 0xCF, 0x13};
  const std::vector<uint8_t> dts = {0x19, 0x8D, 0x15, 0xC0, 0x01};
  // The marker bits are the lowest bits of bytes 0, 2 and 4 of a time stamp. The field is taken by
  // value, so the shared pts and dts stay intact for the other cases.
  auto cleared = [](std::vector<uint8_t> f, size_t byte) {
    f[byte] &= 0xFE;
    return f;
  };
  auto both = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<uint8_t> v = a;
    v.insert(v.end(), b.begin(), b.end());
    return v;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool read, hasPts, hasDts, ptsMarkers, dtsMarkers;
  };
  // The second flag byte says which stamps to expect: 0x80 a PTS, 0xC0 a PTS with the DTS right
  // after it. The two failing cases differ in cause: one header declares 5 data bytes where two
  // stamps need 10, the other declares 5 but only 2 are present.
  const Case cases[] = {
      {"PTS", packet(0xE0, 100, 0x80, 0x80, pts), true, true, false, true, false},
      {"PTS, first marker cleared", packet(0xE0, 100, 0x80, 0x80, cleared(pts, 0)), true, true, false, false, false},
      {"PTS, second marker cleared", packet(0xE0, 100, 0x80, 0x80, cleared(pts, 2)), true, true, false, false, false},
      {"PTS, last marker cleared", packet(0xE0, 100, 0x80, 0x80, cleared(pts, 4)), true, true, false, false, false},
      {"PTS and DTS", packet(0xE0, 100, 0x80, 0xC0, both(pts, dts)), true, true, true, true, true},
      {"DTS marker cleared", packet(0xE0, 100, 0x80, 0xC0, both(pts, cleared(dts, 2))), true, true, true, true,
       false},
      {"no time stamp", packet(0xC0, 100, 0x80, 0x00, {}), true, false, false, false, false},
      {"header data too short for the DTS", packet(0xE0, 100, 0x80, 0xC0, pts), false, false, false, false, false},
      {"PTS cut by the end of the bytes", {0, 0, 1, 0xE0, 0, 100, 0x80, 0x80, 5, 0x39, 0x8D}, false, false, false,
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zem::ByteReader r(c.bytes.data(), c.bytes.size());
    zem::PesHeader h;
    // The nine fixed bytes are complete in every case, so a failure can only come from reading the
    // time stamps.
    ASSERT_TRUE(zem::readPesHeader(r, h));
    zem::PesTimeStamps t;
    // A value that no case encodes, to show that a failed read does not touch the output.
    t.pts = 42;
    ASSERT_EQ(zem::readPesTimeStamps(r, h, t), c.read);
    if (!c.read) {
      EXPECT_EQ(t.pts, 42);  // left as it was
      continue;
    }
    EXPECT_EQ(t.hasPts, c.hasPts);
    EXPECT_EQ(t.hasDts, c.hasDts);
    EXPECT_EQ(t.ptsMarkers, c.ptsMarkers);
    EXPECT_EQ(t.dtsMarkers, c.dtsMarkers);
    // An absent stamp counts as having its markers set: without any time stamp both marker flags
    // are false, yet markersSet() is true.
    EXPECT_EQ(t.markersSet(), (!c.hasPts || c.ptsMarkers) && (!c.hasDts || c.dtsMarkers));
    if (c.hasPts) {
      EXPECT_EQ(t.pts, 0x123456789);
    }
    if (c.hasDts) {
      EXPECT_EQ(t.dts, 0x123456000);
    }
  }
}

TEST(PesHeader, ReadsFromTheReadersPositionAndLeavesItAtTheHeaderData) {
  std::vector<uint8_t> b = {0xAA, 0xBB};
  const auto p = packet(0xE0, 100, 0x80, 0x80, {0x21, 0, 1, 0, 1});
  b.insert(b.end(), p.begin(), p.end());
  zem::ByteReader r(b.data(), b.size());
  // Skips the two foreign bytes in front. The header's offsets count from here, so the reader ends
  // at 2 + 9 = 11, in front of the header data.
  ASSERT_TRUE(r.seek(2));
  zem::PesHeader h;
  ASSERT_TRUE(zem::readPesHeader(r, h));
  EXPECT_EQ(r.pos(), 2u + zem::kPesTimeStampOffset);
  EXPECT_EQ(h.headerDataLength, 5u);
  // A header cut at the flags fails the reader and leaves the output as it was.
  zem::ByteReader cut(p.data(), 7);
  zem::PesHeader untouched;
  // Differs from the packet's own id 0xE0. Seven bytes do include that id, so a function that
  // filled the output field by field before failing would be noticed.
  untouched.streamId = 0x42;
  EXPECT_FALSE(zem::readPesHeader(cut, untouched));
  EXPECT_FALSE(cut.ok());
  EXPECT_EQ(untouched.streamId, 0x42);
}

}  // namespace
