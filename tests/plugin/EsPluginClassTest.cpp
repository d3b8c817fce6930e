// The elementary-stream reader class: open modes, indexing through StartIndex and its
// progress, frames equal to those of ZEM_ESFileIdxReader, and the failure rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "api/ZemEsIndex.h"
#include "api/ZemPlugin.h"
#include "plugin/EsPluginReaderClass.h"
#include "support/Fixtures.h"
#include "support/StreamBuilder.h"
#include "PluginTestUtil.h"

using namespace zemtest;

namespace {

bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

// Sequence header, GOP, I, P, B, B, P: five frames.
Bytes smallStream() {
  return cat({sequenceHeader(352, 288, 2, 3), sequenceExtension(1), gopHeader(true), frame(1, 500), frame(2, 300),
              frame(3, 100), frame(3, 100), frame(2, 300)});
}

TEST(EsPluginClass, OpenModes) {
  std::string path = tempDir() + "/s.m2v";
  writeFileBytes(path, smallStream());
  qeEsPluginReaderClass c;
  // Mode exactly 2 reports the missing index on its own; other reading modes fail.
  EXPECT_EQ(c.OpenFile(CComBSTR(path), 2), 2);
  for (uint32_t mode : {3u, 4u, 8u, 6u, 10u}) EXPECT_EQ(c.OpenFile(CComBSTR(path), mode), 0) << mode;
  EXPECT_FALSE(exists(path + ".idx"));

  // Mode 1, StartIndex, then mode 2: the index is read.
  ASSERT_EQ(c.OpenFile(CComBSTR(path), 1), 1);
  ASSERT_EQ(c.StartIndex(), 1);
  EXPECT_TRUE(exists(path + ".idx"));
  for (uint32_t mode : {2u, 4u, 8u, 3u, 15u}) EXPECT_EQ(c.OpenFile(CComBSTR(path), mode), 1) << mode;

  // Audio is not served by this class.
  uint8_t* data = nullptr;
  int32_t size = 0;
  uint32_t v = 1;
  EXPECT_EQ(c.GetAudioSamples(0, 0, 100, &data, &size), 0);
  EXPECT_EQ(c.ConfigureReader(0, &v, 4), 0);

  // A file that cannot be opened as input.
  EXPECT_EQ(c.OpenFile(CComBSTR(tempDir() + "/none.m2v"), 1), 0);
}

TEST(EsPluginClass, IndexesAndReadsLikeTheEsReader) {
  std::string path = plugintest::copyFixture("es_bframes.m2v", "b.m2v");
  ASSERT_FALSE(path.empty());
  qeEsPluginReaderClass c;
  PLUGIN_INDEX_PROGRESS p;
  EXPECT_EQ(c.GetIndexProgress(1, &p), 0);  // no writer yet
  ASSERT_EQ(c.OpenFile(CComBSTR(path), 1), 1);
  ASSERT_EQ(c.GetIndexProgress(1, &p), 1);
  EXPECT_EQ(p.status, 0u);
  ASSERT_EQ(c.StartIndex(), 1);
  EXPECT_EQ(c.StartIndex(), 0);  // the writer is not re-armed without StopIndex

  ZEM_ESFileIdxReader ref;
  ref.Initialize();
  ASSERT_EQ(ref.SetInputFile(CString(path)), 1);
  QE_MEDIA_BASE_INFO_ST refInfo;
  ASSERT_EQ(ref.GetMediaInfo(refInfo), 1);
  ASSERT_GT(refInfo.frameCount, 20u);

  std::memset(static_cast<void*>(&p), 0xCC, sizeof p);
  ASSERT_EQ(c.GetIndexProgress(1, &p), 1);
  EXPECT_EQ(p.percent, 100);
  EXPECT_EQ(p.status, uint32_t(ES_STATUS_FINISHED));
  // Every frame counts, the last one (closed by the end of the stream) too.
  EXPECT_EQ(p.frameCount, refInfo.frameCount);
  EXPECT_EQ(p.value8 | p.value16 | p.value24, 0u);
  EXPECT_EQ(p.reserved, 0u);
  EXPECT_EQ(c.GetIndexProgress(2, &p), 0);
  EXPECT_EQ(c.GetIndexProgress(1, nullptr), 0);

  ASSERT_EQ(c.OpenFile(CComBSTR(path), 2), 1);
  ZEM_MEDIA_INFO2 info;
  EXPECT_EQ(c.GetMediaInfo(2, &info), 0);
  EXPECT_EQ(c.GetMediaInfo(1, nullptr), 0);
  ASSERT_EQ(c.GetMediaInfo(1, &info), 1);
  ASSERT_EQ(info.m_pInfo->videoCount, 1u);
  EXPECT_EQ(info.m_pInfo->containerCode, 2097u);
  EXPECT_EQ(info.m_pInfo->videoStreams[0].frameCount, refInfo.frameCount);
  EXPECT_EQ(info.m_pInfo->videoStreams[0].videoFormat.biWidth, refInfo.videoFormat.biWidth);

  for (uint32_t n = 0; n < refInfo.frameCount; ++n) {
    int32_t refSize = 0, refType = 0;
    ASSERT_EQ(ref.GetFrame(int32_t(n), nullptr, refSize, refType), 1);
    std::vector<uint8_t> want(static_cast<size_t>(refSize));
    ASSERT_EQ(ref.GetFrame(int32_t(n), want.data(), refSize, refType), 1);

    // With a null data pointer only the size and the type come back.
    uint32_t size = 0, type = 0;
    ASSERT_EQ(c.GetVideoFrame(0, n, nullptr, &size, &type), 1);
    EXPECT_EQ(size, uint32_t(refSize));
    EXPECT_EQ(type, uint32_t(refType));
    uint8_t* data = nullptr;
    ASSERT_EQ(c.GetVideoFrame(7, n, &data, &size, &type), 1) << n;
    ASSERT_EQ(size, uint32_t(refSize));
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), want) << n;
  }
  uint8_t* data = nullptr;
  uint32_t size = 0, type = 0;
  EXPECT_EQ(c.GetVideoFrame(0, refInfo.frameCount, &data, &size, &type), 0);
  EXPECT_EQ(c.GetVideoFrame(0, 0xFFFFFFFFu, &data, &size, &type), 0);
  EXPECT_EQ(c.GetVideoFrame(0, 0, &data, nullptr, &type), 0);
  EXPECT_EQ(c.GetVideoFrame(0, 0, &data, &size, nullptr), 0);
}

TEST(EsPluginClass, NothingWorksAfterAFailedOpen) {
  std::string path = tempDir() + "/s.m2v";
  writeFileBytes(path, smallStream());
  qeEsPluginReaderClass c;
  ASSERT_EQ(c.OpenFile(CComBSTR(path), 1), 1);
  ASSERT_EQ(c.StartIndex(), 1);
  ASSERT_EQ(c.OpenFile(CComBSTR(path), 2), 1);

  // The index is damaged now: the reader's SetInputFile fails. Nothing opened before
  // (reader, writer) answers any more.
  writeFileBytes(path + ".idx", Bytes(10, 0));
  EXPECT_EQ(c.OpenFile(CComBSTR(path), 2), 0);
  PLUGIN_INDEX_PROGRESS p;
  ZEM_MEDIA_INFO2 info;
  uint8_t* data = nullptr;
  uint32_t size = 0, type = 0;
  EXPECT_EQ(c.StartIndex(), 0);
  EXPECT_EQ(c.GetIndexProgress(1, &p), 0);
  EXPECT_EQ(c.StopIndex(), 0);
  EXPECT_EQ(c.GetMediaInfo(1, &info), 0);
  EXPECT_EQ(c.GetVideoFrame(0, 0, &data, &size, &type), 0);
  EXPECT_EQ(c.GetVideoFrame(0, 0, nullptr, &size, &type), 0);
}

// Sequence header, I, P, P, then 4 GiB without a start code: the index of a
// stop holds the two frames closed before it.
std::string longStream() {
  return plugintest::withLongZeroTail(
      cat({sequenceHeader(352, 288, 2, 3), frame(1, 500), frame(2, 300), frame(2, 300)}), "long.m2v");
}

TEST(EsPluginClass, StopFromASecondThreadDuringStartIndex) {
  std::string path = longStream();
  ASSERT_FALSE(path.empty());
  qeEsPluginReaderClass c;
  ASSERT_EQ(c.OpenFile(CComBSTR(path), 1), 1);
  EXPECT_EQ(c.StopIndex(), 0);  // nothing runs yet
  plugintest::IndexThread job(c);
  // The two frames before the long run are closed early in the scan.
  PLUGIN_INDEX_PROGRESS p;
  ASSERT_TRUE(plugintest::waitFor([&] { return c.GetIndexProgress(1, &p) == 1 && p.frameCount == 2; }));
  EXPECT_EQ(c.StopIndex(), 1);  // stops the job and waits for its end
  EXPECT_EQ(job.result(), 1);
  ASSERT_EQ(c.GetIndexProgress(1, &p), 1);
  EXPECT_EQ(p.status, uint32_t(ES_STATUS_STOPPED));
  EXPECT_LT(p.percent, 100);
  EXPECT_EQ(p.frameCount, 2u);
  ASSERT_EQ(c.OpenFile(CComBSTR(path), 2), 1);
  uint32_t size = 0, type = 0;
  EXPECT_EQ(c.GetVideoFrame(0, 1, nullptr, &size, &type), 1);
  EXPECT_EQ(type, 2u);
  EXPECT_EQ(c.GetVideoFrame(0, 2, nullptr, &size, &type), 0);
}

TEST(EsPluginClass, DestroyedDuringItsIndexJobStopsAndWaitsForIt) {
  std::string path = longStream();
  ASSERT_FALSE(path.empty());
  for (int delayMs : {0, 1, 20}) {
    auto c = std::make_unique<qeEsPluginReaderClass>();
    ASSERT_EQ(c->OpenFile(CComBSTR(path), 1), 1);
    plugintest::IndexThread job(*c);
    // Destroying an object that another thread has yet to call into is the host's own
    // fault; once StartIndex runs, the class takes care of it.
    ASSERT_TRUE(plugintest::waitFor([&] { return c->indexing(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    auto t0 = std::chrono::steady_clock::now();
    c.reset();  // must stop the job and wait for StartIndex to return
    EXPECT_EQ(job.result(), 1) << delayMs;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << delayMs;
    std::remove((path + ".idx").c_str());
  }
}

}  // namespace
