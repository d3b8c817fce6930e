// Helpers of the audio tests: an indexed copy of a real fixture, ffmpeg's own decode of
// one of its audio streams as the oracle, and ffprobe's start times for the alignment.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace audiotest {

// A copy of fixture name in a fresh folder, indexed beside it by zemidx index.
std::string indexedCopy(const std::string& name);

// ffmpeg's decode of audio stream k of media: samples as integers (16-bit, or the top 24
// bits of s32 when bits24), interleaved, and the stream's offset against the first video
// frame in samples (ffprobe's start times), rounded.
struct Reference {
  std::vector<int32_t> samples;
  int channels = 0;
  int64_t offset = 0;  // audio start - video start, in samples
};
Reference ffmpegDecode(const std::string& media, int k, int channels, int rate, bool bits24);

// Little-endian samples of 16 or 24 bits as integers.
std::vector<int32_t> toSamples(const uint8_t* data, size_t size, int bits);

// Largest absolute difference between ours (first sample at aligned sample start) and the
// reference over the samples both have at aligned sample numbers in [lo, hi), and how
// many were compared.
struct Diff {
  int32_t maxAbs = 0;
  size_t compared = 0;
};
Diff compare(const std::vector<int32_t>& ours, int64_t start, const Reference& ref, int64_t lo = INT64_MIN,
             int64_t hi = INT64_MAX);

}  // namespace audiotest
