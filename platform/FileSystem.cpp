/*
 * Carries out Windows-style file calls on POSIX descriptors. A handle from createFile goes through
 * the read, write and seek calls and ends at closeFile, while the path queries need no handle.
 * Failures come back as plain values (-1, false or 0), and opening, reading and writing start
 * again when a signal interrupts them.
 */
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>

namespace zem {

bool isRemotePath(const std::string& p) {
  auto starts = [&](const char* prefix) {
    size_t n = std::char_traits<char>::length(prefix);
    if (p.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(p[i])) != prefix[i]) return false;
    return true;
  };
  return starts("http://") || starts("https://") || starts("ftp://") || starts("oss://");
}

FileHandle createFile(const std::string& path, uint32_t access, uint32_t /*share*/, uint32_t disposition,
                      uint32_t /*attributes*/) {
  if (path.empty() || isRemotePath(path)) return kInvalidFileHandle;
  int flags = O_CLOEXEC;
  bool rd = access & GENERIC_READ, wr = access & GENERIC_WRITE;
  // With neither right requested the file is opened read-only.
  flags |= (rd && wr) ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
  switch (disposition) {
    // O_EXCL makes the open fail when the file already exists.
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: return kInvalidFileHandle;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kInvalidFileHandle;
  struct stat st{};
  // A read-only open succeeds on a directory, so directories are turned away here, after the
  // descriptor exists and has to be closed.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kInvalidFileHandle;
  }
  return fd;
}

int64_t readFile(FileHandle h, void* buf, uint64_t count) {
  if (h < 0) return -1;
  uint64_t done = 0;
  // One read may deliver less than asked, so the loop goes on until count is reached or the file
  // ends: asking for 10 bytes where 4 are left returns 4. An error returns -1 even when earlier
  // rounds have already filled part of buf and moved the position.
  while (done < count) {
    ssize_t n = ::read(static_cast<int>(h), static_cast<char*>(buf) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += uint64_t(n);
  }
  return int64_t(done);
}

int64_t writeFile(FileHandle h, const void* buf, uint64_t count) {
  if (h < 0) return -1;
  uint64_t done = 0;
  while (done < count) {
    ssize_t n = ::write(static_cast<int>(h), static_cast<const char*>(buf) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too, since a write without progress would keep this loop running.
    if (n <= 0) return -1;
    done += uint64_t(n);
  }
  return int64_t(done);
}

int64_t seekFile(FileHandle h, int64_t offset, int origin) {
  if (h < 0) return -1;
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0) return -1;
  off_t r = ::lseek(static_cast<int>(h), offset, whence);
  return r < 0 ? -1 : int64_t(r);
}

bool closeFile(FileHandle h) {
  if (h < 0) return false;
  return ::close(static_cast<int>(h)) == 0;
}

bool fileExists(const std::string& path) {
  if (path.empty() || isRemotePath(path)) return false;
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int64_t fileSize(const std::string& path) {
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return -1;
  return int64_t(st.st_size);
}

uint64_t fileCreationTime(const std::string& path) {
  // 100 ns intervals between 1601-01-01 and 1970-01-01.
  constexpr uint64_t kEpochDelta = 116444736000000000ull;
  struct statx sx{};
  if (path.empty() || statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0) return 0;
  // stx_mask tells whether the file system really supplied a birth time; without that bit the
  // field means nothing.
  const struct statx_timestamp& ts = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  if (ts.tv_sec < 0) return 0;
  // Seconds become 100 ns units and nanoseconds are cut down to them: 1.5 s after 1970 adds
  // 10000000 + 5000000 to the delta.
  return kEpochDelta + uint64_t(ts.tv_sec) * 10000000ull + ts.tv_nsec / 100;
}

}  // namespace zem
