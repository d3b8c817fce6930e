// The media information of an indexed stream: GOP structure, duration, the analysis of
// frame 0, and the records of real streams against ffprobe and the coded headers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "ReaderTestUtil.h"
#include "mpeg/MpegSyntax.h"
#include "reader/IndexedMediaInfo.h"
#include "reader/MpgIdxFileReader.h"
#include "support/Fixtures.h"

namespace {

uint8_t typeCode(char c) { return c == 'I' ? 1 : c == 'P' ? 2 : c == 'B' ? 3 : 0; }

TEST(GopStructure, FromTheFirstEntries) {
  struct Case {
    const char* types;
    uint32_t length, i, between, p;
    size_t entriesRead;
  };
  const Case cases[] = {
      {"IPBBPBBI", 7, 1, 2, 2, 8},          // stops after the second I
      {"IPBBPBBIPBB", 7, 1, 2, 2, 8},       //   whatever follows it
      {"IBBPBBPBBIBB", 9, 1, 2, 2, 10},     // leading B pictures count before the first P
      {"IIIIIIII", 1, 1, 0, 0, 4},          // intra only: four entries
      {"IIIP", 2, 1, 0, 1, 4},
      {"IPIPIP", 2, 1, 0, 1, 3},
      {"", 1, 1, 0, 0, 0},
      {"IPPPPP", 6, 1, 0, 5, 6},            // the table ends first
  };
  for (const Case& c : cases) {
    const std::string types = c.types;
    size_t read = 0;
    zem::IndexGopStructure g;
    ASSERT_TRUE(zem::gopStructureOf(
        uint32_t(types.size()),
        [&](uint32_t e, uint8_t& t) {
          ++read;
          t = typeCode(types[e]);
          return true;
        },
        g));
    EXPECT_EQ(g.length, c.length) << c.types;
    EXPECT_EQ(g.iFrames, c.i) << c.types;
    EXPECT_EQ(g.bBetweenP, c.between) << c.types;
    EXPECT_EQ(g.pFrames, c.p) << c.types;
    EXPECT_EQ(read, c.entriesRead) << c.types;
  }
  // A failed entry read leaves the values untouched.
  zem::IndexGopStructure g;
  g.length = 99;
  EXPECT_FALSE(zem::gopStructureOf(5, [](uint32_t e, uint8_t& t) { t = 2; return e < 2; }, g));
  EXPECT_EQ(g.length, 99u);
}

TEST(IndexedDuration, FramesOverTheTitlesRate) {
  EXPECT_EQ(zem::indexedDuration(1000, 25.0), 400000000);
  EXPECT_EQ(zem::indexedDuration(90, 30000.0 / 1001.0), 30030000);
  EXPECT_EQ(zem::indexedDuration(1, 3.0), 3333333);  // truncated
  // A title without a frame rate (the probe found none) has no duration.
  EXPECT_EQ(zem::indexedDuration(1000, 0.0), 0);
  EXPECT_EQ(zem::indexedDuration(1000, -25.0), 0);
  EXPECT_EQ(zem::indexedDuration(1000, std::nan("")), 0);
}

TEST(FrameAnalysis, ReportFieldsIntoTheVideoRecord) {
  struct Case {
    const char* name;
    void (*report)(ES_ANALYZER_REPORT&);
    uint32_t codec, aspect, flag88, flag92, chroma, bitCount, bitRate;
  };
  const Case cases[] = {
      {"nothing found", [](ES_ANALYZER_REPORT&) {}, 64, 0, 0, 1, 1, 12, 0},
      {"MPEG-2 interlaced top first",
       [](ES_ANALYZER_REPORT& r) {
         r.sequenceHeaderFound = 1;
         r.aspectRatioInformation = 3;
         r.frameRateCode = 3;
         r.bitRateValue = 20000;
         r.sequenceExtensionFound = 1;
         r.chromaFormat = 1;
         r.bitRateExtension = 1;
         r.pictureCodingExtensionFound = 1;
         r.topFieldFirst = 1;
       },
       92, 3, 0, 1, 1, 12, ((1u << 18) | 20000u) * 400u},
      {"bottom field first 4:2:2",
       [](ES_ANALYZER_REPORT& r) {
         r.sequenceHeaderFound = 1;
         r.aspectRatioInformation = 2;
         r.frameRateCode = 4;
         r.sequenceExtensionFound = 1;
         r.chromaFormat = 2;
         r.bitRateValue = 100;
         r.pictureCodingExtensionFound = 1;
       },
       92, 2, 0, 0, 2, 16, 40000},
      {"progressive frame",
       [](ES_ANALYZER_REPORT& r) {
         r.sequenceHeaderFound = 1;
         r.sequenceExtensionFound = 1;
         r.chromaFormat = 1;
         r.pictureCodingExtensionFound = 1;
         r.progressiveFrame = 1;
       },
       92, 0, 1, 1, 1, 12, 0},
      {"film rate code",
       [](ES_ANALYZER_REPORT& r) {
         r.sequenceHeaderFound = 1;
         r.frameRateCode = 1;
         r.sequenceDisplayExtensionFound = 1;
         r.pictureCodingExtensionFound = 1;
       },
       92, 0, 1, 1, 1, 12, 0},
  };
  for (const Case& c : cases) {
    ES_ANALYZER_REPORT r{};
    c.report(r);
    QE_VIDEO_STREAM_INFO v{};
    v.videoCodec = 92;
    v.chromaCode = 1;
    v.videoFormat.biBitCount = 12;
    zem::applyFrameAnalysis(r, v);
    EXPECT_EQ(v.videoCodec, c.codec) << c.name;
    EXPECT_EQ(v.aspectRatioCode, c.aspect) << c.name;
    EXPECT_EQ(v.flag88, c.flag88) << c.name;
    EXPECT_EQ(v.flag92, c.flag92) << c.name;
    EXPECT_EQ(v.chromaCode, c.chroma) << c.name;
    EXPECT_EQ(v.videoFormat.biBitCount, c.bitCount) << c.name;
    EXPECT_EQ(v.bitRate, c.bitRate) << c.name;
  }
}

int ffprobeFrameCount(const std::string& path) {
  std::string out;
  zemtest::runCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" +
                          path + "'",
                      &out);
  return std::atoi(out.c_str());
}

// Bit rate of the first sequence header and its extension, in bits per second.
uint32_t codedBitRate(const readertest::Bytes& es) {
  auto sh = zem::parseSequenceHeader(es.data() + 4, es.size() - 4);
  if (!sh) return 0;
  uint32_t ext = 0;
  for (size_t i = 4; i + 5 < es.size() && i < 4096; ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB5 && (es[i + 4] >> 4) == 1) {
      if (auto se = zem::parseSequenceExtension(es.data() + i + 4, es.size() - i - 4)) ext = se->bit_rate_extension;
      break;
    }
  return ((ext << 18) | sh->bit_rate_value) * 400;
}

// NTSC, 16:9, AC-3 and LPCM: every value of both forms against ffprobe, the coded
// headers and the title information.
TEST(IndexedMediaInfo, RealStreamWithAc3AndLpcm) {
  const std::string media = readertest::indexedFixture("ntsc_ac3_lpcm.vob");
  ASSERT_FALSE(media.empty());
  QeMpgIdxFileReader reader;
  ASSERT_EQ(reader.SetInputFile(CString(media)), 1);
  const QE_DVD_TITLE_INFO& t = reader.titleInfo();
  ASSERT_EQ(t.audioCount, 2);
  const int frames = ffprobeFrameCount(media);
  ASSERT_GT(frames, 80);
  const readertest::Bytes es = readertest::ffmpegVideoFromFirstSequenceHeader(media);

  const QeMediaInfo2& m = *reader.mediaInfo2()->m_pInfo;
  const int64_t duration = int64_t(std::trunc(double(int64_t(frames) * 10000000) / (30000.0 / 1001.0)));
  EXPECT_EQ(m.mediaPath.toUtf8(), media);
  EXPECT_EQ(m.fileSize, std::filesystem::file_size(media));
  EXPECT_EQ(m.containerCode, 2098u);
  ASSERT_EQ(m.videoCount, 1u);
  const QE_VIDEO_STREAM_INFO& v = m.videoStreams[0];
  EXPECT_EQ(v.videoCodec, 92u);
  EXPECT_EQ(v.frameCount, uint32_t(frames));
  EXPECT_EQ(v.frameRateCode, 4u);
  EXPECT_EQ(v.videoFormat.biSize, 40u);
  EXPECT_EQ(v.videoFormat.biWidth, 720);
  EXPECT_EQ(v.videoFormat.biHeight, 480);
  EXPECT_EQ(v.videoFormat.biPlanes, 1);
  EXPECT_EQ(v.videoFormat.biBitCount, 12);
  EXPECT_EQ(v.videoFormat.biCompression, ZEM_FOURCC_MMES);
  EXPECT_EQ(v.videoFourCC, ZEM_FOURCC_MMES);
  EXPECT_EQ(v.chromaCode, 1u);
  EXPECT_EQ(v.aspectRatioCode, 3u);
  EXPECT_EQ(v.bitRate, codedBitRate(es));
  EXPECT_GT(v.bitRate, 1000000u);
  ASSERT_EQ(m.audioCount, 2u);
  const uint32_t codes[] = {1048, 1040};
  for (int i = 0; i < 2; ++i) {
    const QE_AUDIO_STREAM_INFO& a = m.audioStreams[i];
    EXPECT_EQ(a.audioCodec, codes[i]) << "stream " << i;
    EXPECT_EQ(a.duration, duration) << "stream " << i;
    EXPECT_EQ(std::memcmp(&a.waveFormat, &t.audioInfo[i].waveFormat, sizeof(WAVEFORMATEX)), 0) << "stream " << i;
  }
  EXPECT_EQ(m.audioStreams[1].waveFormat.nChannels, 2);
  EXPECT_EQ(m.audioStreams[1].waveFormat.wBitsPerSample, 16);

  QE_MEDIA_BASE_INFO_ST* info = nullptr;
  ASSERT_EQ(reader.GetInfo(&info), 1);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->path.toUtf8(), media);
  EXPECT_EQ(info->programStream, 1u);
  EXPECT_EQ(info->fileSize, m.fileSize);
  EXPECT_EQ(info->containerCode, 2098u);
  EXPECT_EQ(info->videoCodec, 92u);
  EXPECT_EQ(info->frameCount, uint32_t(frames));
  EXPECT_EQ(info->frameRate, 30000.0 / 1001.0);
  EXPECT_EQ(info->duration, duration);
  EXPECT_EQ(info->videoFormat.biWidth, 720);
  EXPECT_EQ(info->hasAudio, 1u);
  EXPECT_EQ(info->audioCount, 2u);
  EXPECT_EQ(info->audioCodec, 1048u);
  EXPECT_EQ(info->audioDuration, duration);
  EXPECT_EQ(info->bitRate, v.bitRate);
  EXPECT_EQ(info->videoFourCC, ZEM_FOURCC_MMES);
  EXPECT_EQ(info->flags, 0u);
}

// Interlaced top-field-first coding with B pictures in GOPs of 12: the GOP values and the
// two picture flags.
TEST(IndexedMediaInfo, RealStreamWithBPictures) {
  const std::string media = readertest::indexedFixture("pal_bframes.vob");
  ASSERT_FALSE(media.empty());
  // Coded order: I P B B P B B P B B I ...
  ASSERT_EQ(readertest::ffprobeCodedOrderTypes(media).substr(0, 11), "IPBBPBBPBBI");
  QeMpgIdxFileReader reader;
  ASSERT_EQ(reader.SetInputFile(CString(media)), 1);
  const QE_VIDEO_STREAM_INFO& v = reader.mediaInfo2()->m_pInfo->videoStreams[0];
  EXPECT_EQ(v.gopLength, 10u);
  EXPECT_EQ(v.gopIFrames, 1u);
  EXPECT_EQ(v.gopBFrames, 2u);
  EXPECT_EQ(v.gopPFrames, 3u);
  EXPECT_EQ(v.flag88, 0u);  // not a progressive frame
  EXPECT_EQ(v.flag92, 1u);  // top field first
  EXPECT_EQ(v.frameRateCode, 3u);
  EXPECT_EQ(v.aspectRatioCode, 2u);
  QE_MEDIA_BASE_INFO_ST* info = nullptr;
  reader.GetInfo(&info);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->frameRate, 25.0);
  EXPECT_EQ(info->duration, int64_t(info->frameCount) * 400000);
  EXPECT_EQ(info->gopLength, 10u);
  EXPECT_EQ(info->gopPFrames, 3u);
  EXPECT_EQ(info->audioCodec, 1042u);
}

// A stream whose probe finds no picture parameters: the frame rate is 0, so is the
// duration; frame 0 that cannot be read leaves the video record as the index gives it.
TEST(IndexedMediaInfo, NoFrameRateGivesNoDuration) {
  std::vector<VideoFrameInfo> entries(3);
  for (auto& e : entries) {
    e.packetPos = 0;
    e.frameSize = 100;
    e.pictureType = 1;
  }
  // A video packet whose payload is a GOP start code alone, then bytes of no stream: the
  // entries point at a frame start, but frame 0 cannot be read whole.
  readertest::Bytes bytes = {0, 0, 1, 0xE0, 0, 7, 0x80, 0, 0, 0, 0, 1, 0xB8};
  bytes.resize(4096, 0x11);
  const std::string media = readertest::writeMediaWithIndex(bytes, readertest::indexImage(entries, 3, 0));
  QeMpgIdxFileReader reader;
  ASSERT_EQ(reader.SetInputFile(CString(media)), 1);
  EXPECT_EQ(reader.titleInfo().frameRate, 0.0);
  QE_MEDIA_BASE_INFO_ST* info = nullptr;
  reader.GetInfo(&info);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->frameCount, 3u);
  EXPECT_EQ(info->duration, 0);
  const QE_VIDEO_STREAM_INFO& v = reader.mediaInfo2()->m_pInfo->videoStreams[0];
  EXPECT_EQ(v.videoCodec, 92u);
  EXPECT_EQ(v.flag88, 0u);
  EXPECT_EQ(v.flag92, 0u);
  EXPECT_EQ(v.gopLength, 1u);
}

}  // namespace
