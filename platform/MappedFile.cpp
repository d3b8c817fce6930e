#include "platform/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/FileSystem.h"

namespace zem {

MappedFile::~MappedFile() { close(); }

bool MappedFile::enabled() {
  static const bool on = std::getenv("ZEM_NO_MMAP") == nullptr;
  return on;
}

bool MappedFile::open(const std::string& utf8Path, int64_t expectedSize) {
  close();
  if (!enabled() || expectedSize <= 0 || isRemotePath(utf8Path)) return false;
  if (uint64_t(expectedSize) > uint64_t(SIZE_MAX)) return false;
  int fd = ::open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  void* p = MAP_FAILED;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && int64_t(st.st_size) == expectedSize)
    p = mmap(nullptr, size_t(expectedSize), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);  // the mapping keeps the file
  if (p == MAP_FAILED) return false;
  // The scans read front to back: read ahead, and drop pages behind.
  madvise(p, size_t(expectedSize), MADV_SEQUENTIAL);
  data_ = static_cast<const uint8_t*>(p);
  size_ = expectedSize;
  return true;
}

void MappedFile::close() {
  if (data_) munmap(const_cast<uint8_t*>(data_), size_t(size_));
  data_ = nullptr;
  size_ = 0;
}

}  // namespace zem
