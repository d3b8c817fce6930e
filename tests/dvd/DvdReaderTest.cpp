// The DVD reader on title sets made by dvdauthor, against libdvdread and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "DvdTestUtil.h"
#include "dvd/DvdReader.h"
#include "dvd/PSFileReader.h"
#include "support/Fixtures.h"

namespace {

using dvdtest::Bytes;
namespace fs = std::filesystem;

struct Title {
  std::string folder, vob, ifo;
};
Title title(const std::string& fixture) {
  Title t;
  t.folder = zemtest::fixture(fixture);
  t.vob = t.folder + "/VIDEO_TS/VTS_01_1.VOB";
  t.ifo = t.folder + "/VIDEO_TS/VTS_01_0.IFO";
  return t;
}

class DvdTitles : public ::testing::TestWithParam<const char*> {};

TEST_P(DvdTitles, EveryVobuMatchesLibdvdread) {
  Title t = title(GetParam());
  auto oracle = dvdtest::navOracle(t.folder);
  ASSERT_FALSE(oracle.empty()) << "libdvdread oracle gave nothing";
  QeDvdReader r;
  ASSERT_EQ(r.Open(CString(t.vob), CString(t.ifo)), 1);
  ASSERT_TRUE(r.dvdMode());
  ASSERT_EQ(r.vobuCount(), oracle.size());
  for (const auto& o : oracle) {
    VOBU_INFO v;
    ASSERT_EQ(r.vobuInfo(o.index, v), 1) << o.index;
    EXPECT_EQ(v.startSector, o.start) << o.index;
    EXPECT_EQ(v.endSector, o.end) << o.index;
    EXPECT_EQ(v.vobuStartPtm, o.sPtm) << o.index;
    EXPECT_EQ(v.vobuEndPtm, o.ePtm) << o.index;
    EXPECT_EQ(v.vobVideoStartPtm, o.vobVS) << o.index;
    EXPECT_EQ(v.vobVideoEndPtm, o.vobVE) << o.index;
    EXPECT_EQ(v.vobId, o.vobId) << o.index;
    EXPECT_EQ(v.cellId, o.cellId) << o.index;
    EXPECT_GT(v.frameCount, 0u) << o.index;
  }
}

// Reading a title to its end in DVD mode gives the video elementary stream that ffmpeg
// copies out of the same VOBs, frame types in coded order as ffprobe reports them, and
// every frame of the title's last VOBU.
TEST_P(DvdTitles, VideoFramesEqualFfmpegElementaryStream) {
  Title t = title(GetParam());
  ZEM_DvdReader r;
  ASSERT_EQ(r.Open(CString(t.vob), CString(t.ifo)), 1);
  auto frames = dvdtest::readAllVideo(r);
  QE_DVD_VIDEO_FRAME f{};
  EXPECT_EQ(r.GetNextVideoFrame(f), -1);
  auto types = dvdtest::ffprobeCodedTypes(t.vob);
  ASSERT_EQ(frames.size(), types.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].pictureType, types[i]) << i;
  EXPECT_TRUE(dvdtest::joined(frames) == dvdtest::ffmpegStream(t.vob, "0:v:0", "mpeg2video"));
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i].timelinePts, frames[i - 1].timelinePts) << i;
  EXPECT_EQ(frames.front().timelinePts, 0u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DvdTitles, ::testing::Values("dvd_two_vobs.dvd", "dvd_ntsc_cells.dvd"));

// The second VOB's time stamps start again near 0; the time line runs on by one frame.
TEST(DvdReader, TimeLineRunsOnAcrossVobs) {
  Title t = title("dvd_two_vobs.dvd");
  QeDvdReader r;
  ASSERT_EQ(r.Open(CString(t.vob), CString(t.ifo)), 1);
  const auto& vobs = r.vobList();
  ASSERT_EQ(vobs.size(), 2u);
  EXPECT_LT(vobs[1].startPtm, vobs[0].endPtm);  // the restart
  QE_DVD_VIDEO_FRAME f{};
  uint64_t previous = 0;
  bool crossed = false;
  while (r.GetNextVideoFrame(f) == 1) {
    VOBU_INFO v;
    if (!crossed && f.pts < 90000 && previous > 90000) {
      crossed = true;
      EXPECT_EQ(f.timelinePts, uint64_t(vobs[0].endPtm - vobs[0].startPtm) + (f.pts - vobs[1].startPtm));
      EXPECT_NEAR(double(f.timelinePts) - double(previous), 3600.0, 40.0);
    }
    previous = f.timelinePts;
    (void)v;
  }
  EXPECT_TRUE(crossed);
}

// SeekToTime(t) lands on the VOBU that the time map names for t, returns its time-line
// PTS, and the first frame served there is an I frame.
TEST(DvdReader, SeekToTimeFollowsTheTimeMap) {
  Title t = title("dvd_two_vobs.dvd");
  QeDvdReader r;
  ASSERT_EQ(r.Open(CString(t.vob), CString(t.ifo)), 1);
  const IFO_TABLES* ifo = r.ifo();
  ASSERT_TRUE(ifo && ifo->tmapt && ifo->tmapt->count > 0);
  const IFO_TIME_MAP& map = ifo->tmapt->maps[0];
  ASSERT_GT(map.entryCount, 0);
  const uint32_t* starts = ifo->vobuAdmap->starts;
  for (double s : {0.0, 0.4, 1.0, 1.7, 2.0, 3.2, 4.0, 4.9, 60.0}) {
    uint32_t n = uint32_t(s / map.tmu);
    uint32_t want = starts[0];
    if (n > 0) {
      uint32_t sector = map.entries[std::min<uint32_t>(n, map.entryCount) - 1] & 0x7FFFFFFF;
      uint32_t i = 0;
      while (starts[i] < sector) ++i;
      want = starts[i];
    }
    int64_t tl = r.SeekToTime(s);
    ASSERT_GE(tl, 0) << s;
    EXPECT_EQ(r.GetCurrentFilePos(), int64_t(want) + 1) << s;
    QE_DVD_VIDEO_FRAME f{};
    ASSERT_EQ(r.GetNextVideoFrame(f), 1) << s;
    EXPECT_EQ(f.pictureType, 1u) << s;
    EXPECT_EQ(uint64_t(tl), f.timelinePts) << s;
  }
}

// DVD mode on the VOB split in two files joined by "+": the same frames.
TEST(DvdReader, JoinedVobFilesReadAsOne) {
  Title t = title("dvd_two_vobs.dvd");
  Bytes all = zemtest::readFileBytes(t.vob);
  std::string dir = zemtest::tempDir();
  size_t cut = 200 * 2048 + 1000;  // inside a pack: the join is a byte range
  zemtest::writeFileBytes(dir + "/VTS_01_1.VOB", Bytes(all.begin(), all.begin() + cut));
  zemtest::writeFileBytes(dir + "/VTS_01_2.VOB", Bytes(all.begin() + cut, all.end()));
  ZEM_DvdReader one, two;
  ASSERT_EQ(one.Open(CString(t.vob), CString(t.ifo)), 1);
  ASSERT_EQ(two.Open(CString(dir + "/VTS_01_1.VOB+" + dir + "/VTS_01_2.VOB"), CString(t.ifo)), 1);
  auto a = dvdtest::readAllVideo(one), b = dvdtest::readAllVideo(two);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_TRUE(dvdtest::joined(a) == dvdtest::joined(b));
  auto x = dvdtest::readAllAudio(one, 0), y = dvdtest::readAllAudio(two, 0);
  EXPECT_TRUE(dvdtest::joined(x) == dvdtest::joined(y));
}

// Audio in DVD mode: every AC-3 and MPEG audio frame of the title, as ffmpeg copies the
// streams, on a time line that runs on across the VOB boundary for both formats.
TEST(DvdReader, AudioFramesOfBothFormatsAcrossVobs) {
  Title t = title("dvd_two_vobs.dvd");
  ZEM_DvdReader r;
  ASSERT_EQ(r.Open(CString(t.vob), CString(t.ifo)), 1);
  QE_DVD_TITLE_INFO info;
  r.GetTitleInfo(info);
  ASSERT_EQ(info.audioCount, 2);
  for (int k = 0; k < 2; ++k) {
    const bool mpeg = info.audioInfo[k].streamId >> 8 == 0xC0;
    ZEM_DvdReader fresh;
    ASSERT_EQ(fresh.Open(CString(t.vob), CString(t.ifo)), 1);
    auto frames = dvdtest::readAllAudio(fresh, k);
    ASSERT_FALSE(frames.empty());
    Bytes want = mpeg ? dvdtest::ffmpegStream(t.vob, "0:#0x1c0", "mp2") : dvdtest::ffmpegStream(t.vob, "0:#0x80", "ac3");
    EXPECT_EQ(dvdtest::joined(frames).size(), want.size()) << k;
    EXPECT_TRUE(dvdtest::joined(frames) == want) << k;
    // 5 s of audio: the time line reaches past 4.5 s and never steps back by more than
    // the frames that share one packet's time stamp.
    EXPECT_GT(frames.back().timelinePts, 4.5 * 90000) << k;
    for (size_t i = 1; i < frames.size(); ++i)
      EXPECT_GE(double(frames[i].timelinePts), double(frames[i - 1].timelinePts)) << k << " " << i;
  }
  ZEM_DvdReader r2;
  ASSERT_EQ(r2.Open(CString(t.vob), CString(t.ifo)), 1);
  QE_DVD_TITLE_INFO i2;
  r2.GetTitleInfo(i2);
  EXPECT_EQ(std::u16string(i2.audioInfo[0].languageName), u"English");
  EXPECT_EQ(std::u16string(i2.audioInfo[1].languageName), u"Francais");
  EXPECT_EQ(i2.durationSec, 5u);
  EXPECT_EQ(i2.cellCount, 0xFFFF);
}

// The audio records' language codes (and in DVD mode their names) come from the title
// set's IFO, matched to the streams by stream id, in DVD mode and in program-stream mode alike (an IFO without a
// readable VOBU address map); without an IFO they stay 0, as the index writers read them.
TEST(DvdReader, LanguagesComeFromTheIfoByStreamId) {
  Title t = title("dvd_two_vobs.dvd");
  auto ifo = zemtest::readFileBytes(t.ifo);
  // VTS_VOBU_ADMAP's start sector past the end of the file.
  for (size_t k = 0; k < 4; ++k) ifo[0xC0 + 4 * 9 + k] = 0x7F;
  const std::string noMap = zemtest::tempDir() + "/VTS_01_0.IFO";
  zemtest::writeFileBytes(noMap, ifo);
  // The two audio attribute entries swapped: MPEG audio first, then AC-3. Stream numbers
  // count per format, so the streams keep their ids, while the records' order (AC-3
  // first, as the probe finds them) no longer follows the entries'.
  auto swapped = zemtest::readFileBytes(t.ifo);
  std::swap_ranges(swapped.begin() + 0x204, swapped.begin() + 0x20C, swapped.begin() + 0x20C);
  const std::string swappedIfo = zemtest::tempDir() + "/swapped/VTS_01_0.IFO";
  std::filesystem::create_directories(std::filesystem::path(swappedIfo).parent_path());
  zemtest::writeFileBytes(swappedIfo, swapped);
  const struct {
    std::string ifo;
    bool dvdMode;
    uint32_t ac3, mpeg;  // the codes of streams 0xBD80 and 0xC000
  } cases[] = {{t.ifo, true, 0x656E, 0x6672},
               {swappedIfo, true, 0x656E, 0x6672},
               {noMap, false, 0x656E, 0x6672},
               {"", false, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ifo);
    QeDvdReader r;
    ASSERT_EQ(r.Open(CString(t.vob), CString(c.ifo)), 1);
    EXPECT_EQ(r.dvdMode(), c.dvdMode);
    QE_DVD_TITLE_INFO info;
    r.GetTitleInfo(info);
    ASSERT_EQ(info.audioCount, 2);
    for (int k = 0; k < 2; ++k) {
      const uint16_t id = info.audioInfo[k].streamId;
      ASSERT_TRUE(id == 0xBD80 || id == 0xC000) << id;
      EXPECT_EQ(info.audioInfo[k].languageCode, id == 0xBD80 ? c.ac3 : c.mpeg) << id;
      // The name follows the same stream (the records are in the order the streams were
      // found, the attributes in stream-number order).
      if (c.dvdMode) {
        EXPECT_EQ(std::u16string(info.audioInfo[k].languageName), id == 0xBD80 ? u"English" : u"Francais") << id;
      }
    }
  }
}

// Program-stream mode: the title information is the probe's, groups begin at sequence
// headers with an I picture, and the frames and audio are ffmpeg's streams.
class ProgramStreams : public ::testing::TestWithParam<const char*> {};

std::string psInput(const std::string& name) {
  if (name.find(".dvd") != std::string::npos) return title(name).vob;
  return zemtest::fixture(name);
}

TEST_P(ProgramStreams, FramesAndAudioEqualFfmpeg) {
  const std::string path = psInput(GetParam());
  ZEM_DvdReader r;
  ASSERT_EQ(r.Open(CString(path), CString("")), 1);
  QE_DVD_TITLE_INFO info, probed;
  r.GetTitleInfo(info);
  ASSERT_TRUE(probeProgramStream(CString(path), probed));
  EXPECT_EQ(info.cellCount, 0xFFFF);
  EXPECT_EQ(info.audioCount, probed.audioCount);
  EXPECT_EQ(info.width, probed.width);
  EXPECT_EQ(info.durationSec, probed.durationSec);
  EXPECT_EQ(r.SeekToTime(2.0), 0);

  auto frames = dvdtest::readAllVideo(r);
  auto types = dvdtest::ffprobeCodedTypes(path);
  ASSERT_EQ(frames.size(), types.size());
  EXPECT_TRUE(dvdtest::joined(frames) == dvdtest::ffmpegStream(path, "0:v:0", "mpeg2video"));
  size_t groups = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const Bytes& d = frames[i].data;
    if (d.size() > 4 && d[0] == 0 && d[1] == 0 && d[2] == 1 && d[3] == 0xB3) {
      ++groups;
      EXPECT_EQ(types[i], 1u) << i;
      EXPECT_EQ(frames[i].pictureType, 1u) << i;
    } else {
      EXPECT_EQ(frames[i].pictureType, types[i]) << i;
    }
  }
  EXPECT_GE(groups, 2u);

  for (int k = 0; k < info.audioCount; ++k) {
    const uint16_t id = info.audioInfo[k].streamId;
    std::string map, format;
    if (id >> 8 == 0xBD) {
      char b[16];
      snprintf(b, sizeof b, "0:#0x%02x", id & 0xFF);
      map = b, format = "ac3";
    } else {
      char b[16];
      snprintf(b, sizeof b, "0:#0x1%02x", id >> 8);
      map = b, format = "mp2";
    }
    ZEM_DvdReader fresh;
    ASSERT_EQ(fresh.Open(CString(path), CString("")), 1);
    auto audio = dvdtest::readAllAudio(fresh, k);
    Bytes want = dvdtest::ffmpegStream(path, map, format);
    EXPECT_EQ(dvdtest::joined(audio).size(), want.size()) << k;
    EXPECT_TRUE(dvdtest::joined(audio) == want) << k;
    ASSERT_FALSE(audio.empty());
    EXPECT_EQ(audio.front().timelinePts, 0u) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ProgramStreams,
                         ::testing::Values("dvd_two_vobs.dvd", "mplex.vob", "pal_ac3_mp2.vob"));

}  // namespace
