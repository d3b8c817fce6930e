// The program-stream reader class: indexing through StartIndex (the same index as the
// index writer makes), its progress, the media information of a file without an index,
// the failure rules, and stopping or destroying it while its job runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "api/ZemMpgIdxWriter.h"
#include "api/ZemPlugin.h"
#include "index/IdxFormat.h"
#include "index/IndexLocation.h"
#include "index/MpgIdxFileWriter.h"
#include "plugin/PsPluginReaderClass.h"
#include "support/Fixtures.h"
#include "support/StreamBuilder.h"
#include "PluginTestUtil.h"

using namespace zemtest;

namespace {

std::string besideIndex(const std::string& media) { return zem::besideIndexPath(CString(media)).toUtf8(); }

TEST(PsPluginClass, IndexesLikeTheIndexWriter) {
  std::string path = plugintest::copyFixture("pal_ac3_mp2.vob", "VTS_01_1.VOB");
  std::string other = plugintest::copyFixture("pal_ac3_mp2.vob", "VTS_01_1.VOB");
  ASSERT_FALSE(path.empty());
  ASSERT_FALSE(other.empty());

  qePsPluginReaderClass c;
  PLUGIN_INDEX_PROGRESS p;
  EXPECT_EQ(c.StartIndex(), 0);  // no writer yet
  EXPECT_EQ(c.StopIndex(), 0);
  ASSERT_EQ(c.OpenFile(CComBSTR(path), 1), 1);
  EXPECT_EQ(c.kind(), 0u);  // mode 1 alone opens nothing for reading
  ASSERT_EQ(c.GetIndexProgress(1, &p), 1);
  EXPECT_EQ(p.status, PLUGIN_INDEX_RUNNING);
  EXPECT_EQ(p.percent, 0);
  ASSERT_EQ(c.StartIndex(), 1);

  std::memset(static_cast<void*>(&p), 0xCC, sizeof p);
  ASSERT_EQ(c.GetIndexProgress(1, &p), 1);
  EXPECT_EQ(p.status, PLUGIN_INDEX_FINISHED);
  EXPECT_EQ(p.percent, 100);
  EXPECT_EQ(p.value8 | p.value16 | p.value24, 0u);
  EXPECT_EQ(p.reserved, 0u);
  EXPECT_EQ(c.GetIndexProgress(0, &p), 0);
  EXPECT_EQ(c.GetIndexProgress(1, nullptr), 0);

  ZEM_MpgIdxFileWriter ref;
  ref.Initialize();
  ASSERT_EQ(ref.SetInputFile(CString(other)), 1);
  ASSERT_EQ(ref.Start(), 1);
  ASSERT_EQ(ref.WaitForFinished(), 1);

  Bytes mine = readFileBytes(besideIndex(path));
  Bytes theirs = readFileBytes(besideIndex(other));
  ASSERT_FALSE(mine.empty());
  EXPECT_EQ(mine, theirs);
  auto image = zem::idx::decodeFile(mine.data(), mine.size());
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->audio.size(), 2u);
  // The progress counts the frames of the index.
  EXPECT_EQ(p.frameCount, image->video.entryCount);
  EXPECT_EQ(image->videoEntries.size(), 75u);  // 3 s at 25 frames/s
}

TEST(PsPluginClass, OpenFileFailuresLeaveNothingOpen) {
  std::string path = plugintest::copyFixture("mplex.vob", "m.vob");
  ASSERT_FALSE(path.empty());
  qePsPluginReaderClass c;
  // Mode exactly 2 without an index: 2.
  EXPECT_EQ(c.OpenFile(CComBSTR(path), 2), 2);
  EXPECT_EQ(c.kind(), 0u);

  ASSERT_EQ(c.OpenFile(CComBSTR(path), 1), 1);
  // A missing file, a folder: the open fails and the writer of the first file is gone
  // with it.
  for (const std::string& bad : {tempDir() + "/missing.vob", tempDir()}) {
    EXPECT_EQ(c.OpenFile(CComBSTR(bad), 1), 0) << bad;
    PLUGIN_INDEX_PROGRESS p;
    ZEM_MEDIA_INFO2 info;
    uint8_t* data = nullptr;
    uint32_t size = 0, type = 0;
    int32_t bytes = 0;
    EXPECT_EQ(c.StartIndex(), 0);
    EXPECT_EQ(c.GetIndexProgress(1, &p), 0);
    EXPECT_EQ(c.StopIndex(), 0);
    EXPECT_EQ(c.GetMediaInfo(1, &info), 0);
    EXPECT_EQ(c.GetVideoFrame(0, 0, &data, &size, &type), 0);
    EXPECT_EQ(c.GetAudioSamples(0, 0, 10, &data, &bytes), 0);
    EXPECT_EQ(c.kind(), 0u);
  }
}

TEST(PsPluginClass, InputThatIsNoProgramStreamFailsTheJob) {
  std::string junk = tempDir() + "/junk.vob";
  writeFileBytes(junk, Bytes(20000, 0x55));
  qePsPluginReaderClass c;
  ASSERT_EQ(c.OpenFile(CComBSTR(junk), 1), 1);
  EXPECT_EQ(c.StartIndex(), 0);
  PLUGIN_INDEX_PROGRESS p;
  ASSERT_EQ(c.GetIndexProgress(1, &p), 1);
  EXPECT_EQ(p.percent, -100);
  EXPECT_EQ(p.status, PLUGIN_INDEX_FAILED);
  EXPECT_EQ(c.StartIndex(), 0);  // the writer takes no second job after -100
}

TEST(PsPluginClass, IndexThatCannotBeCreatedIsAFailure) {
  std::string path = plugintest::copyFixture("mplex.vob", "m.vob");
  ASSERT_FALSE(path.empty());
  // A folder where the index file should go.
  ASSERT_EQ(mkdir(besideIndex(path).c_str(), 0755), 0);
  qePsPluginReaderClass c;
  ASSERT_EQ(c.OpenFile(CComBSTR(path), 1), 1);
  EXPECT_EQ(c.StartIndex(), 0);
  PLUGIN_INDEX_PROGRESS p;
  ASSERT_EQ(c.GetIndexProgress(1, &p), 1);
  EXPECT_EQ(p.percent, -32);
  EXPECT_EQ(p.status, PLUGIN_INDEX_FAILED);
}

TEST(PsPluginClass, MediaInfoOfAFileWithoutIndexComesFromTheWriter) {
  std::string path = plugintest::copyFixture("pal_ac3_mp2.vob", "a.vob");
  ASSERT_FALSE(path.empty());
  qePsPluginReaderClass c;
  ZEM_MEDIA_INFO2 info;
  EXPECT_EQ(c.GetMediaInfo(1, &info), 0);  // nothing opened
  ASSERT_EQ(c.OpenFile(CComBSTR(path), 1), 1);
  EXPECT_EQ(c.GetMediaInfo(2, &info), 0);
  EXPECT_EQ(c.GetMediaInfo(1, nullptr), 0);
  ASSERT_EQ(c.GetMediaInfo(1, &info), 1);

  QeMpgIdxFileWriter w;
  ASSERT_EQ(w.SetInputFile(CString(path)), 1);
  QE_MEDIA_BASE_INFO_ST* base = nullptr;
  w.GetInfo(&base);
  ASSERT_NE(base, nullptr);
  const QeMediaInfo2& m = *info.m_pInfo;
  EXPECT_EQ(m.containerCode, 2098u);
  EXPECT_EQ(m.fileSize, base->fileSize);
  EXPECT_EQ(m.mediaPath.toUtf8(), path);
  ASSERT_EQ(m.videoCount, 1u);
  EXPECT_EQ(m.videoStreams[0].videoFormat.biWidth, 720);
  EXPECT_EQ(m.videoStreams[0].videoFormat.biHeight, 576);
  EXPECT_EQ(m.videoStreams[0].frameCount, base->frameCount);
  ASSERT_EQ(m.audioCount, 2u);
  EXPECT_EQ(m.audioStreams[0].audioCodec, base->audioCodec);
}

TEST(PsPluginClass, ConfigureReaderRemembersTheOutputModeWithoutAnAudioReader) {
  qePsPluginReaderClass c;
  uint32_t one = 1, two = 2;
  EXPECT_EQ(c.ConfigureReader(0, &one, 4), 0);
  EXPECT_EQ(c.rememberedOutputMode(), 1u);
  // Other items, a null value or a size that is not 4 change nothing.
  EXPECT_EQ(c.ConfigureReader(1, &two, 4), 0);
  EXPECT_EQ(c.ConfigureReader(0, &two, 2), 0);
  EXPECT_EQ(c.ConfigureReader(0, nullptr, 4), 0);
  EXPECT_EQ(c.rememberedOutputMode(), 1u);
}

// The first 2 s of a real stream, then 4 GiB without a start code.
std::string longProgramStream() {
  std::string src = fixture("mplex.vob");
  if (src.empty()) return {};
  return plugintest::withLongZeroTail(readFileBytes(src), "long.vob");
}

TEST(PsPluginClass, StopFromASecondThreadDuringStartIndex) {
  std::string path = longProgramStream();
  ASSERT_FALSE(path.empty());
  qePsPluginReaderClass c;
  ASSERT_EQ(c.OpenFile(CComBSTR(path), 1), 1);
  plugintest::IndexThread job(c);
  PLUGIN_INDEX_PROGRESS p;
  // Frames are found while the real part is scanned; the zeros follow.
  ASSERT_TRUE(plugintest::waitFor([&] { return c.GetIndexProgress(1, &p) == 1 && p.frameCount >= 40; }));
  EXPECT_EQ(p.status, PLUGIN_INDEX_RUNNING);
  EXPECT_EQ(c.StopIndex(), 1);
  EXPECT_EQ(job.result(), 1);
  ASSERT_EQ(c.GetIndexProgress(1, &p), 1);
  EXPECT_EQ(p.status, PLUGIN_INDEX_FINISHED);
  // The index of what was scanned is written, without the frame still open.
  Bytes idx = readFileBytes(besideIndex(path));
  auto image = zem::idx::decodeFile(idx.data(), idx.size());
  ASSERT_TRUE(image.has_value());
  EXPECT_GE(image->videoEntries.size(), 40u);
  EXPECT_LE(image->videoEntries.size(), 50u);
}

TEST(PsPluginClass, DestroyedDuringItsIndexJobStopsAndWaitsForIt) {
  std::string path = longProgramStream();
  ASSERT_FALSE(path.empty());
  for (int delayMs : {0, 1, 20}) {
    auto c = std::make_unique<qePsPluginReaderClass>();
    ASSERT_EQ(c->OpenFile(CComBSTR(path), 1), 1);
    plugintest::IndexThread job(*c);
    ASSERT_TRUE(plugintest::waitFor([&] { return c->indexing(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    auto t0 = std::chrono::steady_clock::now();
    c.reset();  // must stop the job and wait for StartIndex to return
    EXPECT_EQ(job.result(), 1) << delayMs;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << delayMs;
    std::remove(besideIndex(path).c_str());
  }
}

}  // namespace
