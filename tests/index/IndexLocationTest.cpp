#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "index/IndexLocation.h"
#include "io/Settings.h"
#include "platform/FileSystem.h"
#include "support/Fixtures.h"

namespace {

using namespace zem;
namespace fs = std::filesystem;

std::string u8(const CString& s) { return s.toUtf8(); }

void touch(const std::string& path, size_t bytes = 0) {
  zemtest::writeFileBytes(path, std::vector<uint8_t>(bytes, 0x47));
}

TEST(IndexLocation, FolderSettingCommentRule) {
  struct Case {
    const char* value;
    const char* folder;
  } cases[] = {
      {"", ""},
      {"/idx", "/idx"},
      {"/idx/", "/idx/"},
      {"/idx   ; index folder", "/idx"},
      {"/idx;", "/idx"},
      {";/idx", ";/idx"},              // a ';' in front is part of the folder
      {"/a;b ; note", "/a;b"},         // the last ';' starts the comment
      {"/my idx ;x", "/my idx"},
  };
  for (const auto& c : cases) EXPECT_EQ(u8(indexFolderFromSetting(CString(c.value))), c.folder) << c.value;
}

TEST(IndexLocation, RemoteSchemes) {
  struct Case {
    const char* path;
    bool remote;
  } cases[] = {{"http://host/a.mpg", true},  {"HTTP://host/a.mpg", true}, {"hTtP://h/a", true},
               {"ftp://host/a.vob", true},   {"Oss://bucket/a.vob", true}, {"https://host/a.mpg", false},
               {"file:///a.mpg", false},     {"/data/http://x.mpg", false}, {"://x", false},
               {"/data/a.mpg", false}};
  for (const auto& c : cases) EXPECT_EQ(isRemoteMediaPath(CString(c.path)), c.remote) << c.path;

  IndexSettings folder{1, CString("/idx")};
  EXPECT_EQ(u8(indexPathForWriter(CString("HTTP://h/a.mpg"), folder)), "HTTP://h/a.mpg.idx");
  EXPECT_EQ(u8(indexPathForReader(CString("ftp://h/a.vob"), folder)), "ftp://h/a.vob.idx");
  // Remote media have no index this library can see.
  EXPECT_FALSE(indexExists(CString("http://h/a.mpg"), folder));
  // https is not remote by this rule: the local candidates apply.
  EXPECT_EQ(u8(besideIndexPath(CString("https://h/a.mpg"))), "https://h/a.idx");
}

TEST(IndexLocation, CandidateNames) {
  EXPECT_EQ(u8(besideIndexPath(CString("/v/movie.mpg"))), "/v/movie.idx");
  EXPECT_EQ(u8(besideIndexPath(CString("/v/movie.part1.vob"))), "/v/movie.part1.idx");
  // Only a '.' in the file name starts an extension: a file without one gets ".idx"
  // appended, whatever the folders are called.
  EXPECT_EQ(u8(besideIndexPath(CString("/v/movie"))), "/v/movie.idx");
  EXPECT_EQ(u8(besideIndexPath(CString("/v.d/movie"))), "/v.d/movie.idx");

  // High and low halves of the creation time as signed decimals.
  const uint64_t t = 0x01DB5A3C80000001ull;
  std::string expect = "/idx/movie_" + std::to_string(int32_t(0x01DB5A3C)) + "_-2147483647.idx";
  EXPECT_EQ(u8(folderIndexPath(CString("/v/movie.mpg"), CString("/idx"), t)), expect);
  EXPECT_EQ(u8(folderIndexPath(CString("/v/movie.mpg"), CString("/idx/"), t)), expect);
  EXPECT_EQ(u8(folderIndexPath(CString("/v/movie"), CString("/idx.d"), 0xFFFFFFFF00000000ull)),
            "/idx.d/movie_-1_0.idx");
  EXPECT_EQ(u8(folderIndexPath(CString("/v/movie.mpg"), CString(), t)), "");
  EXPECT_EQ(u8(folderIndexPath(CString(), CString("/idx"), t)), "");

  // For a real file the halves come from its creation time.
  std::string dir = zemtest::tempDir();
  touch(dir + "/clip.vob", 10);
  std::string name = u8(folderIndexPath(CString(dir + "/clip.vob"), CString("/idx")));
  EXPECT_TRUE(std::regex_match(name, std::regex("/idx/clip_-?[0-9]+_-?[0-9]+\\.idx"))) << name;
  EXPECT_NE(name, "/idx/clip_0_0.idx");
}

TEST(IndexLocation, CopiedMediaGetsANewFolderCandidate) {
  std::string dir = zemtest::tempDir();
  std::string media = dir + "/a.vob";
  touch(media, 100);
  CString before = folderIndexPath(CString(media), CString(dir + "/idx"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  fs::copy_file(media, dir + "/b.vob");
  fs::remove(media);
  fs::rename(dir + "/b.vob", media);  // a copy now stands at the old name
  CString after = folderIndexPath(CString(media), CString(dir + "/idx"));
  EXPECT_NE(u8(before), u8(after));
}

TEST(IndexLocation, WriterPrefersBesideAndLeavesNoProbeFile) {
  std::string dir = zemtest::tempDir();
  std::string media = dir + "/movie.mpg";
  touch(media, 10);
  // Something already called movie.idx000 (here a symbolic link to a file elsewhere)
  // is neither replaced nor followed.
  std::string victim = zemtest::tempDir() + "/victim";
  touch(victim, 3);
  ASSERT_EQ(symlink(victim.c_str(), (dir + "/movie.idx000").c_str()), 0);

  IndexSettings beside{0, CString()};
  EXPECT_EQ(u8(indexPathForWriter(CString(media), beside)), dir + "/movie.idx");
  IndexSettings withFolder{0, CString("/elsewhere")};
  EXPECT_EQ(u8(indexPathForWriter(CString(media), withFolder)), dir + "/movie.idx");

  EXPECT_EQ(fs::file_size(victim), 3u);
  size_t entries = 0;
  for (auto& e : fs::directory_iterator(dir)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2u);  // the media file and the link: the probe file is gone
}

TEST(IndexLocation, WriterFallsBackToTheFolderOrNothing) {
  // A folder where nothing can be created, even by root.
  const std::string media = "/proc/movie.mpg";
  ASSERT_FALSE(canCreateFileBeside(CString("/proc/movie.idx")));
  EXPECT_EQ(u8(indexPathForWriter(CString(media), IndexSettings{0, CString("/idx")})), "/idx/movie_0_0.idx");
  EXPECT_EQ(u8(indexPathForWriter(CString(media), IndexSettings{0, CString()})), "/proc/movie.idx");

  // Mode 1 never writes beside the media file, and without a folder has no path.
  std::string dir = zemtest::tempDir();
  touch(dir + "/m.vob", 5);
  EXPECT_EQ(u8(indexPathForWriter(CString(dir + "/m.vob"), IndexSettings{1, CString()})), "");
  std::string inFolder = u8(indexPathForWriter(CString(dir + "/m.vob"), IndexSettings{1, CString(dir + "/idx")}));
  EXPECT_EQ(inFolder.rfind(dir + "/idx/m_", 0), 0u) << inFolder;
}

TEST(IndexLocation, ReadersAndExistenceCheck) {
  std::string dir = zemtest::tempDir();
  std::string media = dir + "/movie.vob";
  touch(media, 10);
  fs::create_directories(dir + "/idx");
  IndexSettings mode0{0, CString(dir + "/idx")};
  IndexSettings mode1{1, CString(dir + "/idx")};
  std::string inFolder = u8(folderIndexPath(CString(media), CString(dir + "/idx")));

  // Nothing there yet: the folder candidate; without a folder the beside one (mode 0)
  // or nothing (mode 1).
  EXPECT_EQ(u8(indexPathForReader(CString(media), mode0)), inFolder);
  EXPECT_EQ(u8(indexPathForReader(CString(media), IndexSettings{0, CString()})), dir + "/movie.idx");
  EXPECT_EQ(u8(indexPathForReader(CString(media), IndexSettings{1, CString()})), "");
  EXPECT_FALSE(indexExists(CString(media), mode0));

  // An empty index in the folder does not count; one byte does.
  touch(inFolder, 0);
  EXPECT_FALSE(indexExists(CString(media), mode0));
  touch(inFolder, 1);
  EXPECT_TRUE(indexExists(CString(media), mode0));

  // An index beside the media file wins for mode 0 and counts even when empty; mode 1
  // looks in the folder only, but the existence check does not read the mode.
  fs::remove(inFolder);
  touch(dir + "/movie.idx", 0);
  EXPECT_EQ(u8(indexPathForReader(CString(media), mode0)), dir + "/movie.idx");
  EXPECT_EQ(u8(indexPathForReader(CString(media), mode1)), inFolder);
  EXPECT_TRUE(indexExists(CString(media), mode1));
}

TEST(IndexLocation, SettingsFileDrivesTheRule) {
  CString saved = settingsPath();
  std::string dir = zemtest::tempDir();
  std::string ini = dir + "/zemfsdk.ini";
  std::string text = "[FILERW]\nMPG_IdxPathMode=1\nMPG_IdxPath=" + dir + "/idx   ; where indexes go\n";
  zemtest::writeFileBytes(ini, std::vector<uint8_t>(text.begin(), text.end()));
  setSettingsPath(CString(ini));
  IndexSettings s = readIndexSettings();
  EXPECT_EQ(s.mode, 1);
  EXPECT_EQ(u8(s.folder), dir + "/idx");
  touch(dir + "/m.vob", 5);
  EXPECT_EQ(u8(indexPathForWriter(CString(dir + "/m.vob"))), u8(folderIndexPath(CString(dir + "/m.vob"), s.folder)));

  setSettingsPath(CString(dir + "/none.ini"));
  s = readIndexSettings();
  EXPECT_EQ(s.mode, 0);
  EXPECT_EQ(u8(s.folder), u8(defaultIndexFolder()));
  EXPECT_EQ(u8(indexPathForWriter(CString(dir + "/m.vob"))), dir + "/m.idx");
  setSettingsPath(saved);
}

// Without an index folder in the settings, media in a folder that cannot take the index
// (a mounted disc) get theirs in the user's cache folder, made on demand; a reader finds
// it there, and without it still names the index beside the media file.
TEST(IndexLocation, DefaultFolderIsTheUsersCacheFolder) {
  struct Env {
    const char *xdg, *home, *folder;
  } cases[] = {{"/x/cache", "/h", "/x/cache/zemmpgidx"},
               {nullptr, "/h", "/h/.cache/zemmpgidx"},
               {"relative", "/h", "/h/.cache/zemmpgidx"},
               {nullptr, nullptr, ""}};
  const char* xdg = getenv("XDG_CACHE_HOME");
  const char* home = getenv("HOME");
  const std::string savedXdg = xdg ? xdg : "", savedHome = home ? home : "";
  auto set = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
  for (const auto& c : cases) {
    set("XDG_CACHE_HOME", c.xdg);
    set("HOME", c.home);
    EXPECT_EQ(u8(defaultIndexFolder()), c.folder) << (c.xdg ? c.xdg : "-");
  }

  std::string dir = zemtest::tempDir();
  setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
  IndexSettings s{0, defaultIndexFolder(), true};
  // /proc takes no file, even from root.
  const CString media("/proc/version");
  EXPECT_EQ(u8(indexPathForReader(media, s)), "/proc/version.idx");
  std::string w = u8(indexPathForWriter(media, s));
  EXPECT_EQ(w.rfind(dir + "/cache/zemmpgidx/version_", 0), 0u) << w;
  EXPECT_TRUE(fs::is_directory(dir + "/cache/zemmpgidx"));
  touch(w, 10);
  EXPECT_EQ(u8(indexPathForReader(media, s)), w);

  // An index named for one media file wins over every rule, for that file only.
  setIndexPathForMedia(media, CString(dir + "/given.idx"));
  EXPECT_EQ(u8(indexPathForReader(media, s)), dir + "/given.idx");
  EXPECT_EQ(u8(indexPathForReader(media)), dir + "/given.idx");
  EXPECT_EQ(u8(indexPathForReader(CString("/proc/other"), s)), "/proc/other.idx");
  setIndexPathForMedia(media, CString());
  EXPECT_EQ(u8(indexPathForReader(media, s)), w);

  set("XDG_CACHE_HOME", xdg ? savedXdg.c_str() : nullptr);
  set("HOME", home ? savedHome.c_str() : nullptr);
}

// A VobSub subtitle index is called movie.idx too: the rule passes over a beside file
// that is not an index of this library, for the writer and the readers alike, so that
// it is never replaced and never read as an index.
TEST(IndexLocation, AForeignFileBesideIsPassedOver) {
  std::string dir = zemtest::tempDir();
  const std::string media = dir + "/movie.vob";
  touch(media, 10);
  const std::string text = "# VobSub index file, v7 (do not modify this line!)\n";
  zemtest::writeFileBytes(dir + "/movie.idx", std::vector<uint8_t>(text.begin(), text.end()));
  EXPECT_FALSE(mayHoldIndex(dir + "/movie.idx"));
  IndexSettings s{0, CString(dir + "/idx")};
  const std::string inFolder = u8(folderIndexPath(CString(media), s.folder));
  EXPECT_EQ(u8(indexPathForWriter(CString(media), s)), inFolder);
  EXPECT_EQ(u8(indexPathForReader(CString(media), s)), inFolder);
  EXPECT_FALSE(indexExists(CString(media), s));
  // Without a folder there is no place for the index at all.
  EXPECT_EQ(u8(indexPathForWriter(CString(media), IndexSettings{0, CString()})), "");

  // An empty file or an index header (256, 1, 1, n <= 44, video head at 256) is ours.
  touch(dir + "/movie.idx", 0);
  EXPECT_TRUE(mayHoldIndex(dir + "/movie.idx"));
  std::vector<uint8_t> head(288, 0);
  head[1] = 1, head[2] = 1, head[4] = 1, head[6] = 2, head[17] = 1;
  zemtest::writeFileBytes(dir + "/movie.idx", head);
  EXPECT_TRUE(mayHoldIndex(dir + "/movie.idx"));
  EXPECT_EQ(u8(indexPathForWriter(CString(media), s)), dir + "/movie.idx");
  EXPECT_TRUE(mayHoldIndex(dir + "/missing.idx"));
}

}  // namespace

namespace {

TEST(IndexLocation, SettingsFileIsTheOneBesideTheModuleNotInTheWorkingFolder) {
  // zemidx carries the library core, so its settings file lies beside the program.
  std::string progDir = zemtest::tempDir(), workDir = zemtest::tempDir(), mediaDir = zemtest::tempDir();
  std::string media = zemtest::fixture("pal_ac3_mp2.vob");
  ASSERT_FALSE(media.empty());
  fs::copy_file(zemtest::buildDir() + "/zemidx", progDir + "/zemidx");
  fs::copy_file(media, mediaDir + "/m.vob");
  fs::create_directories(progDir + "/idx");
  auto writeText = [](const std::string& path, const std::string& text) {
    zemtest::writeFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
  };
  writeText(progDir + "/zemfsdk.ini", "[FILERW]\nMPG_IdxPathMode=1\nMPG_IdxPath=" + progDir + "/idx ; indexes\n");
  writeText(workDir + "/zemfsdk.ini", "[FILERW]\nMPG_IdxPathMode=0\n");
  std::string expected = u8(folderIndexPath(CString(mediaDir + "/m.vob"), CString(progDir + "/idx")));

  int rc = zemtest::runCommand("cd '" + workDir + "' && '" + progDir + "/zemidx' --quiet index '" + mediaDir +
                               "/m.vob' >/dev/null 2>&1");
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(fs::exists(expected)) << expected;
  EXPECT_FALSE(fs::exists(mediaDir + "/m.idx"));
}

}  // namespace
