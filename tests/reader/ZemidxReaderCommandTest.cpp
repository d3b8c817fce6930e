// zemidx frame, keyframe and info, run as a user runs them.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "ReaderTestUtil.h"
#include "api/ZemMpgIdxReader.h"
#include "support/Fixtures.h"

using namespace zemtest;

namespace {

int run(const std::string& args, std::string* out = nullptr) {
  return runCommand(buildDir() + "/zemidx " + args, out);
}

class ZemidxReader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { media_ = new std::string(readertest::indexedFixture("pal_bframes.vob")); }
  static void TearDownTestSuite() { delete media_; }
  static std::string* media_;
};
std::string* ZemidxReader::media_ = nullptr;

TEST_F(ZemidxReader, FrameWritesTheFramesBytes) {
  const std::string out = tempDir() + "/f.m2v";
  std::string json;
  ASSERT_EQ(run("--json frame '" + *media_ + "' 4 -o '" + out + "'", &json), 0) << json;
  auto j = nlohmann::json::parse(json);
  // Coded frame 4 (I P B B P) is shown as picture 6 (I B B P B B P).
  EXPECT_EQ(j, (nlohmann::json{
                   {"frame", 4}, {"codedFrame", 4}, {"picture", 6}, {"pictureType", "P"}, {"size", j["size"]}}));

  ZEM_MpgIdxFileReader reader;
  ASSERT_EQ(reader.SetInputFile(CComBSTR(*media_)), 1);
  int size = 0, type = 0;
  ASSERT_EQ(reader.GetFrame(nullptr, 4, &size, type), 1);
  readertest::Bytes want(static_cast<size_t>(size));
  ASSERT_EQ(reader.GetFrame(want.data(), 4, &size, type), 1);
  EXPECT_EQ(j["size"], size);
  EXPECT_EQ(readFileBytes(out), want);

  // Without -o the bytes go to the standard output.
  std::string bytes;
  ASSERT_EQ(run("frame '" + *media_ + "' 4", &bytes), 0);
  EXPECT_EQ(readertest::Bytes(bytes.begin(), bytes.end()), want);
  EXPECT_EQ(run("--json frame '" + *media_ + "' 2", &json), 0);
  EXPECT_EQ(nlohmann::json::parse(json)["pictureType"], "B");

  // --display counts as decode does: the coded frame each display number names.
  struct Case {
    int picture, codedFrame;
    const char* type;
  } cases[] = {{0, 0, "I"}, {1, 2, "B"}, {2, 3, "B"}, {3, 1, "P"}, {6, 4, "P"}};
  for (const Case& c : cases) {
    ASSERT_EQ(run("--json frame '" + *media_ + "' --display " + std::to_string(c.picture), &json), 0) << c.picture;
    auto d = nlohmann::json::parse(json);
    EXPECT_EQ(d["codedFrame"], c.codedFrame) << c.picture;
    EXPECT_EQ(d["picture"], c.picture);
    EXPECT_EQ(d["pictureType"], c.type) << c.picture;
    ASSERT_EQ(run("--json decode '" + *media_ + "' " + std::to_string(c.picture), &json), 0);
    EXPECT_EQ(nlohmann::json::parse(json)["codedFrame"], c.codedFrame) << c.picture;
  }
}

TEST_F(ZemidxReader, KeyframeInBothDirections) {
  // Coded order I P B B P B B P B B I: frame 5 lies between the I frames 0 and 10.
  std::string json;
  ASSERT_EQ(run("--json keyframe '" + *media_ + "' 5", &json), 0);
  auto j = nlohmann::json::parse(json);
  EXPECT_EQ(j["frame"], 5);
  EXPECT_EQ(j["keyFrame"], 10);
  EXPECT_EQ(j["keyFramePicture"], 12);  // shown after the B pictures 11 and 12 coded behind it
  ASSERT_EQ(run("--json keyframe '" + *media_ + "' 5 --backward", &json), 0);
  j = nlohmann::json::parse(json);
  EXPECT_EQ(j["keyFrame"], 0);
  EXPECT_EQ(j["picture"], 4);  // display order I0 B2 B3 P1 B5: coded frame 5 is shown fifth
  ASSERT_EQ(run("--json keyframe '" + *media_ + "' 5 --display --backward", &json), 0);
  j = nlohmann::json::parse(json);
  EXPECT_EQ(j["picture"], 5);
  EXPECT_EQ(j["codedFrame"], 6);
  EXPECT_EQ(j["keyFrame"], 0);
  ZEM_MpgIdxFileReader reader;
  ASSERT_EQ(reader.SetInputFile(CComBSTR(*media_)), 1);
  QE_MEDIA_BASE_INFO_ST* info = nullptr;
  reader.GetInfo(&info);
  const int last = int(info->frameCount) - 1;
  const int lastKey = reader.GetNearestKeyFrame(last, 1);
  ASSERT_LT(lastKey, last);
  ASSERT_EQ(run("--json keyframe '" + *media_ + "' " + std::to_string(lastKey + 1), &json), 0);
  EXPECT_EQ(nlohmann::json::parse(json)["keyFrame"], -1);
}

TEST_F(ZemidxReader, InfoHasTheEsInfoKeysAndTheAudioStreams) {
  std::string json;
  ASSERT_EQ(run("--json info '" + *media_ + "'", &json), 0);
  auto j = nlohmann::json::parse(json);
  for (const char* key : {"file", "fileSize", "containerCode", "videoCodec", "frameCount", "frameRate", "duration", "width",
                          "height", "bitCount", "chromaCode", "bitRate", "hasAudio", "audioCount", "gop", "audio"})
    EXPECT_TRUE(j.contains(key)) << key;
  EXPECT_EQ(j["containerCode"], 2098);
  EXPECT_EQ(j["width"], 720);
  EXPECT_EQ(j["frameRate"], 25.0);
  EXPECT_EQ(j["gop"], (nlohmann::json{{"length", 10}, {"I", 1}, {"P", 3}, {"BbetweenP", 2}}));
  ASSERT_EQ(j["audio"].size(), 1u);
  const auto& a = j["audio"][0];
  EXPECT_EQ(a["codec"], "MPEG audio");
  EXPECT_EQ(a["codecCode"], 1042);
  EXPECT_EQ(a["channels"], 2);
  EXPECT_EQ(a["samplesPerSec"], 48000);
  EXPECT_EQ(a["duration"], j["duration"]);
  for (const char* key : {"formatTag", "bitsPerSample"}) EXPECT_TRUE(a.contains(key)) << key;
  std::string text;
  ASSERT_EQ(run("info '" + *media_ + "'", &text), 0);
  EXPECT_NE(text.find("720x576"), std::string::npos) << text;
}

// Every failure is one line on stderr and a non-zero exit.
TEST_F(ZemidxReader, FailuresAreOneLineWithNonZeroExit) {
  const std::string dir = tempDir();
  std::filesystem::copy_file(*media_, dir + "/noidx.vob");
  std::filesystem::copy_file(fixture("es_bframes.m2v"), dir + "/es.m2v");
  struct Case {
    std::string args;
    std::string says;
  } cases[] = {
      {"frame '" + dir + "/noidx.vob' 0 -o '" + dir + "/x'", "run zemidx index " + dir + "/noidx.vob"},
      {"keyframe '" + dir + "/noidx.vob' 0", "run zemidx index"},
      {"info '" + dir + "/noidx.vob'", "run zemidx index"},
      {"frame '" + dir + "/absent.vob' 0", "cannot open"},
      {"frame '" + *media_ + "' 5000 -o '" + dir + "/x'", "out of range"},
      {"frame '" + *media_ + "' -1 -o '" + dir + "/x'", "out of range"},
      {"keyframe '" + *media_ + "' 5000", "out of range"},
      {"frame '" + *media_ + "' 0 -o '" + dir + "/no/such/dir/x'", "cannot create"},
      {"frame '" + *media_ + "' --display 5000 -o '" + dir + "/x'", "picture 5000 out of range"},
      // An elementary stream is pointed to the es- commands, not to index (which refuses it).
      {"info '" + dir + "/es.m2v'", "is an MPEG video elementary stream, not a program stream: zemidx es-index"},
      {"keyframe '" + dir + "/es.m2v' 0", "es-index"},
      // A misspelt subcommand and help.
      {"decod '" + *media_ + "' 0", "unknown subcommand 'decod', did you mean 'decode'?"},
      {"--json nosuch", "unknown subcommand 'nosuch'"},
  };
  for (const Case& c : cases) {
    std::string err;
    const int rc = run(c.args + " 2>&1 >/dev/null", &err);
    EXPECT_NE(rc, 0) << c.args;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.args << ": " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.args << ": " << err;
  }
  std::string help;
  ASSERT_EQ(run("help decode", &help), 0);
  EXPECT_NE(help.find("display order"), std::string::npos) << help;
  ASSERT_EQ(run("help", &help), 0);
  EXPECT_NE(help.find("titles"), std::string::npos) << help;
}

// A program stream cut inside a pack (as tail -c leaves it) indexes and decodes.
TEST_F(ZemidxReader, AStreamCutInsideAPackDecodesThroughItsIndex) {
  const std::string dir = tempDir();
  const auto bytes = readFileBytes(*media_);
  ASSERT_GT(bytes.size(), 300000u);
  writeFileBytes(dir + "/cut.vob", {bytes.end() - 300000 + 1000, bytes.end()});
  std::string out;
  ASSERT_EQ(run("-q index '" + dir + "/cut.vob'", &out), 0) << out;
  ASSERT_EQ(run("--json decode '" + dir + "/cut.vob' 1 2>&1", &out), 0) << out;
  EXPECT_EQ(nlohmann::json::parse(out)["picture"], 1);
  ASSERT_EQ(run("--json verify '" + dir + "/cut.vob' --samples 5 2>&1", &out), 0) << out;
  EXPECT_EQ(nlohmann::json::parse(out)["stale"], false);
}

}  // namespace
