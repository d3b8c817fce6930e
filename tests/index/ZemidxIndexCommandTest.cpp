// zemidx index and index-dump, run as a user runs them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/Fixtures.h"
#include "support/StreamBuilder.h"

using namespace zemtest;

namespace {

std::string zemidx() { return buildDir() + "/zemidx"; }

int run(const std::string& args, std::string* out = nullptr) { return runCommand(zemidx() + " " + args, out); }

TEST(ZemidxIndex, BuildsTheIndexBesideTheInputAndReportsIt) {
  std::string dir = tempDir();
  std::filesystem::copy_file(fixture("pal_ac3_mp2.vob"), dir + "/movie.vob");
  std::string out;
  ASSERT_EQ(run("--json index '" + dir + "/movie.vob'", &out), 0) << out;
  auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["index"], dir + "/movie.idx");
  EXPECT_EQ(j["videoFrames"], 75);
  ASSERT_EQ(j["audio"].size(), 2u);
  EXPECT_EQ(j["audio"][0]["streamId"], 0xBD80);
  EXPECT_EQ(j["audio"][0]["frames"], 94);
  EXPECT_EQ(j["audio"][1]["codec"], "MPEG");
  EXPECT_EQ(j["audio"][1]["frames"], 125);
  EXPECT_FALSE(j["stopped"].get<bool>());
  ASSERT_TRUE(j["damaged"].is_array());
  EXPECT_TRUE(j["damaged"].empty());
  EXPECT_TRUE(std::filesystem::exists(dir + "/movie.idx"));

  // index-dump reads it back: header, tables, entries.
  out.clear();
  ASSERT_EQ(run("--json index-dump '" + dir + "/movie.idx'", &out), 0);
  auto d = nlohmann::json::parse(out);
  EXPECT_EQ(d["header"]["audioTables"], 2);
  EXPECT_EQ(d["video"]["width"], 720);
  EXPECT_EQ(d["video"]["frames"].size(), 75u);
  EXPECT_EQ(d["video"]["frames"][0]["pictureType"], "I");
  EXPECT_EQ(d["audio"][0]["frames"].size(), 94u);
  // A packet's PTS is shown on the first audio frame that begins in it only.
  const auto& af = d["audio"][1]["frames"];
  size_t shared = 0;
  for (size_t k = 1; k < af.size(); ++k) {
    if (af[k]["packet"] != af[k - 1]["packet"]) {
      EXPECT_TRUE(af[k]["pts"].is_number()) << k;
      continue;
    }
    ++shared;
    EXPECT_TRUE(af[k]["pts"].is_null()) << k;
  }
  EXPECT_GT(shared, 0u);
  out.clear();
  ASSERT_EQ(run("index-dump '" + dir + "/movie.idx'", &out), 0);
  EXPECT_NE(out.find("video: 720x576"), std::string::npos) << out;
}

// Run by name from PATH in another working folder, the tool still finds its run-time
// modules (the probe's picture parameters come from one) and writes the same index as
// when run by its full path.
TEST(ZemidxIndex, RunByNameFromPathInAnotherFolder) {
  std::string dir = tempDir(), elsewhere = tempDir();
  std::filesystem::copy_file(fixture("pal_ac3_mp2.vob"), dir + "/movie.vob");
  const std::string byName = "cd '" + elsewhere + "' && PATH='" + buildDir() + "':\"$PATH\" zemidx ";
  std::string out;
  ASSERT_EQ(runCommand(byName + "--json probe '" + dir + "/movie.vob'", &out), 0) << out;
  auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["width"], 720);
  EXPECT_EQ(j["frameRate"], 25.0);
  ASSERT_EQ(runCommand(byName + "--quiet index '" + dir + "/movie.vob' >/dev/null"), 0);
  ASSERT_EQ(run("--quiet index '" + dir + "/movie.vob' -o '" + dir + "/ref.idx' >/dev/null"), 0);
  EXPECT_EQ(readFileBytes(dir + "/movie.idx"), readFileBytes(dir + "/ref.idx"));
  out.clear();
  ASSERT_EQ(runCommand(byName + "--json info '" + dir + "/movie.vob'", &out), 0) << out;
  EXPECT_EQ(nlohmann::json::parse(out)["frameRate"], 25.0);
  // As a plug-in host it opens the library beside the program, not one in the working
  // folder.
  ASSERT_EQ(runCommand(byName + "--quiet plugin '" + dir + "/movie.vob' --frame 10 -o '" + dir + "/p10.m2v' 2>&1", &out),
            0)
      << out;
  ASSERT_EQ(run("--quiet frame '" + dir + "/movie.vob' 10 -o '" + dir + "/f10.m2v'"), 0);
  EXPECT_EQ(readFileBytes(dir + "/p10.m2v"), readFileBytes(dir + "/f10.m2v"));
}

TEST(ZemidxIndex, OutputOptionAndFailures) {
  std::string dir = tempDir();
  std::string vob = fixture("mplex.vob");
  std::string out;
  EXPECT_EQ(run("--quiet index '" + vob + "' -o '" + dir + "/x.idx'", &out), 0);
  EXPECT_TRUE(std::filesystem::exists(dir + "/x.idx"));

  // -32: the index cannot be created.
  std::string err = dir + "/err.txt";
  EXPECT_NE(run("index '" + vob + "' -o '" + dir + "/missing/x.idx' 2>'" + err + "'"), 0);
  Bytes e = readFileBytes(err);
  std::string msg(e.begin(), e.end());
  EXPECT_NE(msg.find("cannot create or write the index file"), std::string::npos) << msg;

  // -100: not a program stream.
  writeFileBytes(dir + "/junk.vob", Bytes(40000, 0x47));
  EXPECT_NE(run("index '" + dir + "/junk.vob' 2>'" + err + "'"), 0);
  e = readFileBytes(err);
  msg.assign(e.begin(), e.end());
  EXPECT_NE(msg.find("not an MPEG-2 program stream"), std::string::npos) << msg;
  EXPECT_FALSE(std::filesystem::exists(dir + "/junk.idx"));

  // -101: packs of padding only, nothing to index; neither on a file nor from a pipe is
  // an index written.
  StreamBuilder pad;
  for (int k = 0; k < 4; ++k) pad.packHeader(uint64_t(k) * 3600).padding(2034);
  pad.writeTo(dir + "/pad.vob");
  for (const std::string& command : {"index '" + dir + "/pad.vob' -o '" + dir + "/pad.idx'",
                                     "index - -o '" + dir + "/pad.idx' <'" + dir + "/pad.vob'"}) {
    EXPECT_EQ(run(command + " 2>'" + err + "'"), 1) << command;
    e = readFileBytes(err);
    msg.assign(e.begin(), e.end());
    EXPECT_NE(msg.find("holds neither an MPEG-2 video frame nor an audio frame; no index written"), std::string::npos)
        << msg;
    EXPECT_FALSE(std::filesystem::exists(dir + "/pad.idx")) << command;
  }
}

TEST(ZemidxIndexDump, DamagedIndexGivesAClearError) {
  std::string dir = tempDir();
  std::string vob = fixture("mplex.vob");
  ASSERT_EQ(run("--quiet index '" + vob + "' -o '" + dir + "/x.idx'"), 0);
  Bytes f = readFileBytes(dir + "/x.idx");
  // Truncated inside the video table, and with a count that runs past the end.
  writeFileBytes(dir + "/short.idx", Bytes(f.begin(), f.begin() + 300));
  Bytes big = f;
  big[272] = 0xFF;
  big[273] = 0xFF;
  big[274] = 0xFF;
  writeFileBytes(dir + "/count.idx", big);
  for (const char* name : {"short.idx", "count.idx"}) {
    std::string err = dir + "/err.txt";
    int rc = run("index-dump '" + dir + "/" + name + "' 2>'" + err + "'");
    EXPECT_EQ(rc, 1) << name;
    Bytes e = readFileBytes(err);
    std::string msg(e.begin(), e.end());
    EXPECT_NE(msg.find("zemidx: error: cannot read index"), std::string::npos) << msg;
    EXPECT_NE(msg.find("runs past the end"), std::string::npos) << msg;
  }
}

TEST(ZemidxIndex, InterruptStopsTheJobAndWritesThePartialIndex) {
  // A real DVD stream followed by a hole up to 64 GiB: the scan of the hole takes long
  // enough to be interrupted, and the frames of the real part are found before it.
  std::string dir = tempDir();
  std::string vob = dir + "/long.vob";
  std::filesystem::copy_file(fixture("pal_ac3_mp2.vob"), vob);
  int fd = ::open(vob.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, int64_t(64) << 30), 0);
  ::close(fd);

  std::string out;
  int rc = runCommand(zemtest::interruptOnceHandled(zemidx() + " --json -q index '" + vob + "' 2>/dev/null", 0.5),
                      &out);
  std::filesystem::remove(vob);
  EXPECT_EQ(rc, 130) << out;
  auto j = nlohmann::json::parse(out);
  EXPECT_TRUE(j["stopped"].get<bool>());
  EXPECT_LT(j["bytes"].get<int64_t>(), int64_t(64) << 30);
  // The frame still open when the scan stopped is not recorded.
  EXPECT_EQ(j["videoFrames"], 74);
  EXPECT_TRUE(std::filesystem::exists(dir + "/long.idx"));
}

}  // namespace

// A damaged file: the index is still made, and the ranges skipped are listed, in JSON
// as {start, end} and in the text output one line each.
TEST(ZemidxIndex, ReportsTheDamagedRanges) {
  std::string dir = tempDir();
  Bytes b = readFileBytes(fixture("pal_ac3_mp2.vob"));
  // The private stream 2 packet of the first pack, at byte 38: its length made 0xFFFF.
  ASSERT_EQ(b[38 + 3], 0xBF);
  b[38 + 4] = b[38 + 5] = 0xFF;
  writeFileBytes(dir + "/bad.vob", b);
  std::string out;
  ASSERT_EQ(run("--json index '" + dir + "/bad.vob'", &out), 0) << out;
  auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["videoFrames"], 75);
  ASSERT_EQ(j["damaged"].size(), 1u);
  EXPECT_EQ(j["damaged"][0]["start"], 38);
  EXPECT_EQ(j["damaged"][0]["end"], 1024);
  out.clear();
  ASSERT_EQ(run("index '" + dir + "/bad.vob'", &out), 0);
  EXPECT_NE(out.find("damaged:       bytes 38 to 1024"), std::string::npos) << out;
}
