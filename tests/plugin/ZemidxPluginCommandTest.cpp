// zemidx plugin as a user runs it: the JSON summary, the frame written, and the one-line
// errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/ZemEsIndex.h"
#include "support/Fixtures.h"
#include "support/StreamBuilder.h"
#include "PluginTestUtil.h"

using namespace zemtest;

namespace {

// The shell's 2>&1 folds stderr into out, so a test sees the JSON and the error lines in one
// string. Clearing out first lets a test reuse the same string for several runs.
int run(const std::string& args, std::string* out) {
  out->clear();
  return runCommand(buildDir() + "/zemidx " + args + " 2>&1", out);
}

TEST(ZemidxPlugin, IndexesAndReadsAnElementaryStream) {
  std::string path = plugintest::copyFixture("es_bframes.m2v", "b.m2v");
  ASSERT_FALSE(path.empty());
  std::string out;
  // The whole captured output goes to the JSON parser, stderr included, so one stray progress line
  // would break the parse.
  ASSERT_EQ(run("--quiet plugin " + path + " --index --json", &out), 0) << out;
  nlohmann::json j = nlohmann::json::parse(out);
  EXPECT_EQ(j["module"], "PS Plugin Reader Module");
  EXPECT_EQ(j["class"], "ES  Plugin File Reader");
  EXPECT_EQ(j["format"], 2097);
  EXPECT_EQ(j["formatName"], "MPEG-2 video elementary stream");
  EXPECT_EQ(j["detected"], 2097);

  // The index reader opens the same file after the command has indexed it and supplies the
  // expected frame count, picture types and bytes.
  ZEM_ESFileIdxReader ref;
  ref.Initialize();
  ASSERT_EQ(ref.SetInputFile(CString(path)), 1);
  QE_MEDIA_BASE_INFO_ST info;
  ASSERT_EQ(ref.GetMediaInfo(info), 1);
  EXPECT_EQ(j["frames"], info.frameCount);  // every frame, the last one too

  // Frames count from 0, so this is the last one. The run below has no --index and relies on the
  // index the first run made.
  const int n = int(info.frameCount) - 1;
  std::string frameFile = tempDir() + "/last.m2v";
  ASSERT_EQ(run("plugin " + path + " --frame " + std::to_string(n) + " -o " + frameFile + " --json", &out), 0) << out;
  j = nlohmann::json::parse(out);
  int32_t size = 0, type = 0;
  // The null buffer call only fetches the size; the second call fills a buffer of that size.
  ASSERT_EQ(ref.GetFrame(n, nullptr, size, type), 1);
  Bytes want(static_cast<size_t>(size));
  ASSERT_EQ(ref.GetFrame(n, want.data(), size, type), 1);
  EXPECT_EQ(j["frame"], n);
  // The type picks a letter from the string: 1 gives I, 2 gives P, 3 gives B, and anything else
  // falls back to index 0, the question mark.
  EXPECT_EQ(j["pictureType"], std::string(1, "?IPB"[type >= 1 && type <= 3 ? type : 0]));
  EXPECT_EQ(j["size"], size);
  EXPECT_EQ(readFileBytes(frameFile), want);
}

TEST(ZemidxPlugin, ProgramStreamFrameAndAudio) {
  std::string path = plugintest::copyFixture("pal_ac3_51.vob", "s.vob");
  ASSERT_FALSE(path.empty());
  std::string out, frameFile = tempDir() + "/f.m2v", wav = tempDir() + "/a.wav";
  ASSERT_EQ(run("--quiet plugin " + path + " --index --frame 3 -o " + frameFile + " --json", &out), 0) << out;
  nlohmann::json j = nlohmann::json::parse(out);
  EXPECT_EQ(j["class"], "PS  Plugin File Reader");
  EXPECT_EQ(j["frames"], 50);
  EXPECT_EQ(j["frame"], 3);
  EXPECT_EQ(readFileBytes(frameFile).size(), j["size"].get<size_t>());

  // A stream with all its channels: the WAV file says 6 channels at 48 kHz.
  ASSERT_EQ(run("plugin " + path + " --audio 0 --all-channels --start 0 --count 4800 -o " + wav + " --json", &out), 0)
      << out;
  j = nlohmann::json::parse(out);
  EXPECT_EQ(j["samples"], 4800);
  EXPECT_EQ(j["size"], 4800 * 6 * 2);
  Bytes w = readFileBytes(wav);
  // A 44-byte header plus 4800 samples x 6 channels x 2 bytes = 57600, so 57644 bytes in all.
  ASSERT_EQ(w.size(), 44u + 4800 * 6 * 2);
  EXPECT_EQ(Bytes(w.begin(), w.begin() + 4), hex("52 49 46 46"));
  EXPECT_EQ(w[22], 6);
  // The sample rate is little-endian: 48000 is 0xBB80, so byte 24 holds 0x80 and byte 25 holds
  // 0xBB.
  EXPECT_EQ(w[24] | (w[25] << 8), 48000);
  EXPECT_EQ(run("plugin " + path + " --audio 99 --start 0 --count 10", &out), 1);
  EXPECT_EQ(out, "zemidx: error: cannot read audio 99 of " + path + "\n");
}

TEST(ZemidxPlugin, ErrorsAreOneLine) {
  std::string dir = tempDir();
  std::string out;
  writeFileBytes(dir + "/noise.bin", Bytes(5000, 0x42));
  EXPECT_EQ(run("plugin " + dir + "/noise.bin", &out), 1);
  // Finding the text at position 0 makes this a prefix test; the rest of the message stays open.
  EXPECT_EQ(out.rfind("zemidx: error: unknown format: ", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);

  std::string es = plugintest::copyFixture("es_intra.m2v", "i.m2v");
  ASSERT_FALSE(es.empty());
  // This must run before the --index call below, which would leave an index and change the error.
  EXPECT_EQ(run("plugin " + es + " --frame 0", &out), 1);
  EXPECT_EQ(out, "zemidx: error: " + es + " has no index: run with --index first\n");
  EXPECT_EQ(run("--quiet plugin " + es + " --index --frame 100000", &out), 1);
  EXPECT_EQ(out, "zemidx: error: cannot read frame 100000 of " + es + "\n");
  // A negative number gets its own range message, unlike 100000 above, which fails as a read.
  EXPECT_EQ(run("plugin " + es + " --frame -1", &out), 1);
  EXPECT_EQ(out, "zemidx: error: frame number out of range\n");
  EXPECT_EQ(run("plugin " + es + " --audio 0 --count 0", &out), 1);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  EXPECT_EQ(run("plugin " + dir + "/missing.vob", &out), 1);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

}  // namespace
