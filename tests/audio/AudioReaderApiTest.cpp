// ZEM_MpgIdxAudioReader's operations and results, and the reader on damaged media: a
// media file cut short, AC-3 frames the decoder rejects, an index that does not decode.
#include <gtest/gtest.h>

#include <filesystem>

#include "AudioTestUtil.h"
#include "api/ZemAudioReader.h"
#include "audio/MpgIdxAudioReader.h"
#include "index/IdxFormat.h"
#include "index/IndexMediaCheck.h"
#include "support/Fixtures.h"

using namespace audiotest;

namespace {

std::vector<int32_t> samples(ZEM_MpgIdxAudioReader& r, int stream, int64_t start, int32_t count, int* result = nullptr) {
  AudioReaderDataIn q;
  q.start = start;
  q.count = count;
  q.stream = stream;
  unsigned char* data = nullptr;
  int size = 0;
  const int rc = r.GetSamples(q, &data, size, nullptr);
  if (result) *result = rc;
  if (rc < 1) return {};
  return toSamples(data, size_t(size), 16);
}

std::string replaceExtension(const std::string& path, const char* ext) {
  return std::filesystem::path(path).replace_extension(ext).string();
}

}  // namespace

TEST(AudioReaderApi, LifecycleSettingsAndResults) {
  const std::string media = indexedCopy("pal_ac3_51.vob");
  ASSERT_FALSE(media.empty());
  ZEM_MpgIdxAudioReader r;
  QE_MEDIA_BASE_INFO_ST info;
  // Before Initialize nothing works but the reference counting stubs.
  EXPECT_EQ(r.AddRef(), 1);
  EXPECT_EQ(r.GetRef(), 1);
  EXPECT_EQ(r.SetInputFile(CComBSTR(media)), 0);
  EXPECT_EQ(r.GetItemInfo(&info), 0);
  int result = -5;
  samples(r, 0, 0, 10, &result);
  EXPECT_EQ(result, 0);

  ASSERT_EQ(r.Initialize(), 1);
  ASSERT_EQ(r.Initialize(), 1);
  const std::string dir = zemtest::tempDir();
  EXPECT_EQ(r.SetInputFile(CComBSTR(dir + "/missing.vob")), 0);
  std::filesystem::copy_file(media, dir + "/noindex.vob");
  EXPECT_EQ(r.SetInputFile(CComBSTR(dir + "/noindex.vob")), 0) << "no index beside it";
  ASSERT_EQ(r.SetInputFile(CComBSTR(media)), 1);

  // ConfigureObj: items 0 and 1 with a 4-byte value only.
  int v = 1;
  const struct { int item; void* value; int size; int expected; } settings[] = {
      {0, &v, 4, 1}, {1, &v, 4, 1}, {0, &v, 2, 0}, {2, &v, 4, 0}, {0, nullptr, 4, 0}, {-1, &v, 4, 0}};
  for (const auto& s : settings) EXPECT_EQ(r.ConfigureObj(0, nullptr, s.item, s.value, s.size), s.expected) << s.item;

  // Mode 1 reports the first stream's own channels, mode 0 a stereo pair.
  ASSERT_EQ(r.GetItemInfo(&info), 1);
  EXPECT_EQ(int(info.audioFormat.nChannels), 6);
  EXPECT_EQ(int(info.audioFormat.wFormatTag), WAVE_FORMAT_PCM);
  EXPECT_EQ(int(info.audioFormat.nBlockAlign), 12);
  EXPECT_EQ(info.audioCount, 2u);
  EXPECT_EQ(info.audioCodec, ZEM_AUDIO_CODEC_AC3);
  EXPECT_EQ(info.containerCode, ZEM_CONTAINER_MPEG_PS);
  EXPECT_EQ(info.audioDuration, 63 * 320000);  // 63 frames of 32 ms
  EXPECT_EQ(r.GetItemInfo(nullptr), 1);
  int zero = 0;
  ASSERT_EQ(r.ConfigureObj(0, nullptr, 0, &zero, 4), 1);
  ASSERT_EQ(r.GetItemInfo(&info), 1);
  EXPECT_EQ(int(info.audioFormat.nChannels), 2);
  EXPECT_EQ(uint32_t(info.audioFormat.nSamplesPerSec), 48000u);

  // Mode 1 requests: stream out of range, negative count, an empty request, other modes.
  ASSERT_EQ(r.ConfigureObj(0, nullptr, 0, &v, 4), 1);
  samples(r, 2, 0, 10, &result);
  EXPECT_EQ(result, 0);
  samples(r, 0, 0, -1, &result);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(samples(r, 0, 0, 0, &result).empty());
  EXPECT_EQ(result, 1);
  EXPECT_EQ(samples(r, 1, 1000, 480).size(), 960u);
  int other = 7;
  ASSERT_EQ(r.ConfigureObj(0, nullptr, 0, &other, 4), 1);
  samples(r, 0, 0, 10, &result);
  EXPECT_EQ(result, 0);

  // Release makes it unusable until the next Initialize.
  EXPECT_EQ(r.Release(), 1);
  EXPECT_EQ(r.SetInputFile(CComBSTR(media)), 0);
  ASSERT_EQ(r.Initialize(), 1);
  ASSERT_EQ(r.SetInputFile(CComBSTR(media)), 1);
  EXPECT_EQ(samples(r, 6, 1000, 480).size(), 960u) << "mode 0 again after Initialize";
}

// Reopening another file forgets every decoded frame of the first.
TEST(AudioReaderApi, ReopeningServesTheNewFile) {
  const std::string a = indexedCopy("pal_ac3_mp2.vob");
  const std::string b = indexedCopy("ntsc_ac3_lpcm.vob");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  qeMpgIdxAudioReader fresh, reused;
  ASSERT_EQ(fresh.SetInputFile(CComBSTR(b)), 1);
  ASSERT_EQ(reused.SetInputFile(CComBSTR(a)), 1);
  uint8_t* d = nullptr;
  int size = 0;
  ASSERT_EQ(reused.GetSamples(30000, 500, 0, &d, size), 1);
  ASSERT_EQ(reused.SetInputFile(CComBSTR(b)), 1);
  ASSERT_EQ(reused.GetSamples(30100, 400, 0, &d, size), 1);
  const auto got = toSamples(d, size_t(size), 16);
  ASSERT_EQ(fresh.GetSamples(30100, 400, 0, &d, size), 1);
  EXPECT_EQ(got, toSamples(d, size_t(size), 16));
}

// Media cut short after indexing: its index lists frames the file no longer holds, so
// it is refused with the reason, rather than serving silence where the sound was.
TEST(AudioReaderDamaged, MediaCutShortRefusesItsOldIndex) {
  const std::string media = indexedCopy("pal_ac3_mp2.vob");
  ASSERT_FALSE(media.empty());
  const auto bytes = zemtest::readFileBytes(media);
  for (size_t keep : {bytes.size() * 6 / 10, size_t(0)}) {
    zemtest::writeFileBytes(media, std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(keep)));
    ZEM_MpgIdxAudioReader r;
    ASSERT_EQ(r.Initialize(), 1);
    EXPECT_LT(r.SetInputFile(CComBSTR(media)), 1) << keep;
    qeMpgIdxAudioReader q;
    EXPECT_EQ(q.SetInputFile(CComBSTR(media)), zem::idx::kIndexMismatch) << keep;
    EXPECT_NE(q.indexError().find("does not describe"), std::string::npos) << q.indexError();
    EXPECT_NE(q.indexError().find("index it again"), std::string::npos) << q.indexError();
  }
}

TEST(AudioReaderDamaged, RejectedAc3FramesStaySilentInPlace) {
  const std::string media = indexedCopy("pal_ac3_mp2.vob");
  ASSERT_FALSE(media.empty());
  const Reference ref = ffmpegDecode(media, 0, 2, 48000, false);
  auto bytes = zemtest::readFileBytes(media);
  const auto idxBytes = zemtest::readFileBytes(replaceExtension(media, ".idx"));
  const auto image = zem::idx::decodeFile(idxBytes.data(), idxBytes.size());
  ASSERT_TRUE(image);
  // The sync word of AC-3 frames 20 and 40 (each begins inside its first packet).
  for (size_t k : {20u, 40u}) {
    const AudioFrameInfo& e = image->audio[0].entries[k];
    const size_t at = size_t(e.packetPos) + 9 + bytes[size_t(e.packetPos) + 8] + 4 + e.offset;
    ASSERT_EQ(bytes[at], 0x0B);
    ASSERT_EQ(bytes[at + 1], 0x77);
    bytes[at] = bytes[at + 1] = 0;
  }
  zemtest::writeFileBytes(media, bytes);
  qeMpgIdxAudioReader r;
  ASSERT_EQ(r.SetInputFile(CComBSTR(media)), 1);
  int64_t first = 0, end = 0;
  ASSERT_TRUE(r.streamSpan(0, first, end));
  auto frameStart = [&](int64_t k) { return first + k * 1536; };
  // One rejected frame in a request: its span is silent, the frames after it in place.
  uint8_t* d = nullptr;
  int size = 0;
  ASSERT_EQ(r.GetSamples(frameStart(15), 1536 * 10, 0, &d, size), 1);
  auto v = toSamples(d, size_t(size), 16);
  std::vector<int32_t> before(v.begin(), v.begin() + 1536 * 2 * 5);
  std::vector<int32_t> rejected(v.begin() + 1536 * 2 * 5, v.begin() + 1536 * 2 * 6);
  std::vector<int32_t> after(v.begin() + 1536 * 2 * 7, v.end());
  EXPECT_LE(compare(before, frameStart(15), ref).maxAbs, 32);  // after a jump
  EXPECT_TRUE(std::all_of(rejected.begin(), rejected.end(), [](int32_t x) { return x == 0; }));
  const Diff da = compare(after, frameStart(22), ref);
  EXPECT_EQ(da.compared, size_t(1536) * 2 * 3);
  EXPECT_LE(da.maxAbs, 32);
  // A second rejection within one request ends it in silence.
  ASSERT_EQ(r.GetSamples(frameStart(18), 1536 * 30, 0, &d, size), 1);
  v = toSamples(d, size_t(size), 16);
  ASSERT_EQ(v.size(), size_t(1536) * 2 * 30);
  EXPECT_TRUE(std::all_of(v.begin() + 1536 * 2 * 22, v.end(), [](int32_t x) { return x == 0; }));
  EXPECT_FALSE(std::all_of(v.begin() + 1536 * 2 * 3, v.begin() + 1536 * 2 * 22, [](int32_t x) { return x == 0; }));
}

TEST(AudioReaderDamaged, IndexThatDoesNotDecodeIsRefused) {
  const std::string media = indexedCopy("pal_ac3_mp2.vob");
  ASSERT_FALSE(media.empty());
  const std::string idx = replaceExtension(media, ".idx");
  auto bytes = zemtest::readFileBytes(idx);
  const struct { const char* what; size_t cut; } damages[] = {{"cut inside the audio tables", bytes.size() - 40},
                                                              {"cut inside the header", 100},
                                                              {"empty", 0}};
  for (const auto& dmg : damages) {
    SCOPED_TRACE(dmg.what);
    zemtest::writeFileBytes(idx, std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(dmg.cut)));
    ZEM_MpgIdxAudioReader r;
    ASSERT_EQ(r.Initialize(), 1);
    EXPECT_EQ(r.SetInputFile(CComBSTR(media)), zem::idx::kIndexMismatch);
    int result = 7;
    samples(r, 0, 0, 100, &result);
    EXPECT_EQ(result, 0);
  }
}
