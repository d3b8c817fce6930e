/*
 * Maps an input file read-only and, when streaming, runs a helper thread that populates chunks
 * ahead of the reader and unmaps chunks behind it. The reader publishes its position through
 * release(), and stream() derives both limits from it and publishes how far it has unmapped.
 * open() comes before startStreaming(), and close() joins the helper before it unmaps the rest,
 * because both work on the same address range.
 */
#include "platform/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/FileSystem.h"

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22  // Linux 5.14
#endif

namespace zem {

MappedFile::~MappedFile() { close(); }

namespace {
// -1: not decided yet; else 0 or 1.
std::atomic<int> mappingAllowed{-1};
}  // namespace

bool MappedFile::enabled() {
  int on = mappingAllowed.load(std::memory_order_relaxed);
  if (on < 0) {
    const char* want = std::getenv("ZEM_MMAP");
    // Only the first character of ZEM_MMAP is tested, and ZEM_NO_MMAP wins by merely being set.
    // The answer is kept, so later changes to the environment have no effect.
    on = want && want[0] == '1' && std::getenv("ZEM_NO_MMAP") == nullptr ? 1 : 0;
    mappingAllowed.store(on, std::memory_order_relaxed);
  }
  return on == 1;
}

void MappedFile::setEnabled(bool on) { mappingAllowed.store(on ? 1 : 0, std::memory_order_relaxed); }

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
  released_.store(0);
  unmapped_.store(0);
  return true;
}

void MappedFile::close() {
  stopStreaming();
  // The helper has ended, so this value is final. Unmapping from the start again could hit
  // addresses that another mapping has taken since.
  const int64_t from = unmapped_.load();
  if (data_ && from < size_) munmap(const_cast<uint8_t*>(data_) + from, size_t(size_ - from));
  data_ = nullptr;
  size_ = 0;
  released_.store(0);
  unmapped_.store(0);
}

namespace {
std::atomic<int64_t> processStreamChunk{0};
}  // namespace

void MappedFile::setStreamChunk(int64_t bytes) { processStreamChunk.store(bytes > 0 ? bytes : 0); }

bool MappedFile::startStreaming(int64_t chunkBytes, int ahead) {
  const int64_t page = sysconf(_SC_PAGESIZE);
  if (chunkBytes == 0) chunkBytes = processStreamChunk.load() ? processStreamChunk.load() : kStreamChunk;
  // munmap and madvise need page-aligned addresses, hence the multiple of the page size. A
  // joinable thread is what marks the mapping as streaming.
  if (!data_ || streamer_.joinable() || chunkBytes <= 0 || page <= 0 || chunkBytes % page != 0 || ahead < 1)
    return false;
  chunk_ = chunkBytes;
  ahead_ = ahead;
  stop_ = false;
  try {
    streamer_ = std::thread([this] { stream(); });
  } catch (...) {
    return false;
  }
  return true;
}

void MappedFile::release(int64_t offset) {
  const int64_t before = released_.load(std::memory_order_relaxed);
  if (offset <= before) return;
  released_.store(offset, std::memory_order_relaxed);
  // The helper thread has work only when the reader enters another chunk.
  if (streamer_.joinable() && offset / chunk_ != before / chunk_) {
    std::lock_guard<std::mutex> lock(m_);
    cv_.notify_one();
  }
}

bool MappedFile::keeps(int64_t offset) const {
  if (!data_ || offset < 0 || offset >= size_) return false;
  // The promise is tighter than what stream() drops: with 8 MiB chunks and 20 MiB released, bytes
  // from 12 MiB on are kept, while only the first 8 MiB are unmapped.
  return !streamer_.joinable() || offset >= released_.load(std::memory_order_relaxed) - chunk_;
}

bool MappedFile::mapped(int64_t offset) const {
  return data_ && offset >= unmapped_.load() && offset < size_;
}

void MappedFile::stream() {
  int64_t populated = 0;
  int64_t unmapped = 0;
  for (;;) {
    const int64_t released = released_.load(std::memory_order_relaxed);
    // Whole chunks more than one chunk behind the reader are left for good.
    const int64_t drop = std::min(size_, (released / chunk_ - 1) * chunk_);
    // For 30 MiB released and 8 MiB chunks, 30 / 8 - 1 = 2 chunks go, so drop is 16 MiB. In the
    // first chunk drop is negative and in the second it is 0, so nothing goes.
    if (drop > unmapped) {
      munmap(const_cast<uint8_t*>(data_) + unmapped, size_t(drop - unmapped));
      unmapped = drop;
      unmapped_.store(unmapped);
    }
    // A reader that jumped ahead may have left unpopulated chunks behind; these are gone now and
    // must be skipped.
    if (populated < unmapped) populated = unmapped;
    if (populated < size_ && populated < released + ahead_ * chunk_) {
      const int64_t n = std::min(chunk_, size_ - populated);
      // Where the kernel cannot populate (an old kernel, a file cut short), the reader
      // faults the pages in itself as before.
      madvise(const_cast<uint8_t*>(data_) + populated, size_t(n), MADV_POPULATE_READ);
      populated += n;
      continue;
    }
    std::unique_lock<std::mutex> lock(m_);
    if (stop_) return;
    // release() notifies only on a chunk change, but the read-ahead limit also moves within a
    // chunk, and the 20 ms limit picks that up.
    cv_.wait_for(lock, std::chrono::milliseconds(20), [&] {
      return stop_ || released_.load(std::memory_order_relaxed) / chunk_ != released / chunk_;
    });
    if (stop_) return;
  }
}

void MappedFile::stopStreaming() {
  if (!streamer_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_);
    // Set under the lock, so the helper cannot test stop_ and then fall asleep past the
    // notification.
    stop_ = true;
    cv_.notify_one();
  }
  streamer_.join();
}

}  // namespace zem
