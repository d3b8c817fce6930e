// ReformatLPCM's conversions and refusals, DVD LPCM of 20 bits per sample, and the AC-3
// adapter's header reading and refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "outside/ac3dec/Ac3Decoder.h"
#include "outside/lpcm/PcmBasicProcess.h"
#include "support/StreamBuilder.h"

namespace {

// Block align is the bytes of one sample frame, multiplied before dividing by 8: 2 channels of 24
// bits give 48 / 8 = 6, and 48000 Hz then gives 288000 bytes per second. Zero channels or a zero
// rate pass through unchecked, which the refusal cases rely on.
WAVEFORMATEX pcm(uint16_t channels, uint32_t rate, uint16_t bits) {
  const uint16_t ba = uint16_t(channels * bits / 8);
  return WAVEFORMATEX{WAVE_FORMAT_PCM, channels, rate, rate * ba, ba, bits, 0};
}

// n sample frames of a 1 kHz tone in every channel, 16-bit.
std::vector<uint8_t> tone(int n, int channels, uint32_t rate) {
  std::vector<uint8_t> b;
  for (int i = 0; i < n; ++i) {
    // The peak of 10000 stays well inside the 16-bit range, and v is computed once per frame so
    // that all channels carry the same sample.
    const int16_t v = int16_t(10000 * std::sin(2 * M_PI * 1000 * i / double(rate)));
    for (int c = 0; c < channels; ++c) {
      b.push_back(uint8_t(v & 0xFF));
      // Low byte first makes the samples little-endian: -2 is 0xFFFE and is stored as FE FF.
      b.push_back(uint8_t(uint16_t(v) >> 8));
    }
  }
  return b;
}

}  // namespace

TEST(ReformatLpcm, ConvertsRateChannelsAndWidth) {
  const struct {
    WAVEFORMATEX src, dst;
    int frames;
    // Source frames times the rate ratio: 1920 * 44100 / 48000 = 1764, and 1000 * 48000 / 32000 =
    // 1500.
    int expectFrames;  // with a tolerance of 2 for resampling
  } cases[] = {
      {pcm(2, 48000, 16), pcm(2, 48000, 16), 1920, 1920},
      {pcm(2, 48000, 16), pcm(1, 48000, 16), 1920, 1920},
      {pcm(6, 48000, 16), pcm(2, 48000, 16), 1536, 1536},
      {pcm(2, 48000, 16), pcm(2, 44100, 16), 1920, 1764},
      {pcm(1, 32000, 16), pcm(2, 48000, 24), 1000, 1500},
      {pcm(2, 48000, 16), pcm(2, 48000, 8), 100, 100},
      {pcm(2, 48000, 16), pcm(2, 48000, 32), 100, 100},
  };
  // One object runs every case, so each call after the first meets a different format pair from
  // the call before.
  ZEM_PCMBasicProcess p(1, 262144);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.dst.nChannels) + "ch " + std::to_string(c.dst.nSamplesPerSec) + " " +
                 std::to_string(c.dst.wBitsPerSample) + " bits");
    const auto in = tone(c.frames, c.src.nChannels, c.src.nSamplesPerSec);
    uint8_t* out = nullptr;
    int size = -1;
    ASSERT_EQ(p.ReformatLPCM(c.src, in.data(), int(in.size()), c.dst, &out, &size, 1), 1);
    // The size is in bytes and must be whole output frames, or the division below would hide a
    // partial one.
    ASSERT_EQ(size % c.dst.nBlockAlign, 0);
    EXPECT_NEAR(size / c.dst.nBlockAlign, c.expectFrames, 2);
    // Only the first case passes this test: with nothing to convert, the output must equal the
    // input byte for byte.
    if (c.src.nChannels == c.dst.nChannels && c.src.nSamplesPerSec == c.dst.nSamplesPerSec &&
        c.dst.wBitsPerSample == 16) {
      EXPECT_EQ(std::vector<uint8_t>(out, out + size), in);
    }
    if (c.dst.wBitsPerSample == 24 && c.src.nSamplesPerSec == c.dst.nSamplesPerSec) {
      // 16-bit samples become the top two bytes of the 24-bit ones.
      EXPECT_EQ(out[1], in[0]);
      EXPECT_EQ(out[2], in[1]);
    }
  }
}

TEST(ReformatLpcm, RefusesFormatsItCannotConvert) {
  ZEM_PCMBasicProcess p(1, 0);
  const auto in = tone(10, 2, 48000);
  // A non-null pointer and a nonzero size go in, so the first refusal shows that both get cleared.
  uint8_t* out = reinterpret_cast<uint8_t*>(1);
  int size = 5;
  // Each pair has a single bad field, in either the source or the destination; the other format is
  // plain 48 kHz 16-bit stereo.
  const struct { WAVEFORMATEX src, dst; } bad[] = {
      {pcm(2, 48000, 8), pcm(2, 48000, 16)},  {pcm(2, 48000, 16), pcm(2, 48000, 12)},
      {pcm(0, 48000, 16), pcm(2, 48000, 16)}, {pcm(2, 48000, 16), pcm(9, 48000, 16)},
      {pcm(2, 0, 16), pcm(2, 48000, 16)},     {pcm(2, 48000, 16), pcm(2, 0, 16)}};
  for (const auto& b : bad) {
    EXPECT_EQ(p.ReformatLPCM(b.src, in.data(), int(in.size()), b.dst, &out, &size, 1), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0);
  }
  // Here the formats are good and only the input is bad: a negative size, then a null pointer with
  // the 40 bytes of ten stereo frames.
  EXPECT_EQ(p.ReformatLPCM(pcm(2, 48000, 16), in.data(), -1, pcm(2, 48000, 16), &out, &size, 1), 0);
  EXPECT_EQ(p.ReformatLPCM(pcm(2, 48000, 16), nullptr, 40, pcm(2, 48000, 16), &out, &size, 1), 0);
}

// DVD LPCM of 20 bits: each pair of sample frames holds the high 16 bits of its samples,
// then their low 4 bits packed two to a byte.
TEST(DvdLpcm, TwentyBitSamplesComeOutLeftJustifiedIn24Bits) {
  const int32_t s[4] = {0x12345, -0x54321, 0x7FFFF, -0x80000};  // L0 R0 L1 R1
  std::vector<uint8_t> frame;
  for (int32_t v : s) {
    // The mask keeps the 20-bit two's complement pattern: -0x54321 becomes 0xABCDF, stored as AB
    // CD with F left for the packed byte.
    const uint32_t u = uint32_t(v) & 0xFFFFF;
    frame.push_back(uint8_t(u >> 12));
    frame.push_back(uint8_t(u >> 4));
  }
  // The left sample takes the high nibble: 5 from 0x12345 and F from 0xABCDF make 0x5F.
  frame.push_back(uint8_t((uint32_t(s[0]) & 0xF) << 4 | (uint32_t(s[1]) & 0xF)));
  frame.push_back(uint8_t((uint32_t(s[2]) & 0xF) << 4 | (uint32_t(s[3]) & 0xF)));
  CDvdLpcmDecoder d;
  std::vector<uint8_t> out;
  ASSERT_TRUE(d.decode(frame.data(), frame.size(), 20, 2, 48000, out));
  ASSERT_EQ(out.size(), 12u);
  for (int i = 0; i < 4; ++i) {
    // The three little-endian bytes go into the top of a 32-bit word, so the shift back by 8
    // extends the sign.
    const int32_t got = int32_t(uint32_t(out[i * 3]) << 8 | uint32_t(out[i * 3 + 1]) << 16 |
                                uint32_t(out[i * 3 + 2]) << 24) >> 8;
    // Left-justifying 20 bits in 24 multiplies by 16: 0x12345 comes out as 0x123450.
    EXPECT_EQ(got, s[i] * 16) << i;
  }
  EXPECT_EQ(CDvdLpcmDecoder::outputBits(20), 24);
  EXPECT_EQ(CDvdLpcmDecoder::outputBits(16), 16);
  EXPECT_FALSE(d.decode(frame.data(), frame.size(), 18, 2, 48000, out));
  EXPECT_FALSE(d.decode(frame.data(), frame.size(), 24, 9, 48000, out));
  EXPECT_FALSE(d.decode(frame.data(), frame.size(), 24, 2, 22050, out));
}

// The header can be read right after Initialize, but DecodeBuffer refuses even a valid frame until
// StartDec has succeeded.
TEST(Ac3Adapter, ReadsTheHeaderAndRefusesWhatItCannotDecode) {
  zemddpDec d;
  ASSERT_EQ(d.Initialize(), 1);
  const auto f51 = zemtest::ac3Frame(30, 7, true);
  InStreamInfo info;
  ASSERT_EQ(d.GetInputStreamInfo(f51.data(), int(f51.size()), info), 1);
  EXPECT_EQ(info.streamType, 0);
  EXPECT_EQ(info.channels, 6);
  EXPECT_EQ(info.sampleRate, 48000);
  EXPECT_EQ(info.bitRate, 448000);
  // The junk opens with the AC-3 sync word 0B 77, so the refusal has to come from the header
  // fields behind it.
  const uint8_t junk[8] = {0x0B, 0x77, 0, 0, 0xFF, 0xFF, 0, 0};
  EXPECT_EQ(d.GetInputStreamInfo(junk, 8, info), 0);
  EXPECT_EQ(d.GetInputStreamInfo(f51.data(), 3, info), 0);
  EXPECT_EQ(d.SetOutMode(2), 0);
  uint8_t* out = nullptr;
  int in = int(f51.size()), len = 9;
  EXPECT_EQ(d.DecodeBuffer(f51.data(), in, &out, len), 0) << "not started";
  EXPECT_EQ(len, 0);
  DDPDecParam p;
  p.channels = 6;
  d.SetDecParam(p);
  ASSERT_EQ(d.StartDec(), 1);
  // A frame of filler body: valid header, no sound. Rejected or decoded, never garbage.
  len = 9;
  if (d.DecodeBuffer(f51.data(), in, &out, len) == 1) {
    // An AC-3 frame holds 1536 samples per channel, so six channels of 16 bits make 18432 bytes.
    EXPECT_EQ(len, 1536 * 6 * 2);
  } else {
    EXPECT_EQ(len, 0);
  }
  EXPECT_EQ(d.DecodeBuffer(junk, in = 8, &out, len), 0);
  EXPECT_EQ(len, 0);
}
