// The audio sample reader on real DVD streams against ffmpeg's own decode of the same
// stream, shifted by the stream's start against the first video frame (ffprobe's start
// times): linear reads, reads after a jump, silence outside the stream, channel pairs.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "AudioTestUtil.h"
#include "api/ZemAudioReader.h"
#include "audio/MpgIdxAudioReader.h"
#include "index/IdxFormat.h"
#include "support/Fixtures.h"

using namespace audiotest;

namespace {

struct Case {
  const char* fixture;
  int stream;
  int channels;
  int bits;
  int32_t seekTolerance;  // after a jump: MPEG audio's rounding state (AC-3 and LPCM are exact)
  const char* what;
};

// Linear decodes are compared bit for bit: frame 0 of the index is the stream's first
// frame, decoded by a fresh decoder as ffmpeg does.
const Case kCases[] = {
    {"pal_ac3_mp2.vob", 0, 2, 16, 0, "AC-3 2.0 192k"},
    {"pal_ac3_mp2.vob", 1, 1, 16, 4, "MPEG-1 layer II mono"},
    {"pal_ac3_51.vob", 0, 6, 16, 0, "AC-3 5.1 448k"},
    {"pal_ac3_51.vob", 1, 2, 16, 0, "AC-3 2.0 96k, second stream"},
    {"ntsc_ac3_lpcm.vob", 0, 2, 16, 0, "AC-3 at 29.97 fps"},
    {"ntsc_ac3_lpcm.vob", 1, 2, 16, 0, "LPCM 16-bit stereo"},
    {"pal_lpcm24.vob", 0, 1, 16, 0, "LPCM 16-bit mono"},
    {"pal_lpcm24.vob", 1, 2, 24, 0, "LPCM 24-bit stereo starting 0.3 s after the video"},
};

std::vector<int32_t> read(qeMpgIdxAudioReader& r, int k, int64_t start, int32_t count, int bits) {
  uint8_t* data = nullptr;
  int size = 0;
  EXPECT_EQ(r.GetSamples(start, count, uint32_t(k), &data, size), 1);
  return toSamples(data, size_t(size), bits);
}

bool allZero(const std::vector<int32_t>& v, size_t from, size_t to) {
  for (size_t i = from; i < to && i < v.size(); ++i)
    if (v[i] != 0) return false;
  return true;
}

}  // namespace

TEST(AudioRealStreams, LinearJumpAndEdgesMatchFfmpeg) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.fixture) + " stream " + std::to_string(c.stream) + ": " + c.what);
    const std::string media = indexedCopy(c.fixture);
    ASSERT_FALSE(media.empty());
    qeMpgIdxAudioReader r;
    ASSERT_EQ(r.SetInputFile(CComBSTR(media)), 1);
    WAVEFORMATEX f{};
    ASSERT_TRUE(r.outputFormat(uint32_t(c.stream), f));
    EXPECT_EQ(int(f.nChannels), c.channels);
    EXPECT_EQ(int(f.wBitsPerSample), c.bits);
    EXPECT_EQ(int(f.nBlockAlign), c.channels * c.bits / 8);
    const Reference ref = ffmpegDecode(media, c.stream, c.channels, int(f.nSamplesPerSec), c.bits == 24);
    ASSERT_FALSE(ref.samples.empty());
    int64_t first = 0, end = 0;
    ASSERT_TRUE(r.streamSpan(uint32_t(c.stream), first, end));
    EXPECT_EQ(first, ref.offset);
    // The index lists every whole frame that ffmpeg decodes (an LPCM stream's last,
    // incomplete frame is not indexed).
    const int64_t refLength = int64_t(ref.samples.size()) / c.channels;
    EXPECT_LE(end - first, refLength);
    EXPECT_GT(end - first, refLength - 1920);

    // Jumps first (a fresh reader), then the whole stream from sample 0 in pieces of one
    // second and a bit, which also crosses every frame boundary at another place.
    const int64_t mid = first + (end - first) / 2 + 37;
    const auto atMid = read(r, c.stream, mid, 9000, c.bits);
    const Diff dMid = compare(atMid, mid, ref);
    EXPECT_EQ(dMid.compared, size_t(9000) * c.channels);
    EXPECT_LE(dMid.maxAbs, c.seekTolerance) << "after a jump to " << mid;
    const int64_t back = first + 6000 + 5;
    const Diff dBack = compare(read(r, c.stream, back, 3000, c.bits), back, ref);
    EXPECT_EQ(dBack.compared, size_t(3000) * c.channels);
    EXPECT_LE(dBack.maxAbs, c.seekTolerance) << "after a jump back to " << back;

    qeMpgIdxAudioReader linear;
    ASSERT_EQ(linear.SetInputFile(CComBSTR(media)), 1);
    std::vector<int32_t> all;
    for (int64_t s = 0; s < end + 500; s += 48013) {
      const auto piece = read(linear, c.stream, s, 48013, c.bits);
      all.insert(all.end(), piece.begin(), piece.end());
    }
    const Diff d = compare(all, 0, ref, 0, end);
    EXPECT_EQ(d.compared, size_t(end - std::max<int64_t>(0, first)) * c.channels);
    EXPECT_EQ(d.maxAbs, 0);
    // Silence before the stream's first sample (when it starts after the video) and
    // after its last.
    EXPECT_TRUE(allZero(all, 0, size_t(std::max<int64_t>(first, 0)) * c.channels));
    EXPECT_TRUE(allZero(all, size_t(end) * c.channels, all.size()));
    EXPECT_FALSE(allZero(all, size_t(std::max<int64_t>(first, 0)) * c.channels, size_t(end) * c.channels));
  }
}

// Requests that straddle the stream's start or end get audio for the part inside it.
TEST(AudioRealStreams, RequestsAcrossTheStreamsEdges) {
  const std::string media = indexedCopy("pal_lpcm24.vob");
  ASSERT_FALSE(media.empty());
  qeMpgIdxAudioReader r;
  ASSERT_EQ(r.SetInputFile(CComBSTR(media)), 1);
  const Reference ref = ffmpegDecode(media, 1, 2, 48000, true);
  int64_t first = 0, end = 0;
  ASSERT_TRUE(r.streamSpan(1, first, end));
  ASSERT_EQ(first, 14400);
  const struct { int64_t start; int32_t count; } requests[] = {
      {first - 1000, 3000}, {end - 1000, 3000}, {first - 10, 20}, {end - 1, 2}};
  for (const auto& q : requests) {
    SCOPED_TRACE(q.start);
    const auto v = read(r, 1, q.start, q.count, 24);
    ASSERT_EQ(v.size(), size_t(q.count) * 2);
    const Diff d = compare(v, q.start, ref, first, end);
    EXPECT_GT(d.compared, 0u);
    EXPECT_EQ(d.maxAbs, 0);
    for (int64_t s = 0; s < q.count; ++s) {
      const int64_t at = q.start + s;
      if (at < first || at >= end) {
        EXPECT_EQ(v[size_t(s) * 2], 0) << "sample " << at << " lies outside the stream";
      }
    }
  }
}

// Consecutive requests of two streams taken in turn give what each stream gives alone:
// every stream keeps its own decoder, cache and position.
TEST(AudioRealStreams, InterleavedStreamsKeepTheirOwnState) {
  const std::string media = indexedCopy("pal_ac3_mp2.vob");
  ASSERT_FALSE(media.empty());
  qeMpgIdxAudioReader alone, mixed;
  ASSERT_EQ(alone.SetInputFile(CComBSTR(media)), 1);
  ASSERT_EQ(mixed.SetInputFile(CComBSTR(media)), 1);
  const int channels[2] = {2, 1};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const auto whole = read(alone, k, 0, 100000, 16);
    std::vector<int32_t> pieces[2];
    for (int64_t s = 0; s < 100000; s += 1000)
      for (int j = 0; j < 2; ++j) {
        const auto p = read(mixed, j, s, 1000, 16);
        pieces[j].insert(pieces[j].end(), p.begin(), p.end());
      }
    EXPECT_EQ(pieces[k].size(), size_t(100000) * channels[k]);
    EXPECT_TRUE(pieces[k] == whole);
  }
}

namespace {

// The mode-0 pair of a channel as (stream, channel) for left and right; -1: silence.
struct PairCase {
  int channel;
  int leftStream, leftChannel, rightStream, rightChannel;
};

}  // namespace

TEST(AudioRealStreams, ChannelPairsOverAllStreams) {
  struct FixtureCase {
    const char* fixture;
    int bits[2];
    int channels[2];
    std::vector<PairCase> pairs;
  };
  const FixtureCase fixtures[] = {
      // mono 16-bit + stereo 24-bit: T = 3
      {"pal_lpcm24.vob", {16, 24}, {1, 2}, {{0, 0, 0, 1, 0}, {1, 0, 0, 1, 0}, {2, 1, 1, -1, 0}}},
      // 5.1 + 2.0: T = 8
      {"pal_ac3_51.vob", {16, 16}, {6, 2}, {{0, 0, 0, 0, 1}, {5, 0, 4, 0, 5}, {6, 1, 0, 1, 1}, {7, 1, 0, 1, 1}}},
  };
  const int64_t start = 20000;
  const int32_t count = 3000;
  for (const auto& fx : fixtures) {
    SCOPED_TRACE(fx.fixture);
    const std::string media = indexedCopy(fx.fixture);
    ASSERT_FALSE(media.empty());
    qeMpgIdxAudioReader one;
    ASSERT_EQ(one.SetInputFile(CComBSTR(media)), 1);
    std::vector<int32_t> streams[2];
    for (int k = 0; k < 2; ++k) streams[k] = read(one, k, start, count, fx.bits[k]);
    auto expected = [&](int k, int ch, int64_t i) -> int32_t {
      if (k < 0) return 0;
      const int32_t v = streams[k][size_t(i) * fx.channels[k] + ch];
      return fx.bits[k] == 24 ? int32_t(int16_t(v >> 8)) : v;  // the top 16 bits
    };
    ZEM_MpgIdxAudioReader reader;
    ASSERT_EQ(reader.Initialize(), 1);
    ASSERT_EQ(reader.SetInputFile(CComBSTR(media)), 1);
    int mode = 0;
    ASSERT_EQ(reader.ConfigureObj(0, nullptr, 0, &mode, 4), 1);
    for (const PairCase& p : fx.pairs) {
      SCOPED_TRACE(p.channel);
      AudioReaderDataIn q;
      q.start = start;
      q.count = count;
      q.stream = p.channel;
      unsigned char* data = nullptr;
      int size = 0;
      ASSERT_EQ(reader.GetSamples(q, &data, size, nullptr), 1);
      ASSERT_EQ(size, count * 4);
      const auto v = toSamples(data, size_t(size), 16);
      int mismatches = 0;
      for (int64_t i = 0; i < count; ++i) {
        // Repeated requests of one range are jumps to the same place: the same samples.
        mismatches += v[size_t(i) * 2] != expected(p.leftStream, p.leftChannel, i);
        mismatches += v[size_t(i) * 2 + 1] != expected(p.rightStream, p.rightChannel, i);
        if (p.rightStream < 0) mismatches += v[size_t(i) * 2 + 1] != 0;
      }
      EXPECT_EQ(mismatches, 0);
    }
    const int total = fx.channels[0] + fx.channels[1];
    for (int bad : {total, -1, 1 << 30}) {
      AudioReaderDataIn q;
      q.count = count;
      q.stream = bad;
      unsigned char* data = reinterpret_cast<unsigned char*>(&mode);
      int size = 7;
      EXPECT_EQ(reader.GetSamples(q, &data, size, nullptr), 0) << bad;
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(size, 0);
    }
  }
}

// The coded frames of the public reader, laid end to end, are the stream's elementary
// stream as ffmpeg copies it out, and their layout is the sample line GetSamples serves.
TEST(AudioRealStreams, CodedFramesAreTheElementaryStream) {
  const std::string media = indexedCopy("pal_ac3_mp2.vob");
  ASSERT_FALSE(media.empty());
  ZEM_MpgIdxAudioReader reader;
  reader.Initialize();
  ASSERT_EQ(reader.SetInputFile(CComBSTR(media)), 1);
  qeMpgIdxAudioReader inner;
  ASSERT_EQ(inner.SetInputFile(CComBSTR(media)), 1);
  const struct {
    int stream;
    int32_t samplesPerFrame;
    const char* format;
  } cases[] = {{0, 1536, "ac3"}, {1, 1152, "mp2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    int64_t frames = 0, first = 0;
    int32_t samples = 0;
    ASSERT_EQ(reader.GetCodedFrameLayout(c.stream, frames, samples, first), 1);
    EXPECT_EQ(samples, c.samplesPerFrame);
    int64_t spanFirst = 0, spanEnd = 0;
    ASSERT_TRUE(inner.streamSpan(uint32_t(c.stream), spanFirst, spanEnd));
    EXPECT_EQ(first, spanFirst);
    EXPECT_EQ(first + frames * samples, spanEnd);
    std::vector<uint8_t> joined;
    for (int64_t i = 0; i < frames; ++i) {
      unsigned char* data = nullptr;
      int size = 0;
      ASSERT_EQ(reader.GetCodedFrame(c.stream, i, &data, size), 1) << "frame " << i;
      ASSERT_GT(size, 0);
      joined.insert(joined.end(), data, data + size);
    }
    const std::string out = media + "." + c.format;
    ASSERT_EQ(zemtest::runCommand("ffmpeg -nostdin -v error -y -i '" + media + "' -map 0:a:" + std::to_string(c.stream) +
                         " -c copy -f " + c.format + " '" + out + "'"),
              0);
    EXPECT_TRUE(joined == zemtest::readFileBytes(out));
    unsigned char* data = reinterpret_cast<unsigned char*>(1);
    int size = 7;
    EXPECT_EQ(reader.GetCodedFrame(c.stream, frames, &data, size), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(reader.GetCodedFrame(c.stream, -1, &data, size), 0);
  }
  int64_t frames = 0, first = 0;
  int32_t samples = 0;
  EXPECT_EQ(reader.GetCodedFrameLayout(2, frames, samples, first), 0);
  unsigned char* data = nullptr;
  int size = 0;
  EXPECT_EQ(reader.GetCodedFrame(-1, 0, &data, size), 0);
  ZEM_MpgIdxAudioReader closed;
  closed.Initialize();
  EXPECT_EQ(closed.GetCodedFrameLayout(0, frames, samples, first), 0);
  EXPECT_EQ(closed.GetCodedFrame(0, 0, &data, size), 0);
}
