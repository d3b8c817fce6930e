// The index reader's facade: opening, its states, the user-define record, the audio
// settings it keeps and the interface's slot order.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "ReaderTestUtil.h"
#include "api/ZemMpgIdxReader.h"
#include "reader/MpgIdxFileReader.h"
#include "support/Fixtures.h"

using readertest::Bytes;

namespace {

// The slot of a virtual operation in the interface's table (Itanium ABI: a pointer to a
// virtual member holds 1 + the byte offset of its slot).
template <class F>
long slotOf(F member) {
  struct Rep {
    ptrdiff_t ptr;
    ptrdiff_t adj;
  } rep;
  static_assert(sizeof(member) == sizeof(rep));
  std::memcpy(&rep, &member, sizeof rep);
  return long((rep.ptr - 1) / ptrdiff_t(sizeof(void*)));
}

TEST(MediaFileReaderInterface, SlotOrderFollowsTheDestructor) {
  using I = IZEM_MediaFileReader;
  // Slots 0 and 1 are the destructor's two entries.
  EXPECT_EQ(slotOf(&I::Initialize), 2);
  EXPECT_EQ(slotOf(&I::SetInputFile), 3);
  EXPECT_EQ(slotOf(&I::AddRef), 4);
  EXPECT_EQ(slotOf(&I::GetRef), 5);
  EXPECT_EQ(slotOf(&I::Release), 6);
  EXPECT_EQ(slotOf(&I::SetUserDefineData), 7);
  EXPECT_EQ(slotOf(&I::GetUserDefineData), 8);
  EXPECT_EQ(slotOf(&I::GetInfo), 9);
  EXPECT_EQ(slotOf(&I::GetFrame), 10);
  EXPECT_EQ(slotOf(&I::GetNearestKeyFrame), 11);
  EXPECT_EQ(slotOf(&I::Uninitialize), 12);
}

// A reader that derives only the pure operations keeps the base's user-define bodies.
TEST(MediaFileReaderInterface, UserDefineDefaultsReturnZero) {
  struct Minimal : IZEM_MediaFileReader {
    int Initialize() override { return 1; }
    int SetInputFile(CComBSTR) override { return 1; }
    int AddRef() override { return 1; }
    int GetRef() override { return 1; }
    int Release() override { return 1; }
    int GetInfo(QE_MEDIA_BASE_INFO_ST**) override { return 1; }
    int GetFrame(unsigned char*, int, int*, int&) override { return 1; }
    int GetNearestKeyFrame(int, int) override { return 1; }
    int Uninitialize() override { return 1; }
  } m;
  IZEM_MediaFileReader& r = m;
  void* p = nullptr;
  int size = 0;
  EXPECT_EQ(r.SetUserDefineData(nullptr, 0), 0);
  EXPECT_EQ(r.GetUserDefineData(&p, size), 0);
}

class IndexReader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { media_ = new std::string(readertest::indexedFixture("pal_bframes.vob")); }
  static void TearDownTestSuite() { delete media_; }
  static std::string* media_;
};
std::string* IndexReader::media_ = nullptr;

TEST_F(IndexReader, BeforeAnyOpenNothingIsServed) {
  ZEM_MpgIdxFileReader reader;
  QE_MEDIA_BASE_INFO_ST* info = reinterpret_cast<QE_MEDIA_BASE_INFO_ST*>(1);
  EXPECT_EQ(reader.GetInfo(&info), 1);
  EXPECT_EQ(info, nullptr);
  int size = 0, type = 0;
  EXPECT_EQ(reader.GetFrame(nullptr, 0, &size, type), 0);
  EXPECT_EQ(reader.GetNearestKeyFrame(0, 0), 0);
  EXPECT_EQ(reader.AddRef(), 1);
  EXPECT_EQ(reader.GetRef(), 1);
  EXPECT_EQ(reader.Release(), 1);
  EXPECT_EQ(reader.Uninitialize(), 1);
  void* data = &size;
  int dsize = 77;
  EXPECT_EQ(reader.GetUserDefineData(&data, dsize), 1);
  EXPECT_EQ(data, &size);
  EXPECT_EQ(dsize, 77);
}

TEST_F(IndexReader, InitializeClosesUntilTheNextOpen) {
  ZEM_MpgIdxFileReader reader;
  ASSERT_EQ(reader.SetInputFile(CComBSTR(*media_)), 1);
  int size = 0, type = 0;
  EXPECT_EQ(reader.GetFrame(nullptr, 0, &size, type), 1);
  EXPECT_EQ(reader.GetNearestKeyFrame(5, 1), 0);   // frame 0 is the I frame before 5
  EXPECT_EQ(reader.GetNearestKeyFrame(5, 0), 10);  // and frame 10 the one after it
  EXPECT_EQ(reader.Initialize(), 1);
  EXPECT_EQ(reader.GetFrame(nullptr, 0, &size, type), 0);
  EXPECT_EQ(reader.GetNearestKeyFrame(5, 0), 0);
  ASSERT_EQ(reader.SetInputFile(CComBSTR(*media_)), 1);
  EXPECT_EQ(reader.GetFrame(nullptr, 0, &size, type), 1);
}

TEST_F(IndexReader, MissingMediaOrIndexFailsAndLeavesTheReaderClosed) {
  namespace fs = std::filesystem;
  const std::string dir = zemtest::tempDir();
  const std::string noIndex = dir + "/copy.vob";
  fs::copy_file(*media_, noIndex);
  const std::string emptyIndex = dir + "/empty.vob";
  fs::copy_file(*media_, emptyIndex);
  zemtest::writeFileBytes(dir + "/empty.idx", {});
  struct Case {
    std::string path;
    const char* what;
  } cases[] = {{dir + "/absent.vob", "missing media"}, {noIndex, "missing index"}, {dir, "a folder"}};
  for (const Case& c : cases) {
    ZEM_MpgIdxFileReader reader;
    ASSERT_EQ(reader.SetInputFile(CComBSTR(*media_)), 1);
    EXPECT_EQ(reader.SetInputFile(CComBSTR(c.path)), 0) << c.what;
    int size = 0, type = 0;
    EXPECT_EQ(reader.GetFrame(nullptr, 0, &size, type), 0) << c.what;
    EXPECT_EQ(reader.GetNearestKeyFrame(0, 0), 0) << c.what;
  }
  // An empty index describes nothing: it is refused, and nothing is served.
  ZEM_MpgIdxFileReader reader;
  EXPECT_EQ(reader.SetInputFile(CComBSTR(emptyIndex)), -3);
  int size = 0, type = 0;
  EXPECT_EQ(reader.GetFrame(nullptr, 0, &size, type), 0);
  EXPECT_EQ(reader.GetNearestKeyFrame(0, 0), 0);
}

// Opening another stream replaces everything of the first: frames, key frames and the
// media information (kept in the same record object).
TEST_F(IndexReader, ReopeningReplacesTheStream) {
  const std::string other = readertest::indexedFixture("mplex.vob");
  ZEM_MpgIdxFileReader reader;
  ASSERT_EQ(reader.SetInputFile(CComBSTR(*media_)), 1);
  QE_MEDIA_BASE_INFO_ST* first = nullptr;
  reader.GetInfo(&first);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->videoFormat.biWidth, 720);
  int size0 = 0, type = 0;
  ASSERT_EQ(reader.GetFrame(nullptr, 0, &size0, type), 1);
  Bytes a(static_cast<size_t>(size0));
  ASSERT_EQ(reader.GetFrame(a.data(), 0, &size0, type), 1);

  ASSERT_EQ(reader.SetInputFile(CComBSTR(other)), 1);
  QE_MEDIA_BASE_INFO_ST* second = nullptr;
  reader.GetInfo(&second);
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->videoFormat.biWidth, 352);
  EXPECT_EQ(second->path.toUtf8(), other);
  int size1 = 0;
  ASSERT_EQ(reader.GetFrame(nullptr, 0, &size1, type), 1);
  Bytes b(static_cast<size_t>(size1));
  ASSERT_EQ(reader.GetFrame(b.data(), 0, &size1, type), 1);
  EXPECT_NE(a, b);
  // Its frame 0 is the same as a fresh reader's.
  ZEM_MpgIdxFileReader fresh;
  ASSERT_EQ(fresh.SetInputFile(CComBSTR(other)), 1);
  Bytes c(static_cast<size_t>(size1));
  ASSERT_EQ(fresh.GetFrame(c.data(), 0, &size1, type), 1);
  EXPECT_EQ(b, c);
}

// The frame mode: 0x8000 selects it (0x4000 with it: audio); the audio settings change
// only in audio mode, in the order frame rate, stream, media type.
TEST_F(IndexReader, UserDefineRecordSwitchesModesAndSetsTheAudioSettings) {
  QeMpgIdxFileReader reader;
  ASSERT_EQ(reader.SetInputFile(CString(*media_)), 1);
  const IDX_USER_DEFINE_DATA& s = reader.audioAccess().settings();
  EXPECT_EQ(s.flags, 0u);
  EXPECT_EQ(s.audioStream, 0u);
  EXPECT_EQ(s.reserved, -1);
  EXPECT_EQ(s.frameRate, 25.0);
  const WAVEFORMATEX* out = reader.audioAccess().outputFormat();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->wFormatTag, 1);
  EXPECT_EQ(out->nChannels, 2);
  EXPECT_EQ(out->nSamplesPerSec, 48000u);
  EXPECT_EQ(out->nAvgBytesPerSec, 192000u);
  EXPECT_EQ(out->nBlockAlign, 4);
  EXPECT_EQ(out->wBitsPerSample, 16);
  EXPECT_EQ(s.mediaType->majortype.Data1, 0x73647561u);
  EXPECT_EQ(s.mediaType->formattype.Data1, 0x05589F81u);
  EXPECT_EQ(s.mediaType->cbFormat, 18u);

  WAVEFORMATEX mono{1, 1, 44100, 88200, 2, 16, 0};
  AM_MEDIA_TYPE mt{};
  mt.cbFormat = sizeof mono;
  mt.pbFormat = reinterpret_cast<uint8_t*>(&mono);
  IDX_USER_DEFINE_DATA d;
  d.flags = 0x5 | 0x2;
  d.audioStream = 1;
  d.frameRate = 29.97;
  d.mediaType = &mt;

  // Video mode: no effect.
  reader.SetUserDefineData(&d, sizeof d);
  EXPECT_EQ(s.frameRate, 25.0);
  EXPECT_EQ(s.audioStream, 0u);

  IDX_USER_DEFINE_DATA mode;
  mode.flags = 0xC000;
  EXPECT_EQ(reader.SetUserDefineData(&mode, sizeof mode), 1);
  EXPECT_FALSE(reader.videoMode());
  d.flags = 0x5;
  reader.SetUserDefineData(&d, sizeof d);
  EXPECT_EQ(s.frameRate, 29.97);
  EXPECT_EQ(s.audioStream, 1u);
  EXPECT_EQ(reader.audioAccess().outputFormat()->nSamplesPerSec, 48000u);
  d.flags = 0x2;
  reader.SetUserDefineData(&d, sizeof d);
  mono.nSamplesPerSec = 8000;  // a deep copy: the caller's block may change afterwards
  EXPECT_EQ(reader.audioAccess().outputFormat()->nSamplesPerSec, 44100u);
  EXPECT_EQ(reader.audioAccess().outputFormat()->nChannels, 1);

  // 0x8000 alone: back to video; the mode survives reopening.
  mode.flags = 0x8000 | 0x1;
  mode.frameRate = 50;
  reader.SetUserDefineData(&mode, sizeof mode);
  EXPECT_TRUE(reader.videoMode());
  EXPECT_EQ(s.frameRate, 29.97);
  mode.flags = 0xC000;
  reader.SetUserDefineData(&mode, sizeof mode);
  ASSERT_EQ(reader.SetInputFile(CString(*media_)), 1);
  EXPECT_FALSE(reader.videoMode());
}

// Audio mode before the audio decoders: the selected stream's table is found, a null
// buffer gives 0 with type 1, a stream the title does not have gives 0.
TEST_F(IndexReader, AudioModeSelectsTheStreamTable) {
  QeMpgIdxFileReader reader;
  ASSERT_EQ(reader.SetInputFile(CString(*media_)), 1);
  IDX_USER_DEFINE_DATA mode;
  mode.flags = 0xC000;
  reader.SetUserDefineData(&mode, sizeof mode);
  int size = 0, type = 0;
  EXPECT_EQ(reader.GetFrame(nullptr, 0, &size, type), 0);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(reader.audioAccess().streamId(), 0xC000);
  EXPECT_GT(reader.audioAccess().tableOffset(), 288u);
  EXPECT_GT(reader.audioAccess().tableHead().entryCount, 50u);
  EXPECT_EQ(reader.audioAccess().tableHead().format, 2);

  IDX_USER_DEFINE_DATA d;
  d.flags = 0x4;
  d.audioStream = 7;
  reader.SetUserDefineData(&d, sizeof d);
  Bytes buf(65536);
  type = 0;
  EXPECT_EQ(reader.GetFrame(buf.data(), 0, &size, type), 0);
  EXPECT_EQ(reader.GetNearestKeyFrame(0, 0), 0);  // the key-frame search stays on the video table
}

}  // namespace
