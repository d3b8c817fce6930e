#include "platform/ReplacingFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace zem {

ReplacingFile::~ReplacingFile() { abandon(); }

FileHandle ReplacingFile::create(const std::string& finalPath) {
  abandon();
  if (finalPath.empty() || isRemotePath(finalPath)) {
    errno = EINVAL;
    return kInvalidFileHandle;
  }
  const size_t slash = finalPath.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : finalPath.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  if (name.empty()) {
    errno = EISDIR;
    return kInvalidFileHandle;
  }
  std::string pattern = dir + "." + name + ".XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const int fd = mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return kInvalidFileHandle;
  // Held while this writer lives (the caller's handle and sync_ share it), so that the
  // cleanup of a later writer never takes this file for a leftover. A file system
  // without locks leaves the age as the only guard.
  flock(fd, LOCK_EX | LOCK_NB);
  // mkstemp makes the file for its owner only; the index gets the permissions a plain
  // creation gives (0666 less the umask).
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  sync_ = dup(fd);
  if (sync_ < 0) {
    const int e = errno;
    ::close(fd);
    unlink(buf.data());
    errno = e;
    return kInvalidFileHandle;
  }
  final_ = finalPath;
  temp_.assign(buf.data());
  return FileHandle(fd);
}

bool ReplacingFile::commit() {
  if (temp_.empty() || sync_ < 0) return false;
  bool ok = fsync(sync_) == 0;
  ok = ::close(sync_) == 0 && ok;
  sync_ = -1;
  if (ok) ok = std::rename(temp_.c_str(), final_.c_str()) == 0;
  if (!ok) {
    const int e = errno;
    unlink(temp_.c_str());
    errno = e;
  }
  temp_.clear();
  if (ok) removeLeftovers(final_, 60);
  return ok;
}

namespace {

// Whether name is "." + base + "." and six characters of mkstemp's alphabet.
bool isTemporaryName(const char* name, const std::string& base) {
  const size_t n = std::strlen(name);
  if (n != base.size() + 8 || name[0] != '.' || std::strncmp(name + 1, base.c_str(), base.size()) != 0 ||
      name[base.size() + 1] != '.')
    return false;
  for (size_t i = base.size() + 2; i < n; ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

int ReplacingFile::removeLeftovers(const std::string& finalPath, int minAgeSeconds) {
  const size_t slash = finalPath.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : finalPath.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  if (base.empty() || isRemotePath(finalPath)) return 0;
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  const int saved = errno;
  int removed = 0;
  const time_t now = time(nullptr);
  while (const dirent* e = readdir(d)) {
    if (!isTemporaryName(e->d_name, base)) continue;
    const std::string path = (slash == std::string::npos ? std::string() : dir) + e->d_name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st{}, now_st{};
    // A regular file, old enough, that no live writer holds; removed only while it is
    // still the file opened here.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime >= minAgeSeconds &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && lstat(path.c_str(), &now_st) == 0 && now_st.st_dev == st.st_dev &&
        now_st.st_ino == st.st_ino && unlink(path.c_str()) == 0)
      ++removed;
    ::close(fd);
  }
  closedir(d);
  errno = saved;
  return removed;
}

void ReplacingFile::abandon() {
  if (sync_ >= 0) ::close(sync_);
  sync_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace zem
