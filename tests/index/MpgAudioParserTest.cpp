// CMpgAudioParser: AC-3 sync frames and MPEG audio frame headers across packets.
#include <gtest/gtest.h>

#include "index/IdxFormat.h"
#include "index/MpgAudioParser.h"
#include "support/StreamBuilder.h"

using namespace zemtest;

namespace {

PES_PACKET_DESC desc(int64_t start, size_t n) {
  PES_PACKET_DESC d;
  d.start = start;
  d.headerLength = 17;
  d.payloadLength = uint16_t(n);
  d.last = start + 17 + int64_t(n) - 1;
  return d;
}

// Cuts a frame stream into payloads of size n with the first-access-unit pointer each
// packet carries (1 + offset of the first frame that begins in it, 0 when none).
struct Cut {
  std::vector<Bytes> payloads;
  std::vector<uint16_t> pointers;
};
Cut cut(const Bytes& stream, const std::vector<size_t>& frameStarts, size_t n) {
  Cut c;
  for (size_t at = 0; at < stream.size(); at += n) {
    size_t len = std::min(n, stream.size() - at);
    c.payloads.emplace_back(stream.begin() + long(at), stream.begin() + long(at + len));
    uint16_t ptr = 0;
    for (size_t s : frameStarts)
      if (s >= at && s < at + len) {
        ptr = uint16_t(s - at + 1);
        break;
      }
    c.pointers.push_back(ptr);
  }
  return c;
}

TEST(MpgAudioParser, Ac3FramesAcrossPacketsOfEverySize) {
  Bytes stream;
  std::vector<size_t> starts;
  for (int k = 0; k < 12; ++k) {
    starts.push_back(stream.size());
    Bytes f = ac3Frame(k % 2 ? 10 : 20);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  for (size_t n : {20, 100, 767, 768, 2000, 2025, 5000}) {
    SCOPED_TRACE(n);
    Cut c = cut(stream, starts, n);
    CMpgAudioParser p;
    p.reset(nullptr, 0xBD80);
    for (size_t i = 0; i < c.payloads.size(); ++i)
      ASSERT_EQ(p.addPacket(desc(int64_t(i) * 4096, c.payloads[i].size()), 9000 * int64_t(i), c.pointers[i],
                            c.payloads[i].data()),
                1);
    ASSERT_EQ(p.frameCount(), starts.size());
    for (size_t k = 0; k < starts.size(); ++k) {
      const AudioFrameInfo& r = p.frames()[k];
      EXPECT_EQ(r.packetPos, (starts[k] / n) * 4096) << k;
      EXPECT_EQ(r.offset, starts[k] % n) << k;
      EXPECT_EQ(r.frameLength, k % 2 ? 320u : 768u) << k;  // 4 x 80 and 4 x 192 kbit/s at 48 kHz
    }
  }
}

TEST(MpgAudioParser, Ac3FrameLengthsAt48And441Kilohertz) {
  struct Row {
    uint8_t code;  // fscod << 6 | frmsizecod
    uint16_t length;
  };
  // A/52: frmsizecod 30 and 31 are 448 kbit/s (1792 bytes at 48 kHz, 2 x (975 + 1) at
  // 44.1 kHz for the odd code), 28 and 29 are 384 kbit/s.
  const Row rows[] = {{30, 1792},        {31, 1792},        {28, 1536},       {0x40 | 31, 1952},
                      {0x40 | 30, 1950}, {0x40 | 29, 1672}, {0x80 | 10, 480}};
  for (const Row& row : rows) {
    Bytes f = hex("0B 77 00 00");
    f.push_back(row.code);
    f.push_back(0x40);  // bsid 8
    f.resize(row.length, 0x20);
    CMpgAudioParser p;
    p.reset(nullptr, 0xBD80);
    ASSERT_EQ(p.addPacket(desc(0, f.size()), -1, 1, f.data()), 1) << int(row.code);
    ASSERT_GE(p.frameCount(), 1u);
    EXPECT_EQ(p.frames()[0].frameLength, row.length) << int(row.code);
    EXPECT_EQ(p.frames()[0].offset, 0);
    EXPECT_EQ(zem::idx::decodeTimeStamp(p.frames()[0].timeStamp), -1);
  }
}

TEST(MpgAudioParser, Ac3WithoutSyncFailsAndDamageAfterAValidFrameCannotLoop) {
  CMpgAudioParser p;
  p.reset(nullptr, 0xBD80);
  Bytes junk(500, 0x42);
  EXPECT_EQ(p.addPacket(desc(0, junk.size()), -1, 1, junk.data()), 0);
  // A valid frame at the pointer, then damage: the pointer is tried once.
  Bytes f = cat({ac3Frame(10), Bytes(300, 0x42)});
  p.reset(nullptr, 0xBD80);
  EXPECT_EQ(p.addPacket(desc(0, f.size()), -1, 1, f.data()), 0);
  // A pointer beyond the payload is no frame position: the next packet is still
  // parsed from its own pointer.
  p.reset(nullptr, 0xBD80);
  Bytes good = repeat(ac3Frame(10), 3);
  EXPECT_EQ(p.addPacket(desc(0, good.size()), -1, 60000, good.data()), 1);
  EXPECT_EQ(p.addPacket(desc(4096, good.size()), -1, 1, good.data()), 1);
  EXPECT_EQ(p.frameCount(), 6u);
}

TEST(MpgAudioParser, MpegHeaderSplitAcrossPayloadsIsRecordedInTheFirstPacket) {
  Bytes f = mp2Frame(10, 1);  // 192 kbit/s at 48 kHz: 576 bytes
  ASSERT_EQ(f.size(), 576u);
  Bytes stream = repeat(f, 6);
  // Packet 1 ends 10 bytes into frame 2's header region.
  size_t n1 = 576 + 576 + 10;
  Bytes a(stream.begin(), stream.begin() + long(n1)), b(stream.begin() + long(n1), stream.end());
  CMpgAudioParser p;
  p.reset(nullptr, 0xC000);
  ASSERT_EQ(p.addPacket(desc(1000, a.size()), 90000, 0, a.data()), 1);
  EXPECT_EQ(p.frameCount(), 2u);
  ASSERT_EQ(p.addPacket(desc(5000, b.size()), 93000, 0, b.data()), 1);
  ASSERT_EQ(p.frameCount(), 6u);
  const AudioFrameInfo& split = p.frames()[2];
  EXPECT_EQ(split.packetPos, 1000u);
  EXPECT_EQ(split.offset, a.size() - 10);
  EXPECT_EQ(split.frameLength, 576);
  EXPECT_EQ(zem::idx::decodeTimeStamp(split.timeStamp), 93000);  // made while packet 2 was parsed
  EXPECT_EQ(p.frames()[3].packetPos, 5000u);
  EXPECT_EQ(p.frames()[3].offset, 576 - 10);
}

TEST(MpgAudioParser, MpegStreamResyncsOnItsFirstLayerTwoHeader) {
  Bytes f = mp2Frame(10, 1);
  Bytes payload = cat({Bytes(37, 0x00), f, f, f});
  CMpgAudioParser p;
  p.reset(nullptr, 0xC000);
  ASSERT_EQ(p.addPacket(desc(0, payload.size()), 0, 0, payload.data()), 1);
  ASSERT_EQ(p.frameCount(), 3u);
  EXPECT_EQ(p.frames()[0].offset, 37);
}

TEST(MpgAudioParser, LayerThreeAndLowerSamplingRateStreamsGiveNoRecords) {
  // MPEG-1 Layer III (FF FB) and MPEG-2 Layer II (FF F4) headers; resync takes only
  // MPEG-1 Layer I and II.
  for (const char* head : {"FF FB 90 64", "FF F4 90 64"}) {
    Bytes f = cat({hex(head), Bytes(400, 0x11)});
    Bytes payload = repeat(f, 4);
    CMpgAudioParser p;
    p.reset(nullptr, 0xC000);
    EXPECT_EQ(p.addPacket(desc(0, payload.size()), 0, 0, payload.data()), 1);
    EXPECT_EQ(p.frameCount(), 0u) << head;
  }
}

}  // namespace
