/*
 * Decides where the index of a media file lies, for program streams and, in the functions with
 * "es" in their names, for elementary streams. The candidates are a path set for that media file,
 * a name beside it, and a name in a settings or cache folder that includes the creation time.
 * Writer and reader functions build names with the same helpers and must stay in step, or an index
 * that was written would not be found again. A file beside the media that does not look like an
 * index is treated as foreign. The table of set paths is shared by all threads under one mutex.
 */
#include "index/IndexLocation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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
  // The separator is compared too, so a dot in a folder name does not count: "/a.b/movie" has no
  // extension.
  int dot = path.ReverseFind(u'.');
  int sep = path.ReverseFind(kSep);
  return dot > sep ? dot : -1;
}

CString withoutExtension(const CString& path) {
  int dot = extensionDot(path);
  return dot < 0 ? path : path.Left(dot);
}

// The value is signed on purpose of the name format: both halves of the creation time pass through
// here, and a half with its top bit set prints with a minus sign. Changing that would change the
// names of existing indexes.
CString decimal(int32_t v) { return CString(std::to_string(v)); }

std::mutex g_givenMutex;
// Callers must hold g_givenMutex for as long as they use the returned reference.
std::map<std::string, std::string>& givenIndexPaths() {
  static std::map<std::string, std::string> m;
  return m;
}

// The path is looked up byte for byte as UTF-8; two spellings of the same file are two entries.
// indexPath is written only on a match.
bool givenIndexPath(const CString& mediaPath, CString* indexPath) {
  std::lock_guard<std::mutex> lock(g_givenMutex);
  auto& m = givenIndexPaths();
  if (m.empty()) return false;
  auto it = m.find(mediaPath.toUtf8());
  if (it == m.end()) return false;
  *indexPath = CString(it->second);
  return true;
}

// mkdir -p for the default index folder, private to its user like the rest of the
// cache folder.
bool makeFolders(const std::string& folder) {
  // Starts at 1 so that the leading slash is not taken for a folder. "/home/u/.cache" makes
  // "/home", "/home/u" and "/home/u/.cache" in turn; those already there are passed over.
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is also reported when the name belongs to a plain file, so the last step checks that a
  // folder is really there.
  struct stat st{};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// A relative value is passed over in both variables, as it would depend on the current folder.
// Empty when neither gives an absolute path.
CString defaultIndexFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') return CString(std::string(cache) + "/zemmpgidx");
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return CString(std::string(home) + "/.cache/zemmpgidx");
  return CString();
}

// An empty indexPath removes the entry, and the normal search applies again.
void setIndexPathForMedia(const CString& mediaPath, const CString& indexPath) {
  std::lock_guard<std::mutex> lock(g_givenMutex);
  if (indexPath.IsEmpty())
    givenIndexPaths().erase(mediaPath.toUtf8());
  else
    givenIndexPaths()[mediaPath.toUtf8()] = indexPath.toUtf8();
}

CString givenIndexPathForMedia(const CString& mediaPath) {
  CString given;
  return givenIndexPath(mediaPath, &given) ? given : CString();
}

IndexSettings readIndexSettings() {
  IndexSettings s;
  s.mode = readSettingInt(kSettingsSection, kIdxPathModeKey, 0);
  s.folder = indexFolderFromSetting(readSettingText(kSettingsSection, kIdxPathKey, CString()));
  if (s.folder.IsEmpty()) {
    s.folder = defaultIndexFolder();
    // True only when the settings name no folder and the cache folder stands in. Writers create
    // the folder only in that case; a folder named by the user must already exist.
    s.defaultFolder = !s.folder.IsEmpty();
  }
  return s;
}

// Cuts at the last ';' and drops blanks before it: "/data/idx ;3" gives "/data/idx". Without a ';'
// after the first character the value is returned unchanged.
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

// Replaces the extension, "movie.mpg" giving "movie.idx", while the remote and elementary-stream
// names append to it.
CString besideIndexPath(const CString& mediaPath) { return withoutExtension(mediaPath) + u".idx"; }

// The creation time is split into two 32-bit halves, high one first: for 0x00000002FFFFFFFF
// "movie.mpg" becomes "movie_2_-1.idx". Files of the same name from different folders thus stay
// apart when their creation times differ.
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
  // The time is read from the file at each call, so the name changes if the file is replaced by
  // one with another creation time.
  return folderIndexPath(mediaPath, folder, fileCreationTime(mediaPath.toUtf8()));
}

// Finds out by making a file, since permission bits alone do not tell about a read-only or full
// file system. The probe has the target's name plus a suffix, so the target itself is never
// touched.
bool canCreateFileBeside(const CString& path) {
  std::string target = path.toUtf8();
  if (target.empty() || isRemotePath(target)) return false;
  // A fresh name per attempt: an existing file, directory or symbolic link of that
  // name makes O_EXCL fail, and then another name is tried.
  std::random_device rd;
  std::mt19937_64 rng((uint64_t(rd()) << 32) ^ rd() ^ uint64_t(getpid()));
  for (int attempt = 0; attempt < 8; ++attempt) {
    // "000." and 16 hex digits need 21 bytes with the terminator.
    char suffix[24];
    snprintf(suffix, sizeof suffix, "000.%016llx", static_cast<unsigned long long>(rng()));
    std::string probe = target + suffix;
    int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return false;
    }
    // Device and inode together identify a file; lstat looks at the name itself and does not
    // follow a link.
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

// True also when nothing is there, or the file is empty or not a regular one: false is kept for a
// file with other content, which must not be replaced.
bool mayHoldIndex(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return true;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // unreadable: the reader says so
  uint8_t h[20];
  const ssize_t n = ::read(fd, h, sizeof h);
  ::close(fd);
  auto le16 = [&](int at) { return uint32_t(h[at]) | uint32_t(h[at + 1]) << 8; };
  // header size 256, one video table, at most 44 audio tables, the video head at 256.
  return n == ssize_t(sizeof h) && le16(0) == 256 && le16(4) == 1 && le16(6) <= 44 && le16(16) == 256 &&
         le16(18) == 0;
}

// Tries the set path, then the remote name, then beside the media file in mode 0, then the folder.
// An empty result means there is no place to write, as with another mode and no usable folder.
CString indexPathForWriter(const CString& mediaPath, const IndexSettings& settings) {
  CString given;
  if (givenIndexPath(mediaPath, &given)) return given;
  if (isRemoteMediaPath(mediaPath)) return remoteIndexPath(mediaPath);
  CString beside = besideIndexPath(mediaPath);
  const bool foreign = !mayHoldIndex(beside.toUtf8());
  if (settings.mode == 0 && !foreign && canCreateFileBeside(beside)) return beside;
  CString inFolder = folderIndexPath(mediaPath, settings.folder);
  if (!inFolder.IsEmpty() && (!settings.defaultFolder || makeFolders(settings.folder.toUtf8()))) return inFolder;
  // Mode 0 still names the path beside the media after a failed probe, unless a foreign file holds
  // it.
  return settings.mode == 0 && !foreign ? beside : CString();
}

// The set path and remote cases are settled first, so the settings are not read for them.
CString indexPathForWriter(const CString& mediaPath) {
  CString given;
  if (givenIndexPath(mediaPath, &given)) return given;
  if (isRemoteMediaPath(mediaPath)) return remoteIndexPath(mediaPath);
  return indexPathForWriter(mediaPath, readIndexSettings());
}

// Follows the writer's order but looks for existing files instead of probing for write access, and
// creates nothing.
CString indexPathForReader(const CString& mediaPath, const IndexSettings& settings) {
  CString given;
  if (givenIndexPath(mediaPath, &given)) return given;
  if (isRemoteMediaPath(mediaPath)) return remoteIndexPath(mediaPath);
  CString beside = besideIndexPath(mediaPath);
  const bool foreign = !mayHoldIndex(beside.toUtf8());
  if (settings.mode == 0 && !foreign && fileExists(beside.toUtf8())) return beside;
  CString inFolder = folderIndexPath(mediaPath, settings.folder);
  // The name beside the media belongs to another kind of file, so the folder is the one place
  // left; this may be empty.
  if (foreign) return inFolder;
  // The default folder is a fallback: with nothing there, mode 0 names the index beside
  // the media file, where it is looked for first.
  if (settings.defaultFolder && settings.mode == 0 && !inFolder.IsEmpty() && !fileExists(inFolder.toUtf8()))
    return beside;
  // Returned without checking that the file exists, so the caller must be ready for a failed open.
  if (!inFolder.IsEmpty()) return inFolder;
  return settings.mode == 0 ? beside : CString();
}

CString indexPathForReader(const CString& mediaPath) {
  CString given;
  if (givenIndexPath(mediaPath, &given)) return given;
  if (isRemoteMediaPath(mediaPath)) return remoteIndexPath(mediaPath);
  return indexPathForReader(mediaPath, readIndexSettings());
}

// Looks in both places whatever settings.mode says. A set path is decisive: if that file is
// missing, the others are not tried.
bool indexExists(const CString& mediaPath, const IndexSettings& settings) {
  CString given;
  if (givenIndexPath(mediaPath, &given)) return fileExists(given.toUtf8());
  if (isRemoteMediaPath(mediaPath)) return ZMCT_FileExists(CComBSTR(remoteIndexPath(mediaPath).str())) != 0;
  const std::string beside = besideIndexPath(mediaPath).toUtf8();
  if (fileExists(beside) && mayHoldIndex(beside)) return true;
  CString inFolder = folderIndexPath(mediaPath, settings.folder);
  return !inFolder.IsEmpty() && fileExists(inFolder.toUtf8()) && fileSize(inFolder.toUtf8()) > 0;
}

bool indexExists(const CString& mediaPath) {
  CString given;
  if (givenIndexPath(mediaPath, &given)) return fileExists(given.toUtf8());
  // Default settings are enough, as the remote branch returns before it uses them.
  if (isRemoteMediaPath(mediaPath)) return indexExists(mediaPath, IndexSettings{});
  return indexExists(mediaPath, readIndexSettings());
}

// This format is recognised mainly by its exact length: a count of 1000 at offset 0 requires 256 +
// 1000 * 16 = 16256 bytes. Missing, empty and unreadable files pass, as in mayHoldIndex.
bool mayHoldEsIndex(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return true;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // unreadable: the reader says so
  uint8_t h[28];
  const ssize_t n = ::read(fd, h, sizeof h);
  ::close(fd);
  auto le32 = [&](int at) {
    return uint32_t(h[at]) | uint32_t(h[at + 1]) << 8 | uint32_t(h[at + 2]) << 16 | uint32_t(h[at + 3]) << 24;
  };
  return n == ssize_t(sizeof h) && uint64_t(st.st_size) == 256 + uint64_t(le32(0)) * 16 && le32(24) <= 3;
}

CString esBesideIndexPath(const CString& mediaPath) { return mediaPath + u".idx"; }

// The creation time has to come from the real media path, since the lengthened name passed along
// with it is no file on disk.
CString esFolderIndexPath(const CString& mediaPath, const CString& folder) {
  if (mediaPath.IsEmpty() || folder.IsEmpty()) return CString();
  // The program-stream name of a file name with two more extensions keeps the whole
  // file name and ".es": "video.m2v" gives video.m2v.es_H_L.idx.
  return folderIndexPath(mediaPath + u".es.x", folder, fileCreationTime(mediaPath.toUtf8()));
}

CString esIndexPathForWriter(const CString& mediaPath) {
  const CString beside = esBesideIndexPath(mediaPath);
  if (isRemoteMediaPath(mediaPath)) return beside;
  const bool foreign = !mayHoldEsIndex(beside.toUtf8());
  if (!foreign && canCreateFileBeside(beside)) return beside;
  // The settings are read only once the place beside the media has been ruled out.
  const IndexSettings settings = readIndexSettings();
  const CString inFolder = esFolderIndexPath(mediaPath, settings.folder);
  if (!inFolder.IsEmpty() && (!settings.defaultFolder || makeFolders(settings.folder.toUtf8()))) return inFolder;
  return beside;
}

// Both candidates must exist to be chosen, and the one beside the media wins. If neither is found,
// the path beside the media is returned, so the result is not empty.
CString esIndexPathForReader(const CString& mediaPath) {
  CString given;
  if (givenIndexPath(mediaPath, &given)) return given;
  const CString beside = esBesideIndexPath(mediaPath);
  if (isRemoteMediaPath(mediaPath)) return beside;
  if (fileExists(beside.toUtf8()) && mayHoldEsIndex(beside.toUtf8())) return beside;
  const CString inFolder = esFolderIndexPath(mediaPath, readIndexSettings().folder);
  if (!inFolder.IsEmpty() && fileExists(inFolder.toUtf8())) return inFolder;
  return beside;
}

}  // namespace zem
