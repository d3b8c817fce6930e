#include "platform/ReplacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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
  return ok;
}

void ReplacingFile::abandon() {
  if (sync_ >= 0) ::close(sync_);
  sync_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace zem
