// Video frame access and the key-frame search on synthetic program streams with hand-made
// indexes: the packet walk's edge cases, and damaged or hostile entries.
#include <gtest/gtest.h>

#include <climits>

#include "ReaderTestUtil.h"
#include "api/ZemMpgIdxReader.h"
#include "support/Fixtures.h"
#include "support/StreamBuilder.h"

using readertest::Bytes;
using namespace zemtest;

namespace {

VideoFrameInfo entry(uint64_t pos, uint16_t offset, uint32_t size, uint8_t type) {
  VideoFrameInfo e;
  e.packetPos = pos;
  e.offset = offset;
  e.frameSize = size;
  e.pictureType = type;
  return e;
}

Bytes slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + long(from), b.begin() + long(from + n)); }

// Two frames over three video packets of stream id, with every kind of packet that the
// walk must pass between them: system header, MPEG audio, AC-3, padding, pack headers and
// a program end code. Frame 1 begins in the middle of the second video packet.
struct TwoFrames {
  Bytes media;
  Bytes f0, f1;
  std::vector<VideoFrameInfo> entries;
};

TwoFrames twoFrames(uint8_t id) {
  TwoFrames t;
  t.f0 = cat({sequenceHeader(720, 576), sequenceExtension(), gopHeader(), frame(1, 3000)});
  t.f1 = frame(2, 1500);
  const size_t cut0 = 1800, cut1 = 600;  // f0 = [0, cut0) + [cut0, end); f1 = [0, cut1) + rest
  StreamBuilder s;
  s.packHeader().systemHeader();
  const uint64_t p0 = s.size();
  s.pes(id, slice(t.f0, 0, cut0), 90000);
  s.pes(0xC0, mp2Frame(), 90000).padding(100).packHeader(300).programEnd();
  const uint64_t p1 = s.size();
  Bytes mid = slice(t.f0, cut0, t.f0.size() - cut0);
  Bytes f1head = slice(t.f1, 0, cut1);
  mid.insert(mid.end(), f1head.begin(), f1head.end());
  s.pes(id, mid, -1, -1, 3);
  s.ac3(0x80, ac3Frame()).packHeader(600);
  s.pes(id, slice(t.f1, cut1, t.f1.size() - cut1));
  s.padding(64);
  t.media = s.bytes();
  t.entries = {entry(p0, 0, uint32_t(t.f0.size()), 1), entry(p1, uint16_t(t.f0.size() - cut0), uint32_t(t.f1.size()), 2)};
  return t;
}

class PacketWalk : public ::testing::TestWithParam<uint8_t> {};

TEST_P(PacketWalk, FramesAreAssembledAcrossEveryKindOfPacket) {
  TwoFrames t = twoFrames(GetParam());
  std::string media = readertest::writeMediaWithIndex(t.media, readertest::indexImage(t.entries, 2));
  ZEM_MpgIdxFileReader reader;
  ASSERT_EQ(reader.SetInputFile(CComBSTR(media)), 1);
  const Bytes* want[] = {&t.f0, &t.f1};
  for (int f : {1, 0, 1}) {
    int size = 0, type = 0;
    ASSERT_EQ(reader.GetFrame(nullptr, f, &size, type), 1);
    ASSERT_EQ(size_t(size), want[f]->size());
    EXPECT_EQ(type, f == 0 ? 1 : 2);
    readertest::GuardedBuffer buf{size_t(size)};
    ASSERT_EQ(reader.GetFrame(buf.data(), f, &size, type), 1) << "frame " << f;
    EXPECT_TRUE(buf.intact());
    EXPECT_TRUE(std::equal(want[f]->begin(), want[f]->end(), buf.data())) << "frame " << f;
  }
}

INSTANTIATE_TEST_SUITE_P(VideoStreamIds, PacketWalk, ::testing::Values(uint8_t(0xE0), uint8_t(0xE1)));

// A large frame whose packets lie far apart (padding and audio between them take twice
// the frame's own bytes): the walk reads the media in several windows, refilled in the
// middle of payloads and of start-code searches, and still gives exactly the frame.
TEST(PacketWalkWindows, FrameSpreadFarBeyondOneRead) {
  const Bytes f0 = cat({sequenceHeader(720, 576), sequenceExtension(), gopHeader(), frame(1, 300000)});
  const Bytes f1 = frame(2, 5000);
  StreamBuilder s;
  std::vector<VideoFrameInfo> entries;
  auto spread = [&](const Bytes& es, uint8_t type, size_t chunk) {
    s.packHeader();
    entries.push_back(entry(s.size(), 0, uint32_t(es.size()), type));
    for (size_t at = 0; at < es.size(); at += chunk) {
      s.pes(0xE0, slice(es, at, std::min(chunk, es.size() - at)));
      s.padding(3001).pes(0xC0, mp2Frame()).raw(Bytes(7, 0x00)).packHeader();
    }
  };
  spread(f0, 1, 1999);
  spread(f1, 2, 777);
  std::string media = readertest::writeMediaWithIndex(s.bytes(), readertest::indexImage(entries, 2));
  ZEM_MpgIdxFileReader reader;
  ASSERT_EQ(reader.SetInputFile(CComBSTR(media)), 1);
  for (int f : {0, 1, 0}) {
    const Bytes& want = f == 0 ? f0 : f1;
    int size = 0, type = 0;
    readertest::GuardedBuffer buf{want.size()};
    ASSERT_EQ(reader.GetFrame(buf.data(), f, &size, type), 1) << "frame " << f;
    EXPECT_EQ(size_t(size), want.size());
    EXPECT_TRUE(buf.intact());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), buf.data())) << "frame " << f;
  }
}

// A damaged media file or index never makes GetFrame write past the entry's size, and
// gives 0 or -1 rather than a frame.
struct Damage {
  const char* name;
  int frame;     // the frame the damage hits
  int expected;  // its GetFrame result; -3: SetInputFile refuses the index already
  void (*apply)(TwoFrames&);
};

void packetPastTheMedia(TwoFrames& t) { t.entries[0].packetPos = t.media.size() + 10; }
void sizeBeyondTheMedia(TwoFrames& t) { t.entries[1].frameSize = uint32_t(t.media.size()); }
void sizeBeyondTheVideo(TwoFrames& t) { t.entries[1].frameSize += 400; }
void sizeAboveInt(TwoFrames& t) { t.entries[0].frameSize = uint32_t(INT_MAX) + 1u; }
void offsetBeyondThePacket(TwoFrames& t) { t.entries[1].offset = 60000; }
void mediaCutInsideTheFrame(TwoFrames& t) { t.media.resize(t.media.size() - 64 - 300); }
// The first video packet's PES_header_data_length reaches past its PES_packet_length.
void headerLongerThanPacket(TwoFrames& t) {
  size_t p = size_t(t.entries[0].packetPos);
  t.media[p + 4] = 0;
  t.media[p + 5] = 4;  // PES_packet_length 4 with 5 bytes of header data
}
// An audio packet's length points past the end of the media.
void skippedLengthPastTheEnd(TwoFrames& t) {
  for (size_t i = size_t(t.entries[0].packetPos) + 4; i + 6 < t.media.size(); ++i)
    if (t.media[i] == 0 && t.media[i + 1] == 0 && t.media[i + 2] == 1 && t.media[i + 3] == 0xC0) {
      t.media[i + 4] = 0xFF;
      t.media[i + 5] = 0xFF;
      break;
    }
}

class DamagedFrame : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedFrame, NoOverrunAndNoFrame) {
  const Damage& d = GetParam();
  TwoFrames t = twoFrames(0xE0);
  d.apply(t);
  std::string media = readertest::writeMediaWithIndex(t.media, readertest::indexImage(t.entries, 2));
  ZEM_MpgIdxFileReader reader;
  const int opened = reader.SetInputFile(CComBSTR(media));
  if (d.expected == -3) {
    // The check of the first entries against the media finds the damage.
    EXPECT_EQ(opened, -3);
    int size = 0, type = 0;
    EXPECT_EQ(reader.GetFrame(nullptr, 0, &size, type), 0);
    return;
  }
  ASSERT_EQ(opened, 1);
  for (int f = 0; f < 2; ++f) {
    // The caller's buffer holds the entry's size (a modest one when the size is absurd).
    const size_t room = std::min<size_t>(t.entries[size_t(f)].frameSize, 1 << 20);
    readertest::GuardedBuffer buf{room};
    int size = -7, type = 0;
    const int r = reader.GetFrame(buf.data(), f, &size, type);
    EXPECT_TRUE(buf.intact()) << "frame " << f;
    if (f == d.frame) {
      EXPECT_EQ(r, d.expected) << "frame " << f;
      if (r == 0) {
        int qsize = 0;
        // An entry that cannot describe a frame of this media is refused even as a size query.
        if (d.apply == packetPastTheMedia || d.apply == sizeBeyondTheMedia || d.apply == sizeAboveInt) {
          EXPECT_EQ(reader.GetFrame(nullptr, f, &qsize, type), 0);
        }
      }
    } else {
      EXPECT_EQ(r, 1) << "the undamaged frame " << f;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedFrame,
                         ::testing::Values(Damage{"packetPastTheMedia", 0, -3, packetPastTheMedia},
                                           Damage{"sizeBeyondTheMedia", 1, 0, sizeBeyondTheMedia},
                                           Damage{"sizeBeyondTheVideo", 1, 0, sizeBeyondTheVideo},
                                           Damage{"sizeAboveInt", 0, 0, sizeAboveInt},
                                           Damage{"offsetBeyondThePacket", 1, -3, offsetBeyondThePacket},
                                           Damage{"mediaCutInsideTheFrame", 1, -1, mediaCutInsideTheFrame},
                                           Damage{"headerLongerThanPacket", 0, -3, headerLongerThanPacket},
                                           Damage{"skippedLengthPastTheEnd", 0, 0, skippedLengthPastTheEnd}),
                         [](const auto& info) { return std::string(info.param.name); });

// A head that counts more entries than the table holds (an index cut short): the index
// is refused, whether the table ends at the end of the file or at the first audio table.
TEST(VideoTable, CountLargerThanTheTableIsRefused) {
  TwoFrames t = twoFrames(0xE0);
  for (auto audio : {std::vector<uint32_t>{}, std::vector<uint32_t>{3}}) {
    std::string media = readertest::writeMediaWithIndex(t.media, readertest::indexImage(t.entries, 5000000, 3, audio));
    ZEM_MpgIdxFileReader reader;
    EXPECT_EQ(reader.SetInputFile(CComBSTR(media)), -3);
    int size = 0, type = 0;
    EXPECT_EQ(reader.GetFrame(nullptr, 1, &size, type), 0);
  }
}

// An index named by the caller whose header places the video table head at 512, with
// bytes between the header and it that are no table (the location rule never picks such
// a file): the table the header names is the one checked against the media and served.
TEST(VideoTable, HeadWhereTheHeaderPutsIt) {
  TwoFrames t = twoFrames(0xE0);
  Bytes index = readertest::indexImage(t.entries, 2);
  index.insert(index.begin() + 256, 256, 0xEE);
  index[16] = 0x00;
  index[17] = 0x02;  // video table head offset 512, little-endian
  std::string media = readertest::writeMediaWithIndex(t.media, {});
  const std::string named = media + ".moved.idx";
  writeFileBytes(named, index);
  ZEM_MpgIdxFileReader reader;
  reader.SetIndexFile(CString(named));
  ASSERT_EQ(reader.SetInputFile(CComBSTR(media)), 1);
  int size = 0, type = 0;
  ASSERT_EQ(reader.GetFrame(nullptr, 1, &size, type), 1);
  EXPECT_EQ(size_t(size), t.f1.size());
  EXPECT_EQ(type, 2);
  readertest::GuardedBuffer buf{size_t(size)};
  ASSERT_EQ(reader.GetFrame(buf.data(), 1, &size, type), 1);
  EXPECT_TRUE(std::equal(t.f1.begin(), t.f1.end(), buf.data()));
  EXPECT_EQ(reader.GetNearestKeyFrame(1, 1), 0);
  EXPECT_EQ(reader.GetFrame(nullptr, 2, &size, type), 0);
}

// Key frames over the picture types I B B P B B I, and a table whose last I frame is 10
// of 20.
TEST(KeyFrameSearch, NearestIFrameInBothDirections) {
  struct Case {
    std::string types;
    int frame, direction, expected;
  };
  const Case cases[] = {
      {"IBBPBBI", 3, 0, 6},  {"IBBPBBI", 3, 1, 0},  {"IBBPBBI", 6, 1, 6},   {"IBBPBBI", 6, 0, 6},
      {"IBBPBBI", 0, 0, 0},  {"IBBPBBI", 7, 0, -1}, {"IBBPBBI", -1, 1, -1}, {"IBBPBBI", 2, 5, 0},
      {"PPPPPPPPPPIPPPPPPPPP", 11, 0, -1}, {"PPPPPPPPPPIPPPPPPPPP", 11, 1, 10}, {"BBP", 2, 1, -1},
  };
  // One video packet per picture type; every entry of a type points at its packet.
  StreamBuilder s;
  s.packHeader();
  uint64_t at[4] = {};
  for (uint8_t type : {1, 2, 3}) {
    at[type] = s.size();
    s.pes(0xE0, frame(type, 10));
  }
  const Bytes stream = s.bytes();
  for (const Case& c : cases) {
    std::vector<VideoFrameInfo> entries;
    for (char ch : c.types) {
      const uint8_t type = ch == 'I' ? 1 : ch == 'P' ? 2 : 3;
      entries.push_back(entry(at[type], 0, 10, type));
    }
    std::string media = readertest::writeMediaWithIndex(stream, readertest::indexImage(entries, uint32_t(entries.size())));
    ZEM_MpgIdxFileReader reader;
    ASSERT_EQ(reader.SetInputFile(CComBSTR(media)), 1);
    EXPECT_EQ(reader.GetNearestKeyFrame(c.frame, c.direction), c.expected)
        << c.types << " frame " << c.frame << " direction " << c.direction;
  }
}

}  // namespace
