// The audio buffer decoder module through its loader: created by type, slots 1, 3 and 4
// in their order, AC-3 frames decoded as the AC-3 adapter decodes them.
#include <gtest/gtest.h>

#include "api/ZemMediaTypes.h"
#include "audio/AudioBufDecoderLoader.h"
#include "mpeg/MpegSyntax.h"
#include "outside/ac3dec/Ac3Decoder.h"
#include "outside/audbufdec/AudioBufDecoder.h"
#include "support/Fixtures.h"

// Feeds the same AC-3 frames, one at a time, to the module's decoder and to a directly driven
// zemddpDec, and requires identical PCM bytes for each of 20 frames.
TEST(AudioBufDecoder, DecodesAc3FramesAsTheAdapterDoes) {
  const std::string media = zemtest::fixture("pal_ac3_51.vob");
  ASSERT_FALSE(media.empty());
  const std::string es = zemtest::tempDir() + "/a.ac3";
  // Copies the second audio stream without re-encoding, so the file holds bare AC-3 frames back to
  // back.
  ASSERT_EQ(zemtest::runCommand("ffmpeg -nostdin -v error -i '" + media + "' -map 0:a:1 -c copy -f ac3 -y '" + es + "'"), 0);
  const auto bytes = zemtest::readFileBytes(es);

  // Held to the end of the test, so it covers both decoders as well as the loader.
  zem::CriticalSectionLock lock(zem::audioProcessLock());
  CAudioBufDecoderLoader& loader = zem::audioBufDecoderLoader();
  ASSERT_EQ(loader.load(), 1);
  void* object = nullptr;
  EXPECT_EQ(loader.create(&object, 3), 0) << "only type 5 exists";
  EXPECT_EQ(object, nullptr);
  ASSERT_EQ(loader.create(&object, ZEM_AUDIO_BUF_DECODER_AC3), 1);
  ASSERT_NE(object, nullptr);
  auto* dec = static_cast<IZEM_AudioBufDecoder*>(object);
  EXPECT_EQ(dec->GetType(), 5);
  ASSERT_EQ(dec->Open(), 1);

  zemddpDec ref;
  ref.Initialize();
  size_t at = 0;
  int frames = 0;
  while (at + 8 < bytes.size() && frames < 20) {
    auto sync = zem::parseAc3SyncInfo(bytes.data() + at, bytes.size() - at);
    ASSERT_TRUE(sync);
    const uint8_t* f = bytes.data() + at;
    const int n = int(sync->frameBytes);
    // The reference takes its channel count from the first frame, and must be started before its
    // first DecodeBuffer call.
    if (frames == 0) {
      InStreamInfo info;
      ASSERT_EQ(ref.GetInputStreamInfo(f, n, info), 1);
      DDPDecParam p;
      p.channels = info.channels;
      ref.SetDecParam(p);
      ASSERT_EQ(ref.StartDec(), 1);
    }
    uint8_t* out = nullptr;
    int outLength = 0;
    WAVEFORMATEX* format = nullptr;
    // Output is required from every call, the first included, so both decoders stay on the same
    // frame.
    ASSERT_GE(dec->Decode(f, n, &out, &outLength, &format), 1);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(int(format->nChannels), 2);
    EXPECT_EQ(uint32_t(format->nSamplesPerSec), 48000u);
    EXPECT_EQ(int(format->wBitsPerSample), 16);
    // 1536 samples of two 16-bit channels, 6144 bytes.
    ASSERT_EQ(outLength, 1536 * 4);
    // Copied before the reference decodes, so the comparison does not depend on how long the
    // decoder's buffer stays valid.
    std::vector<uint8_t> got(out, out + outLength);
    uint8_t* refOut = nullptr;
    int refLength = 0, in = n;
    ASSERT_EQ(ref.DecodeBuffer(f, in, &refOut, refLength), 1);
    EXPECT_EQ(got, std::vector<uint8_t>(refOut, refOut + refLength)) << "frame " << frames;
    at += size_t(n);
    ++frames;
  }
  // Fails if the stream ran out before 20 frames were compared.
  EXPECT_EQ(frames, 20);
  // Starts from nonzero values, so the zero length checked below must have been written by the
  // failed call.
  uint8_t* out = reinterpret_cast<uint8_t*>(1);
  int outLength = 5;
  // Does not begin with the AC-3 sync word 0B 77.
  const uint8_t junk[16] = {1, 2, 3};
  EXPECT_EQ(dec->Decode(junk, 16, &out, &outLength, nullptr), 0);
  EXPECT_EQ(outLength, 0);
  EXPECT_EQ(dec->Reset(), 1);
  EXPECT_EQ(dec->Close(), 1);
  loader.destroy(object);
}
