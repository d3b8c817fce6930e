#include "index/IndexLocation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <random>
#include <string>

#include "io/Settings.h"
#include "outside/fileaccess/FileAccess.h"
#include "platform/FileSystem.h"

namespace zem {
namespace {

constexpr char16_t kSep = u'/';

// Index of the '.' that starts the file name's extension, or -1.
int extensionDot(const CString& path) {
  int dot = path.ReverseFind(u'.');
  int sep = path.ReverseFind(kSep);
  return dot > sep ? dot : -1;
}

CString withoutExtension(const CString& path) {
  int dot = extensionDot(path);
  return dot < 0 ? path : path.Left(dot);
}

CString decimal(int32_t v) { return CString(std::to_string(v)); }

}  // namespace

IndexSettings readIndexSettings() {
  IndexSettings s;
  s.mode = readSettingInt(kSettingsSection, kIdxPathModeKey, 0);
  s.folder = indexFolderFromSetting(readSettingText(kSettingsSection, kIdxPathKey, CString()));
  return s;
}

CString indexFolderFromSetting(const CString& value) {
  int semi = value.ReverseFind(u';');
  if (semi <= 0) return value;
  CString f = value.Left(semi);
  int n = f.GetLength();
  while (n > 0 && (f.GetAt(n - 1) == u' ' || f.GetAt(n - 1) == u'\t')) --n;
  return f.Left(n);
}

bool isRemoteMediaPath(const CString& mediaPath) {
  int scheme = mediaPath.Find(std::u16string_view(u"://"));
  if (scheme <= 0) return false;
  CString s = mediaPath.Left(scheme).MakeUpperAscii();
  return s == CString(u"HTTP") || s == CString(u"FTP") || s == CString(u"OSS");
}

CString remoteIndexPath(const CString& mediaPath) { return mediaPath + u".idx"; }

CString besideIndexPath(const CString& mediaPath) { return withoutExtension(mediaPath) + u".idx"; }

CString folderIndexPath(const CString& mediaPath, const CString& folder, uint64_t creationTime) {
  if (mediaPath.IsEmpty() || folder.IsEmpty()) return CString();
  CString name = mediaPath.Mid(mediaPath.ReverseFind(kSep) + 1);
  CString joined = folder;
  if (joined.GetAt(joined.GetLength() - 1) != kSep) joined += kSep;
  joined += withoutExtension(name);
  joined += u"_";
  joined += decimal(int32_t(uint32_t(creationTime >> 32)));
  joined += u"_";
  joined += decimal(int32_t(uint32_t(creationTime)));
  joined += u".idx";
  return joined;
}

CString folderIndexPath(const CString& mediaPath, const CString& folder) {
  if (mediaPath.IsEmpty() || folder.IsEmpty()) return CString();
  return folderIndexPath(mediaPath, folder, fileCreationTime(mediaPath.toUtf8()));
}

bool canCreateFileBeside(const CString& path) {
  std::string target = path.toUtf8();
  if (target.empty() || isRemotePath(target)) return false;
  // A fresh name per attempt: an existing file, directory or symbolic link of that
  // name makes O_EXCL fail, and then another name is tried.
  std::random_device rd;
  std::mt19937_64 rng((uint64_t(rd()) << 32) ^ rd() ^ uint64_t(getpid()));
  for (int attempt = 0; attempt < 8; ++attempt) {
    char suffix[24];
    snprintf(suffix, sizeof suffix, "000.%016llx", static_cast<unsigned long long>(rng()));
    std::string probe = target + suffix;
    int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return false;
    }
    struct stat mine{}, now{};
    bool statOk = fstat(fd, &mine) == 0;
    ::close(fd);
    // Remove the name only while it still is the file made here.
    if (statOk && lstat(probe.c_str(), &now) == 0 && now.st_dev == mine.st_dev && now.st_ino == mine.st_ino)
      ::unlink(probe.c_str());
    return true;
  }
  return false;
}

namespace {

struct IndexOverride {
  std::mutex lock;
  std::map<std::u16string, CString> paths;
};

IndexOverride& overrides() {
  static IndexOverride o;
  return o;
}

bool overriddenIndexPath(const CString& mediaPath, CString& out) {
  IndexOverride& o = overrides();
  std::lock_guard<std::mutex> hold(o.lock);
  auto it = o.paths.find(mediaPath.str());
  if (it == o.paths.end()) return false;
  out = it->second;
  return true;
}

}  // namespace

void setIndexPathOverride(const CString& mediaPath, const CString& indexPath) {
  IndexOverride& o = overrides();
  std::lock_guard<std::mutex> hold(o.lock);
  if (indexPath.IsEmpty())
    o.paths.erase(mediaPath.str());
  else
    o.paths[mediaPath.str()] = indexPath;
}

CString indexPathForWriter(const CString& mediaPath, const IndexSettings& settings) {
  if (CString fixed; overriddenIndexPath(mediaPath, fixed)) return fixed;
  if (isRemoteMediaPath(mediaPath)) return remoteIndexPath(mediaPath);
  CString beside = besideIndexPath(mediaPath);
  if (settings.mode == 0 && canCreateFileBeside(beside)) return beside;
  CString inFolder = folderIndexPath(mediaPath, settings.folder);
  if (!inFolder.IsEmpty()) return inFolder;
  return settings.mode == 0 ? beside : CString();
}

CString indexPathForWriter(const CString& mediaPath) {
  if (isRemoteMediaPath(mediaPath)) return remoteIndexPath(mediaPath);
  return indexPathForWriter(mediaPath, readIndexSettings());
}

CString indexPathForReader(const CString& mediaPath, const IndexSettings& settings) {
  if (CString fixed; overriddenIndexPath(mediaPath, fixed)) return fixed;
  if (isRemoteMediaPath(mediaPath)) return remoteIndexPath(mediaPath);
  CString beside = besideIndexPath(mediaPath);
  if (settings.mode == 0 && fileExists(beside.toUtf8())) return beside;
  CString inFolder = folderIndexPath(mediaPath, settings.folder);
  if (!inFolder.IsEmpty()) return inFolder;
  return settings.mode == 0 ? beside : CString();
}

CString indexPathForReader(const CString& mediaPath) {
  if (isRemoteMediaPath(mediaPath)) return remoteIndexPath(mediaPath);
  return indexPathForReader(mediaPath, readIndexSettings());
}

bool indexExists(const CString& mediaPath, const IndexSettings& settings) {
  if (CString fixed; overriddenIndexPath(mediaPath, fixed)) return fileExists(fixed.toUtf8());
  if (isRemoteMediaPath(mediaPath)) return ZMCT_FileExists(CComBSTR(remoteIndexPath(mediaPath).str())) != 0;
  if (fileExists(besideIndexPath(mediaPath).toUtf8())) return true;
  CString inFolder = folderIndexPath(mediaPath, settings.folder);
  return !inFolder.IsEmpty() && fileExists(inFolder.toUtf8()) && fileSize(inFolder.toUtf8()) > 0;
}

bool indexExists(const CString& mediaPath) {
  if (isRemoteMediaPath(mediaPath)) return indexExists(mediaPath, IndexSettings{});
  return indexExists(mediaPath, readIndexSettings());
}

}  // namespace zem
