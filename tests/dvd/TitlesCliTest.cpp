// zemidx titles DISC and DISC --title N as a DVD user meets them: the titles, chapters
// and streams lsdvd lists, a title whose VOBs are several files read as one stream
// with its index named after the title, and the errors of a disc given the wrong way.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <tuple>
#include <nlohmann/json.hpp>

#include "support/Fixtures.h"

namespace {

namespace fs = std::filesystem;

std::string zemidx() { return "'" + zemtest::buildDir() + "/zemidx' "; }

int run(const std::string& args, std::string* out, bool foldStderr = false) {
  return zemtest::runCommand(zemidx() + args + (foldStderr ? " 2>&1" : " 2>/dev/null"), out);
}

nlohmann::json runJson(const std::string& args) {
  std::string out;
  EXPECT_EQ(run(args + " --json", &out), 0) << args;
  return nlohmann::json::parse(out, nullptr, false);
}

// A copy of the disc whose one title VOB is cut into files of 100 sectors, as a
// disc's VOBs are cut at 1 GiB.
std::string splitDisc(const std::string& disc) {
  const std::string dir = zemtest::tempDir() + "/disc";
  fs::create_directories(dir + "/VIDEO_TS");
  for (const char* f : {"VIDEO_TS.IFO", "VTS_01_0.IFO"})
    fs::copy_file(disc + "/VIDEO_TS/" + f, dir + "/VIDEO_TS/" + f);
  const auto bytes = zemtest::readFileBytes(disc + "/VIDEO_TS/VTS_01_1.VOB");
  const size_t part = 100 * 2048;
  for (size_t at = 0, k = 1; at < bytes.size(); at += part, ++k)
    zemtest::writeFileBytes(dir + "/VIDEO_TS/VTS_01_" + std::to_string(k) + ".VOB",
                            {bytes.begin() + long(at), bytes.begin() + long(std::min(bytes.size(), at + part))});
  return dir;
}

TEST(TitlesCli, ListsTitlesChaptersAndStreamsAsLsdvdDoes) {
  struct Case {
    std::string fixture;
    size_t titles;
    int title;  // the title checked, from 1
    double length;
    std::vector<double> chapters;
    std::string aspect;
    std::vector<std::tuple<std::string, std::string, int>> audio;  // codec, language, stream id
    std::vector<std::string> subpictures;
    bool wholeFiles;
  } cases[] = {
      // One title set, two titles: before, one 3 s title of 2 cells was shown.
      {"dvd_two_titles.dvd", 2, 1, 2.0, {1.2, 0.8}, "16:9", {{"AC-3", "en", 0xBD80}}, {}, false},
      {"dvd_two_titles.dvd", 2, 2, 1.0, {1.0}, "16:9", {{"AC-3", "en", 0xBD80}}, {}, false},
      // The MPEG stream is PES 0xC0, the first MPEG stream (lsdvd says 0xc1, its place among all).
      {"dvd_two_vobs.dvd", 1, 1, 5.0, {1.2, 0.6, 3.2}, "4:3", {{"AC-3", "en", 0xBD80}, {"MPEG-1", "fr", 0xC000}}, {},
       true},
      {"vts_subpictures.dvd", 1, 1, 4.0, {1.8, 2.2}, "4:3", {{"AC-3", "en", 0xBD80}}, {"en", "de"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture + " title " + std::to_string(c.title));
    const std::string disc = zemtest::fixture(c.fixture);
    auto j = runJson("titles '" + disc + "'");
    ASSERT_TRUE(j.is_object());
    ASSERT_EQ(j["titles"].size(), c.titles);
    const auto& t = j["titles"][size_t(c.title - 1)];
    EXPECT_EQ(t["title"], c.title);
    EXPECT_NEAR(t["duration"].get<double>(), c.length, 0.001);
    ASSERT_EQ(t["chapters"].size(), c.chapters.size());
    double start = 0;
    for (size_t i = 0; i < c.chapters.size(); ++i) {
      EXPECT_NEAR(t["chapters"][i]["duration"].get<double>(), c.chapters[i], 0.001) << i;
      EXPECT_NEAR(t["chapters"][i]["start"].get<double>(), start, 0.001) << i;
      start += c.chapters[i];
    }
    EXPECT_EQ(t["aspect"], c.aspect);
    EXPECT_EQ(t["videoStandard"], "PAL");
    ASSERT_EQ(t["audio"].size(), c.audio.size());
    for (size_t i = 0; i < c.audio.size(); ++i) {
      EXPECT_EQ(t["audio"][i]["codec"], std::get<0>(c.audio[i]));
      EXPECT_EQ(t["audio"][i]["language"], std::get<1>(c.audio[i]));
      EXPECT_EQ(t["audio"][i]["streamId"], std::get<2>(c.audio[i]));
    }
    ASSERT_EQ(t["subpictures"].size(), c.subpictures.size());
    for (size_t i = 0; i < c.subpictures.size(); ++i) EXPECT_EQ(t["subpictures"][i]["language"], c.subpictures[i]);
    EXPECT_EQ(t["wholeFiles"], c.wholeFiles);

    // The text names the same titles and chapters, lsdvd's way.
    std::string text;
    ASSERT_EQ(run("titles '" + disc + "/VIDEO_TS'", &text), 0);
    EXPECT_NE(text.find("Title: 0" + std::to_string(c.title) + ", Length: 00:00:0"), std::string::npos) << text;
    EXPECT_NE(text.find("Chapter: 0" + std::to_string(c.chapters.size())), std::string::npos) << text;
    EXPECT_NE(text.find("Longest track: 01"), std::string::npos);
  }

  // Without VIDEO_TS.IFO the title sets' own tables give the titles.
  const std::string bare = zemtest::tempDir() + "/VIDEO_TS";
  fs::create_directories(bare);
  for (const char* f : {"VTS_01_0.IFO", "VTS_01_1.VOB"})
    fs::copy_file(zemtest::fixture("dvd_two_titles.dvd") + "/VIDEO_TS/" + f, bare + "/" + f);
  auto j = runJson("titles '" + bare + "'");
  ASSERT_EQ(j["titles"].size(), 2u);
  EXPECT_EQ(j["titles"][1]["titleInSet"], 2);
  EXPECT_NEAR(j["titles"][1]["duration"].get<double>(), 1.0, 0.001);
}

TEST(TitlesCli, ATitleOfSeveralVobsReadsAsTheOneFileItWasCutFrom) {
  const std::string disc = zemtest::fixture("dvd_two_vobs.dvd");
  const std::string vob = disc + "/VIDEO_TS/VTS_01_1.VOB";
  const std::string split = splitDisc(disc);
  ASSERT_GT(runJson("titles '" + split + "'")["titles"][0]["vobs"].size(), 3u);

  auto whole = runJson("index '" + vob + "' -o '" + zemtest::tempDir() + "/whole.idx'");
  std::string out;
  // The beside index of the single file, for the reading commands below.
  ASSERT_EQ(run("index -q '" + vob + "'", &out), 0);
  auto title = runJson("index '" + split + "' --title 1");
  EXPECT_EQ(title["index"], split + "/VIDEO_TS/TITLE_01.idx");
  EXPECT_TRUE(fs::exists(split + "/VIDEO_TS/TITLE_01.idx"));
  EXPECT_EQ(title["videoFrames"], whole["videoFrames"]);
  EXPECT_EQ(title["audio"], whole["audio"]);

  // Every reading command gives through the title what it gives through the file.
  struct Case {
    std::string args;  // after the media
    std::vector<std::string> keys;  // compared; empty: the whole output
  } cases[] = {
      {"info", {"frameCount", "audioCount", "width", "height", "audio"}},
      {"frame@ 60", {}},
      {"keyframe@ 50 --backward", {}},
      {"decode@ 70", {"md5", "pictureType", "pts"}},
      // Both runs write the same WAV name: the second replaces the first (-y).
      {"-y audio@ --stream 1 -o '" + zemtest::tempDir() + "/a.wav'", {"samples", "samplesPerSec"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const size_t at = c.args.find('@');
    const std::string cmd = at == std::string::npos ? c.args : c.args.substr(0, at);
    const std::string rest = at == std::string::npos ? "" : c.args.substr(at + 1);
    std::string a, b;
    const std::string json = c.keys.empty() ? "" : " --json";
    ASSERT_EQ(run(cmd + " '" + vob + "'" + rest + json, &a), 0);
    ASSERT_EQ(run(cmd + " '" + split + "' --title 1" + rest + json, &b), 0);
    if (c.keys.empty()) {
      EXPECT_EQ(a, b);
      continue;
    }
    auto ja = nlohmann::json::parse(a, nullptr, false), jb = nlohmann::json::parse(b, nullptr, false);
    for (const std::string& k : c.keys) EXPECT_EQ(ja[k], jb[k]) << k;
  }
  auto v = runJson("verify '" + split + "' --title 1 --samples 10");
  EXPECT_EQ(v["stale"], false);
  EXPECT_EQ(v["mismatches"].size(), 0u);

  // A title's index written with -o elsewhere is read back with --index, as for a file;
  // the title's own index name is then not looked at.
  const std::string moved = zemtest::tempDir() + "/title1.idx";
  ASSERT_EQ(run("index -q '" + split + "' --title 1 -o '" + moved + "'", &out), 0) << out;
  fs::remove(split + "/VIDEO_TS/TITLE_01.idx");
  auto viaIndex = runJson("info '" + split + "' --title 1 --index '" + moved + "'");
  EXPECT_EQ(viaIndex["frameCount"], whole["videoFrames"]);
  EXPECT_FALSE(fs::exists(split + "/VIDEO_TS/TITLE_01.idx"));
  EXPECT_NE(run("info '" + split + "' --title 1 --index '" + moved + ".none'", &out), 0);
}

// Random damage to both IFO files and random cuts: titles lists what it can or fails
// with one line, never a crash or a read outside the file (the sanitizer builds run it).
TEST(TitlesCli, DamagedIfoFilesAreContained) {
  const std::string disc = zemtest::fixture("dvd_two_titles.dvd");
  const auto vmg = zemtest::readFileBytes(disc + "/VIDEO_TS/VIDEO_TS.IFO");
  const auto vts = zemtest::readFileBytes(disc + "/VIDEO_TS/VTS_01_0.IFO");
  const std::string dir = zemtest::tempDir() + "/VIDEO_TS";
  fs::create_directories(dir);
  fs::copy_file(disc + "/VIDEO_TS/VTS_01_1.VOB", dir + "/VTS_01_1.VOB");
  uint32_t seed = 2024;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  int listed = 0;
  for (int round = 0; round < 60; ++round) {
    auto a = vmg, b = vts;
    if (round % 6 == 5) {
      b.resize(next() % b.size());
    } else {
      for (int k = 0; k < 8; ++k) {
        a[0x0C0 + next() % (a.size() - 0x0C0)] = uint8_t(next());
        b[0x0C0 + next() % (b.size() - 0x0C0)] = uint8_t(next());
      }
    }
    zemtest::writeFileBytes(dir + "/VIDEO_TS.IFO", a);
    zemtest::writeFileBytes(dir + "/VTS_01_0.IFO", b);
    std::string out;
    const int rc = zemtest::runCommand(zemidx() + "titles --json '" + dir + "' 2>&1 >'" + dir + "/out'", &out);
    const auto json = zemtest::readFileBytes(dir + "/out");
    ASSERT_TRUE(rc == 0 || rc == 1) << "round " << round << ": " << rc << " " << out;
    // Standard error: a note for each IFO file that serves in part, then an error line
    // when the titles cannot be made.
    size_t errors = 0;
    for (size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) {
      const bool isNote = out.compare(at, 14, "zemidx: note: ") == 0;
      EXPECT_TRUE(isNote || out.compare(at, 15, "zemidx: error: ") == 0) << out;
      errors += !isNote;
      if (out.find('\n', at) == std::string::npos) break;
    }
    if (rc == 0) {
      ++listed;
      EXPECT_EQ(errors, 0u) << out;
      EXPECT_TRUE(nlohmann::json::parse(json.begin(), json.end(), nullptr, false).is_object()) << out;
    } else {
      EXPECT_EQ(errors, 1u) << out;
      EXPECT_TRUE(json.empty());
    }
  }
  EXPECT_GT(listed, 0);
}

TEST(TitlesCli, DiscErrorsAreOneLineThatSaysWhatToGive) {
  const std::string two = zemtest::fixture("dvd_two_titles.dvd");
  const std::string one = zemtest::fixture("dvd_two_vobs.dvd");
  const std::string dir = zemtest::tempDir();
  struct Case {
    std::string args, message;
  } cases[] = {
      {"index '" + one + "'", "is a DVD folder: give --title N"},
      {"info '" + one + "/VIDEO_TS'", "is a DVD folder: give --title N"},
      {"index '" + one + "' --title 3", "--title 3: the disc has 1 title"},
      {"frame '" + one + "' --title 0 1", "--title"},
      {"index '" + two + "' --title 2", "title 2 shares its VOB files with other titles of title set 1"},
      {"index '" + one + "' --title 1 --dvb", "--dvb is not available with --title"},
      {"titles '" + dir + "'", "no DVD-Video title set"},
      {"titles '" + dir + "/none'", "cannot open " + dir + "/none"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_NE(run(c.args, &out, true), 0) << c.args;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.args << ": " << out;
  }
}

}  // namespace
