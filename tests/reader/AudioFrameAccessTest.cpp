// The index reader's audio mode: the audio of video frame N is the sample reader's
// samples floor(N x rate / fps) up to floor((N + 1) x rate / fps), so consecutive frames
// join without gap, overlap or drift; jumps, stream changes and the output conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ReaderTestUtil.h"
#include "audio/MpgIdxAudioReader.h"
#include "reader/MpgIdxFileReader.h"

using readertest::Bytes;

namespace {

// Sets the reader to audio mode for stream k at fps, with the output format out.
void audioMode(QeMpgIdxFileReader& r, uint32_t k, double fps, const WAVEFORMATEX& out) {
  IDX_USER_DEFINE_DATA mode;
  mode.flags = IDX_USER_DEFINE_FRAME_MODE | IDX_USER_DEFINE_AUDIO_MODE;
  ASSERT_EQ(r.SetUserDefineData(&mode, sizeof mode), 1);
  WAVEFORMATEX w = out;
  AM_MEDIA_TYPE type{};
  type.cbFormat = sizeof w;
  type.pbFormat = reinterpret_cast<uint8_t*>(&w);
  IDX_USER_DEFINE_DATA d;
  d.flags = IDX_USER_DEFINE_FRAME_RATE | IDX_USER_DEFINE_STREAM | IDX_USER_DEFINE_MEDIA_TYPE;
  d.frameRate = fps;
  d.audioStream = k;
  d.mediaType = &type;
  ASSERT_EQ(r.SetUserDefineData(&d, sizeof d), 1);
}

Bytes frameAudio(QeMpgIdxFileReader& r, int n) {
  Bytes b(size_t(1) << 20);
  int size = -1, type = 0;
  EXPECT_EQ(r.GetFrame(b.data(), n, &size, type), 1) << "frame " << n;
  EXPECT_EQ(type, 1);
  b.resize(size_t(std::max(size, 0)));
  return b;
}

Bytes samples(qeMpgIdxAudioReader& a, uint32_t k, int64_t start, int32_t count) {
  uint8_t* d = nullptr;
  int size = 0;
  EXPECT_EQ(a.GetSamples(start, count, k, &d, size), 1);
  return Bytes(d, d + size);
}

int32_t maxDiff16(const Bytes& a, const Bytes& b) {
  int32_t m = a.size() == b.size() ? 0 : INT32_MAX;
  for (size_t i = 0; m != INT32_MAX && i + 1 < a.size(); i += 2)
    m = std::max(m, std::abs(int16_t(a[i] | a[i + 1] << 8) - int16_t(b[i] | b[i + 1] << 8)));
  return m;
}

}  // namespace

TEST(AudioFrameAccess, FramesJoinIntoTheSampleReadersStream) {
  const struct {
    const char* fixture;
    uint32_t stream;
    double fps;
    int32_t tolerance;  // of a jump against going on: MPEG audio's carried rounding state
    const char* what;
  } cases[] = {
      {"pal_ac3_mp2.vob", 0, 25.0, 0, "AC-3 at 25 fps"},
      {"pal_ac3_mp2.vob", 1, 25.0, 1, "MP2 mono at 25 fps"},
      {"ntsc_ac3_lpcm.vob", 1, 30000.0 / 1001, 0, "LPCM at 29.97 fps: 1601 or 1602 samples a frame"},
      {"ntsc_ac3_lpcm.vob", 0, 30000.0 / 1001, 0, "AC-3 at 29.97 fps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + ": " + c.what);
    const std::string media = readertest::indexedFixture(c.fixture);
    ASSERT_FALSE(media.empty());
    qeMpgIdxAudioReader a;
    ASSERT_EQ(a.SetInputFile(CComBSTR(media)), 1);
    WAVEFORMATEX own{};
    ASSERT_TRUE(a.outputFormat(c.stream, own));
    QeMpgIdxFileReader r;
    ASSERT_EQ(r.SetInputFile(CString(media)), 1);
    audioMode(r, c.stream, c.fps, own);
    const int frames = int(r.frameCount());
    ASSERT_GT(frames, 40);
    const int64_t rate = own.nSamplesPerSec;
    auto startOf = [&](int64_t n) { return int64_t(std::floor(double(n) * rate / c.fps + 1e-7)); };
    // Every frame in order: each the span of the frame, together the whole stream.
    Bytes joined;
    for (int n = 0; n < frames; ++n) {
      const Bytes f = frameAudio(r, n);
      ASSERT_EQ(int64_t(f.size()), (startOf(n + 1) - startOf(n)) * own.nBlockAlign) << "frame " << n;
      joined.insert(joined.end(), f.begin(), f.end());
    }
    const Bytes linear = samples(a, c.stream, 0, int32_t(startOf(frames)));
    EXPECT_TRUE(joined == linear);
    // Jumps, forward and back (and frame 31 going on from 30), against a fresh reader's
    // jump to the same span.
    for (int n : {frames - 3, 7, 30, 31}) {
      const Bytes f = frameAudio(r, n);
      qeMpgIdxAudioReader b;
      ASSERT_EQ(b.SetInputFile(CComBSTR(media)), 1);
      EXPECT_LE(maxDiff16(f, samples(b, c.stream, startOf(n), int32_t(startOf(n + 1) - startOf(n)))), c.tolerance) << n;
    }
  }
}

TEST(AudioFrameAccess, StreamChangesConversionAndRefusals) {
  const std::string media = readertest::indexedFixture("pal_ac3_mp2.vob");
  ASSERT_FALSE(media.empty());
  qeMpgIdxAudioReader a;
  ASSERT_EQ(a.SetInputFile(CComBSTR(media)), 1);
  WAVEFORMATEX ac3{}, mp2{};
  ASSERT_TRUE(a.outputFormat(0, ac3));
  ASSERT_TRUE(a.outputFormat(1, mp2));
  QeMpgIdxFileReader r;
  ASSERT_EQ(r.SetInputFile(CString(media)), 1);

  // Frame 10 of stream 0, then frame 10 of stream 1 (the same audio frame numbers): the
  // second is stream 1's, whatever the first left in the cache.
  audioMode(r, 0, 25.0, ac3);
  EXPECT_EQ(frameAudio(r, 10).size(), 1920u * 4);
  audioMode(r, 1, 25.0, mp2);
  const Bytes mono = frameAudio(r, 10);
  EXPECT_LE(maxDiff16(mono, samples(a, 1, 19200, 1920)), 4);

  // The default output format, 16-bit stereo at 48 kHz: the mono stream on both sides.
  audioMode(r, 1, 25.0, WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0});
  const Bytes stereo = frameAudio(r, 10);
  ASSERT_EQ(stereo.size(), 1920u * 4);
  int far = 0;
  for (size_t i = 0; i < 1920; ++i) {
    const int m = int16_t(mono[2 * i] | mono[2 * i + 1] << 8);
    const int left = int16_t(stereo[4 * i] | stereo[4 * i + 1] << 8);
    const int right = int16_t(stereo[4 * i + 2] | stereo[4 * i + 3] << 8);
    far += left != right || std::abs(left - m) > std::abs(m) / 2 + 2;
  }
  EXPECT_EQ(far, 0);
  // 44.1 kHz mono, 24 bits: the frame's span resampled.
  audioMode(r, 0, 25.0, WAVEFORMATEX{WAVE_FORMAT_PCM, 1, 44100, 44100 * 3, 3, 24, 0});
  EXPECT_NEAR(double(frameAudio(r, 10).size()) / 3, 1764, 3);

  // Refusals: no buffer, a frame outside the video, a stream the index does not have, an
  // output format that cannot be made.
  Bytes b(65536);
  int size = 0, type = 0;
  EXPECT_EQ(r.GetFrame(nullptr, 10, &size, type), 0);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(r.GetFrame(b.data(), int(r.frameCount()), &size, type), 0);
  EXPECT_EQ(r.GetFrame(b.data(), -1, &size, type), 0);
  audioMode(r, 2, 25.0, ac3);
  EXPECT_EQ(r.GetFrame(b.data(), 10, &size, type), 0);
  audioMode(r, 0, 25.0, WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 12, 0});
  EXPECT_EQ(r.GetFrame(b.data(), 10, &size, type), 0);
  audioMode(r, 0, 0.0, ac3);
  EXPECT_EQ(r.GetFrame(b.data(), 10, &size, type), 0);
}
