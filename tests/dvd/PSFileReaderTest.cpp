/*
 * Checks the DVD program stream probe on three levels: the title record it fills for real
 * fixtures, its rules on small synthetic or damaged streams, and the zemidx probe command that
 * prints the record. Expected values for fixtures come from outside the probe, namely ffprobe's
 * stream and packet listings and the bytes of the first sequence header. Synthetic tests build a
 * stream, write it to a temporary folder and probe it through probeFile, while the command tests
 * go through run, which starts the program and gathers its exit status and both outputs. The
 * probe's 7 MiB window matters throughout, since a file no larger than that reports a duration of
 * 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "dvd/PSFileReader.h"
#include "io/MultiFileReader.h"
#include "support/Fixtures.h"
#include "support/StreamBuilder.h"

namespace {

using zemtest::Bytes;
namespace fs = std::filesystem;
// 7 MiB, or 7340032 bytes. The expected durations depend on it matching the size of the probe's
// tail window.
constexpr int64_t kWindow = 0x700000;

// A failed command is only recorded as an expectation, so the parse still runs; on empty output it
// throws, which also fails the test.
nlohmann::json ffprobeStreams(const std::string& path) {
  std::string out;
  EXPECT_EQ(zemtest::runCommand("ffprobe -v error -show_streams -of json '" + path + "'", &out), 0);
  return nlohmann::json::parse(out)["streams"];
}

struct PacketRow {
  int stream = -1;
  int64_t pts = -1;  // -1: none
  // Byte offset of the packet in the file, or -1 when ffprobe prints N/A. It decides whether a
  // packet lies in the tail window.
  int64_t pos = -1;
};

std::vector<PacketRow> ffprobePackets(const std::string& path) {
  std::string out;
  // With p=0 the section name is left off each row, so the cells are stream index, time stamp and
  // position in that order. The parsing below relies on this order.
  EXPECT_EQ(zemtest::runCommand("ffprobe -v error -show_entries packet=stream_index,pts,pos -of csv=p=0 '" + path + "'",
                                &out),
            0);
  std::vector<PacketRow> rows;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ls(line);
    std::string cell;
    while (std::getline(ls, cell, ',')) f.push_back(cell);
    // Blank or short lines are dropped here, before f[0] to f[2] are read. Cells after the third
    // are ignored.
    if (f.size() < 3) continue;
    PacketRow r;
    r.stream = std::stoi(f[0]);
    r.pts = f[1] == "N/A" ? -1 : std::stoll(f[1]);
    r.pos = f[2] == "N/A" ? -1 : std::stoll(f[2]);
    rows.push_back(r);
  }
  return rows;
}

// Whole seconds of the last video time stamp (33-bit value with its top bit dropped)
// among the video packets that start in the last 7 MiB of the file, as ffprobe sees them.
uint32_t expectedDuration(const std::string& path) {
  int64_t size = int64_t(fs::file_size(path));
  // Must agree with the probe at the boundary: a file of exactly 7 MiB still counts as covered by
  // one window and gives 0.
  if (size <= kWindow) return 0;
  // Stays -1 if there is no video stream. No parsed packet row has that index, so the result is
  // then 0.
  int video = -1;
  for (auto& s : ffprobeStreams(path))
    if (s["codec_type"] == "video") video = s["index"];
  int64_t bestPos = -1, bestPts = -1;
  // The winner is the packet furthest into the file, not the one with the largest time stamp; with
  // reordered pictures these can differ. Packets without a time stamp are passed over, so the last
  // one that carries a stamp counts.
  for (const auto& r : ffprobePackets(path))
    if (r.stream == video && r.pts >= 0 && r.pos >= size - kWindow && r.pos > bestPos) {
      bestPos = r.pos;
      bestPts = r.pts;
    }
  // The cast keeps the low 32 bits, then the division by the 90 kHz clock rounds down: 900000
  // gives 10 s, and 989999 gives 10 s as well.
  return bestPts < 0 ? 0 : uint32_t(uint32_t(bestPts) / 90000);
}

// The first sequence header of the file, read straight from its bytes.
struct SeqHeader {
  // All zero means that no header was found; the caller tests width for this.
  uint32_t width = 0, height = 0, aspect = 0, rate = 0;
};
SeqHeader firstSequenceHeader(const std::string& path) {
  Bytes b = zemtest::readFileBytes(path);
  // Eight bytes are needed from i: four of start code and four of picture fields, the last read
  // being b[i + 7]. Adding to i rather than subtracting from size() keeps files under 8 bytes from
  // wrapping around.
  for (size_t i = 0; i + 8 <= b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xB3) {
      SeqHeader h;
      // Width and height are 12 bits each and share the middle byte. Bytes 2D 02 40 give a width
      // of 0x2D0 = 720 and a height of 0x240 = 576.
      h.width = (uint32_t(b[i + 4]) << 4) | (b[i + 5] >> 4);
      h.height = (uint32_t(b[i + 5] & 0xF) << 8) | b[i + 6];
      // One byte holds both codes: 0x23 means aspect code 2 and frame rate code 3.
      h.aspect = b[i + 7] >> 4;
      h.rate = b[i + 7] & 0xF;
      return h;
    }
  }
  return {};
}

// Failure is recorded but does not stop the caller, whose later checks then run on whatever t
// holds. The path is added to the message because several tests probe more than one file.
void probeFile(const std::string& path, QE_DVD_TITLE_INFO& t) {
  EXPECT_TRUE(probeProgramStream(CString(path), t)) << path;
}

// Leaves out cellCount on purpose, because a record copied straight from the probe and one from
// probeProgramStream differ there.
void expectSameInfo(const QE_DVD_TITLE_INFO& a, const QE_DVD_TITLE_INFO& b) {
  EXPECT_EQ(a.durationSec, b.durationSec);
  EXPECT_EQ(a.frameRate, b.frameRate);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.aspectRatio, b.aspectRatio);
  // Has to be fatal: the loop indexes both arrays by a's count. The assertion returns from this
  // helper only, not from the calling test.
  ASSERT_EQ(a.audioCount, b.audioCount);
  for (int i = 0; i < a.audioCount; ++i) {
    EXPECT_EQ(a.audioInfo[i].streamId, b.audioInfo[i].streamId);
    // A byte comparison covers all of the format's fields at once, the extra size included.
    EXPECT_EQ(0, memcmp(&a.audioInfo[i].waveFormat, &b.audioInfo[i].waveFormat, sizeof(WAVEFORMATEX)));
    EXPECT_EQ(a.audioInfo[i].firstPts, b.audioInfo[i].firstPts);
  }
}

class RealStreams : public ::testing::TestWithParam<const char*> {};

TEST_P(RealStreams, AgreeWithFfprobeAndTheSequenceHeader) {
  std::string path = zemtest::fixture(GetParam());
  ASSERT_FALSE(path.empty());
  QE_DVD_TITLE_INFO t;
  probeFile(path, t);

  // Picture parameters against the first sequence header's own bytes.
  SeqHeader h = firstSequenceHeader(path);
  // Without a header the lookups below would use code 0, which the maps don't hold.
  ASSERT_NE(h.width, 0u);
  EXPECT_EQ(t.width, h.width);
  EXPECT_EQ(t.height, h.height);
  // at() throws for a code that is not listed, so a new fixture with another aspect or frame rate
  // code needs an entry here first.
  const std::map<uint32_t, double> aspects = {{1, 1.0}, {2, 4.0 / 3.0}, {3, 16.0 / 9.0}};
  EXPECT_DOUBLE_EQ(t.aspectRatio, aspects.at(h.aspect));
  // Code 4 is expected as plain 29.97, so NTSC fixtures must not carry the film flags that lower
  // the reported rate to 23.976.
  const std::map<uint32_t, double> rates = {{3, 25.0}, {4, 30000.0 / 1001.0}};
  EXPECT_DOUBLE_EQ(t.frameRate, rates.at(h.rate));
  EXPECT_EQ(t.videoStandard, h.rate == 3 ? 1u : 0u);
  // The record stores 1 for MPEG-2; the probe command prints the same field as 2.
  EXPECT_EQ(t.mpegVersion, 1u);
  EXPECT_EQ(t.cellCount, 0xFFFF);
  EXPECT_EQ(t.durationSec, expectedDuration(path));

  // Audio streams in ffprobe's order (the order of their first packets).
  std::vector<nlohmann::json> audio;
  for (auto& s : ffprobeStreams(path))
    if (s["codec_type"] == "audio") audio.push_back(s);
  auto packets = ffprobePackets(path);
  // Both assertions guard the loop, which indexes t.audioInfo by ffprobe's stream count.
  ASSERT_EQ(t.audioCount, audio.size());
  ASSERT_NE(t.audioInfo, nullptr);
  for (size_t k = 0; k < audio.size(); ++k) {
    const auto& s = audio[k];
    const QE_DVD_AUDIO_INFO& a = t.audioInfo[k];
    const WAVEFORMATEX& w = a.waveFormat;
    SCOPED_TRACE(std::string(GetParam()) + " stream " + std::to_string(k));
    std::string codec = s["codec_name"];
    // ffprobe gives the id as hexadecimal text such as 0x80; base 16 accepts the prefix.
    uint32_t id = std::stoul(s["id"].get<std::string>(), nullptr, 16);
    uint32_t rate = std::stoul(s["sample_rate"].get<std::string>());
    uint32_t bitRate = std::stoul(s["bit_rate"].get<std::string>());
    uint32_t channels = s["channels"];
    EXPECT_EQ(w.nChannels, channels);
    EXPECT_EQ(w.nSamplesPerSec, rate);
    EXPECT_EQ(w.nAvgBytesPerSec, bitRate / 8);
    EXPECT_EQ(a.languageCode, 0u);
    EXPECT_EQ(std::u16string(a.languageName), u"Unknown");
    if (codec == "ac3") {
      EXPECT_EQ(a.format, 0u);
      // Private stream 1 tracks combine the stream id BD with the substream id: 0x80 becomes
      // 0xBD80.
      EXPECT_EQ(a.streamId, 0xBD00 + id);
      EXPECT_EQ(w.wFormatTag, 0x2000);
      // An AC-3 frame holds 1536 samples, 32 ms at 48 kHz, so 448 kbit/s gives 448 * 4 = 1792
      // bytes.
      EXPECT_EQ(a.frameBytes, bitRate / 1000 * 4);  // 48 kHz: 4 bytes per kbit/s
      EXPECT_EQ(w.nBlockAlign, a.frameBytes);
      EXPECT_EQ(w.wBitsPerSample, 16);
      EXPECT_EQ(w.cbSize, 18);
    } else if (codec == "pcm_dvd") {
      uint32_t bits = std::stoul(s["bits_per_raw_sample"].get<std::string>());
      EXPECT_EQ(a.format, 4u);
      EXPECT_EQ(a.streamId, 0xBD00 + id);
      EXPECT_EQ(w.wFormatTag, 1);
      EXPECT_EQ(w.wBitsPerSample, bits);
      EXPECT_EQ(w.nBlockAlign, bits * channels / 8);
      // PCM has no frames of its own, so the size is a 25th of a second whatever the picture rate:
      // 192000 / 25 = 7680 bytes, in the NTSC fixture too.
      EXPECT_EQ(a.frameBytes, w.nAvgBytesPerSec / 25);
    } else {
      // Fatal, so a fixture with a codec outside these three stops here instead of being checked
      // against layer II rules.
      ASSERT_EQ(codec, "mp2");
      EXPECT_EQ(a.format, 2u);
      // The low byte is the MPEG stream id and moves to the high half: 0x1C0 gives 0xC0, then
      // 0xC000.
      EXPECT_EQ(a.streamId, (id & 0xFF) << 8);
      EXPECT_EQ(w.wFormatTag, 80);
      EXPECT_EQ(a.frameBytes, 144 * bitRate / rate);  // layer II, 48 kHz: no padding
      EXPECT_EQ(w.nBlockAlign, a.frameBytes);
      EXPECT_EQ(w.wBitsPerSample, 16);
    }
    // The time stamp of the stream's first packet.
    int index = s["index"];
    // Packets are in file order, so the first match is the stream's earliest stamped packet; ones
    // without a time stamp are skipped.
    auto first = std::find_if(packets.begin(), packets.end(),
                              [&](const PacketRow& r) { return r.stream == index && r.pts >= 0; });
    ASSERT_NE(first, packets.end());
    // The record holds 32 bits, so the expected stamp is cut to its low 32 bits as well.
    EXPECT_EQ(a.firstPts, uint32_t(first->pts));
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealStreams,
                         ::testing::Values("pal_ac3_mp2.vob", "ntsc_ac3_lpcm.vob", "pal_ac3_51.vob", "mplex.vob",
                                           "pal_long.vob"),
                         [](const auto& info) {
                           // Test names may not contain a dot, so the extension is cut:
                           // pal_long.vob runs as pal_long.
                           std::string n = info.param;
                           return n.substr(0, n.find('.'));
                         });

TEST(PSFileReader, DurationComesFromTheLastWindowOnly) {
  std::string path = zemtest::fixture("pal_long.vob");
  ASSERT_FALSE(path.empty());
  // The fixture must exceed 8 MiB, or the 8 MiB cut further down would run past the end of the
  // bytes.
  ASSERT_GT(int64_t(fs::file_size(path)), kWindow + (1 << 20));
  Bytes all = zemtest::readFileBytes(path);
  std::string dir = zemtest::tempDir();

  // 6 MiB: one window covers the file and the duration stays 0, while the streams are
  // still found.
  std::string six = dir + "/six.vob";
  zemtest::writeFileBytes(six, Bytes(all.begin(), all.begin() + (6 << 20)));
  QE_DVD_TITLE_INFO t6;
  probeFile(six, t6);
  EXPECT_EQ(t6.durationSec, 0u);
  EXPECT_EQ(t6.audioCount, 2);
  EXPECT_EQ(t6.width, 720);

  // 8 MiB: the last video time stamp of its final 7 MiB.
  std::string eight = dir + "/eight.vob";
  // At 8388608 bytes the final window starts at offset 1048576, so the first MiB lies outside it.
  zemtest::writeFileBytes(eight, Bytes(all.begin(), all.begin() + (8 << 20)));
  QE_DVD_TITLE_INFO t8;
  probeFile(eight, t8);
  uint32_t expected = expectedDuration(eight);
  // Keeps the comparison from passing merely because both sides are 0.
  EXPECT_GT(expected, 0u);
  EXPECT_EQ(t8.durationSec, expected);
}

TEST(PSFileReader, JoinedFilesProbeAsOneStream) {
  std::string path = zemtest::fixture("pal_long.vob");
  ASSERT_FALSE(path.empty());
  Bytes all = zemtest::readFileBytes(path);
  std::string dir = zemtest::tempDir();
  // Uneven parts, the middle one smaller than a read, so that both windows cross
  // file boundaries.
  size_t cuts[] = {0, 3000001, 3100000, all.size()};
  std::vector<CString> parts;
  for (int k = 0; k < 3; ++k) {
    std::string p = dir + "/VTS_01_" + std::to_string(k + 1) + ".VOB";
    zemtest::writeFileBytes(p, Bytes(all.begin() + ptrdiff_t(cuts[k]), all.begin() + ptrdiff_t(cuts[k + 1])));
    parts.emplace_back(p);
  }
  // Opened before the probe receives its address, and declared first so that it is destroyed after
  // the probe.
  CMultiFileReader joined;
  ASSERT_EQ(joined.open(parts), 1);
  QePSFileReader probe;
  ASSERT_EQ(probe.open(&joined), 1);
  QE_DVD_TITLE_INFO whole;
  probeFile(path, whole);
  QE_DVD_TITLE_INFO split;
  probe.copyTitleInfo(split);
  // Equal durations of 0 would prove nothing about the tail window, so a real value is required
  // first.
  EXPECT_GT(split.durationSec, 0u);
  expectSameInfo(split, whole);
  // The probe itself leaves cellCount alone; the one-file helper sets it as the DVD
  // reader does.
  EXPECT_EQ(split.cellCount, 0);
}

// ---- Synthetic streams ----

Bytes videoEs(uint32_t rateCode, bool progressiveSequence, bool rff, bool progressiveFrame, uint32_t structure = 3) {
  using namespace zemtest;
  // Aspect code 3 is 16:9. The flags under test sit in two places: progressiveSequence in the
  // sequence extension, the other three in the picture coding extension, so a reader has to get as
  // far as the first picture to see them.
  return cat({sequenceHeader(720, 480, 3, rateCode), sequenceExtension(1, progressiveSequence), gopHeader(true),
              pictureHeader(1), pictureCodingExtension(structure, true, rff, progressiveFrame), slices(400)});
}

std::string writeStream(const zemtest::StreamBuilder& b, const std::string& name = "s.mpg") {
  std::string path = zemtest::tempDir() + "/" + name;
  b.writeTo(path);
  return path;
}

TEST(PSFileReader, FilmFlagsTurnCode4Into23976) {
  // Only the first row meets every condition for film. Each other row changes one flag and must
  // fall back to 29.97. With repeated fields four film frames fill the time of five, hence
  // 30000/1001 * 4/5 = 24000/1001.
  struct Case {
    bool progressiveSequence, rff, progressiveFrame;
    uint32_t structure;
    double rate;
  } cases[] = {
      {false, true, true, 3, 24000.0 / 1001.0},
      {false, false, true, 3, 30000.0 / 1001.0},
      {false, true, false, 3, 30000.0 / 1001.0},
      {true, true, true, 3, 30000.0 / 1001.0},
  };
  for (const auto& c : cases) {
    zemtest::StreamBuilder b;
    b.packHeader().pes(0xE0, videoEs(4, c.progressiveSequence, c.rff, c.progressiveFrame, c.structure), 90000)
        .padding(200);
    QE_DVD_TITLE_INFO t;
  probeFile(writeStream(b), t);
    EXPECT_DOUBLE_EQ(t.frameRate, c.rate) << c.progressiveSequence << c.rff << c.progressiveFrame;
    EXPECT_EQ(t.videoStandard, 0u);
    EXPECT_DOUBLE_EQ(t.aspectRatio, 16.0 / 9.0);
  }
}

// Feeds hand-filled analyser reports straight to the mapping function, which reaches codes and
// combinations that the fixtures don't have.
TEST(PSFileReader, VideoReportRules) {
  ES_ANALYZER_REPORT r{};
  r.horizontalSize = 352;
  r.verticalSize = 288;
  // Frame rate code 3 alone gives standard 1; 50 fps does not, as the fifth row shows. Codes
  // outside the tables, such as aspect 0 or rate 9, give 0.0, and the film flags leave code 8 at
  // 60.
  struct Case {
    uint32_t aspect, rate, progSeq, structure, rff, progFrame;
    double expAspect, expRate;
    uint32_t standard;
  } cases[] = {
      {1, 3, 0, 3, 0, 0, 1.0, 25.0, 1},
      {2, 1, 0, 3, 0, 0, 4.0 / 3.0, 24000.0 / 1001.0, 0},
      {3, 4, 0, 3, 1, 1, 16.0 / 9.0, 24000.0 / 1001.0, 0},
      {3, 4, 0, 1, 1, 1, 16.0 / 9.0, 30000.0 / 1001.0, 0},  // field picture
      {4, 6, 0, 3, 0, 0, 0.0, 50.0, 0},                     // 2.21:1 is not reported
      {0, 9, 0, 3, 0, 0, 0.0, 0.0, 0},
      {2, 8, 1, 3, 1, 1, 4.0 / 3.0, 60.0, 0},
  };
  for (const auto& c : cases) {
    // The report is shared by the rows, so all six varying fields must be set on each pass; the
    // title record is new each time.
    r.aspectRatioInformation = c.aspect;
    r.frameRateCode = c.rate;
    r.progressiveSequence = c.progSeq;
    r.pictureStructure = c.structure;
    r.repeatFirstField = c.rff;
    r.progressiveFrame = c.progFrame;
    QE_DVD_TITLE_INFO t;
    QePSFileReader::applyVideoReport(r, t);
    EXPECT_EQ(t.width, 352);
    EXPECT_EQ(t.height, 288);
    EXPECT_DOUBLE_EQ(t.aspectRatio, c.expAspect) << c.aspect;
    EXPECT_DOUBLE_EQ(t.frameRate, c.expRate) << c.rate;
    EXPECT_EQ(t.videoStandard, c.standard);
    EXPECT_EQ(t.mpegVersion, 1u);
  }
}

TEST(PSFileReader, AudioRecordsInOrderOfDiscovery) {
  using namespace zemtest;
  StreamBuilder b;
  // Seven audio packets must yield five records. A repeated substream adds none, and 0xC0 takes
  // its place only when its second packet shows a header, after 0xA1 although its first packet
  // came before 0xA0. The second 0x80 frame uses another size code, so the checks on a[0] also
  // show that the first frame's values are kept.
  b.packHeader()
      .ac3(0x80, ac3Frame(20, 7, true), 1000)
      .pes(0xC0, Bytes(200, 0x55), 2000)               // no MPEG audio header in it
      .lpcm(0xA0, Bytes(64, 0x11), 3000, 0x01)
      .ac3(0x80, ac3Frame(4), 4000)                     // the same substream again
      .lpcm(0xA1, Bytes(64, 0x11), 5000, 0x91)
      .pes(0xC0, cat({Bytes(3, 0x55), mp2Frame(10, 1, false)}), 6000)
      .ac3(0x82, Bytes(40, 0x33), 7000)                 // no sync frame where the pointer says
      .pes(0xE0, videoEs(3, false, false, false), 8000)
      .padding(300);
  QE_DVD_TITLE_INFO t;
  probeFile(writeStream(b), t);
  ASSERT_EQ(t.audioCount, 5);
  const QE_DVD_AUDIO_INFO* a = t.audioInfo;
  EXPECT_EQ(a[0].streamId, 0xBD80);
  EXPECT_EQ(a[1].streamId, 0xBDA0);
  EXPECT_EQ(a[2].streamId, 0xBDA1);
  EXPECT_EQ(a[3].streamId, 0xC000);
  EXPECT_EQ(a[4].streamId, 0xBD82);

  // AC-3 3/2 with LFE at 192 kbit/s.
  EXPECT_EQ(a[0].format, 0u);
  EXPECT_EQ(a[0].waveFormat.nChannels, 6);
  EXPECT_EQ(a[0].waveFormat.nAvgBytesPerSec, 24000u);
  // 192 kbit/s * 4 = 768 bytes; the bit rate divided by 8 gives the 24000 above.
  EXPECT_EQ(a[0].frameBytes, 768u);
  EXPECT_EQ(a[0].firstPts, 1000u);

  // LPCM 0x01: 16 bits, 48 kHz, 2 channels; 0x91: 24 bits, 96 kHz, 2 channels.
  EXPECT_EQ(a[1].format, 4u);
  // 2 channels * 16 bits / 8 = 4 bytes per sample group; 4 * 48000 = 192000 bytes per second, and
  // a 25th of that is 7680.
  EXPECT_EQ(a[1].waveFormat.nBlockAlign, 4);
  EXPECT_EQ(a[1].waveFormat.nAvgBytesPerSec, 192000u);
  EXPECT_EQ(a[1].frameBytes, 7680u);
  EXPECT_EQ(a[2].waveFormat.wBitsPerSample, 24);
  EXPECT_EQ(a[2].waveFormat.nSamplesPerSec, 96000u);
  EXPECT_EQ(a[2].waveFormat.nChannels, 2);
  EXPECT_EQ(a[2].waveFormat.nBlockAlign, 6);

  // MPEG audio (layer II, 192 kbit/s, 48 kHz, mono) is found in its second packet,
  // three bytes into the payload.
  EXPECT_EQ(a[3].format, 2u);
  // The time stamp belongs to the packet in which the header was found, not to the earlier packet
  // at 2000.
  EXPECT_EQ(a[3].firstPts, 6000u);
  EXPECT_EQ(a[3].waveFormat.nChannels, 1);
  EXPECT_EQ(a[3].waveFormat.nSamplesPerSec, 48000u);
  EXPECT_EQ(a[3].waveFormat.nAvgBytesPerSec, 192000u / 8);
  // 144 * 192000 / 48000 = 576.
  EXPECT_EQ(a[3].frameBytes, 576u);

  // No valid sync frame: the fields taken from it are 0.
  EXPECT_EQ(a[4].format, 0u);
  EXPECT_EQ(a[4].frameBytes, 0u);
  EXPECT_EQ(a[4].waveFormat.wFormatTag, 0x2000);
  EXPECT_EQ(a[4].waveFormat.nChannels, 0);
  EXPECT_EQ(a[4].waveFormat.nSamplesPerSec, 0u);
  EXPECT_EQ(a[4].waveFormat.nBlockAlign, 0);

  EXPECT_EQ(t.width, 720);
  EXPECT_EQ(t.videoStandard, 1u);
  // The whole stream fits in one window, so the video time stamp of 8000 is not turned into a
  // duration.
  EXPECT_EQ(t.durationSec, 0u);
}

TEST(PSFileReader, PacketsRunningPastTheReadBytesAreNotUsed) {
  using namespace zemtest;
  // A video packet whose length field claims more than the file holds: its payload,
  // sequence header included, is not collected.
  Bytes es = videoEs(3, false, false, false);
  StreamBuilder bad;
  // The last argument overrides the length field: 60000 bytes are claimed, far more than the
  // payload and the 100 filler bytes supply.
  bad.packHeader().pes(0xE0, es, 90000, -1, 0, 60000).raw(Bytes(100, 0xFF));
  QE_DVD_TITLE_INFO t;
  probeFile(writeStream(bad, "bad.mpg"), t);
  EXPECT_EQ(t.width, 0);
  EXPECT_EQ(t.frameRate, 0.0);

  // The same payload with a truthful length is the control: it shows that the length alone made
  // the first probe come back empty.
  StreamBuilder good;
  good.packHeader().pes(0xE0, es, 90000).raw(Bytes(100, 0xFF));
  probeFile(writeStream(good, "good.mpg"), t);
  EXPECT_EQ(t.width, 720);

  // Header data lengths and access-unit pointers that point past the end.
  StreamBuilder hostile;
  hostile.packHeader().raw(Bytes(40, 0xFF));
  // The packet length is 8, so the 255 bytes of header data it announces cannot fit inside the
  // packet either.
  hostile.raw(hex("00 00 01 BD 00 08 81 80 FF"));  // header data length 255 near the end
  hostile.raw(Bytes(33, 0xFF));
  // The access-unit pointer is 65520 while the payload has 2 bytes.
  hostile.ac3(0x80, Bytes(2, 0), -1, 1, 0xFFF0).raw(Bytes(34, 0xFF));
  probeFile(writeStream(hostile, "hostile.mpg"), t);
  // Whether the substream gets a record is left open, but one made without a readable frame must
  // have a frame size of 0.
  EXPECT_LE(t.audioCount, 1);
  if (t.audioCount == 1) {
    EXPECT_EQ(t.audioInfo[0].frameBytes, 0u);
  }
}

TEST(PSFileReader, DamagedAndTruncatedInputNeverOverruns) {
  // Cuts of a real stream at many places, and noise salted with start codes: every
  // probe ends, and what it reports stays within the formats' ranges.
  std::string path = zemtest::fixture("pal_ac3_mp2.vob");
  ASSERT_FALSE(path.empty());
  Bytes all = zemtest::readFileBytes(path);
  std::string dir = zemtest::tempDir();
  // The fixed seed gives the same cuts, flips and noise in every run, so a failure can be
  // repeated.
  std::mt19937 rng(1234);
  for (int k = 0; k < 40; ++k) {
    // Cuts range from 0 to 39999 bytes, so the fixture must be at least that long. Length 0 is a
    // legal case, for which the flip loop is skipped to avoid a modulo by zero.
    size_t cut = size_t(rng() % 40000);
    Bytes part(all.begin(), all.begin() + ptrdiff_t(cut));
    // Flip a few bytes as well.
    for (int f = 0; f < 8 && !part.empty(); ++f) part[rng() % part.size()] ^= uint8_t(rng());
    zemtest::writeFileBytes(dir + "/cut.vob", part);
    QE_DVD_TITLE_INFO t;
    // A damaged file still counts as probed: the return value says nothing about whether the
    // content is a program stream. That question belongs to startsWithPackHeader.
    ASSERT_TRUE(probeProgramStream(CString(dir + "/cut.vob"), t));
    EXPECT_LE(t.audioCount, 40);
  }
  static const uint8_t ids[] = {0xBA, 0xBB, 0xBD, 0xBE, 0xBF, 0xC0, 0xE0, 0xB3};
  for (int k = 0; k < 40; ++k) {
    Bytes noise(4096 + rng() % 8192);
    for (auto& x : noise) x = uint8_t(rng());
    for (int s = 0; s < 60; ++s) {
      // Stopping 8 bytes short of the end leaves room for the four bytes written from at. Later
      // codes may overwrite earlier ones, which only adds to the damage.
      size_t at = rng() % (noise.size() - 8);
      noise[at] = 0;
      noise[at + 1] = 0;
      noise[at + 2] = 1;
      noise[at + 3] = ids[rng() % sizeof ids];
    }
    zemtest::writeFileBytes(dir + "/noise.vob", noise);
    QE_DVD_TITLE_INFO t;
    ASSERT_TRUE(probeProgramStream(CString(dir + "/noise.vob"), t));
  }
}

TEST(PSFileReader, MissingFileAndPackHeaderCheck) {
  std::string dir = zemtest::tempDir();
  QE_DVD_TITLE_INFO t;
  EXPECT_FALSE(probeProgramStream(CString(dir + "/none.vob"), t));
  // A failed open must leave the record usable: no streams and a null array.
  EXPECT_EQ(t.audioCount, 0);
  EXPECT_EQ(t.audioInfo, nullptr);

  std::string text = dir + "/text.vob";
  zemtest::writeFileBytes(text, Bytes(20000, 'a'));
  CMultiFileReader r;
  ASSERT_EQ(r.open({CString(text)}), 1);
  EXPECT_FALSE(startsWithPackHeader(r));
  // A pack start code after the first 16384 bytes is too late.
  Bytes late(20000, 'a');
  // The code begins at the first byte past the window, whose last offset is 16383.
  late[16384] = 0, late[16385] = 0, late[16386] = 1, late[16387] = 0xBA;
  zemtest::writeFileBytes(text, late);
  CMultiFileReader r2;
  ASSERT_EQ(r2.open({CString(text)}), 1);
  EXPECT_FALSE(startsWithPackHeader(r2));
  // These four bytes end at 16382, inside the window. The late code is still there, but the check
  // before this one showed that it doesn't count.
  late[16379] = 0, late[16380] = 0, late[16381] = 1, late[16382] = 0xBA;
  zemtest::writeFileBytes(text, late);
  CMultiFileReader r3;
  ASSERT_EQ(r3.open({CString(text)}), 1);
  EXPECT_TRUE(startsWithPackHeader(r3));
}

}  // namespace

// ---- The probe command, and the analyser module missing beside the program ----

namespace {

struct CommandResult {
  // Stays -1 until the command has been run.
  int status = -1;
  std::string out, err;
};

// Keeps the two outputs apart by sending the error output to a file, so that tests can require an
// empty standard output on failure. The redirection is appended to the end, so cmdline should be
// one plain command.
CommandResult run(const std::string& cmdline) {
  std::string dir = zemtest::tempDir();
  CommandResult r;
  std::string cmd = cmdline + " 2>'" + dir + "/err'";
  r.status = zemtest::runCommand(cmd, &r.out);
  Bytes e = zemtest::readFileBytes(dir + "/err");
  r.err.assign(e.begin(), e.end());
  return r;
}

}  // namespace

// The record's duration is whole seconds and 0 for a file within the probe's two 7 MiB
// windows; the tool counts it from the frames there and says where it comes from.
TEST(ProbeCommand, DurationIsMeasuredOrCountedAndSaysWhich) {
  // 3.003 s is 90 frames at 30000/1001 per second. The longer fixture exceeds the window, so its
  // value is the record's whole seconds.
  struct Case {
    const char* fixture;
    double duration;
    const char* source;
    const char* text;
  } cases[] = {
      {"ntsc_ac3_lpcm.vob", 3.003, "frames", "duration:     3.003 s (counted from the video frames"},
      {"pal_long.vob", 10.0, "probe", "duration:     10 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string path = zemtest::fixture(c.fixture);
    ASSERT_FALSE(path.empty());
    CommandResult r = run("'" + zemtest::buildDir() + "/zemidx' probe '" + path + "' --json");
    ASSERT_EQ(r.status, 0) << r.err;
    auto j = nlohmann::json::parse(r.out);
    EXPECT_NEAR(j["duration"].get<double>(), c.duration, 0.001);
    EXPECT_EQ(j["durationSource"], c.source);
    r = run("'" + zemtest::buildDir() + "/zemidx' probe '" + path + "'");
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not PAL"), std::string::npos) << r.out;
  }
}

TEST(ProbeCommand, JsonCarriesTheRecordFields) {
  std::string path = zemtest::fixture("ntsc_ac3_lpcm.vob");
  ASSERT_FALSE(path.empty());
  CommandResult r = run("'" + zemtest::buildDir() + "/zemidx' probe '" + path + "' --json");
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  // The same file probed in process gives the reference for fields whose values are not written
  // out here.
  QE_DVD_TITLE_INFO t;
  probeFile(path, t);
  EXPECT_EQ(j["durationSec"], t.durationSec);
  EXPECT_EQ(j["frameRate"], t.frameRate);
  // The tool prints what the record's markers and codes mean.
  EXPECT_TRUE(j["cellCount"].is_null());
  EXPECT_EQ(j["audioCount"], 2);
  EXPECT_EQ(j["mpegVersion"], 2);
  EXPECT_EQ(j["videoStandard"], "NTSC");
  EXPECT_EQ(j["aspectRatio"], 16.0 / 9.0);
  EXPECT_EQ(j["displayAspect"], "16:9");
  // Display aspect divided by the frame's shape: 16/9 / (720/480) = 32/27.
  EXPECT_EQ(j["sampleAspect"], "32:27");
  EXPECT_EQ(j["width"], 720);
  EXPECT_EQ(j["height"], 480);
  ASSERT_EQ(j["audio"].size(), 2u);
  // Index 1 because records keep the order of discovery and the AC-3 stream comes first.
  const auto& lpcm = j["audio"][1];
  EXPECT_EQ(lpcm["codec"], "LPCM");
  EXPECT_EQ(lpcm["codecCode"], 4);
  EXPECT_EQ(lpcm["streamId"], 0xBDA0);
  EXPECT_EQ(lpcm["frameBytes"], 7680);
  EXPECT_EQ(lpcm["languageCode"], 0);
  EXPECT_EQ(lpcm["languageName"], "Unknown");
  EXPECT_EQ(lpcm["firstPts"], t.audioInfo[1].firstPts);
  const auto& w = lpcm["waveFormat"];
  EXPECT_EQ(w["formatTag"], 1);
  EXPECT_EQ(w["channels"], 2);
  EXPECT_EQ(w["samplesPerSec"], 48000);
  EXPECT_EQ(w["avgBytesPerSec"], 192000);
  EXPECT_EQ(w["blockAlign"], 4);
  EXPECT_EQ(w["bitsPerSample"], 16);
  EXPECT_EQ(w["extraSize"], 0);

  CommandResult table = run("'" + zemtest::buildDir() + "/zemidx' probe '" + path + "'");
  ASSERT_EQ(table.status, 0);
  EXPECT_NE(table.out.find("720x480"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("0xBDA0"), std::string::npos) << table.out;
}

TEST(ProbeCommand, MissingFileAndNonProgramStreamFail) {
  std::string dir = zemtest::tempDir();
  std::string zemidx = "'" + zemtest::buildDir() + "/zemidx'";
  CommandResult r = run(zemidx + " probe '" + dir + "/none.vob'");
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  // One newline means a single line of error text; rfind with position 0 below tests that the line
  // starts with the given words.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err.rfind("zemidx: error: cannot open", 0), 0u) << r.err;

  // The file opens but has no pack start code in its first 16384 bytes, so the error must differ
  // from the one for a missing file.
  zemtest::writeFileBytes(dir + "/text.vob", Bytes(30000, 'x'));
  r = run(zemidx + " probe '" + dir + "/text.vob' --json");
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("not an MPEG program stream"), std::string::npos) << r.err;
}

TEST(ProbeCommand, WithoutTheAnalyserModuleThePictureFieldsAreZero) {
  // zemidx carries the library core, so the analyser module is looked for beside the
  // program: a copy of it in a folder of its own has no module to load.
  std::string path = zemtest::fixture("pal_ac3_mp2.vob");
  ASSERT_FALSE(path.empty());
  std::string dir = zemtest::tempDir();
  // copy_file carries the permissions over, so the copy can be run.
  fs::copy_file(zemtest::buildDir() + "/zemidx", dir + "/zemidx");
  auto probeJson = [&] {
    CommandResult r = run("'" + dir + "/zemidx' probe --json '" + path + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out.empty() ? "{}" : r.out);
  };
  // Used for both failing setups, which must look the same from outside: picture fields empty,
  // audio complete, exit status 0.
  auto expectNoPicture = [](const nlohmann::json& j) {
    EXPECT_EQ(j["width"], 0);
    EXPECT_EQ(j["height"], 0);
    EXPECT_EQ(j["frameRate"], 0.0);
    EXPECT_EQ(j["aspectRatio"], 0.0);
    EXPECT_TRUE(j["mpegVersion"].is_null());
    EXPECT_EQ(j["videoStandard"], "unknown");
    // The audio streams do not need the module.
    EXPECT_EQ(j["audioCount"], 2);
  };
  expectNoPicture(probeJson());

  // A library of that name without the "CreateEsAnalyzer" function is no better.
  fs::copy_file(zemtest::buildDir() + "/libzemmpgidx.so", dir + "/librarudovedav.so");
  expectNoPicture(probeJson());

  // With the real module beside it, the picture is found.
  fs::remove(dir + "/librarudovedav.so");
  fs::copy_file(zemtest::buildDir() + "/librarudovedav.so", dir + "/librarudovedav.so");
  auto j = probeJson();
  // Real values with the same program and file show that the zeros above came from the module
  // alone.
  EXPECT_EQ(j["width"], 720);
  EXPECT_EQ(j["height"], 576);
  EXPECT_EQ(j["frameRate"], 25.0);
  EXPECT_EQ(j["videoStandard"], "PAL");
}
