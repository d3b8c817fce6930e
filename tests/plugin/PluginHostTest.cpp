// A plug-in host's view: libzemmpgidx.so is loaded with dlopen by absolute path and
// reached only through GetPluginReadModule and the two tables, as hosts that load
// reader plug-ins do.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/ZemAudioReader.h"
#include "api/ZemEsIndex.h"
#include "api/ZemMpgIdxReader.h"
#include "api/ZemPlugin.h"
#include "index/IdxFormat.h"
#include "index/IndexLocation.h"
#include "support/Fixtures.h"
#include "PluginTestUtil.h"

using namespace zemtest;

namespace {

// Loads the plug-in library before each test, takes its module object from the one exported
// function and hands tests a reader class made for the format found in the file's first bytes.
// Each test works on its own copy of a stream: it opens the file for writing an index and runs
// StartIndex, and the end-to-end tests then reopen it for reading. Frames, audio samples and
// counts are compared with those of reader classes used directly, without the plug-in tables.
class PluginHost : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string lib = buildDir() + "/libzemmpgidx.so";
    // RTLD_NOW resolves the library's functions here, so a missing symbol fails at this line with
    // a dlerror text instead of at a later call.
    handle_ = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    void* sym = dlsym(handle_, "GetPluginReadModule");
    ASSERT_NE(sym, nullptr);
    PFN_GetPluginReadModule entry;
    // The bytes are copied because C++ only conditionally supports a cast from an object pointer,
    // which dlsym returns, to a function pointer.
    std::memcpy(&entry, &sym, sizeof entry);
    module_.reset(entry());
    ASSERT_NE(module_, nullptr);
  }
  // The library stays loaded to the end of the process, as hosts keep their plug-ins
  // (each SetUp's dlopen only counts up the same handle).
  void TearDown() override { module_.reset(); }

  // Detects the format as a host does (content first, then the name) and creates the
  // class.
  std::unique_ptr<PLUGIN_FILE_READER_CLASS> classFor(const std::string& path, uint32_t expectFormat) {
    Bytes head(4096);
    FILE* f = std::fopen(path.c_str(), "rb");
    // EXPECT, not ASSERT: a fatal gtest assertion needs a function returning void. After a failure
    // this one goes on, so callers check the returned pointer for null.
    EXPECT_NE(f, nullptr);
    // Shrinks the buffer to the bytes really read, so a file under 4096 bytes is not judged with
    // padding zeros; a failed open leaves it empty.
    head.resize(f ? std::fread(head.data(), 1, head.size(), f) : 0);
    if (f) std::fclose(f);
    uint32_t detected = 0, byName = 0;
    EXPECT_EQ(module_->DetectFormat(head.data(), uint32_t(head.size()), &detected), 1);
    EXPECT_EQ(module_->GetFileFormat(CComBSTR(path), &byName), 1);
    EXPECT_EQ(detected, expectFormat);
    EXPECT_EQ(byName, expectFormat);
    // Stays null if CreateReaderClass refuses the format, which gives the caller an empty
    // unique_ptr.
    PLUGIN_FILE_READER_CLASS* raw = nullptr;
    EXPECT_EQ(module_->CreateReaderClass(detected, &raw), 1);
    return std::unique_ptr<PLUGIN_FILE_READER_CLASS>(raw);
  }

  void* handle_ = nullptr;
  std::unique_ptr<PLUGIN_FILE_READER_MODULE> module_;
};

TEST_F(PluginHost, ElementaryStreamEndToEnd) {
  std::string path = plugintest::copyFixture("es_bframes.m2v", "b.m2v");
  ASSERT_FALSE(path.empty());
  auto cls = classFor(path, PLUGIN_FORMAT_MPEG_ES);
  ASSERT_NE(cls, nullptr);
  // Must run before the writer: the fresh folder holds no index yet, and only this mode on its own
  // reports that with a separate result.
  EXPECT_EQ(cls->OpenFile(CComBSTR(path), PLUGIN_OPEN_INDEX_READER), PLUGIN_OPEN_NO_INDEX);
  ASSERT_EQ(cls->OpenFile(CComBSTR(path), PLUGIN_OPEN_INDEX_WRITER), 1);
  ASSERT_EQ(cls->StartIndex(), 1);
  PLUGIN_INDEX_PROGRESS p;
  ASSERT_EQ(cls->GetIndexProgress(PLUGIN_RECORD_KIND, &p), 1);
  EXPECT_EQ(p.status, PLUGIN_INDEX_FINISHED);
  ASSERT_EQ(cls->OpenFile(CComBSTR(path), PLUGIN_OPEN_INDEX_READER), 1);

  ZEM_ESFileIdxReader ref;
  ref.Initialize();
  ASSERT_EQ(ref.SetInputFile(CString(path)), 1);
  QE_MEDIA_BASE_INFO_ST refInfo;
  ASSERT_EQ(ref.GetMediaInfo(refInfo), 1);
  // p was filled before the class was reopened as a reader, so it still holds the writer's final
  // count.
  EXPECT_EQ(p.frameCount, refInfo.frameCount);

  ZEM_MEDIA_INFO2 info;
  ASSERT_EQ(cls->GetMediaInfo(PLUGIN_RECORD_KIND, &info), 1);
  EXPECT_EQ(info.m_pInfo->videoStreams[0].frameCount, refInfo.frameCount);
  for (uint32_t n = 0; n < refInfo.frameCount; n += 7) {
    int32_t size = 0, type = 0;
    // The null buffer asks for the size only; the second call fills a vector of that size.
    ASSERT_EQ(ref.GetFrame(int32_t(n), nullptr, size, type), 1);
    std::vector<uint8_t> want(static_cast<size_t>(size));
    ASSERT_EQ(ref.GetFrame(int32_t(n), want.data(), size, type), 1);
    uint8_t* data = nullptr;
    uint32_t got = 0, gotType = 0;
    ASSERT_EQ(cls->GetVideoFrame(0, n, &data, &got, &gotType), 1);
    EXPECT_EQ(gotType, uint32_t(type));
    EXPECT_EQ(std::vector<uint8_t>(data, data + got), want) << n;
  }
}

TEST_F(PluginHost, ProgramStreamEndToEnd) {
  std::string path = plugintest::copyFixture("pal_ac3_mp2.vob", "a.vob");
  ASSERT_FALSE(path.empty());
  auto cls = classFor(path, PLUGIN_FORMAT_MPEG_PS);
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->OpenFile(CComBSTR(path), PLUGIN_OPEN_INDEX_READER), PLUGIN_OPEN_NO_INDEX);
  ASSERT_EQ(cls->OpenFile(CComBSTR(path), PLUGIN_OPEN_INDEX_WRITER), 1);
  ZEM_MEDIA_INFO2 info;
  // The media information is already there in writer mode, before StartIndex has made an index.
  ASSERT_EQ(cls->GetMediaInfo(PLUGIN_RECORD_KIND, &info), 1);
  EXPECT_EQ(info.m_pInfo->containerCode, PLUGIN_FORMAT_MPEG_PS);
  EXPECT_EQ(info.m_pInfo->audioCount, 2u);
  ASSERT_EQ(cls->StartIndex(), 1);
  PLUGIN_INDEX_PROGRESS p;
  ASSERT_EQ(cls->GetIndexProgress(PLUGIN_RECORD_KIND, &p), 1);
  EXPECT_EQ(p.status, PLUGIN_INDEX_FINISHED);
  // 3 seconds at 25 frames per second.
  EXPECT_EQ(p.frameCount, 75u);

  // Video through the index, against the index reader.
  ASSERT_EQ(cls->OpenFile(CComBSTR(path), PLUGIN_OPEN_INDEX_READER), 1);
  ZEM_MpgIdxFileReader ref;
  ref.Initialize();
  ASSERT_EQ(ref.SetInputFile(CComBSTR(path)), 1);
  for (uint32_t n = 0; n < p.frameCount; n += 5) {
    int size = 0, type = 0;
    ASSERT_EQ(ref.GetFrame(nullptr, int(n), &size, type), 1);
    std::vector<uint8_t> want(static_cast<size_t>(size));
    ASSERT_EQ(ref.GetFrame(want.data(), int(n), &size, type), 1);
    uint8_t* data = nullptr;
    uint32_t got = 0, gotType = 0;
    ASSERT_EQ(cls->GetVideoFrame(0, n, &data, &got, &gotType), 1) << n;
    EXPECT_EQ(gotType, uint32_t(type));
    EXPECT_EQ(std::vector<uint8_t>(data, data + got), want) << n;
  }

  // Audio of the second stream (MPEG audio, mono) in output mode 1, against the audio
  // sample reader.
  uint32_t all = 1;
  // Returns 0 because no audio reader is open, yet the class remembers the mode, so this has to
  // come before the audio open below.
  EXPECT_EQ(cls->ConfigureReader(0, &all, 4), 0);
  ASSERT_EQ(cls->OpenFile(CComBSTR(path), PLUGIN_OPEN_AUDIO), 1);
  ZEM_MpgIdxAudioReader audio;
  audio.Initialize();
  int mode = 1;
  ASSERT_EQ(audio.ConfigureObj(0, nullptr, 0, &mode, 4), 1);
  ASSERT_EQ(audio.SetInputFile(CComBSTR(path)), 1);
  // With 1152 samples to an MPEG audio frame, the last start is 34577, 17 samples into a frame,
  // and lies before the previous start, so it also tests a backward seek.
  for (int64_t start : {int64_t(0), int64_t(48000), int64_t(1152 * 30 + 17)}) {
    AudioReaderDataIn req;
    req.stream = 1;
    req.start = start;
    req.count = 9600;
    unsigned char* want = nullptr;
    int wantSize = 0;
    ASSERT_EQ(audio.GetSamples(req, &want, wantSize, nullptr), 1);
    uint8_t* data = nullptr;
    int32_t size = 0;
    ASSERT_EQ(cls->GetAudioSamples(1, start, 9600, &data, &size), 1) << start;
    ASSERT_EQ(size, wantSize);
    // 19200 bytes: one channel with two bytes per sample.
    EXPECT_EQ(size, 9600 * 2);
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), std::vector<uint8_t>(want, want + wantSize)) << start;
  }
}

TEST_F(PluginHost, StopFromASecondThreadDuringStartIndex) {
  std::string src = fixture("mplex.vob");
  ASSERT_FALSE(src.empty());
  std::string path = plugintest::withLongZeroTail(readFileBytes(src), "long.vob");
  ASSERT_FALSE(path.empty());
  auto cls = classFor(path, PLUGIN_FORMAT_MPEG_PS);
  ASSERT_NE(cls, nullptr);
  ASSERT_EQ(cls->OpenFile(CComBSTR(path), PLUGIN_OPEN_INDEX_WRITER), 1);
  // Declared after cls, so it is destroyed first: its destructor joins the thread while the class
  // still exists, even when an assertion leaves the test early.
  plugintest::IndexThread job(*cls);
  PLUGIN_INDEX_PROGRESS p;
  // Waiting for 40 frames proves the job is running; StopIndex returns 0 when there is nothing to
  // stop.
  ASSERT_TRUE(plugintest::waitFor(
      [&] { return cls->GetIndexProgress(PLUGIN_RECORD_KIND, &p) == 1 && p.frameCount >= 40; }));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(cls->StopIndex(), 1);
  // A stopped job still counts as a success for StartIndex, and the index can be read once it has
  // returned.
  EXPECT_EQ(job.result(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  Bytes idx = readFileBytes(zem::besideIndexPath(CString(path)).toUtf8());
  auto image = zem::idx::decodeFile(idx.data(), idx.size());
  ASSERT_TRUE(image.has_value());
  // Only a lower bound, since the scan goes on between the last poll and the stop.
  EXPECT_GE(image->videoEntries.size(), 40u);
}

}  // namespace
