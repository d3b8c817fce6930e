// CMpgVideoParser on payloads handed in directly: frame boundaries, picture types,
// field pairs, and start codes that straddle payloads of every size.
#include <gtest/gtest.h>

#include <numeric>

#include "index/MpgVideoParser.h"
#include "support/StreamBuilder.h"

using namespace zemtest;

namespace {

struct Fed {
  std::vector<PES_PACKET_DESC> packets;
  std::vector<Bytes> payloads;
};

// Cuts es into payloads of the given sizes (the last size repeats) and feeds them as
// packets 10000 bytes apart.
Fed feed(CMpgVideoParser& parser, const Bytes& es, std::vector<size_t> sizes, bool finish = true) {
  Fed f;
  parser.reset(nullptr);
  size_t at = 0, k = 0;
  while (at < es.size()) {
    size_t n = std::min(sizes[std::min(k, sizes.size() - 1)], es.size() - at);
    PES_PACKET_DESC d;
    d.start = int64_t(k) * 10000;
    d.headerLength = 14;
    d.payloadLength = uint16_t(n);
    d.last = d.start + 14 + int64_t(n) - 1;
    f.packets.push_back(d);
    f.payloads.emplace_back(es.begin() + long(at), es.begin() + long(at + n));
    at += n;
    ++k;
  }
  for (size_t i = 0; i < f.packets.size(); ++i) parser.addPacket(f.packets[i], f.payloads[i].data());
  if (finish) parser.finish();
  return f;
}

// The bytes of record r, gathered from its packet on.
Bytes bytesOf(const Fed& f, const VideoFrameInfo& r) {
  size_t i = 0;
  while (i < f.packets.size() && uint64_t(f.packets[i].start) != r.packetPos) ++i;
  Bytes out;
  size_t skip = r.offset;
  for (; i < f.packets.size() && out.size() < r.frameSize; ++i) {
    const Bytes& p = f.payloads[i];
    size_t from = std::min(skip, p.size());
    skip -= from;
    size_t take = std::min(p.size() - from, size_t(r.frameSize) - out.size());
    out.insert(out.end(), p.begin() + long(from), p.begin() + long(from + take));
  }
  return out;
}

std::string types(const CMpgVideoParser& p) {
  std::string s;
  for (const auto& r : p.frames()) s += char('0' + r.pictureType);
  return s;
}

Bytes gop() {
  return cat({sequenceHeader(720, 576), sequenceExtension(), gopHeader(true), frame(1, 300), frame(3, 120),
              frame(3, 130), frame(2, 200)});
}

TEST(MpgVideoParser, GopGivesOneRecordPerFrameFromTheSequenceHeaderOn) {
  // Payload sizes from 7 bytes (start codes straddle packets at every position) to
  // larger than the stream; look-ahead of fewer than 16 bytes is filled with 0xFF. The
  // look-ahead is the next payload only, so a start code is seen whole when it spans
  // at most two payloads, which holds from 7 bytes on.
  Bytes es = cat({gop(), gop(), sequenceEnd()});
  for (size_t size : {7, 8, 9, 15, 16, 17, 64, 333, 2000, 65535}) {
    SCOPED_TRACE(size);
    CMpgVideoParser p;
    Fed f = feed(p, es, {size});
    ASSERT_EQ(types(p), "13321332");
    // The records tile the stream exactly: each starts at its start code and the sizes
    // add up to the whole stream.
    Bytes rebuilt;
    for (const auto& r : p.frames()) {
      Bytes b = bytesOf(f, r);
      ASSERT_EQ(b.size(), r.frameSize);
      rebuilt.insert(rebuilt.end(), b.begin(), b.end());
    }
    EXPECT_EQ(rebuilt, es);
    EXPECT_EQ(p.frames()[0].offset, 0);
    EXPECT_EQ(p.frameCount(), 8u);
  }
}

TEST(MpgVideoParser, PicturesBeforeTheFirstSequenceHeaderAreDropped) {
  Bytes lead = cat({frame(2, 100), frame(3, 100)});
  Bytes es = cat({lead, gop()});
  CMpgVideoParser p;
  Fed f = feed(p, es, {150});
  ASSERT_EQ(types(p), "1332");
  EXPECT_EQ(p.frames()[0].packetPos, uint64_t(f.packets[lead.size() / 150].start));
  EXPECT_EQ(p.frames()[0].offset, lead.size() % 150);
}

TEST(MpgVideoParser, PPictureRightAfterASequenceHeaderEndsATypeOneRecord) {
  Bytes head = cat({sequenceHeader(720, 576), sequenceExtension()});
  Bytes es = cat({head, frame(2, 100), frame(3, 100)});
  CMpgVideoParser p;
  feed(p, es, {40});
  ASSERT_EQ(types(p), "123");
  EXPECT_EQ(p.frames()[0].frameSize, head.size());
}

TEST(MpgVideoParser, FieldPairsMergeIntoOneRecordWithTheFirstFieldsType) {
  Bytes i1 = frame(1, 200, 1), i2 = frame(1, 210, 2);  // an I field pair
  Bytes p1 = frame(2, 150, 2), p2 = frame(2, 160, 1);  // a P field pair, bottom first
  Bytes b = frame(3, 90, 3);                           // a frame picture
  Bytes head = cat({sequenceHeader(720, 576), sequenceExtension()});
  Bytes es = cat({head, i1, i2, p1, p2, b, frame(2, 100, 3)});
  CMpgVideoParser p;
  feed(p, es, {100});
  ASSERT_EQ(types(p), "1232");
  EXPECT_EQ(p.frames()[0].frameSize, head.size() + i1.size() + i2.size());
  EXPECT_EQ(p.frames()[1].frameSize, p1.size() + p2.size());
  EXPECT_EQ(p.frames()[2].frameSize, b.size());
}

TEST(MpgVideoParser, AStoppedScanKeepsFieldsApartAndLacksTheOpenFrame) {
  Bytes es = cat({sequenceHeader(720, 576), sequenceExtension(), frame(1, 200, 1), frame(1, 200, 2), frame(2, 300),
                  frame(3, 300)});
  CMpgVideoParser p;
  feed(p, es, {64}, /*finish=*/false);
  // Without finish: the two fields are separate records and the last B is still open.
  EXPECT_EQ(types(p), "112");
}

TEST(MpgVideoParser, NoSequenceHeaderGivesNoRecords) {
  CMpgVideoParser p;
  feed(p, cat({frame(1, 500), frame(2, 500), frame(3, 500)}), {200});
  EXPECT_EQ(p.frameCount(), 0u);
}

TEST(MpgVideoParser, FrameSpanningThreePacketsAddsItsPieces) {
  // A frame begins at payload offset 5 of packet A (1000 bytes), covers packet B (2000
  // bytes) and ends 100 bytes into packet C.
  Bytes a = cat({Bytes(5, 0x55), sequenceHeader(720, 576)});
  a.resize(1000, 0x55);
  Bytes bb(2000, 0x66);
  Bytes c = cat({Bytes(100, 0x77), frame(2, 300)});
  Bytes es = cat({a, bb, c});
  CMpgVideoParser p;
  feed(p, es, {1000, 2000, 100000});
  ASSERT_EQ(types(p), "12");
  EXPECT_EQ(p.frames()[0].offset, 5);
  EXPECT_EQ(p.frames()[0].frameSize, 995u + 2000u + 100u);
  EXPECT_EQ(p.frames()[1].offset, 100);
}

TEST(MpgVideoParser, HasSequenceHeaderLooksBelowTheLastFourBytes) {
  CMpgVideoParser p;
  p.reset(nullptr);
  Bytes with = cat({Bytes(10, 0x11), sequenceHeader(720, 576)});
  PES_PACKET_DESC d;
  d.payloadLength = uint16_t(with.size());
  EXPECT_TRUE(p.hasSequenceHeader(d, with.data()));
  Bytes without = cat({frame(1, 100)});
  d.payloadLength = uint16_t(without.size());
  EXPECT_FALSE(p.hasSequenceHeader(d, without.data()));
  Bytes atEnd = cat({Bytes(10, 0x11), hex("00 00 01 B3")});
  d.payloadLength = uint16_t(atEnd.size());
  EXPECT_FALSE(p.hasSequenceHeader(d, atEnd.data()));
}

}  // namespace
