// The library's settings file and the small path operations around it.
//
// The settings file is "zemfsdk.ini" in the folder of the library's own module file
// (libzemmpgidx.so, or the program the core is linked into), not the host program's
// folder; when there is none there, an installed library reads
// <prefix>/etc/zemmpgidx/zemfsdk.ini (/etc/zemmpgidx/zemfsdk.ini for the prefix /usr).
// Its path is computed once by the load hook when the library is loaded.
#pragma once

#include <string>

#include "api/ZemString.h"

namespace zem {

constexpr const char* kSettingsSection = "FILERW";
constexpr const char* kIdxPathModeKey = "MPG_IdxPathMode";
constexpr const char* kIdxPathKey = "MPG_IdxPath";
// Longest text value read from the settings file.
constexpr size_t kSettingTextMax = 259;

// The settings file path; empty until the load hook has run.
const CString& settingsPath();
// Replaces the settings path for this process (tests point it at a file of their own).
void setSettingsPath(const CString& path);

// The full path of the library's module file cut before its last '/'.
CString moduleFolder();
// text followed by suffix, nothing inserted.
CString joinText(const CString& text, const CString& suffix);

// The key's value in section of the settings file read as a decimal integer; def when
// the file, the section or the key is missing.
int readSettingInt(const char* section, const char* key, int def);
// The key's value text, at most kSettingTextMax characters; def when missing.
CString readSettingText(const char* section, const char* key, const CString& def);

// The same, from the settings file at path.
int readSettingInt(const CString& path, const char* section, const char* key, int def);
CString readSettingText(const CString& path, const char* section, const char* key, const CString& def);

}  // namespace zem
