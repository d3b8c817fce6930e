/*
 * Runs zemidx, ffmpeg and ffprobe as shell commands to make test media and reference samples, and
 * measures how far other samples stray from that reference. The pieces chain: the path from
 * indexedCopy goes to ffmpegDecode, whose Reference meets the samples unpacked by toSamples in
 * compare. A tool that fails is recorded as a test failure but the helper still returns, so a
 * caller runs on with partial results.
 */
#include "AudioTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/Fixtures.h"

namespace audiotest {

std::string indexedCopy(const std::string& name) {
  const std::string src = zemtest::fixture(name);
  if (src.empty()) return "";
  const std::string dir = zemtest::tempDir();
  const std::string dst = dir + "/" + name;
  // copy_file throws when the target exists, so tempDir has to give a folder that does not hold
  // this name yet.
  std::filesystem::copy_file(src, dst);
  std::string cmd = "'";
  cmd += zemtest::buildDir();
  cmd += "/zemidx' index -q '";
  cmd += dst;
  cmd += "' >/dev/null 2>&1";
  const int rc = zemtest::runCommand(cmd);
  // The path comes back even when indexing failed; an empty string means just that the fixture is
  // missing.
  if (rc != 0) ADD_FAILURE() << "zemidx index failed on " << dst;
  return dst;
}

std::vector<int32_t> toSamples(const uint8_t* data, size_t size, int bits) {
  std::vector<int32_t> v;
  const size_t bytes = size_t(bits / 8);
  v.reserve(size / bytes);
  for (size_t i = 0; i + bytes <= size; i += bytes) {
    if (bytes == 2) {
      v.push_back(int16_t(uint16_t(data[i] | data[i + 1] << 8)));
    } else {
      // The three bytes fill the top of the word so that the shift down extends the sign: FF FF FF
      // becomes 0xFFFFFF00, then -1.
      int32_t x = int32_t(uint32_t(data[i]) << 8 | uint32_t(data[i + 1]) << 16 | uint32_t(data[i + 2]) << 24);
      v.push_back(x >> 8);
    }
  }
  return v;
}

Reference ffmpegDecode(const std::string& media, int k, int channels, int rate, bool bits24) {
  Reference r;
  r.channels = channels;
  const std::string raw = zemtest::tempDir() + "/ref.raw";
  const std::string cmd = "ffmpeg -nostdin -v error -threads 1 -flags +bitexact -cons_noisegen 1 -i '" + media + "' -map 0:a:" + std::to_string(k) +
                          " -f " + (bits24 ? "s32le" : "s16le") + " -threads 1 -y '" + raw + "'";
  if (zemtest::runCommand(cmd) != 0) {
    ADD_FAILURE() << "ffmpeg failed: " << cmd;
    return r;
  }
  const auto bytes = zemtest::readFileBytes(raw);
  if (bits24) {
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
      r.samples.push_back(int32_t(uint32_t(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | uint32_t(bytes[i + 3]) << 24)) >> 8);
  } else {
    r.samples = toSamples(bytes.data(), bytes.size(), 16);
  }
  std::string csv;
  zemtest::runCommand("ffprobe -v error -show_entries stream=codec_type,start_time -of csv=p=0 '" + media + "'", &csv);
  std::istringstream in(csv);
  std::string line;
  double video = -1;
  std::vector<double> audio;
  while (std::getline(in, line)) {
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    const std::string type = line.substr(0, comma);
    const double t = std::atof(line.c_str() + comma + 1);
    if (type == "video" && video < 0) video = t;
    if (type == "audio") audio.push_back(t);
  }
  if (video < 0 || size_t(k) >= audio.size()) {
    ADD_FAILURE() << "ffprobe gave no start times for " << media;
    return r;
  }
  // Positive when the audio starts after the video: 0.29 s against 0.28 s at 48000 Hz gives 480.
  r.offset = std::llround((audio[size_t(k)] - video) * rate);
  return r;
}

Diff compare(const std::vector<int32_t>& ours, int64_t start, const Reference& ref, int64_t lo, int64_t hi) {
  Diff d;
  const int ch = ref.channels;
  const int64_t n = int64_t(ours.size()) / ch;
  const int64_t m = int64_t(ref.samples.size()) / ch;
  for (int64_t s = 0; s < n; ++s) {
    const int64_t j = start + s - ref.offset;
    // Samples without a partner are skipped, not counted as errors. With no overlap the result is
    // maxAbs 0 and compared 0, which looks like a match unless the caller checks compared.
    if (j < 0 || j >= m || start + s < lo || start + s >= hi) continue;
    for (int c = 0; c < ch; ++c) {
      const int32_t e = std::abs(ours[size_t(s * ch + c)] - ref.samples[size_t(j * ch + c)]);
      d.maxAbs = std::max(d.maxAbs, e);
      ++d.compared;
    }
  }
  return d;
}

}  // namespace audiotest
