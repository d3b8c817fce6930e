#include "io/Settings.h"

#include <unistd.h>

#include <mutex>

#include "platform/ModulePath.h"
#include "platform/PrivateProfile.h"

namespace zem {
namespace {

// Set once by the load hook below (and by setSettingsPath); read by every settings call.
std::mutex g_settingsMutex;
CString g_settingsPath;

// The library's load hook: computes the settings path once, when the module is loaded
// into a process. Defined after g_settingsPath so that the string exists first.
// The file beside the library is read when it is there; else the system's settings
// folder of an installed library (/etc/zemmpgidx for the package).
CString defaultSettingsPath() {
  CString beside = joinText(moduleFolder(), CString(u"/zemfsdk.ini"));
  const std::string system = systemSettingsFolderPath();
  if (system.empty() || access(beside.toUtf8().c_str(), F_OK) == 0) return beside;
  return CString(system + "/zemfsdk.ini");
}

struct SettingsLoadHook {
  SettingsLoadHook() { g_settingsPath = defaultSettingsPath(); }
  ~SettingsLoadHook() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_settingsPath.Empty();
  }
};
SettingsLoadHook g_loadHook;

CString currentSettingsPath() {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  return g_settingsPath;
}

}  // namespace

const CString& settingsPath() {
  // A copy per thread keeps the returned reference valid while another thread replaces
  // the path.
  thread_local CString copy;
  copy = currentSettingsPath();
  return copy;
}

void setSettingsPath(const CString& path) {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  g_settingsPath = path;
}

CString moduleFolder() { return CString(moduleFolderPath()); }

CString joinText(const CString& text, const CString& suffix) { return text + suffix; }

int readSettingInt(const CString& path, const char* section, const char* key, int def) {
  if (path.IsEmpty()) return def;
  return getProfileInt(path.toUtf8(), section, key, def);
}

CString readSettingText(const CString& path, const char* section, const char* key, const CString& def) {
  if (path.IsEmpty()) return def;
  return CString(getProfileString(path.toUtf8(), section, key, def.str(), kSettingTextMax));
}

int readSettingInt(const char* section, const char* key, int def) {
  return readSettingInt(currentSettingsPath(), section, key, def);
}

CString readSettingText(const char* section, const char* key, const CString& def) {
  return readSettingText(currentSettingsPath(), section, key, def);
}

}  // namespace zem
