// The DVD readers on synthetic streams: exact frame boundaries, time stamps, and what
// damaged or unusual data does to them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "DvdTestUtil.h"
#include "dvd/AudioParser.h"
#include "dvd/DvdReader.h"
#include "dvd/Mp2Reader.h"
#include "dvd/PSVideoReader.h"
#include "dvd/Vobu.h"
#include "support/Fixtures.h"
#include "support/StreamBuilder.h"

namespace {

using zemtest::Bytes;
using zemtest::StreamBuilder;

void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + size_t(i)) = uint8_t(v >> (24 - 8 * i));
}

// A NAV pack: pack header, system header, PCI and DSI packets with the fields the
// readers use.
Bytes navPack(uint32_t sPtm, uint32_t ePtm, uint32_t ea, uint16_t vobId = 1, uint8_t cellId = 1,
              uint32_t vobVS = 0, uint32_t vobVE = 0) {
  StreamBuilder b;
  b.packHeader(0);
  Bytes pack = b.bytes();
  Bytes sys = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x12};
  sys.resize(24, 0xFF);
  pack.insert(pack.end(), sys.begin(), sys.end());
  Bytes pci = {0x00, 0x00, 0x01, 0xBF, 0x03, 0xD4, 0x00};
  pci.resize(6 + 980, 0);
  pack.insert(pack.end(), pci.begin(), pci.end());
  Bytes dsi = {0x00, 0x00, 0x01, 0xBF, 0x03, 0xFA, 0x01};
  dsi.resize(6 + 1018, 0);
  pack.insert(pack.end(), dsi.begin(), dsi.end());
  EXPECT_EQ(pack.size(), 2048u);
  put32(pack, 57, sPtm);
  put32(pack, 61, ePtm);
  put32(pack, 1039, ea);
  pack[1055] = uint8_t(vobId >> 8);
  pack[1056] = uint8_t(vobId);
  pack[1058] = cellId;
  put32(pack, 1075, vobVS);
  put32(pack, 1079, vobVE);
  return pack;
}

Bytes gop(uint32_t pictures, uint32_t width = 720, uint32_t height = 576) {
  using namespace zemtest;
  Bytes es = cat({sequenceHeader(width, height, 3, 3), sequenceExtension(), gopHeader(true), frame(1, 300)});
  for (uint32_t i = 1; i < pictures; ++i) {
    Bytes f = frame(i % 3 == 0 ? 2 : 3, 200);
    es.insert(es.end(), f.begin(), f.end());
  }
  return es;
}

// One VOBU: its NAV pack, then the video cut into packs.
Bytes vobu(const Bytes& es, uint32_t sPtm, uint32_t ePtm) {
  StreamBuilder v;
  v.videoPacks(es, sPtm);
  Bytes out = navPack(sPtm, ePtm, uint32_t(v.size() / 2048));
  out.insert(out.end(), v.bytes().begin(), v.bytes().end());
  return out;
}

std::string writeTemp(const Bytes& b, const std::string& name = "s.vob") {
  std::string path = zemtest::tempDir() + "/" + name;
  zemtest::writeFileBytes(path, b);
  return path;
}

struct Source {
  CMultiFileReader reader{0};
  explicit Source(const std::string& path) { EXPECT_EQ(reader.open({CString(path)}), 1); }
};

// ---- VOBU navigation ----

TEST(Vobu, FramesRunFromSequenceHeaderOrPictureToTheNextAndTakeItsParameters) {
  Bytes es = gop(4);
  auto frames = CVobu::indexFrames(es.data(), uint32_t(es.size()));
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].start, 0u);  // sequence header, extension, GOP header and I picture
  EXPECT_EQ(frames[0].pictureType, 1u);
  EXPECT_EQ(frames[1].pictureType, 3u);
  EXPECT_EQ(frames[3].pictureType, 2u);
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i].start, frames[i - 1].end + 1);
  EXPECT_EQ(frames.back().end, es.size() - 1);
  for (auto& f : frames) {
    EXPECT_EQ(f.width, 720u);
    EXPECT_EQ(f.height, 576u);
    EXPECT_DOUBLE_EQ(f.aspectRatio, 16.0 / 9.0);
    EXPECT_DOUBLE_EQ(f.frameRate, 25.0);
  }
}

TEST(Vobu, TimeStampsSpreadOverTheVobuAndAnEmptySpanGivesOneStamp) {
  struct Case {
    uint32_t s, e;
    uint64_t step;
  } cases[] = {{90000, 90000 + 12 * 3600, 3600}, {5000, 5000, 0}};
  for (const auto& c : cases) {
    std::string path = writeTemp(vobu(gop(12), c.s, c.e));
    Source src(path);
    CVobu v(&src.reader);
    v.load(0);
    ASSERT_TRUE(v.isLoaded());
    VOBU_INFO info;
    ASSERT_EQ(v.getInfo(info), 1);
    EXPECT_EQ(info.frameCount, 12u);
    for (uint32_t i = 0; i < 12; ++i) {
      QE_DVD_VIDEO_FRAME f{};
      ASSERT_EQ(v.getFrame(i, f), 1);
      EXPECT_EQ(f.pts, c.s + c.step * i);
      if (c.step)
        EXPECT_DOUBLE_EQ(f.frameRate, 25.0);
      else
        EXPECT_TRUE(std::isinf(f.frameRate));
    }
    QE_DVD_VIDEO_FRAME f{};
    EXPECT_EQ(v.getFrame(12, f), 0);
    // A sector of plain video holds no NAV pack, and testing it leaves the VOBU loaded.
    EXPECT_FALSE(v.hasNavPack(1));
    EXPECT_TRUE(v.isLoaded());
    EXPECT_EQ(v.startSector(), 0u);
  }
}

// Hostile VOBUs: a VOBU_EA far past the end of the file, a PES length beyond its pack,
// and more than 8 MiB of video in one VOBU: each is cut, nothing is read past a buffer.
TEST(Vobu, HostileExtentsAndLengthsAreCut) {
  {
    Bytes b = vobu(gop(3), 0, 10800);
    put32(b, 1039, 0xFFFFFFF0);  // VOBU_EA
    b[2048 + 18] = 0xFF;         // first video packet's PES length: 65535
    b[2048 + 19] = 0xFF;
    Source src(writeTemp(b));
    CVobu v(&src.reader);
    v.load(0);
    ASSERT_TRUE(v.isLoaded());
    EXPECT_EQ(v.frameCount(), 3u);
  }
  {
    // 4200 packs of video with one sequence header and I picture at the start.
    Bytes es = zemtest::cat({zemtest::sequenceHeader(720, 576), zemtest::frame(1, 4200 * 2030)});
    std::string path = writeTemp(vobu(es, 0, 3600));
    Source src(path);
    CVobu v(&src.reader);
    v.load(0);
    ASSERT_TRUE(v.isLoaded());
    EXPECT_TRUE(v.truncated());
    ASSERT_EQ(v.frameCount(), 1u);
    QE_DVD_VIDEO_FRAME f{};
    ASSERT_EQ(v.getFrame(0, f), 1);
    EXPECT_EQ(f.size, CVobu::kVideoBufferBytes);
  }
}

// ---- AC-3 packs ----

// The AC-3 stream cut into DVD packs of at most chunk AC-3 bytes, each with its frame
// header count, first access unit pointer and PTS (the PTS of the first frame that
// begins in it, or the previous one).
Bytes ac3Packs(const std::vector<Bytes>& frames, size_t chunk, uint32_t framePts = 2880, uint8_t sub = 0x80) {
  Bytes stream;
  std::vector<size_t> starts;
  for (auto& f : frames) {
    starts.push_back(stream.size());
    stream.insert(stream.end(), f.begin(), f.end());
  }
  StreamBuilder b;
  for (size_t pos = 0; pos < stream.size(); pos += chunk) {
    size_t n = std::min(chunk, stream.size() - pos);
    uint8_t count = 0;
    int first = -1;
    for (size_t k = 0; k < starts.size(); ++k)
      if (starts[k] >= pos && starts[k] < pos + n) {
        if (first < 0) first = int(k);
        ++count;
      }
    b.packHeader(0);
    b.ac3(sub, Bytes(stream.begin() + long(pos), stream.begin() + long(pos + n)),
          first >= 0 ? int64_t(10000 + framePts * uint32_t(first)) : 10000, count,
          first >= 0 ? uint16_t(starts[size_t(first)] - pos + 1) : 0);
    b.padToPack();
  }
  return b.bytes();
}

TEST(AudioParser, FramesComeWholeWithTimeStampsStepped) {
  // 448 kbit/s (1792 bytes) and 192 kbit/s (768 bytes) at 48 kHz, in packs of 2000
  // AC-3 bytes; 700-byte packs make packs without any frame header.
  struct Case {
    uint32_t frmsizecod;
    size_t chunk;
  } cases[] = {{30, 2000}, {20, 2000}, {20, 700}};
  for (const auto& c : cases) {
    std::vector<Bytes> frames;
    for (int i = 0; i < 9; ++i) {
      Bytes f = zemtest::ac3Frame(c.frmsizecod);
      f[10] = uint8_t(i);  // tell the frames apart
      frames.push_back(f);
    }
    Source src(writeTemp(ac3Packs(frames, c.chunk)));
    CAudioParser p(&src.reader);
    QE_DVD_AUDIO_FRAME f{};
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(p.getNextFrame(0x80, f), 1) << c.frmsizecod << " " << c.chunk << " " << i;
      EXPECT_TRUE(Bytes(f.data, f.data + f.size) == frames[i]) << i;
      EXPECT_EQ(f.pts, 10000 + 2880 * i) << i;
    }
    // The last frame ends the stream and was served; then the end.
    EXPECT_EQ(p.getNextFrame(0x80, f), 0);
    EXPECT_EQ(f.data, nullptr);
    EXPECT_EQ(p.getNextFrame(0x81, f), 0);
  }
}

TEST(AudioParser, BytesThatAreNoSyncFrameAreLeftBehind) {
  std::vector<Bytes> frames(8, zemtest::ac3Frame(20));
  frames[2][0] = 0x12;  // sync word broken
  frames[5][4] = 0xFF;  // frmsizecod out of range
  Source src(writeTemp(ac3Packs(frames, 1500)));
  CAudioParser p(&src.reader);
  QE_DVD_AUDIO_FRAME f{};
  int served = 0;
  for (int guard = 0; guard < 100 && p.getNextFrame(0x80, f) == 1; ++guard) {
    ++served;
    EXPECT_EQ(f.size, 768u);
    EXPECT_EQ(f.data[0], 0x0B);
  }
  EXPECT_GT(served, 2);
  EXPECT_LT(served, 8);
  delete[] f.data;
}

// ---- MPEG audio packets ----

TEST(Mp2Reader, FramesSplitAcrossPacketsComeWholeWithTheirPacketsTimeStamp) {
  std::vector<Bytes> frames;
  Bytes stream;
  for (int i = 0; i < 7; ++i) {
    Bytes f = zemtest::mp2Frame(10, 1);  // 192 kbit/s, 48 kHz: 576 bytes
    f[8] = uint8_t(i);
    frames.push_back(f);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  // Packets of 700 bytes: frame 0 in packet 0; 1 begins in 0 and ends in 1; ...
  StreamBuilder b;
  std::vector<int64_t> packetPts;
  Bytes garbage(37, 0x33);
  b.packHeader(0).pes(0xC0, garbage, 500);  // no frame header: passed over
  for (size_t pos = 0, k = 0; pos < stream.size(); pos += 700, ++k) {
    size_t n = std::min<size_t>(700, stream.size() - pos);
    // Packet 3 has no PTS: its frames carry the one before.
    packetPts.push_back(k == 3 ? packetPts.back() : 1000 + int64_t(k) * 100);
    b.packHeader(0).pes(0xE0, Bytes(50, 0x11)).pes(0xC1, zemtest::mp2Frame(1, 1), 7);
    b.pes(0xC0, Bytes(stream.begin() + long(pos), stream.begin() + long(pos + n)), k == 3 ? -1 : packetPts.back());
  }
  Source src(writeTemp(b.bytes()));
  QeMp2Reader r;
  r.attach(&src.reader);
  QE_DVD_AUDIO_FRAME f{};
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(r.getNextFrame(0xC0, f), 1) << i;
    EXPECT_TRUE(Bytes(f.data, f.data + f.size) == frames[i]) << i;
    EXPECT_EQ(f.pts, uint64_t(packetPts[i * 576 / 700])) << i;
  }
  EXPECT_EQ(r.getNextFrame(0xC0, f), -1);  // the last frame ended the stream and was served
  EXPECT_EQ(f.data, nullptr);
}

TEST(Mp2Reader, NoPacketOfTheStreamEnds) {
  StreamBuilder b;
  b.packHeader(0).pes(0xE0, Bytes(3000, 0x11), 0);
  Source src(writeTemp(b.bytes()));
  QeMp2Reader r;
  r.attach(&src.reader);
  QE_DVD_AUDIO_FRAME f{};
  EXPECT_EQ(r.getNextFrame(0xC0, f), -1);
}

// ---- program-stream video ----

TEST(PSVideoReader, GroupsSpreadTimeStampsBetweenSequenceHeaders) {
  // Three groups of 15 frames, 0.5 s apart: 30 frames/s, 3000 per frame.
  StreamBuilder b;
  for (int g = 0; g < 3; ++g) b.videoPacks(gop(15), 90000 + g * 45000);
  Source src(writeTemp(b.bytes()));
  QePSVideoReader r;
  r.attach(&src.reader);
  QE_DVD_VIDEO_FRAME f{};
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(r.getNextFrame(f), 1) << i;
    EXPECT_EQ(f.pts, uint64_t(90000 + (i / 15) * 45000 + (i % 15) * 3000)) << i;
    EXPECT_DOUBLE_EQ(f.frameRate, 30.0);
    EXPECT_EQ(f.pictureType, i % 15 == 0 ? 1u : (i % 15) % 3 == 0 ? 2u : 3u) << i;
  }
  // The last group has no later time stamp: the previous group's rate goes on.
  for (int i = 0; i < 15; ++i) {
    ASSERT_EQ(r.getNextFrame(f), 1);
    EXPECT_EQ(f.pts, uint64_t(180000 + i * 3000));
  }
  EXPECT_EQ(r.getNextFrame(f), -1);
  EXPECT_EQ(r.getNextFrame(f), -1);
}

TEST(PSVideoReader, VideoWithoutTimeStampedSequenceHeadersIsServedInBoundedGroups) {
  // 9 MiB of video after one sequence header, and none after: more than the buffer.
  Bytes es = zemtest::sequenceHeader(720, 576);
  for (int i = 0; i < 90; ++i) {
    Bytes f = zemtest::frame(i ? 2 : 1, 100 * 1024);
    es.insert(es.end(), f.begin(), f.end());
  }
  StreamBuilder b;
  b.videoPacks(es, 0);
  Source src(writeTemp(b.bytes()));
  QePSVideoReader r;
  r.attach(&src.reader);
  QE_DVD_VIDEO_FRAME f{};
  uint64_t total = 0;
  int n = 0;
  while (n < 1000 && r.getNextFrame(f) == 1) {
    total += f.size;
    ++n;
  }
  EXPECT_GE(n, 90);
  EXPECT_LE(total, es.size());
  EXPECT_GT(total, es.size() - 2 * 0x10000);
}

TEST(PSVideoReader, NoVideoEnds) {
  StreamBuilder b;
  b.packHeader(0).pes(0xC0, zemtest::mp2Frame(), 0);
  Source src(writeTemp(b.bytes()));
  QePSVideoReader r;
  r.attach(&src.reader);
  QE_DVD_VIDEO_FRAME f{};
  EXPECT_EQ(r.getNextFrame(f), -1);
}

// ---- the DVD reader ----

TEST(DvdReaderApi, PathsSplitOnlyBeforeAbsolutePaths) {
  struct Case {
    const char* text;
    std::vector<std::string> paths;
  } cases[] = {
      {"/a/VTS_01_1.VOB", {"/a/VTS_01_1.VOB"}},
      {"/a/VTS_01_1.VOB+/b/VTS_01_2.VOB", {"/a/VTS_01_1.VOB", "/b/VTS_01_2.VOB"}},
      {"C:\\x\\a.vob+D:\\y\\b.vob", {"C:\\x\\a.vob", "D:\\y\\b.vob"}},
      {"/a/one+two.vob", {"/a/one+two.vob"}},
      {"/a/x.vob+/b/y.vob+/c/z.vob", {"/a/x.vob", "/b/y.vob", "/c/z.vob"}},
  };
  for (const auto& c : cases) {
    auto got = QeDvdReader::splitPaths(CString(c.text));
    ASSERT_EQ(got.size(), c.paths.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].toUtf8(), c.paths[i]) << c.text;
  }
}

// A file whose path holds "+/" (a folder named "a+") opens as that one file.
TEST(DvdReaderApi, AnExistingPathIsOneFileWhateverPlusItHolds) {
  std::string dir = zemtest::tempDir() + "/a+";
  ASSERT_EQ(zemtest::runCommand("mkdir -p '" + dir + "'"), 0);
  StreamBuilder b;
  b.videoPacks(gop(5), 0);
  zemtest::writeFileBytes(dir + "/x.vob", b.bytes());
  ZEM_DvdReader r;
  ASSERT_EQ(r.Open(CString(dir + "/x.vob"), CString("")), 1);
  EXPECT_EQ(dvdtest::readAllVideo(r).size(), 5u);
}

TEST(DvdReaderApi, LanguageNames) {
  struct Case {
    uint16_t code;
    const char16_t* name;
  } cases[] = {{0x656E, u"English"}, {0x6669, u"Finish"}, {0x2D2D, u"(Not detected)"}, {0x0000, u"--"},
               {0xFFFF, u"--"},      {0x7A75, u"Zulu"},   {0x6672, u"Francais"}};
  for (const auto& c : cases) EXPECT_EQ(std::u16string(QeDvdReader::languageName(c.code)), c.name) << c.code;
}

TEST(DvdReaderApi, NothingBeforeASuccessfulOpen) {
  ZEM_DvdReader r;
  EXPECT_EQ(r.Initialize(), 1);
  EXPECT_EQ(r.Open(CString(zemtest::tempDir() + "/none.vob"), CString("")), 0);
  QE_DVD_VIDEO_FRAME v{};
  QE_DVD_AUDIO_FRAME a{};
  EXPECT_EQ(r.SeekToTime(1.0), 0);
  EXPECT_EQ(r.GetNextVideoFrame(v), 0);
  EXPECT_EQ(r.GetNextAudioFrame(0, a), 0);
  EXPECT_EQ(r.GetCurrentFilePos(), 0);
  QE_DVD_TITLE_INFO t;
  EXPECT_EQ(r.GetTitleInfo(t), 1);
  EXPECT_EQ(t.audioCount, 0);
  EXPECT_EQ(t.audioInfo, nullptr);
  EXPECT_EQ(t.width, 0);
  EXPECT_EQ(r.Close(), 1);
}

// Damaged IFOs of a real title set: the reader never reads past its maps.
TEST(DvdReaderApi, DamagedMapsGiveProgramStreamModeOrMinusOne) {
  const std::string folder = zemtest::fixture("dvd_two_vobs.dvd");
  const std::string vob = folder + "/VIDEO_TS/VTS_01_1.VOB";
  const Bytes ifo = zemtest::readFileBytes(folder + "/VIDEO_TS/VTS_01_0.IFO");
  auto be32 = [&](size_t at) { return uint32_t(ifo[at]) << 24 | ifo[at + 1] << 16 | ifo[at + 2] << 8 | ifo[at + 3]; };
  const size_t tmapt = size_t(be32(0xD4)) * 2048, admap = size_t(be32(0xE4)) * 2048;
  const size_t tmap0 = tmapt + be32(tmapt + 8);

  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    bool dvdMode;
    double seek;
    bool seekOk;
  } cases[] = {
      {"no time map table", [&](Bytes& b) { put32(b, 0xD4, 0); }, true, 2.0, false},
      {"time map without entries", [&](Bytes& b) { b[tmap0 + 2] = 0, b[tmap0 + 3] = 0; }, true, 2.0, false},
      {"time map entry past the last VOBU", [&](Bytes& b) { put32(b, tmap0 + 4, 0x00FFFFF0); }, true, 1.0, false},
      {"time unit 0", [&](Bytes& b) { b[tmap0] = 0; }, true, 1.0, false},
      {"empty VOBU address map", [&](Bytes& b) { put32(b, admap, 3); }, false, 1.0, true},
      {"address map pointing at video", [&](Bytes& b) { put32(b, admap + 4, 5); }, false, 1.0, true},
      {"not a title set IFO", [&](Bytes& b) { b[9] = 'M'; }, false, 1.0, true},
      {"intact", [](Bytes&) {}, true, 2.0, true},
  };
  for (const auto& c : cases) {
    Bytes damaged = ifo;
    c.damage(damaged);
    std::string path = writeTemp(damaged, "VTS_01_0.IFO");
    QeDvdReader r;
    ASSERT_EQ(r.Open(CString(vob), CString(path)), 1) << c.what;
    EXPECT_EQ(r.dvdMode(), c.dvdMode) << c.what;
    int64_t s = r.SeekToTime(c.seek);
    if (!c.dvdMode)
      EXPECT_EQ(s, 0) << c.what;
    else if (c.seekOk)
      EXPECT_GT(s, 0) << c.what;
    else
      EXPECT_EQ(s, -1) << c.what;
    if (c.dvdMode) {
      EXPECT_EQ(r.SeekToTime(0.0), 0) << c.what;  // the first VOBU needs no time map
    }
    QE_DVD_VIDEO_FRAME f{};
    EXPECT_EQ(r.GetNextVideoFrame(f), 1) << c.what;
  }
}

TEST(DvdReaderApi, AudioIndexOutOfRangeLeavesTheRecord) {
  const std::string folder = zemtest::fixture("dvd_two_vobs.dvd");
  ZEM_DvdReader r;
  ASSERT_EQ(r.Open(CString(folder + "/VIDEO_TS/VTS_01_1.VOB"), CString(folder + "/VIDEO_TS/VTS_01_0.IFO")), 1);
  QE_DVD_AUDIO_FRAME a{};
  a.pts = 77;
  a.size = 5;
  for (int index : {-1, 2, 1000}) {
    EXPECT_EQ(r.GetNextAudioFrame(index, a), 0);
    EXPECT_EQ(a.pts, 77u);
    EXPECT_EQ(a.size, 5u);
    EXPECT_EQ(a.data, nullptr);
  }
}

}  // namespace

namespace {

// Random bytes of the VOB and the IFO of a real title overwritten: the reader opens, seeks
// and reads the whole title in both modes without reading past any buffer (the sanitizer
// build checks that) and with every frame inside its bounds.
TEST(DvdReaderApi, DamagedTitleIsReadToItsEnd) {
  const std::string folder = zemtest::fixture("dvd_ntsc_cells.dvd");
  const Bytes vob = zemtest::readFileBytes(folder + "/VIDEO_TS/VTS_01_1.VOB");
  const Bytes ifo = zemtest::readFileBytes(folder + "/VIDEO_TS/VTS_01_0.IFO");
  std::mt19937 rng(7);
  for (int round = 0; round < 8; ++round) {
    Bytes v = vob, i = ifo;
    for (int k = 0; k < 300; ++k) v[rng() % v.size()] = uint8_t(rng());
    for (int k = 0; k < 20; ++k) i[0x400 + rng() % (i.size() - 0x400)] = uint8_t(rng());
    const std::string dir = zemtest::tempDir();
    zemtest::writeFileBytes(dir + "/VTS_01_1.VOB", v);
    zemtest::writeFileBytes(dir + "/VTS_01_0.IFO", i);
    for (const char* ifoPath : {"/VTS_01_0.IFO", ""}) {
      ZEM_DvdReader r;
      ASSERT_EQ(r.Open(CString(dir + "/VTS_01_1.VOB"), CString(*ifoPath ? dir + ifoPath : std::string())), 1);
      r.SeekToTime(1.0);
      r.SeekToTime(0.0);
      auto frames = dvdtest::readAllVideo(r, 2000);
      EXPECT_LT(frames.size(), 2000u);
      size_t bytes = 0;
      for (auto& f : frames) bytes += f.data.size();
      EXPECT_LE(bytes, v.size());
      QE_DVD_TITLE_INFO t;
      r.GetTitleInfo(t);
      for (int k = 0; k < t.audioCount; ++k) {
        auto audio = dvdtest::readAllAudio(r, k, 5000);
        EXPECT_LT(audio.size(), 5000u);
      }
    }
  }
}

}  // namespace
