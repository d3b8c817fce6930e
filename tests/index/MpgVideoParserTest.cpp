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

namespace {

// Feeds each piece as one packet (10000 bytes apart), leaving out the packet at lost
// and breaking the stream there when asked.
std::vector<VideoFrameInfo> feedPieces(const std::vector<Bytes>& pieces, size_t lost, bool breakAtLoss) {
  CMpgVideoParser parser;
  parser.reset(nullptr);
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (k == lost) {
      if (breakAtLoss) parser.breakStream();
      continue;
    }
    PES_PACKET_DESC d;
    d.start = int64_t(k) * 10000;
    d.headerLength = 14;
    d.payloadLength = uint16_t(pieces[k].size());
    d.last = d.start + 14 + int64_t(pieces[k].size()) - 1;
    parser.addPacket(d, pieces[k].data());
  }
  parser.finish();
  return parser.frames();
}

bool sameRecord(const VideoFrameInfo& a, const VideoFrameInfo& b) {
  return a.packetPos == b.packetPos && a.offset == b.offset && a.frameSize == b.frameSize &&
         a.pictureType == b.pictureType;
}

}  // namespace

// A lost packet: the frame open at the break is dropped (its size is unknown), frames
// before it are kept, and parsing resumes at the next picture with the same records as
// the intact stream. Field pairs after the break still merge pair by pair, also when
// the lost packet held a second field.
TEST(MpgVideoParser, ABreakDropsTheOpenFrameAndResumesAtTheNextPicture) {
  struct Case {
    const char* name;
    uint32_t structure;  // 3 frame pictures, 1 field pictures (top, bottom pairs)
    size_t lost;
  } cases[] = {{"frame pictures, a P picture lost", 3, 4}, {"field pairs, a second field lost", 1, 4},
               {"field pairs, a first field lost", 1, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> pieces{cat({sequenceHeader(720, 576), sequenceExtension(), gopHeader(true)})};
    for (int k = 0; k < 10; ++k) {
      uint32_t type = k == 0 ? 1 : 2;
      if (c.structure == 3) {
        pieces.push_back(frame(type, 300 + 10 * size_t(k), 3));
      } else {
        pieces.push_back(frame(type, 300 + 10 * size_t(k), 1));
        pieces.push_back(frame(type, 250 + 10 * size_t(k), 2));
      }
    }
    const auto clean = feedPieces(pieces, SIZE_MAX, false);
    const auto broken = feedPieces(pieces, c.lost, true);
    ASSERT_GT(clean.size(), 5u);
    // Clean records whose bytes lie wholly before the lost packet or wholly after it.
    const uint64_t lostPos = c.lost * 10000;
    size_t expectedKept = 0;
    for (size_t k = 0; k < clean.size(); ++k) {
      const auto& r = clean[k];
      const uint64_t endPos = k + 1 < clean.size() ? clean[k + 1].packetPos : UINT64_MAX;
      // A frame that ends where the lost packet begins is the one in progress: dropped.
      const bool before = endPos < lostPos;
      const bool after = r.packetPos > lostPos;
      if (!before && !after) continue;
      ++expectedKept;
      EXPECT_TRUE(std::any_of(broken.begin(), broken.end(), [&](const auto& b) { return sameRecord(b, r); }))
          << "record " << k << " at packet " << r.packetPos << " lost";
    }
    // Nothing is made up: at most the records kept, and none starts in the lost packet.
    EXPECT_LE(broken.size(), expectedKept);
    for (const auto& b : broken) EXPECT_NE(b.packetPos, lostPos);
  }
}
