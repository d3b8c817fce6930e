// zemidx audio: the WAV file and JSON report of a stream and of a channel pair, and the
// one-line errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "AudioTestUtil.h"
#include "audio/MpgIdxAudioReader.h"
#include "io/ByteReader.h"
#include "support/Fixtures.h"

namespace {

// The quotes keep a build folder with spaces one shell word; callers append the subcommand and
// quote their own paths.
std::string zemidx() {
  std::string q = "'";
  q += zemtest::buildDir();
  q += "/zemidx'";
  return q;
}

struct Wav {
  uint16_t tag = 0, channels = 0, blockAlign = 0, bits = 0;
  uint32_t rate = 0, dataSize = 0;
  std::vector<uint8_t> data;
};

// Reads by fixed offsets, not by chunk: 12 bytes of RIFF header, 8 of fmt chunk header, 16 of
// format fields and 8 of data chunk header make 44. An extra chunk before the data, or a longer
// fmt chunk, would shift every later field.
Wav readWav(const std::string& path) {
  Wav w;
  const auto b = zemtest::readFileBytes(path);
  zem::LeReader r(b.data(), b.size());
  const uint8_t* riff = r.take(12);
  EXPECT_TRUE(riff && std::memcmp(riff, "RIFF", 4) == 0 && std::memcmp(riff + 8, "WAVE", 4) == 0);
  r.skip(8);
  w.tag = r.u16le();
  w.channels = r.u16le();
  w.rate = r.u32le();
  r.skip(4);
  w.blockAlign = r.u16le();
  w.bits = r.u16le();
  r.skip(4);
  w.dataSize = r.u32le();
  // A file shorter than its header claims leaves data empty, so the callers' byte comparison fails
  // instead of reading past the buffer.
  if (r.ok() && r.remaining() >= w.dataSize) w.data.assign(b.begin() + 44, b.begin() + 44 + w.dataSize);
  // The size must match exactly: bytes after the data, such as a pad byte or a trailing chunk,
  // fail here too.
  EXPECT_EQ(b.size(), 44u + w.dataSize);
  return w;
}

}  // namespace

TEST(ZemidxAudio, WritesTheStreamOrThePairAsWav) {
  const std::string media = audiotest::indexedCopy("pal_ac3_mp2.vob");
  ASSERT_FALSE(media.empty());
  const std::string dir = std::filesystem::path(media).parent_path().string();
  qeMpgIdxAudioReader r;
  ASSERT_EQ(r.SetInputFile(CComBSTR(media)), 1);
  int64_t first = 0, end = 0;
  ASSERT_TRUE(r.streamSpan(1, first, end));

  std::string out;
  ASSERT_EQ(zemtest::runCommand(zemidx() + " audio '" + media + "' --stream 1 -o '" + dir + "/s.wav' --json", &out), 0);
  auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["path"], dir + "/s.wav");
  EXPECT_EQ(j["stream"], 1);
  EXPECT_EQ(j["samplesPerSec"], 48000);
  EXPECT_EQ(j["channels"], 1);
  EXPECT_EQ(j["bitsPerSample"], 16);
  // Without --start the output begins at sample 0 and not at first, so the count is the end of the
  // span, and the GetSamples call below asks for the same range.
  EXPECT_EQ(j["samples"], end);
  Wav w = readWav(dir + "/s.wav");
  EXPECT_EQ(w.tag, 1);
  EXPECT_EQ(w.channels, 1);
  EXPECT_EQ(w.blockAlign, 2);
  EXPECT_EQ(w.dataSize, uint32_t(end) * 2);
  uint8_t* d = nullptr;
  int size = 0;
  ASSERT_EQ(r.GetSamples(0, int32_t(end), 1, &d, size), 1);
  EXPECT_TRUE(w.data == std::vector<uint8_t>(d, d + size));

  ASSERT_EQ(zemtest::runCommand(zemidx() + " audio '" + media + "' --channel 1 --start 1000 --count 4800 -o '" + dir +
                                    "/p.wav' --json",
                                &out),
            0);
  j = nlohmann::json::parse(out);
  EXPECT_EQ(j["channels"], 2);
  EXPECT_EQ(j["samples"], 4800);
  EXPECT_EQ(j["channel"], 1);
  w = readWav(dir + "/p.wav");
  EXPECT_EQ(w.channels, 2);
  // A pair is interleaved 16-bit stereo: 4800 samples x 2 channels x 2 bytes = 19200 bytes.
  EXPECT_EQ(w.dataSize, 4800u * 4);
}

TEST(ZemidxAudio, ErrorsAreOneLineAndNonZero) {
  const std::string media = audiotest::indexedCopy("pal_ac3_mp2.vob");
  ASSERT_FALSE(media.empty());
  const std::string dir = std::filesystem::path(media).parent_path().string();
  // The copy takes the VOB alone under a new name, so the index made for the first file does not
  // serve it.
  std::filesystem::copy_file(media, dir + "/bare.vob");
  // The fixture has streams 0 and 1 and channels 0 to 2 over both, so stream 2 and channel 3 are
  // the first numbers past the end.
  const struct { std::string args; const char* says; } cases[] = {
      {"'" + dir + "/bare.vob'", "no index"},
      {"'" + dir + "/missing.vob'", "cannot open"},
      {"'" + media + "' --stream 2", "out of range"},
      {"'" + media + "' --channel 3", "out of range"},
      {"'" + media + "' --stream 0 --channel 1", "excludes"},
      // Once gave silence and exit 0.
      {"'" + media + "' --start 99999999", "--start 99999999 lies beyond the end of the audio"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string err;
    // The order of the redirections matters: stderr goes to the captured pipe first, then stdout
    // is dropped, so err holds the error text alone.
    const int rc = zemtest::runCommand(zemidx() + " audio " + c.args + " -o '" + dir + "/x.wav' 2>&1 >/dev/null", &err);
    EXPECT_NE(rc, 0);
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
  // Checked once after the loop, as all cases name the same output: none of the failed runs may
  // leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(dir + "/x.wav"));
}

// zemidx frame N --audio K: the samples of the frame's span, floor(N x 48000 x 1001 /
// 30000) on, as the sample reader gives them.
TEST(ZemidxFrameAudio, WritesTheSpanOfTheVideoFrame) {
  const std::string media = audiotest::indexedCopy("ntsc_ac3_lpcm.vob");
  ASSERT_FALSE(media.empty());
  const std::string dir = std::filesystem::path(media).parent_path().string();
  qeMpgIdxAudioReader r;
  ASSERT_EQ(r.SetInputFile(CComBSTR(media)), 1);
  // A frame lasts 1601.6 samples, so the spans differ in length: frame 10 is 16016 to 17617, 1601
  // samples, and frame 11 is 17617 to 19219, 1602 samples. Frame 89 is the last one.
  for (int n : {0, 10, 11, 89}) {
    SCOPED_TRACE(n);
    std::string out;
    ASSERT_EQ(zemtest::runCommand(zemidx() + " frame '" + media + "' " + std::to_string(n) + " --audio 1 -o '" + dir +
                                      "/f.wav' -y --json",
                                  &out),
              0);
    const auto j = nlohmann::json::parse(out);
    // The cast comes first because the product passes 32 bits from frame 45 on. The end is the
    // next frame's start, rounded down the same way, so neighbouring spans leave no gap and no
    // overlap.
    const int64_t first = int64_t(n) * 48000 * 1001 / 30000, end = int64_t(n + 1) * 48000 * 1001 / 30000;
    EXPECT_EQ(j["frame"], n);
    EXPECT_EQ(j["stream"], 1);
    EXPECT_EQ(j["channels"], 2);
    EXPECT_EQ(j["samples"], end - first);
    const Wav w = readWav(dir + "/f.wav");
    uint8_t* d = nullptr;
    int size = 0;
    ASSERT_EQ(r.GetSamples(first, int32_t(end - first), 1, &d, size), 1);
    EXPECT_TRUE(w.data == std::vector<uint8_t>(d, d + size));
  }
  std::string err;
  // Frames and streams count from 0, so frame 90 and stream 2 are each one past the last.
  EXPECT_NE(zemtest::runCommand(zemidx() + " frame '" + media + "' 90 --audio 1 -o '" + dir + "/f.wav' 2>&1", &err), 0);
  EXPECT_NE(err.find("out of range"), std::string::npos) << err;
  EXPECT_NE(zemtest::runCommand(zemidx() + " frame '" + media + "' 5 --audio 2 -o '" + dir + "/f.wav' 2>&1", &err), 0);
  EXPECT_NE(err.find("out of range"), std::string::npos) << err;
}
