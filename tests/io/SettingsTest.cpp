/*
 * Writes small ini files and checks what readSettingInt and readSettingText make of them, down to
 * the default the caller passes for anything absent. Most calls name the file; the shorter form of
 * readSettingInt uses the current settings path, which setSettingsPath replaces. That path
 * outlives a test, so a test that changes it has to put it back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "io/Settings.h"
#include "platform/ModulePath.h"
#include "support/Fixtures.h"

namespace {

using namespace zem;

std::string writeIni(const std::string& text) {
  std::string path = zemtest::tempDir() + "/zemfsdk.ini";
  zemtest::writeFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
  return path;
}

TEST(Settings, PathIsInTheModuleFolder) {
  // The core is linked into this test program, so its module file is the program, and
  // the settings file lies beside it rather than in the working folder.
  std::string exe = std::filesystem::canonical("/proc/self/exe").string();
  // The cut drops the slash as well, which is why the expected settings path adds "/zemfsdk.ini"
  // with its own.
  std::string folder = exe.substr(0, exe.rfind('/'));
  EXPECT_EQ(moduleFolder().toUtf8(), folder);
  EXPECT_EQ(settingsPath().toUtf8(), folder + "/zemfsdk.ini");
  EXPECT_EQ(joinText(CString("/a/b"), CString("/zemfsdk.ini")).toUtf8(), "/a/b/zemfsdk.ini");
}

TEST(Settings, MissingFileSectionOrKeyGiveDefaults) {
  std::string none = zemtest::tempDir() + "/absent.ini";
  EXPECT_EQ(readSettingInt(CString(none), kSettingsSection, kIdxPathModeKey, 0), 0);
  // A default of 7 tells the caller's value apart from a fixed zero, which the call above could
  // not.
  EXPECT_EQ(readSettingInt(CString(none), kSettingsSection, kIdxPathModeKey, 7), 7);
  EXPECT_EQ(readSettingText(CString(none), kSettingsSection, kIdxPathKey, CString()).toUtf8(), "");

  // Both keys exist here, but under another section; a lookup that ignored sections would return 1
  // and "/idx".
  std::string other = writeIni("[OTHER]\nMPG_IdxPathMode=1\nMPG_IdxPath=/idx\n");
  EXPECT_EQ(readSettingInt(CString(other), kSettingsSection, kIdxPathModeKey, 0), 0);
  EXPECT_EQ(readSettingText(CString(other), kSettingsSection, kIdxPathKey, CString()).toUtf8(), "");

  // Section and key match regardless of case, and the blanks around the equals sign do not spoil
  // the number.
  std::string partial = writeIni("[filerw]\nmpg_idxpathmode = 2\n");
  EXPECT_EQ(readSettingInt(CString(partial), kSettingsSection, kIdxPathModeKey, 0), 2);
  EXPECT_EQ(readSettingText(CString(partial), kSettingsSection, kIdxPathKey, CString("dflt")).toUtf8(), "dflt");
}

TEST(Settings, TextIsCutAt259CharactersAndKeepsComments) {
  std::string longValue(400, 'a');
  std::string path = writeIni("[FILERW]\nMPG_IdxPath=" + longValue + "\n");
  EXPECT_EQ(readSettingText(CString(path), kSettingsSection, kIdxPathKey, CString()).GetLength(), 259);
  // The reader hands the value over whole; the index folder rule removes the comment.
  path = writeIni("[FILERW]\nMPG_IdxPath=/idx   ; index folder\n");
  EXPECT_EQ(readSettingText(CString(path), kSettingsSection, kIdxPathKey, CString()).toUtf8(),
            "/idx   ; index folder");
}

TEST(Settings, ReplacedPathIsReadAnewOnEveryCall) {
  // Kept for the last line of the test. A failed EXPECT does not leave the function, so the
  // restore is still reached after one.
  CString saved = settingsPath();
  std::string path = writeIni("[FILERW]\nMPG_IdxPathMode=1\n");
  setSettingsPath(CString(path));
  EXPECT_EQ(readSettingInt(kSettingsSection, kIdxPathModeKey, 0), 1);
  zemtest::writeFileBytes(path, {'[', 'F', 'I', 'L', 'E', 'R', 'W', ']', '\n', 'M', 'P', 'G', '_', 'I', 'd', 'x',
                                 'P', 'a', 't', 'h', 'M', 'o', 'd', 'e', '=', '0', '\n'});
  // With 5 as the default, 0 can only come from the rewritten file; once the file is removed the
  // same call gives 5.
  EXPECT_EQ(readSettingInt(kSettingsSection, kIdxPathModeKey, 5), 0);
  std::filesystem::remove(path);
  EXPECT_EQ(readSettingInt(kSettingsSection, kIdxPathModeKey, 5), 5);
  setSettingsPath(saved);
}

}  // namespace
