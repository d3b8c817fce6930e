// Decoded pictures of real program streams through their ".idx" against ffmpeg's linear
// decode: every picture's MD5, in order, backwards and shuffled; flags and time stamps
// against ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>

#include "index/IdxFormat.h"
#include "tests/reader/PictureTestUtil.h"

using namespace pictest;

namespace {

const char* const kPsFixtures[] = {
    "pal_ac3_mp2.vob",  // ffmpeg's DVD target: I and P pictures, two audio streams
    "mplex.vob",        // mpeg2enc + mplex: another muxer's packet layout
    "ps_open_gop.vob",  // B-frames in open GOPs, interlaced top field first
    "ps_joined.vob",    // two VOB files joined: the time stamps start again
    "ps_pulldown.vob",  // 3:2 pull-down from mpeg2enc, multiplexed by mplex
};

class PsPictures : public ::testing::TestWithParam<const char*> {};

TEST_P(PsPictures, EveryPictureMatchesTheLinearDecodeInAnyOrderOfAccess) {
  const std::string path = indexedPsCopy(GetParam());
  ASSERT_FALSE(path.empty());
  const std::vector<std::string> expected = framemd5(path);
  ASSERT_FALSE(expected.empty());

  QeMpgIdxPictureReader r;
  ASSERT_EQ(r.SetInputFile(CString(path)), 1) << r.lastError();
  ASSERT_EQ(r.GetPictureCount(), int(expected.size()));

  std::vector<int32_t> order(expected.size());
  std::iota(order.begin(), order.end(), 0);
  std::vector<int32_t> backwards(order.rbegin(), order.rend());
  std::vector<int32_t> shuffled = order;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
  const std::pair<const char*, const std::vector<int32_t>*> walks[] = {
      {"in order", &order}, {"backwards", &backwards}, {"shuffled", &shuffled}};
  for (const auto& [name, walk] : walks) {
    for (int32_t f : *walk) {
      ZEM_DECODED_PICTURE pic{};
      ASSERT_EQ(r.GetPicture(f, pic), 1) << name << " picture " << f << ": " << r.lastError();
      EXPECT_EQ(md5Of(r), expected[size_t(f)]) << name << " picture " << f << " (coded " << pic.codedFrame << ")";
    }
  }
}

TEST_P(PsPictures, FlagsAndTimeStampsAreThoseFfprobeReports) {
  const std::string path = indexedPsCopy(GetParam());
  ASSERT_FALSE(path.empty());
  const std::vector<ProbeFlags> flags = ffprobeFlags(path);
  QeMpgIdxPictureReader r;
  ASSERT_EQ(r.SetInputFile(CString(path)), 1) << r.lastError();
  ASSERT_EQ(r.GetPictureCount(), int(flags.size()));
  for (int32_t f = 0; f < r.GetPictureCount(); ++f) {
    ZEM_DECODED_PICTURE pic{};
    ASSERT_EQ(r.GetPicture(f, pic), 1);
    const ProbeFlags& p = flags[size_t(f)];
    EXPECT_EQ(pic.repeatFirstField != 0, p.repeatPict > 0) << "picture " << f;
    EXPECT_EQ(pic.topFieldFirst != 0, p.topFieldFirst) << "picture " << f;
    EXPECT_EQ(pic.progressive != 0, !p.interlaced) << "picture " << f;
    // Where the stream gives a time stamp, or ffmpeg carries the last one on, it is the
    // same; walking in order, every picture has one. Carried-on stamps are rounded to
    // whole 90 kHz ticks in a different order than ffmpeg's (which adds rounded
    // durations in coded order): they may differ by a tick or two.
    if (p.pts >= 0) {
      EXPECT_NEAR(double(pic.pts), double(p.pts), 2.0) << "picture " << f;
    }
    EXPECT_GE(pic.pts, 0) << "picture " << f;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PsPictures, ::testing::ValuesIn(kPsFixtures), [](const auto& info) {
  std::string n = info.param;
  n = n.substr(0, n.find('.'));
  n.erase(std::remove(n.begin(), n.end(), '_'), n.end());
  return n;
});

TEST(PsPictureReader, WalkingForwardDecodesEveryCodedPictureOnce) {
  const std::string path = indexedPsCopy("ps_open_gop.vob");
  ASSERT_FALSE(path.empty());
  ZEM_MpgIdxPictureReader facade;
  ASSERT_EQ(facade.SetInputFile(CString(path)), 1);
  QeMpgIdxPictureReader r;
  ASSERT_EQ(r.SetInputFile(CString(path)), 1);
  ZEM_DECODED_PICTURE pic{};
  for (int32_t f = 0; f < r.GetPictureCount(); ++f) {
    ASSERT_EQ(r.GetPicture(f, pic), 1);
    ZEM_DECODED_PICTURE same{};
    ASSERT_EQ(facade.GetPicture(f, same), 1);
    EXPECT_EQ(same.codedFrame, pic.codedFrame);
    EXPECT_EQ(same.pts, pic.pts);
  }
  EXPECT_EQ(r.picturesDecoded(), r.GetCodedFrameCount());
}

TEST(PsPictureReader, ProgramStreamWithoutIndexIsRefused) {
  const std::string src = zemtest::fixture("ps_open_gop.vob");
  ASSERT_FALSE(src.empty());
  const std::string bare = zemtest::tempDir() + "/bare.vob";
  std::filesystem::copy_file(src, bare);
  QeMpgIdxPictureReader r;
  EXPECT_EQ(r.SetInputFile(CString(bare)), 0);
  EXPECT_NE(r.lastError().find("zemidx index"), std::string::npos) << r.lastError();
}

}  // namespace

namespace {

int runQuiet(const std::string& args, std::string* out) {
  return zemtest::runCommand(zemtest::buildDir() + "/zemidx " + args + " 2>/dev/null", out);
}

TEST(PsVerifyCommand, PassesAFittingIndexAndFindsAStaleOne) {
  {
    const std::string path = indexedPsCopy("ps_joined.vob");
    ASSERT_FALSE(path.empty());
    std::string out;
    ASSERT_EQ(runQuiet("verify '" + path + "' --samples 30 --json", &out), 0) << out;
    const auto j = nlohmann::json::parse(out);
    EXPECT_EQ(j["pictures"], 100);
    EXPECT_EQ(j["checked"], 30);
    EXPECT_TRUE(j["mismatches"].empty());
    EXPECT_EQ(j["stale"], false);
  }
  struct Case {
    const char* what;
    std::function<void(const std::string& media, const std::string& idx)> damage;
  } cases[] = {
      {"one entry's packet moved by a pack",
       [](const std::string&, const std::string& idx) {
         auto b = zemtest::readFileBytes(idx);
         const size_t at = 288 + 32 * 20 + 1;  // second byte of frame 20's packet position
         b[at] = uint8_t(b[at] + 8);           // 2048 bytes on
         zemtest::writeFileBytes(idx, b);
       }},
      {"media truncated",
       [](const std::string& media, const std::string&) {
         auto b = zemtest::readFileBytes(media);
         b.resize(b.size() * 2 / 3);
         zemtest::writeFileBytes(media, b);
       }},
      {"index of another program stream",
       [](const std::string&, const std::string& idx) {
         const std::string other = indexedPsCopy("ps_joined.vob");
         std::filesystem::copy_file(other.substr(0, other.size() - 4) + ".idx", idx,
                                    std::filesystem::copy_options::overwrite_existing);
       }},
  };
  for (const Case& c : cases) {
    const std::string path = indexedPsCopy("ps_open_gop.vob");
    ASSERT_FALSE(path.empty());
    const std::string idx = path.substr(0, path.size() - 4) + ".idx";
    ASSERT_TRUE(std::filesystem::exists(idx));
    c.damage(path, idx);
    std::string out;
    EXPECT_EQ(runQuiet("verify '" + path + "' --samples 10 --json", &out), 2) << c.what;
    ASSERT_FALSE(out.empty()) << c.what;
    const auto j = nlohmann::json::parse(out);
    EXPECT_EQ(j["stale"], true) << c.what;
  }
}

}  // namespace

namespace {

TEST(PsVerifyCommand, AudioRangesThroughTheIndexMatchTheLinearDecode) {
  // AC-3 and MPEG-1 layer II; each range read by a fresh jump of the audio reader.
  const std::string path = indexedPsCopy("pal_ac3_mp2.vob");
  ASSERT_FALSE(path.empty());
  std::string out;
  ASSERT_EQ(runQuiet("verify '" + path + "' --samples 40 --seed 1 --audio --json", &out), 0) << out;
  auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["audioChecked"], 40);
  EXPECT_TRUE(j["audioMismatches"].empty()) << j["audioMismatches"].dump();

  // The MPEG audio table's entries in reverse order: the index serves other frames.
  const std::string idx = path.substr(0, path.size() - 4) + ".idx";
  auto b = zemtest::readFileBytes(idx);
  auto image = zem::idx::decodeFile(b.data(), b.size());
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(image->audio.size(), 2u);
  const size_t first = image->audio[1].offset + 32, n = image->audio[1].entries.size();
  for (size_t i = 0; i < n / 2; ++i)
    std::swap_ranges(b.begin() + long(first + 32 * i), b.begin() + long(first + 32 * i + 32),
                     b.begin() + long(first + 32 * (n - 1 - i)));
  zemtest::writeFileBytes(idx, b);
  EXPECT_EQ(runQuiet("verify '" + path + "' --samples 40 --seed 1 --audio --json", &out), 1);
  j = nlohmann::json::parse(out);
  EXPECT_FALSE(j["audioMismatches"].empty());
  for (const auto& m : j["audioMismatches"]) EXPECT_EQ(m["stream"], 1);
}

}  // namespace
