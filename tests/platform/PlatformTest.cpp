#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/time.h>
#include <unistd.h>

#include "api/ZemString.h"
#include "platform/DynamicLibrary.h"
#include "platform/Event.h"
#include "platform/FileSystem.h"
#include "platform/ModulePath.h"
#include "platform/PrivateProfile.h"
#include "platform/ReplacingFile.h"
#include "platform/Threading.h"
#include "support/Fixtures.h"

namespace {

TEST(StringTest, Utf8RoundTripAndMalformedInput) {
  const std::string text = "VIDEO_TS/\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAC.vob";
  std::u16string w = zem::utf8ToUtf16(text);
  EXPECT_EQ(w.size(), 19u);  // the clapper board is a surrogate pair
  EXPECT_EQ(zem::utf16ToUtf8(w), text);
  // A cut-off sequence and a lone continuation byte each become one U+FFFD.
  EXPECT_EQ(zem::utf8ToUtf16("a\xC3"), u"a\uFFFD");
  EXPECT_EQ(zem::utf8ToUtf16("\x80z"), u"\uFFFDz");
  // An overlong encoding of '/' must not turn into a path separator.
  EXPECT_EQ(zem::utf8ToUtf16("\xC0\xAF"), u"\uFFFD");
  EXPECT_EQ(zem::utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");
}

TEST(StringTest, ComBstrOwnsACountedCopy) {
  CComBSTR a("VTS_01_1.VOB");
  EXPECT_EQ(a.Length(), 12u);
  EXPECT_EQ(a.m_str[12], 0);
  CComBSTR b = a;
  EXPECT_NE(a.m_str, b.m_str);
  EXPECT_EQ(b.toUtf8(), "VTS_01_1.VOB");
  CComBSTR c;
  EXPECT_EQ(c.Length(), 0u);
  c = std::move(b);
  EXPECT_EQ(b.m_str, nullptr);
  EXPECT_EQ(c.view(), u"VTS_01_1.VOB");
}

TEST(StringTest, CStringOperations) {
  CString p("/media/dvd/VIDEO_TS/VTS_01_1.VOB");
  EXPECT_EQ(p.ReverseFind(u'/'), 19);
  EXPECT_EQ(p.Left(p.GetLength() - 5) + u"0.ifo", CString("/media/dvd/VIDEO_TS/VTS_01_0.ifo"));
  EXPECT_EQ(p.Right(4), CString(".VOB"));
  EXPECT_EQ(p.Mid(20, 3), CString("VTS"));
  EXPECT_EQ(p.Mid(100), CString());
  EXPECT_EQ(p.Left(-3), CString());
  EXPECT_EQ(CString("a.VOB").CompareNoCase(CString("A.vob")), 0);
}

class ProfileTest : public ::testing::Test {
 protected:
  std::string path;
  void write(const std::string& text) {
    path = zemtest::tempDir() + "/zemfsdk.ini";
    zemtest::writeFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
  }
};

TEST_F(ProfileTest, ReadsSectionsKeysAndValuesLikePrivateProfiles) {
  write("\xEF\xBB\xBF[other]\nMPG_IdxPathMode=7\n\n [ filerw ] \r\n  mpg_idxpathmode = 3 \r\nMPG_IdxPath=\"/srv/idx\"\n"
        "Bad=12abc\nNeg=-4\nWord=abc\n");
  EXPECT_EQ(zem::getProfileInt(path, "FILERW", "MPG_IdxPathMode", 0), 3);
  EXPECT_EQ(zem::getProfileString(path, "FILERW", "MPG_IdxPath", u"", 259), u"/srv/idx");
  EXPECT_EQ(zem::getProfileInt(path, "FILERW", "Bad", 9), 12);
  EXPECT_EQ(zem::getProfileInt(path, "FILERW", "Neg", 9), -4);
  EXPECT_EQ(zem::getProfileInt(path, "FILERW", "Word", 9), 0);
  EXPECT_EQ(zem::getProfileInt(path, "FILERW", "Missing", 9), 9);
  EXPECT_EQ(zem::getProfileString(path, "nosuch", "MPG_IdxPath", u"def", 259), u"def");
}

TEST_F(ProfileTest, MissingFileGivesDefaultsAndLongValuesAreCut) {
  EXPECT_EQ(zem::getProfileInt("/no/such/zemfsdk.ini", "FILERW", "MPG_IdxPathMode", 0), 0);
  write("[FILERW]\nMPG_IdxPath=" + std::string(400, 'x') + "\n");
  EXPECT_EQ(zem::getProfileString(path, "FILERW", "MPG_IdxPath", u"", 259).size(), 259u);
}

TEST(EventTest, ManualAndAutoReset) {
  zem::Event manual(true);
  EXPECT_FALSE(manual.Wait(0));
  manual.Set();
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));  // stays signalled
  manual.Reset();
  EXPECT_FALSE(manual.Wait(10));

  zem::Event autoEv(false);
  autoEv.Set();
  EXPECT_TRUE(autoEv.Wait(0));
  EXPECT_FALSE(autoEv.Wait(0));  // consumed by the first wait
}

TEST(EventTest, WakesAWaiterOnAnotherThread) {
  zem::Event done(true);
  std::atomic<bool> ran{false};
  ASSERT_TRUE(zem::startDetachedThread([&] {
    zem::sleepMs(20);
    ran = true;
    done.Set();
  }));
  EXPECT_TRUE(done.Wait(5000));
  EXPECT_TRUE(ran);
}

TEST(ModuleTest, ModuleNamesMapToLibrariesBesideTheModuleOnly) {
  std::string folder = zem::moduleFolderPath();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(zem::modulePathForName("rarudovedav.dll"), folder + "/librarudovedav.so");
  EXPECT_EQ(zem::modulePathForName("zemAudBufDec.DLL"), folder + "/libzemAudBufDec.so");
  EXPECT_EQ(zem::modulePathForName("../evil.dll"), "");
  EXPECT_EQ(zem::loadModule("nosuchmodule.dll"), nullptr);
  EXPECT_EQ(zem::findLoadedModule("nosuchmodule.dll"), nullptr);

  // An installed library keeps its modules in its private folder, which wins when the
  // module is there; the build folder has no system settings folder.
  const std::string priv = zem::privateModuleFolderPath();
  EXPECT_EQ(priv, folder + "/zemmpgidx");
  const bool made = std::filesystem::create_directory(priv);
  zemtest::writeFileBytes(priv + "/libzemprobemodule.so", {});
  EXPECT_EQ(zem::modulePathForName("zemprobemodule.dll"), priv + "/libzemprobemodule.so");
  std::filesystem::remove(priv + "/libzemprobemodule.so");
  if (made) std::filesystem::remove(priv);
  EXPECT_EQ(zem::modulePathForName("zemprobemodule.dll"), folder + "/libzemprobemodule.so");
  EXPECT_EQ(zem::systemSettingsFolderPath(), "");
}

TEST(FileSystemTest, CreationDispositionsAndTimes) {
  std::string dir = zemtest::tempDir();
  std::string f = dir + "/a.idx";
  auto h = zem::createFile(f, zem::GENERIC_WRITE, 0, zem::CREATE_NEW, zem::FILE_ATTRIBUTE_HIDDEN);
  ASSERT_NE(h, zem::kInvalidFileHandle);
  EXPECT_EQ(zem::writeFile(h, "abc", 3), 3);
  EXPECT_TRUE(zem::closeFile(h));
  // Create-new refuses an existing file; create-always truncates it.
  EXPECT_EQ(zem::createFile(f, zem::GENERIC_WRITE, 0, zem::CREATE_NEW, 0), zem::kInvalidFileHandle);
  h = zem::createFile(f, zem::GENERIC_WRITE, 0, zem::CREATE_ALWAYS, 0);
  ASSERT_NE(h, zem::kInvalidFileHandle);
  zem::closeFile(h);
  EXPECT_EQ(zem::fileSize(f), 0);
  EXPECT_TRUE(zem::fileExists(f));
  EXPECT_FALSE(zem::fileExists(dir));  // a folder is not a media file
  EXPECT_FALSE(zem::fileExists("http://host/a.vob"));
  EXPECT_EQ(zem::createFile("ftp://host/a.idx", zem::GENERIC_WRITE, 0, zem::CREATE_ALWAYS, 0), zem::kInvalidFileHandle);
  // 100 ns units since 1601: a file made now lies after 2020-01-01 (132223104000000000).
  EXPECT_GT(zem::fileCreationTime(f), 132223104000000000ull);
  EXPECT_EQ(zem::fileCreationTime(dir + "/none"), 0u);
}

// A successful commit removes what killed writers of the same file left: their hidden
// temporary files older than a minute that nobody holds locked. Files of a live writer
// (locked), fresh ones, and those of other names stay.
TEST(ReplacingFileTest, CommitRemovesOldUnlockedLeftoversOfTheSameFile) {
  const std::string dir = zemtest::tempDir();
  const std::string target = dir + "/x.idx";
  auto make = [&](const std::string& name, bool old) {
    const std::string p = dir + "/" + name;
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fputs("partial", f);
    std::fclose(f);
    if (old) {
      struct timeval t[2];
      gettimeofday(&t[0], nullptr);
      t[0].tv_sec -= 120;
      t[1] = t[0];
      utimes(p.c_str(), t);
    }
    return p;
  };
  const std::string dead = make(".x.idx.AbC123", true);
  const std::string live = make(".x.idx.LiVe99", true);
  const std::string fresh = make(".x.idx.FrEsh1", false);
  const std::string other = make(".y.idx.AbC123", true);
  const std::string tool = make(".x.idx.part-AbC123", true);
  const std::string notTemp = make(".x.idx.AbC12", true);
  const int held = ::open(live.c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

  zem::ReplacingFile file;
  const zem::FileHandle h = file.create(target);
  ASSERT_NE(h, zem::kInvalidFileHandle);
  // The writer's own temporary file is locked while it writes.
  const int probe = ::open(file.tempPath().c_str(), O_RDONLY);
  EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0);
  ::close(probe);
  ASSERT_EQ(::write(int(h), "index", 5), 5);
  ASSERT_TRUE(zem::closeFile(h));
  ASSERT_TRUE(file.commit());

  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_FALSE(std::filesystem::exists(dead));
  for (const std::string& kept : {live, fresh, other, tool, notTemp}) EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
  ::close(held);
  // Once its writer is gone the locked one goes with the next commit too.
  EXPECT_EQ(zem::ReplacingFile::removeLeftovers(target, 60), 1);
  EXPECT_FALSE(std::filesystem::exists(live));
}

}  // namespace
