// ZEM_MpgIdxReader2: video frames as the index reader serves them, audio as the sample
// reader serves it, the second-generation media information, and its results before
// Initialize and for streams it does not have.
#include <gtest/gtest.h>

#include <algorithm>

#include "ReaderTestUtil.h"
#include "api/ZemMpgIdxReader2.h"
#include "audio/MpgIdxAudioReader.h"
#include "reader/MpgIdxFileReader.h"

using readertest::Bytes;

TEST(MpgIdxReader2, ServesVideoAudioAndInformation) {
  const std::string media = readertest::indexedFixture("pal_ac3_51.vob");
  ASSERT_FALSE(media.empty());
  ZEM_MpgIdxReader2 r;
  unsigned char* data = nullptr;
  int size = 0, type = 0;
  WAVEFORMATEX f{};
  ZEM_MEDIA_INFO2 info;
  // Nothing works before Initialize.
  EXPECT_EQ(r.SetInputFile(CComBSTR(media)), 0);
  EXPECT_EQ(r.GetVideoFrame(0, 0, &data, size, type), 0);
  EXPECT_EQ(r.GetAudioSample(0, 0, 10, &data, size), 0);
  EXPECT_EQ(r.GetOutputAudioFormat(0, f), 0);
  EXPECT_EQ(r.ConfigureObj(0, nullptr, 0), 0);

  ASSERT_EQ(r.Initialize(), 1);
  ASSERT_EQ(r.SetInputFile(CComBSTR(media)), 1);
  QeMpgIdxFileReader video;
  ASSERT_EQ(video.SetInputFile(CString(media)), 1);
  qeMpgIdxAudioReader audio;
  ASSERT_EQ(audio.SetInputFile(CComBSTR(media)), 1);

  // Video: a size query, then the bytes, as the index reader gives them.
  for (int n : {0, 13, 49}) {
    SCOPED_TRACE(n);
    int vs = 0, vt = 0;
    ASSERT_EQ(video.GetFrame(nullptr, n, &vs, vt), 1);
    Bytes expected(static_cast<size_t>(vs));
    ASSERT_EQ(video.GetFrame(expected.data(), n, &vs, vt), 1);
    EXPECT_EQ(r.GetVideoFrame(0, n, nullptr, size, type), 1);
    EXPECT_EQ(size, vs);
    EXPECT_EQ(type, vt);
    ASSERT_EQ(r.GetVideoFrame(0, n, &data, size, type), 1);
    EXPECT_TRUE(Bytes(data, data + size) == expected);
  }
  EXPECT_EQ(r.GetVideoFrame(1, 0, &data, size, type), 0) << "only video stream 0";
  EXPECT_EQ(r.GetVideoFrame(0, 50, &data, size, type), 0);

  // Audio in the stream's own decoded format, as the sample reader gives it.
  const struct { int stream; int channels; } streams[] = {{0, 6}, {1, 2}};
  for (const auto& s : streams) {
    ASSERT_EQ(r.GetOutputAudioFormat(s.stream, f), 1);
    EXPECT_EQ(int(f.nChannels), s.channels);
    EXPECT_EQ(int(f.nBlockAlign), s.channels * 2);
    ASSERT_EQ(r.GetAudioSample(s.stream, 30000, 2000, &data, size), 1);
    const Bytes got(data, data + size);
    uint8_t* d = nullptr;
    int n = 0;
    ASSERT_EQ(audio.GetSamples(30000, 2000, uint32_t(s.stream), &d, n), 1);
    EXPECT_TRUE(got == Bytes(d, d + n));
  }
  EXPECT_EQ(r.GetAudioSample(2, 0, 100, &data, size), 0);
  ASSERT_EQ(r.GetAudioSample(0, 10000000, 100, &data, size), 1);
  EXPECT_EQ(size, 1200);
  EXPECT_TRUE(std::all_of(data, data + size, [](unsigned char b) { return b == 0; })) << "past the end: silence";
  ASSERT_EQ(r.GetOutputAudioFormat(5, f), 1);
  EXPECT_EQ(int(f.nChannels), 2) << "a stream the file does not have: the default";
  EXPECT_EQ(uint32_t(f.nSamplesPerSec), 48000u);
  EXPECT_EQ(r.SetOutputAudioFormat(0, f), 1);
  EXPECT_EQ(r.ConfigureObj(0, nullptr, 0), 1);

  // The second-generation information.
  EXPECT_EQ(r.GetInfo(nullptr), 0);
  ASSERT_EQ(r.GetInfo(&info), 1);
  EXPECT_EQ(info.m_pInfo->audioCount, 2u);
  EXPECT_EQ(info.m_pInfo->videoCount, 1u);
  EXPECT_EQ(info.m_pInfo->containerCode, ZEM_CONTAINER_MPEG_PS);
  EXPECT_EQ(info.m_pInfo->videoStreams[0].frameCount, 50u);

  // Initialize again discards the open file.
  ASSERT_EQ(r.Initialize(), 1);
  EXPECT_EQ(r.GetVideoFrame(0, 0, &data, size, type), 0);
  EXPECT_EQ(r.GetAudioSample(0, 0, 10, &data, size), 0);
}
