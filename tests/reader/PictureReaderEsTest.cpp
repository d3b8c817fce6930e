// Decoded pictures of real elementary streams through their index against ffmpeg's
// linear decode: every picture's MD5 in display order, read in order, backwards and
// shuffled; the picture flags against ffprobe; the decoder kept warm.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <random>

#include "tests/reader/PictureTestUtil.h"

using namespace pictest;

namespace {

const char* const kEsFixtures[] = {
    "es_bframes.m2v",         // open GOPs, B-frames
    "es_open_start.m2v",      // the first GOP is open: its leading B pictures are not shown
    "es_closed_gop.m2v",      // closed GOPs
    "es_interlaced_bff.m2v",  // interlaced coding, bottom field first
    "es_pulldown.m2v",        // 3:2 pull-down flags from mpeg2enc
    "es_422.m2v",             // 4:2:2 chroma
    "es_intra.m2v",           // I pictures only
    "es_fields_tff.m2v",      // field pictures, top field first: two records per frame
    "es_fields_bff.m2v",      // field pictures, bottom field first
};

class EsPictures : public ::testing::TestWithParam<const char*> {};

TEST_P(EsPictures, EveryPictureMatchesTheLinearDecodeInAnyOrderOfAccess) {
  const std::string path = indexedEsCopy(GetParam());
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
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  const std::pair<const char*, const std::vector<int32_t>*> walks[] = {
      {"in order", &order}, {"backwards", &backwards}, {"shuffled", &shuffled}};
  for (const auto& [name, walk] : walks) {
    for (int32_t f : *walk) {
      ZEM_DECODED_PICTURE pic{};
      ASSERT_EQ(r.GetPicture(f, pic), 1) << name << " picture " << f << ": " << r.lastError();
      EXPECT_EQ(pic.frame, f);
      EXPECT_EQ(r.GetDisplayFrame(pic.codedFrame), f);
      EXPECT_EQ(md5Of(r), expected[size_t(f)]) << name << " picture " << f << " (coded " << pic.codedFrame << ")";
    }
  }
}

TEST_P(EsPictures, PictureFlagsAreThoseFfprobeReports) {
  const std::string path = indexedEsCopy(GetParam());
  ASSERT_FALSE(path.empty());
  const std::vector<ProbeFlags> flags = ffprobeFlags(path);
  QeMpgIdxPictureReader r;
  ASSERT_EQ(r.SetInputFile(CString(path)), 1) << r.lastError();
  ASSERT_EQ(r.GetPictureCount(), int(flags.size()));
  for (int32_t f = 0; f < r.GetPictureCount(); ++f) {
    ZEM_DECODED_PICTURE pic{};
    ASSERT_EQ(r.GetPicture(f, pic), 1);
    EXPECT_EQ(pic.repeatFirstField != 0, flags[size_t(f)].repeatPict > 0) << "picture " << f;
    EXPECT_EQ(pic.topFieldFirst != 0, flags[size_t(f)].topFieldFirst) << "picture " << f;
    EXPECT_EQ(pic.progressive != 0, !flags[size_t(f)].interlaced) << "picture " << f;
    EXPECT_EQ(pic.pts, -1);  // an elementary stream carries no time stamps
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EsPictures, ::testing::ValuesIn(kEsFixtures),
                         [](const auto& info) {
                           std::string n = info.param;
                           n = n.substr(0, n.find('.'));
                           n.erase(std::remove(n.begin(), n.end(), '_'), n.end());
                           return n;
                         });

TEST(PictureReader, FlagsOfPullDownAndFieldOrderAreSeen) {
  // The fixtures above really carry what they claim, so the flag test is not vacuous.
  const std::vector<ProbeFlags> pd = ffprobeFlags(zemtest::fixture("es_pulldown.m2v"));
  const std::vector<ProbeFlags> bff = ffprobeFlags(zemtest::fixture("es_interlaced_bff.m2v"));
  ASSERT_FALSE(pd.empty());
  ASSERT_FALSE(bff.empty());
  EXPECT_GT(std::count_if(pd.begin(), pd.end(), [](auto& f) { return f.repeatPict > 0; }), 10);
  EXPECT_GT(std::count_if(pd.begin(), pd.end(), [](auto& f) { return f.topFieldFirst; }), 10);
  EXPECT_TRUE(std::all_of(bff.begin(), bff.end(), [](auto& f) { return f.interlaced && !f.topFieldFirst; }));
}

TEST(PictureReader, WalkingForwardDecodesEveryCodedPictureOnce) {
  const std::string path = indexedEsCopy("es_bframes.m2v");
  ASSERT_FALSE(path.empty());
  QeMpgIdxPictureReader r;
  ASSERT_EQ(r.SetInputFile(CString(path)), 1);
  ZEM_DECODED_PICTURE pic{};
  for (int32_t f = 0; f < r.GetPictureCount(); ++f) ASSERT_EQ(r.GetPicture(f, pic), 1);
  EXPECT_EQ(r.picturesDecoded(), r.GetCodedFrameCount());
  // Asking for the same picture again costs nothing.
  ASSERT_EQ(r.GetPicture(r.GetPictureCount() - 1, pic), 1);
  EXPECT_EQ(r.picturesDecoded(), r.GetCodedFrameCount());
  // Skipping ahead within reach of the warm decoder does not restart it.
  ASSERT_EQ(r.SetInputFile(CString(path)), 1);
  ASSERT_EQ(r.GetPicture(0, pic), 1);
  ASSERT_EQ(r.GetPicture(5, pic), 1);
  const int64_t before = r.picturesDecoded();
  ASSERT_EQ(r.GetPicture(6, pic), 1);
  EXPECT_LE(r.picturesDecoded() - before, 2);
}

TEST(PictureReader, ARandomPictureCostsAtMostTwoGops) {
  const std::string path = indexedEsCopy("es_bframes.m2v");
  ASSERT_FALSE(path.empty());
  QeMpgIdxPictureReader r;
  ASSERT_EQ(r.SetInputFile(CString(path)), 1);
  // ffmpeg's encoder here starts an I picture at most every 12 coded frames.
  ZEM_DECODED_PICTURE pic{};
  int64_t worst = 0;
  for (int32_t f = r.GetPictureCount() - 1; f >= 0; --f) {
    const int64_t before = r.picturesDecoded();
    ASSERT_EQ(r.GetPicture(f, pic), 1);
    worst = std::max(worst, r.picturesDecoded() - before);
  }
  EXPECT_LE(worst, 2 * 12 + 2);
}

TEST(PictureReader, RefusesWhatItCannotServe) {
  const std::string path = indexedEsCopy("es_bframes.m2v");
  ASSERT_FALSE(path.empty());
  ZEM_DECODED_PICTURE pic{};
  {
    ZEM_MpgIdxPictureReader r;  // not open
    EXPECT_EQ(r.GetPictureCount(), 0);
    EXPECT_EQ(r.GetPicture(0, pic), 0);
    EXPECT_EQ(r.GetCodedFrame(0), -1);
    EXPECT_EQ(r.SetInputFile(CString(path + ".missing")), 0);
    EXPECT_EQ(r.GetPicture(0, pic), 0);
  }
  {
    ZEM_MpgIdxPictureReader r;
    ASSERT_EQ(r.SetInputFile(CString(path)), 1);
    const int n = r.GetPictureCount();
    EXPECT_EQ(r.GetPicture(-1, pic), 0);
    EXPECT_EQ(r.GetPicture(n, pic), 0);
    EXPECT_EQ(r.GetPictureByCodedFrame(r.GetCodedFrameCount(), pic), 0);
    EXPECT_EQ(r.GetPicture(n - 1, pic), 1);
    r.Initialize();
    EXPECT_EQ(r.GetPicture(0, pic), 0);
  }
  {
    // A stream without its index.
    const std::string bare = zemtest::tempDir() + "/bare.m2v";
    std::filesystem::copy_file(path, bare);
    ZEM_MpgIdxPictureReader r;
    EXPECT_EQ(r.SetInputFile(CString(bare)), 0);
  }
  {
    // An entry that claims a frame far larger than the media is refused at open, not
    // allocated.
    const std::string big = indexedEsCopy("es_bframes.m2v");
    auto idx = zemtest::readFileBytes(big + ".idx");
    const size_t rec = 256 + 16 * 20 + 8;  // frame 20's size
    idx[rec] = 0xF0, idx[rec + 1] = 0xFF, idx[rec + 2] = 0xFF, idx[rec + 3] = 0x7F;
    zemtest::writeFileBytes(big + ".idx", idx);
    ZEM_MpgIdxPictureReader r;
    EXPECT_EQ(r.SetInputFile(CString(big)), 0);
    EXPECT_EQ(r.GetPicture(0, pic), 0);
  }
  {
    // The media cut short after it was indexed: its index no longer describes it and
    // is refused with the reason.
    std::vector<uint8_t> bytes = zemtest::readFileBytes(path);
    bytes.resize(bytes.size() / 2);
    zemtest::writeFileBytes(path, bytes);
    QeMpgIdxPictureReader r;
    EXPECT_EQ(r.SetInputFile(CString(path)), 0);
    EXPECT_NE(r.lastError().find(" does not describe "), std::string::npos) << r.lastError();
    EXPECT_EQ(r.GetPicture(0, pic), 0);
  }
}

}  // namespace
