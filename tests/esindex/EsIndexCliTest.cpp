// zemidx es-index, es-frame and es-info as a user runs them: exit codes, the one-line
// errors, the files written, and Ctrl-C during a long scan.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/esindex/EsTestUtil.h"

using namespace zemtest;

namespace {

std::string zemidx() { return buildDir() + "/zemidx"; }

// Runs zemidx with stderr folded into the output.
int run(const std::string& args, std::string* out) {
  out->clear();
  return runCommand(zemidx() + " " + args + " 2>&1", out);
}

}  // namespace

TEST(EsIndexCli, MissingFilesAndIndexGiveOneErrorLine) {
  std::string dir = tempDir();
  std::string out;
  EXPECT_EQ(run("es-index " + dir + "/missing.m2v", &out), 1);
  EXPECT_EQ(out, "zemidx: error: cannot open " + dir + "/missing.m2v: No such file or directory\n");

  writeFileBytes(dir + "/empty.m2v", {});
  EXPECT_EQ(run("--quiet es-index " + dir + "/empty.m2v", &out), 1);
  EXPECT_NE(out.find("zemidx: error: cannot index"), std::string::npos) << out;

  std::string es = dir + "/es.m2v";
  writeFileBytes(es, cat({sequenceHeader(352, 288), gopHeader(true), frame(1), frame(2)}));
  EXPECT_EQ(run("es-frame " + es + " 0 -o " + dir + "/f0", &out), 1);
  EXPECT_EQ(out, "zemidx: error: no index " + es + ".idx: run zemidx es-index " + es + " first\n");
  EXPECT_EQ(run("es-info " + es, &out), 1);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);

  // A cut-off sequence header fails the job: no index, an error, a non-zero exit.
  Bytes cut = sequenceHeader(352, 288);
  cut.resize(7);
  writeFileBytes(dir + "/cut.m2v", cut);
  EXPECT_EQ(run("-q es-index " + dir + "/cut.m2v", &out), 1);
  EXPECT_NE(out.find("zemidx: error: cannot index"), std::string::npos) << out;
  EXPECT_FALSE(ZMCT_FileExists(CComBSTR(dir + "/cut.m2v.idx")));

  // A sequence header that no picture follows: nothing to index, one line, exit 1.
  const std::string noPicture = dir + "/nopicture.m2v";
  writeFileBytes(noPicture, cat({sequenceHeader(352, 288), sequenceExtension(), gopHeader(true), sequenceEnd()}));
  EXPECT_EQ(run("-q es-index " + noPicture, &out), 1);
  EXPECT_EQ(out, "zemidx: error: cannot index " + noPicture +
                     ": no picture follows a sequence header: no frame to index, no index written\n");
  EXPECT_FALSE(ZMCT_FileExists(CComBSTR(noPicture + ".idx")));
}

TEST(EsIndexCli, StaleIndexIsRefusedWithOneLine) {
  const std::string dir = tempDir();
  const std::string es = dir + "/es.m2v";
  const Bytes stream = cat({sequenceHeader(352, 288), gopHeader(true), frame(1, 400), frame(2, 250), frame(3, 90)});
  writeFileBytes(es, stream);
  std::string out;
  ASSERT_EQ(run("-q es-index " + es, &out), 0) << out;
  // The stream is cut short, then replaced by another stream of the same size.
  Bytes other = cat({sequenceHeader(352, 288), frame(1, 90), frame(2, 400), frame(3, 250)});
  other.resize(stream.size(), 0x80);
  for (const Bytes& media : {Bytes(stream.begin(), stream.end() - 100), other}) {
    writeFileBytes(es, media);
    for (const std::string& cmd : {"es-info " + es, "es-frame " + es + " 1 -o " + dir + "/f.m2v"}) {
      EXPECT_EQ(run(cmd, &out), 1) << cmd;
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
      EXPECT_EQ(out.rfind("zemidx: error: the index " + es + ".idx does not describe " + es + " (", 0), 0u) << out;
      EXPECT_NE(out.find("): index it again\n"), std::string::npos) << out;
    }
  }
  EXPECT_FALSE(ZMCT_FileExists(CComBSTR(dir + "/f.m2v")));
}

TEST(EsIndexCli, IndexThenFrameAndInfo) {
  std::string dir = tempDir();
  std::string es = dir + "/es.m2v";
  Bytes head = cat({sequenceHeader(352, 288, 2, 3), sequenceExtension(1), gopHeader(true), frame(1, 400)});
  Bytes p = frame(2, 250);
  writeFileBytes(es, cat({head, p}));

  std::string out;
  ASSERT_EQ(run("--json es-index " + es, &out), 0) << out;
  auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["frames"], 2);
  EXPECT_EQ(j["width"], 352);
  EXPECT_EQ(j["status"], "finished");
  EXPECT_EQ(j["gop"]["length"], 2);

  ASSERT_EQ(run("es-frame " + es + " 1 -o " + dir + "/f1", &out), 0) << out;
  EXPECT_EQ(readFileBytes(dir + "/f1"), p);
  EXPECT_EQ(run("es-frame " + es + " 2 -o " + dir + "/f2", &out), 1);
  EXPECT_EQ(out, "zemidx: error: frame 2 out of range: " + es + " has 2 frames\n");
  EXPECT_EQ(run("es-frame " + es + " -1 -o " + dir + "/f2", &out), 1);
  EXPECT_FALSE(ZMCT_FileExists(CComBSTR(dir + "/f2")));

  ASSERT_EQ(run("es-info --json " + es, &out), 0) << out;
  auto info = nlohmann::json::parse(out);
  EXPECT_EQ(info["frameCount"], 2);
  EXPECT_EQ(info["containerCode"], 2097);
  EXPECT_EQ(info["duration"], 0.08);  // 2 frames at 25 frames/s
  EXPECT_EQ(info["duration100ns"], 800000);
  EXPECT_EQ(info["bitRate"], 20000 * 400);
  EXPECT_EQ(info["hasAudio"], false);
  EXPECT_EQ(info["container"], "MPEG-2 video elementary stream");

  // bit_rate_value all ones is the variable-bit-rate marker, no bit rate.
  const std::string vbr = dir + "/vbr.m2v";
  writeFileBytes(vbr, cat({sequenceHeader(352, 288, 2, 3, 0x3FFFF), sequenceExtension(1), gopHeader(true),
                           frame(1, 400), frame(2, 250)}));
  ASSERT_EQ(run("-q es-index " + vbr, &out), 0) << out;
  ASSERT_EQ(run("--json es-info " + vbr, &out), 0) << out;
  EXPECT_TRUE(nlohmann::json::parse(out)["bitRate"].is_null()) << out;
  ASSERT_EQ(run("es-info " + vbr, &out), 0) << out;
  EXPECT_NE(out.find("bit rate:    variable"), std::string::npos) << out;

  // Without -o the frame goes to the standard output, as with frame.
  ASSERT_EQ(zemtest::runCommand(zemtest::buildDir() + "/zemidx es-frame " + es + " 1 > " + dir + "/f1s", nullptr), 0);
  EXPECT_EQ(readFileBytes(dir + "/f1s"), p);
  ASSERT_EQ(run("-y --json es-frame " + es + " 1 -o " + dir + "/f1", &out), 0) << out;
  EXPECT_EQ(nlohmann::json::parse(out)["pictureType"], "P");
}

TEST(EsIndexCli, InterruptWritesThePartialIndex) {
  // A 64 GiB sparse stream with a small frame every 16 MiB: long enough to interrupt
  // even at memory speed, and the first frames are closed well before the stop.
  std::string dir = tempDir();
  std::string es = dir + "/long.m2v";
  Bytes first = cat({sequenceHeader(352, 288), gopHeader(true), frame(1)});
  Bytes p = frame(2);
  int fd = ::open(es.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, first.data(), first.size(), 0), ssize_t(first.size()));
  constexpr int64_t kStep = 16 << 20, kSize = int64_t(64) << 30;
  for (int64_t off = kStep; off < kSize; off += kStep) ASSERT_EQ(pwrite(fd, p.data(), p.size(), off), ssize_t(p.size()));
  ASSERT_EQ(ftruncate(fd, kSize), 0);
  ::close(fd);

  std::string out;
  int rc = runCommand(zemtest::interruptOnceHandled(zemidx() + " -q es-index " + es + " 2>&1", 0.3), &out);
  EXPECT_EQ(rc, 130) << out;
  EXPECT_NE(out.find("zemidx: error: interrupted: partial index of "), std::string::npos) << out;
  auto idx = estest::readIndexFile(es + ".idx");
  ASSERT_TRUE(idx.present);
  EXPECT_GE(idx.frames.size(), 1u);
  EXPECT_LT(idx.frames.size(), size_t(kSize / kStep));
  EXPECT_EQ(idx.bytes, 256 + 16 * idx.frames.size());
  std::remove(es.c_str());
}
