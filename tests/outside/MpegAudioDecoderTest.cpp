#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "outside/mpga/MpegAudioDecoder.h"
#include "support/Fixtures.h"
#include "support/StreamBuilder.h"

namespace {

struct Frame {
  size_t offset;
  size_t length;
};

// Walks a raw MPEG audio file from byte 0, frame by frame by the reported frame length.
// Every frame header is asked with at most 16 bytes, as the stream parsers ask.
std::vector<Frame> walkFrames(const std::vector<uint8_t>& file, std::vector<_MPEG_AUDIO_FRAME_INFO>* infos = nullptr) {
  ZEM_MPGABufferDecode dec;
  dec.Initialize();
  std::vector<Frame> frames;
  size_t pos = 0;
  while (pos < file.size()) {
    _MPEG_AUDIO_FRAME_INFO info{};
    const int count = int(std::min<size_t>(16, file.size() - pos));
    if (dec.GetAudioFrameInfo(file.data() + pos, count, info) <= 0 || (info.recognised & 0xFF) == 0) break;
    if (info.frameLength == 0) break;
    frames.push_back({pos, info.frameLength});
    if (infos) infos->push_back(info);
    pos += info.frameLength;
  }
  return frames;
}

std::vector<uint8_t> ffmpegPcm(const std::string& path) {
  std::string out;
  const int rc = zemtest::runCommand("ffmpeg -nostdin -v error -i '" + path + "' -f s16le -acodec pcm_s16le -", &out);
  EXPECT_EQ(rc, 0);
  return std::vector<uint8_t>(out.begin(), out.end());
}

// Decodes the frames in order with one decoder; the per-frame outputs.
std::vector<std::vector<uint8_t>> decodeAll(const std::vector<uint8_t>& file, const std::vector<Frame>& frames) {
  ZEM_MPGABufferDecode dec;
  dec.Initialize();
  dec.StartDecode();
  std::vector<std::vector<uint8_t>> out;
  for (const Frame& f : frames) {
    dec.SetInputBuffer(file.data() + f.offset, int(f.length), nullptr);
    uint8_t* data = nullptr;
    int size = 0;
    EXPECT_GE(dec.GetOutputBuffer(&data, &size), 1) << "frame at " << f.offset;
    out.emplace_back(data, data + (size > 0 ? size : 0));
  }
  dec.StopDecode();
  return out;
}

// --- Header recognition on hand-made headers --------------------------------------

struct HeaderCase {
  const char* what;
  uint8_t b[4];
  int count;
  bool recognised;
  uint32_t frameLength, bitRate, sampleRate;
  bool stereo;
};

TEST(MpegAudioHeaderTest, HandMadeHeaders) {
  const HeaderCase cases[] = {
      // MPEG-1
      {"L1 44.1k 32k padded", {0xFF, 0xFF, 0x12, 0x00}, 4, true, 36, 32000, 44100, true},
      {"L1 48k 448k", {0xFF, 0xFF, 0xE4, 0xC0}, 4, true, 448, 448000, 48000, false},
      {"L1 32k 384k", {0xFF, 0xFF, 0xC8, 0x00}, 4, true, 576, 384000, 32000, true},
      {"L2 48k 192k", {0xFF, 0xFD, 0xA4, 0x04}, 4, true, 576, 192000, 48000, true},
      {"L2 44.1k 192k padded", {0xFF, 0xFD, 0xA2, 0x04}, 4, true, 627, 192000, 44100, true},
      {"L2 32k 32k mono", {0xFF, 0xFC, 0x18, 0xC0}, 4, true, 144, 32000, 32000, false},
      {"L3 44.1k 128k padded", {0xFF, 0xFB, 0x92, 0x40}, 4, true, 418, 128000, 44100, true},
      {"L3 48k 320k", {0xFF, 0xFB, 0xE4, 0x00}, 4, true, 960, 320000, 48000, true},
      // MPEG-2 (half rates)
      {"v2 L1 16k 32k padded", {0xFF, 0xF7, 0x1A, 0x00}, 4, true, 100, 32000, 16000, true},
      {"v2 L2 24k 160k", {0xFF, 0xF5, 0xE4, 0x00}, 4, true, 960, 160000, 24000, true},
      {"v2 L3 22.05k 64k mono", {0xFF, 0xF3, 0x80, 0xC0}, 4, true, 208, 64000, 22050, false},
      {"v2 L3 22.05k 64k mono padded", {0xFF, 0xF3, 0x82, 0xC0}, 4, true, 209, 64000, 22050, false},
      // MPEG-2.5 (quarter rates)
      {"v2.5 L3 8k 8k mono", {0xFF, 0xE3, 0x18, 0xC0}, 4, true, 72, 8000, 8000, false},
      {"v2.5 L3 11.025k 160k", {0xFF, 0xE3, 0xE0, 0x00}, 4, true, 1044, 160000, 11025, true},
      // Rejected fields
      {"reserved version", {0xFF, 0xEB, 0x94, 0x00}, 4, false, 0, 0, 0, false},
      {"reserved layer", {0xFF, 0xF9, 0x94, 0x00}, 4, false, 0, 0, 0, false},
      {"bit-rate index 15", {0xFF, 0xFD, 0xF4, 0x00}, 4, false, 0, 0, 0, false},
      {"free format", {0xFF, 0xFD, 0x04, 0x00}, 4, false, 0, 0, 0, false},
      {"sampling-rate index 3", {0xFF, 0xFD, 0xAC, 0x00}, 4, false, 0, 0, 0, false},
      {"no sync (first byte)", {0xFE, 0xFD, 0xA4, 0x04}, 4, false, 0, 0, 0, false},
      {"no sync (11th bit)", {0xFF, 0xDD, 0xA4, 0x04}, 4, false, 0, 0, 0, false},
      // Too few bytes for a header: a valid header cut short is not recognised.
      {"count 3", {0xFF, 0xFD, 0xA4, 0x04}, 3, false, 0, 0, 0, false},
      {"count 1", {0xFF, 0xFD, 0xA4, 0x04}, 1, false, 0, 0, 0, false},
      {"count 0", {0xFF, 0xFD, 0xA4, 0x04}, 0, false, 0, 0, 0, false},
      {"count negative", {0xFF, 0xFD, 0xA4, 0x04}, -5, false, 0, 0, 0, false},
  };
  ZEM_MPGABufferDecode dec;
  dec.Initialize();
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Exactly count bytes on the heap, so a read past them is an overrun the address
    // sanitizer sees.
    const size_t n = c.count > 0 ? size_t(c.count) : 0;
    auto* bytes = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    std::memcpy(bytes, c.b, std::min<size_t>(n, 4));
    _MPEG_AUDIO_FRAME_INFO info;
    std::memset(&info, 0xA5, sizeof info);
    const int rc = dec.GetAudioFrameInfo(bytes, c.count, info);
    std::free(bytes);
    EXPECT_EQ(rc > 0, c.recognised);
    EXPECT_EQ((info.recognised & 0xFF) != 0, c.recognised);
    EXPECT_EQ(info.frameLength, c.frameLength);
    EXPECT_EQ(info.bitRate, c.bitRate);
    EXPECT_EQ(info.sampleRate, c.sampleRate);
    EXPECT_EQ((info.stereo & 0xFF) != 0, c.stereo);
    if (c.recognised) {
      EXPECT_EQ(info.bitsPerSample, 16u);
      // The probe's block align, (blockBytes / channels) / (bits / 8), is the frame length.
      const uint32_t channels = c.stereo ? 2 : 1;
      EXPECT_EQ(info.blockBytes / channels / (info.bitsPerSample / 8), c.frameLength);
    } else {
      // Nothing of an earlier or partial parse is left behind.
      EXPECT_EQ(info.bitsPerSample, 0u);
      EXPECT_EQ(info.blockBytes, 0u);
    }
  }
  _MPEG_AUDIO_FRAME_INFO info{};
  EXPECT_EQ(dec.GetAudioFrameInfo(nullptr, 16, info), 0);
}

TEST(MpegAudioHeaderTest, BuilderFramesChainByTheirLength) {
  // The synthetic builder's layer II frames, back to back, at every rate and a spread of
  // bit rates.
  ZEM_MPGABufferDecode dec;
  for (uint32_t rate = 0; rate < 3; ++rate) {
    for (uint32_t br : {1u, 4u, 10u, 14u}) {
      zemtest::Bytes two = zemtest::mp2Frame(br, rate, br % 2 == 0);
      const size_t len = two.size();
      zemtest::Bytes second = zemtest::mp2Frame(br, rate, true);
      two.insert(two.end(), second.begin(), second.end());
      _MPEG_AUDIO_FRAME_INFO info{};
      ASSERT_EQ(dec.GetAudioFrameInfo(two.data(), 16, info), 1);
      EXPECT_EQ(info.frameLength, len);
      ASSERT_EQ(dec.GetAudioFrameInfo(two.data() + info.frameLength, 16, info), 1);
    }
  }
}

// --- Frame walks over real encoder output ------------------------------------------

struct FileCase {
  const char* name;
  uint32_t sampleRate;
  bool stereo;
  uint32_t bitRate;  // 0: variable
};

const FileCase kFiles[] = {
    {"mpga_mp2_32k_mono_64k.mp2", 32000, false, 64000},
    {"mpga_mp2_44k_stereo_192k.mp2", 44100, true, 192000},
    {"mpga_mp2_48k_stereo_384k.mp2", 48000, true, 384000},
    {"mpga_mp2_48k_mono_96k.mp2", 48000, false, 96000},
    {"mpga_mp2_24k_stereo_96k.mp2", 24000, true, 96000},
    {"mpga_mp3_44k_stereo_128k.mp3", 44100, true, 128000},
    {"mpga_mp3_48k_mono_64k.mp3", 48000, false, 64000},
    {"mpga_mp3_22k_stereo_64k.mp3", 22050, true, 64000},
    {"mpga_mp3_24k_mono_32k.mp3", 24000, false, 32000},
    {"mpga_mp3_16k_mono_24k.mp3", 16000, false, 24000},
    {"mpga_mp3_8k_mono_16k.mp3", 8000, false, 16000},
    {"mpga_mp3_44k_stereo_vbr.mp3", 44100, true, 0},
};

TEST(MpegAudioHeaderTest, FrameWalkLandsOnTheEndOfEveryFile) {
  for (const FileCase& c : kFiles) {
    SCOPED_TRACE(c.name);
    const std::string path = zemtest::fixture(c.name);
    ASSERT_FALSE(path.empty());
    const auto file = zemtest::readFileBytes(path);
    std::vector<_MPEG_AUDIO_FRAME_INFO> infos;
    const auto frames = walkFrames(file, &infos);
    ASSERT_GT(frames.size(), 5u);
    EXPECT_EQ(frames.back().offset + frames.back().length, file.size());
    bool sawPadding = false, sawRateChange = false;
    for (size_t i = 0; i < infos.size(); ++i) {
      EXPECT_EQ(infos[i].sampleRate, c.sampleRate);
      EXPECT_EQ((infos[i].stereo & 0xFF) != 0, c.stereo);
      if (c.bitRate) {
        EXPECT_EQ(infos[i].bitRate, c.bitRate);
      }
      if (i && infos[i].bitRate != infos[0].bitRate) sawRateChange = true;
      if (i && infos[i].frameLength != infos[0].frameLength) sawPadding = true;
    }
    // 44.1 kHz (and 22.05 kHz) constant-rate streams alternate padded and unpadded frames.
    if (c.sampleRate % 11025 == 0 && c.bitRate) {
      EXPECT_TRUE(sawPadding);
    }
    if (!c.bitRate) {
      EXPECT_TRUE(sawRateChange);
    }
  }
}

// --- Decoding ---------------------------------------------------------------------

// Frame-by-frame decoding of whole files gives exactly what ffmpeg decodes from them
// (same libavcodec decoders; the float MP3 decoder's output is rounded and clipped the
// way libswresample converts float to 16-bit).
TEST(MpegAudioDecodeTest, FrameByFrameMatchesFfmpegExactly) {
  for (const char* name : {"mpga_mp2_44k_stereo_192k.mp2", "mpga_mp2_32k_mono_64k.mp2",
                           "mpga_mp2_24k_stereo_96k.mp2", "mpga_mp3_44k_stereo_128k.mp3",
                           "mpga_mp3_22k_stereo_64k.mp3"}) {
    SCOPED_TRACE(name);
    const std::string path = zemtest::fixture(name);
    ASSERT_FALSE(path.empty());
    const auto file = zemtest::readFileBytes(path);
    const auto frames = walkFrames(file);
    std::vector<_MPEG_AUDIO_FRAME_INFO> infos;
    walkFrames(file, &infos);
    const uint32_t channels = (infos[0].stereo & 0xFF) ? 2 : 1;
    const bool layer2 = std::string(name).ends_with(".mp2");
    const size_t samplesPerFrame = layer2 || infos[0].sampleRate >= 32000 ? 1152 : 576;
    const auto pcm = decodeAll(file, frames);
    std::vector<uint8_t> joined;
    for (const auto& f : pcm) {
      EXPECT_EQ(f.size(), samplesPerFrame * channels * 2);
      joined.insert(joined.end(), f.begin(), f.end());
    }
    const auto expect = ffmpegPcm(path);
    ASSERT_EQ(joined.size(), expect.size());
    size_t firstDiff = joined.size();
    for (size_t i = 0; i < joined.size(); ++i) {
      if (joined[i] != expect[i]) {
        firstDiff = i;
        break;
      }
    }
    EXPECT_EQ(firstDiff, joined.size()) << "first differing byte";
  }
}

TEST(MpegAudioDecodeTest, OutputFormatIsInterleavedPcmOfTheStream) {
  ZEM_MPGABufferDecode dec;
  dec.Initialize();
  int size = -1;
  WAVEFORMATEX wf{};
  EXPECT_EQ(dec.GetOutputBufferFormat(&size, &wf), 0) << "nothing known before the first frame";
  uint8_t* data = reinterpret_cast<uint8_t*>(1);
  int n = -1;
  EXPECT_LE(dec.GetOutputBuffer(&data, &n), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(n, 0);

  dec.StartDecode();
  for (const FileCase& c : {kFiles[0], kFiles[2], kFiles[6], kFiles[7]}) {
    SCOPED_TRACE(c.name);
    const auto file = zemtest::readFileBytes(zemtest::fixture(c.name));
    const auto frames = walkFrames(file);
    ASSERT_FALSE(frames.empty());
    // One object goes on from one stream to the next, even across layers.
    ASSERT_EQ(dec.SetInputBuffer(file.data() + frames[0].offset, int(frames[0].length), nullptr), 1);
    ASSERT_EQ(dec.GetOutputBufferFormat(&size, &wf), 1);
    EXPECT_EQ(size, int(sizeof(WAVEFORMATEX)));
    const uint16_t ch = c.stereo ? 2 : 1;
    EXPECT_EQ(wf.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(wf.nChannels, ch);
    EXPECT_EQ(wf.nSamplesPerSec, c.sampleRate);
    EXPECT_EQ(wf.wBitsPerSample, 16);
    EXPECT_EQ(wf.nBlockAlign, ch * 2);
    EXPECT_EQ(wf.nAvgBytesPerSec, c.sampleRate * ch * 2);
    EXPECT_EQ(wf.cbSize, 0);
    ASSERT_EQ(dec.GetOutputBuffer(&data, &n), 1);
    EXPECT_EQ(size_t(n), (c.sampleRate >= 32000 ? 1152u : 576u) * ch * 2);
  }
  dec.StopDecode();
}

// Largest difference between two 16-bit PCM buffers of the same size.
int maxSampleDiff(const uint8_t* x, const std::vector<uint8_t>& y) {
  int d = 0;
  for (size_t i = 0; i + 1 < y.size(); i += 2) {
    int16_t p, q;
    std::memcpy(&p, x + i, 2);
    std::memcpy(&q, y.data() + i, 2);
    d = std::max(d, std::abs(int(p) - int(q)));
  }
  return d;
}

// A seek: a fresh decoder fed the frames before the target gives the target the PCM of
// the decoder that ran from the start. Layer II: four frames ahead restore it within
// 1 LSB (the fixed-point synthesis window carries its rounding-noise state from frame
// to frame forever, so exact equality is not to be had). Layer III: exact, once the
// frames ahead cover the bit reservoir (at most 511 bytes back) and the overlap of the
// previous granule. Four frames do at 128 kbit/s; at 32 kbit/s, 24 kHz mono (96-byte
// frames) the reservoir reaches back further and eight are needed.
TEST(MpegAudioDecodeTest, FramesAheadOfASeekTargetRestoreItsOutput) {
  struct SeekCase {
    const char* name;
    size_t ahead;
    int tolerance;
  } cases[] = {
      {"mpga_mp2_48k_stereo_384k.mp2", 4, 1},
      {"mpga_mp2_32k_mono_64k.mp2", 4, 1},
      {"mpga_mp3_44k_stereo_128k.mp3", 4, 0},
      {"mpga_mp3_24k_mono_32k.mp3", 8, 0},
  };
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = zemtest::readFileBytes(zemtest::fixture(c.name));
    const auto frames = walkFrames(file);
    const auto sequential = decodeAll(file, frames);
    ASSERT_GT(frames.size(), 20u);
    for (size_t target : {c.ahead, c.ahead + 7, frames.size() / 2, frames.size() - 1}) {
      SCOPED_TRACE(target);
      ZEM_MPGABufferDecode dec;
      dec.Initialize();
      dec.StartDecode();
      uint8_t* data = nullptr;
      int size = 0;
      for (size_t i = target - c.ahead; i <= target; ++i) {
        dec.SetInputBuffer(file.data() + frames[i].offset, int(frames[i].length), nullptr);
        ASSERT_EQ(dec.GetOutputBuffer(&data, &size), 1);
      }
      ASSERT_EQ(size_t(size), sequential[target].size());
      EXPECT_LE(maxSampleDiff(data, sequential[target]), c.tolerance);
    }
  }
}

// The first frames given: each gives its own full frame of PCM at once (libavcodec's
// MPEG audio decoders have no output delay). Started in the middle of a layer III
// stream, the frames whose bit reservoir lies before the start come out silent but of
// full size, and real samples follow within four frames.
TEST(MpegAudioDecodeTest, FirstFramesGiveOneFrameOfPcmEach) {
  const auto file = zemtest::readFileBytes(zemtest::fixture("mpga_mp3_48k_mono_64k.mp3"));
  const auto frames = walkFrames(file);
  for (size_t start : {size_t(0), frames.size() / 2}) {
    SCOPED_TRACE(start);
    ZEM_MPGABufferDecode dec;
    dec.Initialize();
    dec.StartDecode();
    bool sound = false;
    for (size_t i = start; i < start + 5; ++i) {
      EXPECT_EQ(dec.SetInputBuffer(file.data() + frames[i].offset, int(frames[i].length), nullptr), 1);
      uint8_t* data = nullptr;
      int size = 0;
      ASSERT_EQ(dec.GetOutputBuffer(&data, &size), 1);
      ASSERT_EQ(size, 1152 * 2);
      if (std::any_of(data, data + size, [](uint8_t b) { return b != 0; })) sound = true;
    }
    EXPECT_TRUE(sound);
  }
}

// Layer I has no encoder in ffmpeg: a synthetic frame whose allocation bits are all zero
// decodes to 384 samples of silence.
TEST(MpegAudioDecodeTest, SilentLayerOneFrames) {
  std::vector<uint8_t> frame(384, 0);  // 48 kHz, 384 kbit/s: 12 * 384000 / 48000 * 4
  frame[0] = 0xFF;
  frame[1] = 0xFF;  // MPEG-1, layer I, no CRC
  frame[2] = 0xC4;
  frame[3] = 0x00;  // stereo
  ZEM_MPGABufferDecode dec;
  dec.Initialize();
  dec.StartDecode();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(dec.SetInputBuffer(frame.data(), int(frame.size()), nullptr), 1);
    uint8_t* data = nullptr;
    int size = 0;
    ASSERT_EQ(dec.GetOutputBuffer(&data, &size), 1);
    ASSERT_EQ(size, 384 * 2 * 2);
    EXPECT_TRUE(std::all_of(data, data + size, [](uint8_t b) { return b == 0; }));
  }
}

// Bad input gets a failure result, no output, and leaves the decoder usable.
TEST(MpegAudioDecodeTest, BadFramesFailAndTheDecoderGoesOn) {
  const auto file = zemtest::readFileBytes(zemtest::fixture("mpga_mp2_48k_mono_96k.mp2"));
  const auto frames = walkFrames(file);
  ASSERT_GT(frames.size(), 6u);
  const uint8_t* f1 = file.data() + frames[1].offset;
  const int len1 = int(frames[1].length);

  std::vector<uint8_t> garbage(500);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 37 + 11);
  std::vector<uint8_t> cut(f1, f1 + len1 / 2);  // a valid header, half its frame
  std::vector<uint8_t> noHeader(f1, f1 + len1);
  noHeader[1] = 0xF9;  // reserved layer

  struct Bad {
    const char* what;
    const uint8_t* data;
    int size;
  } bad[] = {
      {"garbage", garbage.data(), int(garbage.size())},
      {"cut frame", cut.data(), int(cut.size())},
      {"reserved layer", noHeader.data(), int(noHeader.size())},
      {"null", nullptr, 100},
      {"empty", garbage.data(), 0},
      {"three bytes", f1, 3},
  };
  ZEM_MPGABufferDecode dec;
  dec.Initialize();
  dec.StartDecode();
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    // A good frame first, so a stale output could be handed out by mistake.
    ASSERT_EQ(dec.SetInputBuffer(f1, len1, nullptr), 1);
    EXPECT_LE(dec.SetInputBuffer(b.data, b.size, nullptr), 0);
    uint8_t* data = nullptr;
    int size = -1;
    EXPECT_LE(dec.GetOutputBuffer(&data, &size), 0);
    EXPECT_EQ(size, 0);
  }
  // After the failures, decoding the stream from its start gives the PCM of a fresh
  // decoder (within the 1 LSB of layer II's carried rounding state).
  const auto sequential = decodeAll(file, frames);
  for (size_t i = 0; i < 6; ++i) {
    ASSERT_EQ(dec.SetInputBuffer(file.data() + frames[i].offset, int(frames[i].length), nullptr), 1);
  }
  uint8_t* data = nullptr;
  int size = 0;
  ASSERT_EQ(dec.GetOutputBuffer(&data, &size), 1);
  ASSERT_EQ(size_t(size), sequential[5].size());
  EXPECT_LE(maxSampleDiff(data, sequential[5]), 1);
}

// A buffer holding more than its frame (trailing junk, or the next frame too) gives the
// PCM of its first frame only.
TEST(MpegAudioDecodeTest, BytesAfterTheFrameAreNotDecoded) {
  const auto file = zemtest::readFileBytes(zemtest::fixture("mpga_mp3_44k_stereo_128k.mp3"));
  const auto frames = walkFrames(file);
  const auto sequential = decodeAll(file, frames);
  ZEM_MPGABufferDecode dec;
  dec.Initialize();
  dec.StartDecode();
  uint8_t* data = nullptr;
  int size = 0;
  // Frame 0 with frame 1 behind it, then frame 1 with 300 junk bytes behind it.
  ASSERT_EQ(dec.SetInputBuffer(file.data(), int(frames[0].length + frames[1].length), nullptr), 1);
  ASSERT_EQ(dec.GetOutputBuffer(&data, &size), 1);
  ASSERT_EQ(size_t(size), sequential[0].size());
  EXPECT_EQ(std::memcmp(data, sequential[0].data(), size_t(size)), 0);
  std::vector<uint8_t> junk(file.begin() + long(frames[1].offset), file.begin() + long(frames[2].offset));
  junk.insert(junk.end(), 300, 0xFF);
  ASSERT_EQ(dec.SetInputBuffer(junk.data(), int(junk.size()), nullptr), 1);
  ASSERT_EQ(dec.GetOutputBuffer(&data, &size), 1);
  ASSERT_EQ(size_t(size), sequential[1].size());
  EXPECT_EQ(std::memcmp(data, sequential[1].data(), size_t(size)), 0);
}

// A valid header over a body of filler bytes (the synthetic builder's frames) and random
// bodies after real headers: whatever libavcodec makes of them, each call either fails
// or hands out exactly one frame of PCM.
TEST(MpegAudioDecodeTest, HostileBodiesNeverGiveMoreThanOneFrame) {
  ZEM_MPGABufferDecode dec;
  dec.Initialize();
  dec.StartDecode();
  uint32_t seed = 12345;
  auto rnd = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return uint8_t(seed >> 16);
  };
  std::vector<std::vector<uint8_t>> inputs;
  inputs.push_back(zemtest::mp2Frame(10, 1, true));
  inputs.push_back(zemtest::mp2Frame(3, 2, false));
  for (const char* name : {"mpga_mp2_44k_stereo_192k.mp2", "mpga_mp3_22k_stereo_64k.mp3"}) {
    const auto file = zemtest::readFileBytes(zemtest::fixture(name));
    const auto frames = walkFrames(file);
    for (int k = 0; k < 20; ++k) {
      const Frame& f = frames[size_t(k) % frames.size()];
      std::vector<uint8_t> in(file.begin() + long(f.offset), file.begin() + long(f.offset + f.length));
      for (size_t i = 4; i < in.size(); ++i) in[i] = rnd();
      inputs.push_back(std::move(in));
    }
  }
  for (const auto& in : inputs) {
    _MPEG_AUDIO_FRAME_INFO info{};
    ASSERT_EQ(dec.GetAudioFrameInfo(in.data(), int(in.size()), info), 1);
    const int rc = dec.SetInputBuffer(in.data(), int(in.size()), nullptr);
    uint8_t* data = nullptr;
    int size = 0;
    const int out = dec.GetOutputBuffer(&data, &size);
    EXPECT_EQ(rc > 0, out > 0);
    if (out > 0) {
      const size_t spf = info.sampleRate >= 32000 ? 1152 : 576;
      EXPECT_EQ(size_t(size), spf * ((info.stereo & 0xFF) ? 2 : 1) * 2);
    }
  }
}

}  // namespace
