// zemidx dvd as a user runs it: the sources it accepts, the JSON it prints, its errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/Fixtures.h"

namespace {

// Stderr is either dropped, so that out can be parsed as JSON, or folded in for the error tests.
// The arguments reach the shell as they are, so callers quote their paths.
int run(const std::string& args, std::string* out, bool foldStderr = false) {
  out->clear();
  return zemtest::runCommand(zemtest::buildDir() + "/zemidx dvd " + args + (foldStderr ? " 2>&1" : " 2>/dev/null"),
                             out);
}

// Parsing runs with exceptions off: bad output gives a discarded value instead of a throw, and the
// caller's is_object check then stops the test.
nlohmann::json runJson(const std::string& args) {
  std::string out;
  EXPECT_EQ(run(args + " --json", &out), 0) << args;
  return nlohmann::json::parse(out, nullptr, false);
}

// One title is opened in several ways and the lists are compared with each other, so a change in
// how sources are resolved shows up as a difference between two runs.
TEST(DvdCli, JsonListsOfAFolderTheFilesAndAJoin) {
  const std::string folder = zemtest::fixture("dvd_two_vobs.dvd");
  const std::string vob = folder + "/VIDEO_TS/VTS_01_1.VOB", ifo = folder + "/VIDEO_TS/VTS_01_0.IFO";
  auto j = runJson("'" + folder + "' --vts 1 --seek 2 --frames --vobus --audio 1 --limit 3");
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["mode"], "dvd");
  EXPECT_EQ(j["title"]["audioCount"], 2);
  EXPECT_TRUE(j["title"]["cellCount"].is_null());  // the record's 65535: not known without the cell tables
  EXPECT_EQ(j["title"]["audio"][1]["languageName"], "Francais");
  EXPECT_GT(j["seekPts"].get<int64_t>(), 0);
  // The limit of 3 applies to each list by itself, as the audio frames and VOBUs below show, and
  // framesTruncated tells that more frames followed.
  ASSERT_EQ(j["frames"].size(), 3u);
  EXPECT_EQ(j["frames"][0]["pictureType"], "I");
  EXPECT_TRUE(j["framesTruncated"].get<bool>());
  // The list starts at the seek target, not at the start of the title.
  EXPECT_EQ(j["frames"][0]["timelinePts"], j["seekPts"]);
  for (const char* k : {"pictureType", "size", "width", "height", "pts", "timelinePts"})
    EXPECT_TRUE(j["frames"][0].contains(k)) << k;
  ASSERT_EQ(j["audioFrames"].size(), 3u);
  for (const char* k : {"pts", "size", "timelinePts"}) EXPECT_TRUE(j["audioFrames"][0].contains(k)) << k;
  ASSERT_EQ(j["vobus"].size(), 3u);
  for (const char* k : {"startSector", "endSector", "vobuStartPtm", "vobuEndPtm", "vobVideoStartPtm", "vobVideoEndPtm",
                        "vobId", "cellId", "frameCount"})
    EXPECT_TRUE(j["vobus"][0].contains(k)) << k;

  // The same title named by its files; and without an IFO, program-stream mode.
  auto files = runJson("'" + vob + "' --ifo '" + ifo + "' --seek 2 --frames --limit 3");
  // Whole lists are compared, so sizes and time stamps must agree too, not just the number of
  // frames.
  EXPECT_EQ(files["frames"], j["frames"]);
  auto ps = runJson("'" + vob + "' --frames --limit 0");
  EXPECT_EQ(ps["mode"], "ps");
  // A limit of 0 lifts the cap: all 125 frames come, 5 s at 25 frames per second.
  EXPECT_EQ(ps["frames"].size(), 125u);
  EXPECT_FALSE(ps["framesTruncated"].get<bool>());

  // Two files joined by "+" (relative paths too).
  std::string dir = zemtest::tempDir();
  auto bytes = zemtest::readFileBytes(vob);
  // The cut lies on a sector boundary, at byte 204800, so each part holds whole 2048-byte sectors.
  size_t cut = 100 * 2048;
  zemtest::writeFileBytes(dir + "/a.vob", {bytes.begin(), bytes.begin() + long(cut)});
  zemtest::writeFileBytes(dir + "/b.vob", {bytes.begin() + long(cut), bytes.end()});
  std::string out;
  // The cd makes the two joined names relative. The build folder and the IFO path must be
  // absolute, as they are resolved after it.
  ASSERT_EQ(zemtest::runCommand("cd '" + dir + "' && '" + zemtest::buildDir() +
                                    "/zemidx' dvd a.vob+b.vob --ifo '" + ifo + "' --frames --limit 0 --json",
                                &out),
            0);
  auto joined = nlohmann::json::parse(out);
  EXPECT_EQ(joined["mode"], "dvd");
  // The same count as for the undivided VOB: no frame is lost or doubled where the parts meet.
  EXPECT_EQ(joined["frames"].size(), 125u);

  // A title set of two titles is read as one; the output names the titles.
  EXPECT_EQ(j["titlesOfTitleSet"], nlohmann::json({1}));
  auto two = runJson("'" + zemtest::fixture("dvd_two_titles.dvd") + "'");
  EXPECT_EQ(two["titlesOfTitleSet"], nlohmann::json({1, 2}));
}

TEST(DvdCli, ErrorsAreOneLineWithNonZeroExit) {
  const std::string folder = zemtest::fixture("dvd_two_vobs.dvd");
  std::string dir = zemtest::tempDir();
  // 5000 bytes fill more than two sectors, so the file is refused for its content and not for
  // being empty.
  zemtest::writeFileBytes(dir + "/text.vob", std::vector<uint8_t>(5000, 'x'));
  struct Case {
    std::string args, message;
  } cases[] = {
      {"'" + dir + "/none.vob'", "cannot open " + dir + "/none.vob"},
      {"'" + dir + "/text.vob'", "is not an MPEG program stream"},
      {"'" + folder + "' --audio 2", "--audio 2: the title has 2 audio streams"},
      {"'" + folder + "' --vts 3", "no title VOB of title set 3"},
      // Seeking needs the time map, and a time inside the title.
      {"'" + folder + "/VIDEO_TS/VTS_01_1.VOB' --seek 2", "--seek needs DVD mode"},
      {"'" + folder + "' --seek 100", "--seek 100: the title lasts 5 s"},
      {"'" + folder + "/VIDEO_TS/VTS_01_1.VOB' --ifo '" + dir + "/none.ifo'", "cannot open " + dir + "/none.ifo"},
  };
  // Each message is matched as a part of the line, after the common prefix.
  for (const auto& c : cases) {
    std::string out;
    EXPECT_NE(run(c.args, &out, true), 0) << c.args;
    EXPECT_NE(out.find("zemidx: error: "), std::string::npos) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // Stdout is captured together with stderr, so a stray line of normal output breaks the count
    // just as a second error line would.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }
}

}  // namespace
