// The program-stream reader class reading through the index: video frames equal those
// of ZEM_MpgIdxFileReader, audio samples those of ZEM_MpgIdxAudioReader, in both output
// modes, and the kind of open decides what is served.
#include <gtest/gtest.h>

#include <vector>

#include "api/ZemAudioReader.h"
#include "api/ZemMpgIdxReader.h"
#include "api/ZemPlugin.h"
#include "plugin/PsPluginReaderClass.h"
#include "support/Fixtures.h"
#include "PluginTestUtil.h"

using namespace zemtest;

namespace {

// Indexes the file through the class itself.
void indexThroughTheClass(const std::string& path) {
  qePsPluginReaderClass c;
  ASSERT_EQ(c.OpenFile(CComBSTR(path), PLUGIN_OPEN_INDEX_WRITER), 1);
  ASSERT_EQ(c.StartIndex(), 1);
}

TEST(PsPluginRead, VideoFramesEqualTheIndexReaders) {
  std::string path = plugintest::copyFixture("pal_ac3_mp2.vob", "a.vob");
  ASSERT_FALSE(path.empty());
  qePsPluginReaderClass c;
  EXPECT_EQ(c.OpenFile(CComBSTR(path), PLUGIN_OPEN_INDEX_READER), PLUGIN_OPEN_NO_INDEX);
  // Without an index the media information still comes, from the writer's probe.
  ZEM_MEDIA_INFO2 before;
  EXPECT_EQ(c.GetMediaInfo(1, &before), 1);
  EXPECT_EQ(c.OpenFile(CComBSTR(path), PLUGIN_OPEN_VIDEO), 0);  // other modes: the reader fails
  indexThroughTheClass(path);

  ZEM_MpgIdxFileReader ref;
  ref.Initialize();
  ASSERT_EQ(ref.SetInputFile(CComBSTR(path)), 1);
  QE_MEDIA_BASE_INFO_ST* refInfo = nullptr;
  ref.GetInfo(&refInfo);
  ASSERT_NE(refInfo, nullptr);
  ASSERT_EQ(refInfo->frameCount, 75u);

  for (uint32_t mode : {PLUGIN_OPEN_INDEX_READER, PLUGIN_OPEN_VIDEO, PLUGIN_OPEN_VIDEO | PLUGIN_OPEN_INDEX_READER}) {
    ASSERT_EQ(c.OpenFile(CComBSTR(path), mode), 1) << mode;
    EXPECT_EQ(c.kind(), qePsPluginReaderClass::kVideo);
    ZEM_MEDIA_INFO2 info;
    ASSERT_EQ(c.GetMediaInfo(1, &info), 1);
    ASSERT_EQ(info.m_pInfo->videoCount, 1u);
    EXPECT_EQ(info.m_pInfo->videoStreams[0].frameCount, refInfo->frameCount);
    EXPECT_EQ(info.m_pInfo->containerCode, 2098u);
  }
  for (uint32_t n = 0; n < refInfo->frameCount; ++n) {
    int size = 0, type = 0;
    ASSERT_EQ(ref.GetFrame(nullptr, int(n), &size, type), 1);
    std::vector<uint8_t> want(static_cast<size_t>(size));
    ASSERT_EQ(ref.GetFrame(want.data(), int(n), &size, type), 1);
    uint32_t gotSize = 0, gotType = 0;
    ASSERT_EQ(c.GetVideoFrame(0, n, nullptr, &gotSize, &gotType), 1);
    EXPECT_EQ(gotSize, uint32_t(size));
    EXPECT_EQ(gotType, uint32_t(type));
    uint8_t* data = nullptr;
    ASSERT_EQ(c.GetVideoFrame(0, n, &data, &gotSize, &gotType), 1) << n;
    EXPECT_EQ(std::vector<uint8_t>(data, data + gotSize), want) << n;
  }
  uint8_t* data = nullptr;
  uint32_t size = 0, type = 0;
  int32_t bytes = 0;
  EXPECT_EQ(c.GetVideoFrame(0, refInfo->frameCount, &data, &size, &type), 0);
  EXPECT_EQ(c.GetVideoFrame(0, 0x80000000u, &data, &size, &type), 0);
  EXPECT_EQ(c.GetAudioSamples(0, 0, 100, &data, &bytes), 0);  // opened for video
}

// The same requests, one after the other, on a reader of its own: the decoder's state
// follows the requests, so the plug-in's samples are compared call for call.
class ReferenceAudio {
 public:
  explicit ReferenceAudio(const std::string& path, int mode) {
    reader_.Initialize();
    setMode(mode);
    EXPECT_EQ(reader_.SetInputFile(CComBSTR(path)), 1);
  }
  void setMode(int mode) { EXPECT_EQ(reader_.ConfigureObj(0, nullptr, 0, &mode, 4), 1); }
  std::vector<uint8_t> samples(int stream, int64_t start, int count) {
    AudioReaderDataIn req;
    req.stream = stream;
    req.start = start;
    req.count = count;
    unsigned char* data = nullptr;
    int size = 0;
    EXPECT_EQ(reader_.GetSamples(req, &data, size, nullptr), 1);
    return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
  }

 private:
  ZEM_MpgIdxAudioReader reader_;
};

TEST(PsPluginRead, AudioSamplesEqualTheAudioReaderInBothOutputModes) {
  std::string path = plugintest::copyFixture("pal_ac3_51.vob", "s.vob");
  ASSERT_FALSE(path.empty());
  indexThroughTheClass(path);
  qePsPluginReaderClass c;
  // Before the audio open, item 0 is only remembered; the open passes it on.
  uint32_t all = 1;
  EXPECT_EQ(c.ConfigureReader(0, &all, 4), 0);
  ASSERT_EQ(c.OpenFile(CComBSTR(path), PLUGIN_OPEN_AUDIO | PLUGIN_OPEN_VIDEO), 1);
  EXPECT_EQ(c.kind(), qePsPluginReaderClass::kAudio);
  ZEM_MEDIA_INFO2 info;
  ASSERT_EQ(c.GetMediaInfo(1, &info), 1);
  ASSERT_GE(info.m_pInfo->audioCount, 1u);
  EXPECT_EQ(info.m_pInfo->audioStreams[0].waveFormat.nChannels, 6);  // all channels: output mode 1

  uint8_t* data = nullptr;
  int32_t size = 0;
  ASSERT_EQ(c.GetAudioSamples(0, 12000, 4800, &data, &size), 1);
  EXPECT_EQ(size, 4800 * 6 * 2);
  ReferenceAudio ref(path, 1);
  EXPECT_EQ(std::vector<uint8_t>(data, data + size), ref.samples(0, 12000, 4800));

  // With the audio reader open, items 0 and 1 go to it.
  uint32_t pair = 0;
  EXPECT_EQ(c.ConfigureReader(0, &pair, 4), 1);
  ref.setMode(0);
  EXPECT_EQ(c.ConfigureReader(1, &pair, 4), 1);
  EXPECT_EQ(c.ConfigureReader(2, &pair, 4), 0);
  EXPECT_EQ(c.ConfigureReader(0, &pair, 2), 0);
  ASSERT_EQ(c.GetMediaInfo(1, &info), 1);
  EXPECT_EQ(info.m_pInfo->audioStreams[0].waveFormat.nChannels, 2);
  for (uint32_t channel : {0u, 3u, 5u, 7u}) {
    ASSERT_EQ(c.GetAudioSamples(channel, 0, 2000, &data, &size), 1) << channel;
    EXPECT_EQ(size, 2000 * 4);
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), ref.samples(int(channel), 0, 2000)) << channel;
  }
  EXPECT_EQ(c.GetAudioSamples(8, 0, 2000, &data, &size), 0);  // 6 + 2 channels: no channel 8
  EXPECT_EQ(c.GetAudioSamples(0, 0, 0x80000000u, &data, &size), 0);
  EXPECT_EQ(c.GetAudioSamples(0, 0, 10, nullptr, &size), 0);
  uint32_t frameSize = 0, type = 0;
  EXPECT_EQ(c.GetVideoFrame(0, 0, nullptr, &frameSize, &type), 0);  // opened for audio
}

}  // namespace
