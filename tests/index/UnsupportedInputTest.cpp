// Media the library does not handle are named and refused on every road, never indexed
// as if they were MPEG-2: an MPEG-1 system stream, H.264 video in a program stream, and
// random bytes given as an elementary stream.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "index/MpgIdxFileWriter.h"
#include "support/Fixtures.h"

using namespace zemtest;
namespace fs = std::filesystem;

namespace {

int zemidx(const std::string& args, std::string* err) {
  const std::string errFile = tempDir() + "/stderr";
  const int rc = runCommand(buildDir() + "/zemidx " + args + " 2>'" + errFile + "'");
  const auto b = readFileBytes(errFile);
  err->assign(b.begin(), b.end());
  return rc;
}

TEST(UnsupportedInput, NamedAndRefusedWithoutAnIndex) {
  const std::string dir = tempDir();
  struct Case {
    const char* name;
    const char* ffmpegArgs;
    const char* says;
  } cases[] = {
      {"mpeg1.mpg", "-f lavfi -i sine=r=44100 -c:v mpeg1video -c:a mp2 -f mpeg", "MPEG-1 system stream"},
      {"h264.vob", "-c:v libx264 -f vob", "H.264"},
  };
  for (const Case& c : cases) {
    const std::string media = dir + "/" + c.name;
    if (runCommand(std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144:rate=25 ") +
                   c.ffmpegArgs + " -t 2 -threads 1 '" + media + "'") != 0) {
      ADD_FAILURE() << "ffmpeg cannot make " << c.name;
      continue;
    }
    const std::string idx = media.substr(0, media.rfind('.')) + ".idx";
    std::string err;
    EXPECT_EQ(zemidx("--quiet index '" + media + "'", &err), 1) << c.name;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(idx)) << c.name;
    EXPECT_EQ(zemidx("probe '" + media + "'", &err), 1) << c.name;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;

    QeMpgIdxFileWriter w;
    EXPECT_EQ(w.SetInputFile(CString(media)), 0) << c.name;
    EXPECT_NE(w.unsupportedReason().find(c.says), std::string::npos) << w.unsupportedReason();
  }
  // A stream pushed through standard input: the MPEG-1 pack headers stop the scan.
  std::string err;
  EXPECT_EQ(zemidx("--quiet index - -o '" + dir + "/pushed.idx' < '" + dir + "/mpeg1.mpg'", &err), 1);
  EXPECT_FALSE(fs::exists(dir + "/pushed.idx"));

  std::mt19937 rng(23);
  std::vector<uint8_t> noise(6 << 20);
  for (auto& b : noise) b = uint8_t(rng());
  writeFileBytes(dir + "/noise.m2v", noise);
  EXPECT_EQ(zemidx("--quiet es-index '" + dir + "/noise.m2v'", &err), 1);
  EXPECT_NE(err.find("no MPEG video sequence header"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir + "/noise.m2v.idx"));
  EXPECT_EQ(zemidx("--quiet index '" + dir + "/noise.m2v'", &err), 1);
}

}  // namespace
