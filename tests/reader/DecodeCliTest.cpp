// zemidx decode and zemidx verify on indexed elementary streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "tests/reader/PictureTestUtil.h"

using namespace pictest;

namespace {

// Runs the zemidx binary as a child process and judges it by what a user would see: exit status,
// stdout, stderr and the files it writes. Each test takes the path of an indexed stream, passes a
// command line to runZemidx and checks the JSON, PNG or YUV4MPEG2 result. Expected pictures come
// from outside the tool, through framemd5 or a direct ffmpeg run. The decode tests come first, and
// the verify tests then cover matching indexes and ones damaged on purpose.
std::string zemidx() { return zemtest::buildDir() + "/zemidx"; }

// Exit status, stdout and stderr of one zemidx run.
struct CliRun {
  int rc = -1;
  std::string out, err;
};
// The command is one shell line, so callers put quotes around their own paths. runCommand fills a
// single string with stdout; stderr is redirected to a temporary file and read back, which keeps
// JSON in out free of messages.
CliRun runZemidx(const std::string& args) {
  CliRun r;
  const std::string errFile = zemtest::tempDir() + "/stderr";
  r.rc = zemtest::runCommand(zemidx() + " " + args + " 2>'" + errFile + "'", &r.out);
  const auto e = zemtest::readFileBytes(errFile);
  r.err.assign(e.begin(), e.end());
  return r;
}

// The bytes after the first line (the YUV4MPEG2 stream header).
std::vector<uint8_t> afterFirstLine(const std::vector<uint8_t>& b) {
  // The newline itself is dropped too. Without one the result is empty, which also keeps nl + 1
  // from passing the end.
  auto nl = std::find(b.begin(), b.end(), uint8_t('\n'));
  return nl == b.end() ? std::vector<uint8_t>{} : std::vector<uint8_t>(nl + 1, b.end());
}

// Reads a big-endian number: 00 00 01 60 gives 352. There is no bounds check, so callers make sure
// that at + 3 lies inside the data. The casts come before the shifts so that a high first byte
// does not reach the sign bit of an int.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

TEST(DecodeCommand, JsonDescribesThePictureWithTheMd5OfTheLinearDecode) {
  const std::string path = indexedEsCopy("es_bframes.m2v");
  ASSERT_FALSE(path.empty());
  const auto expected = framemd5(path);
  CliRun r = runZemidx("decode '" + path + "' 13 --json");
  ASSERT_EQ(r.rc, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  for (const char* key : {"frame", "codedFrame", "pictureType", "pts", "width", "height", "repeatFirstField",
                          "topFieldFirst", "progressive", "md5"})
    EXPECT_TRUE(j.contains(key)) << key;
  EXPECT_EQ(j["frame"], 13);
  EXPECT_EQ(j["width"], 352);
  EXPECT_EQ(j["height"], 288);
  EXPECT_EQ(j["md5"], expected.at(13));

  // With --count 4 the output is an array, where the single picture above gave a bare object.
  r = runZemidx("decode '" + path + "' 10 --count 4 --json");
  ASSERT_EQ(r.rc, 0) << r.err;
  const auto list = nlohmann::json::parse(r.out);
  // Stops the test on a wrong size, because the loop indexes a const array and may not go past its
  // end.
  ASSERT_EQ(list.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list[size_t(i)]["frame"], 10 + i);
    EXPECT_EQ(list[size_t(i)]["md5"], expected.at(size_t(10 + i)));
  }

  // In coded order N names the coded frame.
  r = runZemidx("decode '" + path + "' 1 --coded-order --json");
  ASSERT_EQ(r.rc, 0) << r.err;
  const auto c = nlohmann::json::parse(r.out);
  EXPECT_EQ(c["codedFrame"], 1);
  EXPECT_EQ(c["pictureType"], "P");
  EXPECT_EQ(c["frame"], 3);  // I B B P: the first P picture is shown fourth
}

TEST(DecodeCommand, Y4mHoldsTheFramesFfmpegWrites) {
  const std::string path = indexedEsCopy("es_interlaced_bff.m2v");
  ASSERT_FALSE(path.empty());
  const std::string dir = std::filesystem::path(path).parent_path();
  CliRun r = runZemidx("decode '" + path + "' 0 --count ALL -o '" + dir + "/ours.y4m'");
  ASSERT_EQ(r.rc, 0) << r.err;
  // ffmpeg decodes the same file into the same folder, giving a reference for both the header line
  // and the frame data.
  ASSERT_EQ(zemtest::runCommand("ffmpeg -nostdin -v error -y -i '" + path + "' -threads 1 -f yuv4mpegpipe '" + dir +
                                "/ref.y4m'"),
            0);
  const auto ours = zemtest::readFileBytes(dir + "/ours.y4m");
  const auto ref = zemtest::readFileBytes(dir + "/ref.y4m");
  const std::string head(ours.begin(), std::find(ours.begin(), ours.end(), uint8_t('\n')));
  // The sample aspect ratio and the limited range, as ffmpeg's header says them.
  EXPECT_EQ(head, "YUV4MPEG2 W352 H288 F25:1 Ib A1:1 C420mpeg2 XYSCSS=420MPEG2 XCOLORRANGE=LIMITED");
  EXPECT_EQ(head, std::string(ref.begin(), std::find(ref.begin(), ref.end(), uint8_t('\n'))));
  // Compared as a plain bool so that a mismatch prints one message and not the bytes of both
  // videos.
  EXPECT_TRUE(afterFirstLine(ours) == afterFirstLine(ref)) << "the frames differ from ffmpeg's";
}

TEST(DecodeCommand, PngIsAnRgbImageOfTheCodedSize) {
  const std::string path = indexedEsCopy("es_422.m2v");
  ASSERT_FALSE(path.empty());
  const std::string dir = std::filesystem::path(path).parent_path();
  CliRun r = runZemidx("decode '" + path + "' 7 -o '" + dir + "/p.png' --quiet");
  ASSERT_EQ(r.rc, 0) << r.err;
  const auto png = zemtest::readFileBytes(dir + "/p.png");
  // 33 bytes are the 8-byte signature plus the whole IHDR chunk (4 length, 4 type, 13 data, 4
  // CRC), so every fixed offset below is in range.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  // IHDR data starts at 8 + 4 + 4 = 16: width at 16, height at 20, bit depth at 24, colour type at
  // 25.
  EXPECT_EQ(be32(png, 16), 352u);
  EXPECT_EQ(be32(png, 20), 288u);
  EXPECT_EQ(png[25], 2);  // colour type RGB
  // Several pictures: one file each, named by display number.
  r = runZemidx("decode '" + path + "' 7 --count 2 -o '" + dir + "/s.png' --quiet");
  ASSERT_EQ(r.rc, 0) << r.err;
  // The number goes between stem and extension, padded to six digits: s.png becomes s-000007.png.
  EXPECT_TRUE(std::filesystem::exists(dir + "/s-000007.png"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/s-000008.png"));
}

// The pHYs chunk of a PNG: x and y pixels per unit; 0:0 when there is none.
std::pair<uint32_t, uint32_t> pngPhys(const std::vector<uint8_t>& png) {
  // Starts behind the 8-byte signature and goes on while a chunk's 12 bytes of length, type and
  // CRC still fit.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = be32(png, at);
    // The y value ends at at + 16, beyond what the loop condition covers, hence the second size
    // check.
    if (std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8) == "pHYs" && at + 16 <= png.size())
      return {be32(png, at + 8), be32(png, at + 12)};
    // The length field counts only the data. IHDR with 13 bytes moves the position from 8 to 8 +
    // 12 + 13 = 33.
    at += 12 + size_t(length);
  }
  return {0, 0};
}

TEST(DecodeCommand, PicturesKeepTheirShape) {
  // An anamorphic 16:9 PAL picture (SAR 64:45) and a square-sample one (352x288 at 1:1).
  const std::string disc = zemtest::fixture("dvd_two_titles.dvd");
  ASSERT_FALSE(disc.empty());
  const std::string wide = zemtest::tempDir() + "/wide.vob";
  std::filesystem::copy_file(disc + "/VIDEO_TS/VTS_01_1.VOB", wide);
  ASSERT_EQ(runZemidx("index -q '" + wide + "'").rc, 0);
  const std::string square = indexedEsCopy("es_422.m2v");
  ASSERT_FALSE(square.empty());
  // With --display-aspect the width carries the shape: 720 * 64 / 45 = 1024, and the pixels become
  // 1:1. Without it the width stays 720 and pHYs holds 64:45.
  struct Case {
    std::string media, options;
    uint32_t width, physX, physY;
    std::string y4mAspect;
  } cases[] = {
      {wide, "", 720, 64, 45, "A64:45"},
      {wide, "--display-aspect", 1024, 1, 1, "A64:45"},
      {square, "", 352, 1, 1, "A1:1"},
      {square, "--display-aspect", 352, 1, 1, "A1:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media + " " + c.options);
    const std::string dir = zemtest::tempDir();
    CliRun r = runZemidx("decode '" + c.media + "' 3 -o '" + dir + "/p.png' -q " + c.options);
    ASSERT_EQ(r.rc, 0) << r.err;
    const auto png = zemtest::readFileBytes(dir + "/p.png");
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(be32(png, 16), c.width);
    EXPECT_EQ(pngPhys(png), std::make_pair(c.physX, c.physY));
    // The options are left out here, so both rows of one stream expect the same aspect tag.
    r = runZemidx("decode '" + c.media + "' 3 -o '" + dir + "/p.y4m' -q");
    ASSERT_EQ(r.rc, 0) << r.err;
    const auto y4m = zemtest::readFileBytes(dir + "/p.y4m");
    const std::string head(y4m.begin(), std::find(y4m.begin(), y4m.end(), uint8_t('\n')));
    // The spaces make the whole tag match, so A1:1 is not found inside a longer one such as A1:15.
    EXPECT_NE(head.find(" " + c.y4mAspect + " "), std::string::npos) << head;
  }
}

TEST(DecodeCommand, BadRequestsFailWithOneLine) {
  const std::string path = indexedEsCopy("es_bframes.m2v");
  ASSERT_FALSE(path.empty());
  const std::string bare = zemtest::tempDir() + "/bare.m2v";
  // Only the stream is copied, not its .idx file, which gives the cases below media without an
  // index.
  std::filesystem::copy_file(path, bare);
  const std::string cases[] = {
      "decode '" + path + "' 75",                      // 75 pictures: 0 to 74
      "decode '" + path + "' -1",
      "decode '" + path + "' 0 --count 0",
      "decode '" + path + "' 0 --count many",
      "decode '" + path + "' 0 -o out.bmp",            // neither PNG nor YUV4MPEG2
      "decode '" + bare + "' 0",                       // no index
      "decode '" + path + ".none' 0",                  // no media
      "verify '" + bare + "'",
  };
  for (const std::string& c : cases) {
    CliRun r = runZemidx(c);
    EXPECT_NE(r.rc, 0) << c;
    // Exactly one newline on stderr rules out both a silent failure and a long usage text.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c << ": " << r.err;
  }
}

TEST(VerifyCommand, AnIndexThatFitsItsMediaPasses) {
  // The field-picture stream has two index records per frame.
  for (const char* fixture : {"es_pulldown.m2v", "es_fields_tff.m2v"}) {
    SCOPED_TRACE(fixture);
    const std::string path = indexedEsCopy(fixture);
    ASSERT_FALSE(path.empty());
    CliRun r = runZemidx("verify '" + path + "' --samples 20 --seed 3 --json");
    ASSERT_EQ(r.rc, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    // The count is in frames, not index records, so the field-picture stream must not report
    // double.
    EXPECT_EQ(j["pictures"], framemd5(path).size());
    EXPECT_EQ(j["checked"], 20);
    EXPECT_TRUE(j["mismatches"].empty());
    EXPECT_EQ(j["stale"], false);
  }
}

TEST(VerifyCommand, FindsAnIndexThatDoesNotBelongToTheMedia) {
  struct Case {
    const char* what;
    // Changes the stream at the given path, or the .idx file beside it, before verify runs.
    std::function<void(const std::string& media)> damage;
  } cases[] = {
      {"one entry's position moved",
       [](const std::string& media) {
         auto idx = zemtest::readFileBytes(media + ".idx");
         // Entries are 16 bytes each after a 256-byte header, so entry 30 starts at 736. Adding 7
         // changes the byte even when the sum wraps past 255.
         idx[256 + 16 * 30] += 7;  // low byte of frame 30's offset
         zemtest::writeFileBytes(media + ".idx", idx);
       }},
      {"media truncated",
       [](const std::string& media) {
         auto b = zemtest::readFileBytes(media);
         b.resize(b.size() - 3000);
         zemtest::writeFileBytes(media, b);
       }},
      {"index of another stream",
       [](const std::string& media) {
         const std::string other = indexedEsCopy("es_closed_gop.m2v");
         // The target already has an index, and without overwrite_existing copy_file would throw.
         std::filesystem::copy_file(other + ".idx", media + ".idx", std::filesystem::copy_options::overwrite_existing);
       }},
  };
  for (const Case& c : cases) {
    const std::string path = indexedEsCopy("es_bframes.m2v");
    ASSERT_FALSE(path.empty());
    c.damage(path);
    CliRun r = runZemidx("verify '" + path + "' --samples 10 --json");
    EXPECT_NE(r.rc, 0) << c.what;
    // A failed verify must still print its JSON report; parsing empty output would throw and hide
    // the stderr text.
    ASSERT_FALSE(r.out.empty()) << c.what << ": " << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["stale"], true) << c.what;
    EXPECT_FALSE(j["staleReason"].get<std::string>().empty()) << c.what;
    // Refused when opened ("does not describe") or found by the sampled decode ("does
    // not belong").
    EXPECT_TRUE(r.err.find("does not belong") != std::string::npos ||
                r.err.find("does not describe") != std::string::npos)
        << c.what << ": " << r.err;
  }
}

}  // namespace
