/*
 * Gives local files buffered positioned reads and gathered writes, behind three classes that turn
 * the results into the numeric codes their callers expect. BufferedFileReader keeps one window of
 * file bytes and a logical position; BufferedFileWriter keeps one run of bytes not yet written.
 * ZMCT_FileEx forwards to a writer, ZMCT_FileAccess and ZEM_EasyFile to a reader each. Kernel
 * access uses pread and pwrite with explicit offsets, so a seek just changes pos_ and the
 * descriptor's own offset plays no part. ZMCT_FileEx::CreateQEFile and ZMCT_FileAccess::OpenFile
 * fail until Initialize has succeeded.
 */
#include "outside/fileaccess/FileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zem {

namespace {
// No larger than the smallest window (64 KiB), so a request below this limit always fits in one
// window fill.
constexpr uint64_t kDirectRead = 64 * 1024;
}

// ---- BufferedFileReader ----

BufferedFileReader::BufferedFileReader(size_t blockSize) : block_(std::max<size_t>(blockSize, 64 * 1024)) {}

BufferedFileReader::~BufferedFileReader() { close(); }

// Closes the current file first, so after a failed open the reader is closed rather than still on
// the old file.
bool BufferedFileReader::open(const std::string& path) {
  close();
  if (path.empty() || isRemotePath(path)) return false;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st{};
  // Opening a directory read-only succeeds, so directories have to be turned away here.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = int64_t(st.st_size);
  pos_ = 0;
  bufStart_ = 0;
  bufLen_ = 0;
  // Only a hint for kernel read-ahead; its result can be ignored.
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

void BufferedFileReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  pos_ = 0;
  // A zero length is enough to empty the window; the memory in buf_ stays for the next open.
  bufLen_ = 0;
}

void BufferedFileReader::setBlockSize(size_t bytes) {
  // The window never shrinks below 64 KiB: small reads must stay in user space.
  block_ = std::max<size_t>(bytes, 64 * 1024);
  // A grown block keeps the window, since read() enlarges buf_ with its contents intact. A shrunk
  // one frees the memory, and bufLen_ must drop to 0 with it or read() would copy from an empty
  // vector.
  if (buf_.size() > block_) {
    buf_.clear();
    buf_.shrink_to_fit();
    bufLen_ = 0;
  }
}

bool BufferedFileReader::seek(int64_t pos) {
  if (fd_ < 0 || pos < 0) return false;
  pos_ = pos;
  return true;
}

// Loops over three sources until count is met or the file ends: the window, a direct pread, or a
// window refill. With a 256 KiB block, a 3-byte read at position 0 of a large file fills the
// window, and following small reads up to 262144 are plain copies.
int64_t BufferedFileReader::read(void* out, uint64_t count) {
  if (fd_ < 0) return -1;
  auto* dst = static_cast<uint8_t*>(out);
  uint64_t done = 0;
  while (done < count) {
    // Serve from the window when the position lies in it, unless the read is a whole
    // chunk or more: it then goes straight to the caller's buffer below, so that a
    // page-aligned buffer gets page-aligned copies, however the window lies.
    if (pos_ >= bufStart_ && pos_ < bufStart_ + int64_t(bufLen_) && (count - done < kDirectRead || done > 0)) {
      size_t off = size_t(pos_ - bufStart_);
      size_t n = size_t(std::min<uint64_t>(count - done, bufLen_ - off));
      std::memcpy(dst + done, buf_.data() + off, n);
      done += n;
      pos_ += int64_t(n);
      continue;
    }
    if (pos_ >= size_) {
      // The file may have grown since it was opened; ask the kernel once.
      struct stat st{};
      if (fstat(fd_, &st) == 0) size_ = int64_t(st.st_size);
      if (pos_ >= size_) break;
    }
    uint64_t want = count - done;
    if (want >= kDirectRead || want >= block_) {
      // Reads of a whole chunk or more (the program-stream scanner's 64 KiB) bypass the
      // window: one pread straight into the caller's buffer, no copy.
      ssize_t n = pread(fd_, dst + done, want, pos_);
      if (n < 0 && errno == EINTR) continue;
      // Bytes already delivered win over the error: the caller gets the short count, and pos_
      // stands just after them.
      if (n < 0) return done ? int64_t(done) : -1;
      if (n == 0) break;
      done += uint64_t(n);
      pos_ += n;
      continue;
    }
    if (buf_.size() < block_) buf_.resize(block_);
    ssize_t n = pread(fd_, buf_.data(), block_, pos_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done ? int64_t(done) : -1;
    // pos_ doesn't move here: the next turn of the loop finds it at the start of the new window
    // and copies from there. want is below 64 KiB at this point, so the window branch accepts it.
    bufStart_ = pos_;
    bufLen_ = size_t(n);
    if (n == 0) break;
  }
  return int64_t(done);
}

// ---- BufferedFileWriter ----

namespace {
constexpr size_t kWriteGather = 256 * 1024;
}

BufferedFileWriter::BufferedFileWriter() = default;
BufferedFileWriter::~BufferedFileWriter() { close(); }

// Takes over the handle, which close() or the destructor will close. Writing starts at 0 whatever
// the descriptor's own offset is, and an earlier failure is forgotten.
void BufferedFileWriter::attach(FileHandle h) {
  close();
  fd_ = h;
  pos_ = 0;
  pendingStart_ = 0;
  pending_.clear();
  failed_ = false;
}

// Writes the gathered run at its own start, not at pos_, repeating after short writes. A failure
// discards the run and sets failed_, which makes further writes return -1 until attach().
bool BufferedFileWriter::flush() {
  if (fd_ < 0) return false;
  size_t done = 0;
  while (done < pending_.size()) {
    ssize_t n = pwrite(static_cast<int>(fd_), pending_.data() + done, pending_.size() - done,
                       pendingStart_ + int64_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      pending_.clear();
      return false;
    }
    done += size_t(n);
  }
  pending_.clear();
  return !failed_;
}

// Leaves gathered bytes alone; write() flushes them later if the new position doesn't continue the
// run.
bool BufferedFileWriter::seek(int64_t pos) {
  if (fd_ < 0 || pos < 0) return false;
  pos_ = pos;
  return true;
}

int64_t BufferedFileWriter::write(const void* data, uint64_t count) {
  if (fd_ < 0 || failed_) return -1;
  // Gathered bytes must stay one contiguous run ending at the position.
  if (!pending_.empty() && pendingStart_ + int64_t(pending_.size()) != pos_) {
    if (!flush()) return -1;
  }
  if (pending_.empty()) pendingStart_ = pos_;
  // With 200 KiB pending, a 100 KiB write flushes the 200 and starts a new run with the 100; a 300
  // KiB write flushes and goes straight to the file.
  if (pending_.size() + count > kWriteGather) {
    if (!flush()) return -1;
    // The run is empty after the flush, so it restarts where the new data belongs.
    pendingStart_ = pos_;
    if (count >= kWriteGather) {
      uint64_t done = 0;
      while (done < count) {
        ssize_t n = pwrite(static_cast<int>(fd_), static_cast<const uint8_t*>(data) + done, count - done,
                           pos_ + int64_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          failed_ = true;
          return -1;
        }
        done += uint64_t(n);
      }
      // Moves only once the whole block is written, so a failed write leaves the position
      // unchanged.
      pos_ += int64_t(count);
      return int64_t(count);
    }
  }
  const auto* p = static_cast<const uint8_t*>(data);
  pending_.insert(pending_.end(), p, p + count);
  pos_ += int64_t(count);
  return int64_t(count);
}

// Gathered bytes are flushed first, otherwise pread would return the file's older content. Apart
// from retries after a signal, a single pread is made, so the count may be short.
int64_t BufferedFileWriter::read(void* data, uint64_t count) {
  if (fd_ < 0 || !flush()) return -1;
  ssize_t n;
  do {
    n = pread(static_cast<int>(fd_), data, count, pos_);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  pos_ += n;
  return n;
}

int64_t BufferedFileWriter::size() {
  if (fd_ < 0) return -1;
  struct stat st{};
  if (fstat(static_cast<int>(fd_), &st) != 0) return -1;
  int64_t s = int64_t(st.st_size);
  // Gathered bytes can reach past the end on disk: a 1000-byte file with 300 bytes pending at 900
  // has size 1200.
  if (!pending_.empty()) s = std::max<int64_t>(s, pendingStart_ + int64_t(pending_.size()));
  return s;
}

// Returns false when nothing is open, so a second call reports failure.
bool BufferedFileWriter::close() {
  if (fd_ < 0) return false;
  bool ok = flush();
  // closeFile comes first in the expression so that it runs even when the flush failed.
  ok = closeFile(fd_) && ok && !failed_;
  fd_ = kInvalidFileHandle;
  return ok;
}

}  // namespace zem

// ---- ZMCT_FileEx ----

ZMCT_FileEx::ZMCT_FileEx() = default;
ZMCT_FileEx::~ZMCT_FileEx() { w_.close(); }

// Only tests the pointer; the record's fields are not read.
int ZMCT_FileEx::Initialize(ZMCT_FIlEACCESSINFO_ST* info) {
  initialized_ = info != nullptr;
  return initialized_ ? 1 : 0;
}

HANDLE ZMCT_FileEx::CreateQEFile(const CComBSTR& path, uint32_t access, uint32_t share, void* /*security*/,
                                 uint32_t creation, uint32_t flags, HANDLE /*templ*/) {
  if (!initialized_) return INVALID_HANDLE_VALUE;
  HANDLE h = zem::createFile(path.toUtf8(), access, share, creation, flags);
  if (h == INVALID_HANDLE_VALUE) return h;
  // A file attached before is closed only now, so it survives a failed create. The returned handle
  // stays owned by w_.
  w_.attach(h);
  return h;
}

int ZMCT_FileEx::Attach(HANDLE handle, const CComBSTR& /*path*/) {
  if (handle == INVALID_HANDLE_VALUE) return 0;
  w_.attach(handle);
  return 1;
}

// Splits the size into halves: 5 GiB (0x140000000) gives 1 in high and returns 0x40000000.
uint32_t ZMCT_FileEx::GetFileSize(uint32_t* high) {
  int64_t s = w_.size();
  if (s < 0) return 0xFFFFFFFFu;
  if (high) *high = uint32_t(uint64_t(s) >> 32);
  return uint32_t(s);
}

int ZMCT_FileEx::GetFileSizeEx(int64_t* size) {
  int64_t s = w_.size();
  if (s < 0 || !size) return 0;
  *size = s;
  return 1;
}

int ZMCT_FileEx::SetFilePointerEx(int64_t offset, int64_t* newPos, uint32_t method) {
  // An unknown method and a failed size() both end as -1 and are refused below. FILE_END counts
  // gathered bytes, because size() does.
  int64_t base = method == FILE_BEGIN ? 0 : method == FILE_CURRENT ? w_.position() : method == FILE_END ? w_.size() : -1;
  if (base < 0) return 0;
  int64_t target = base + offset;
  if (target < 0 || !w_.seek(target)) return 0;
  if (newPos) *newPos = target;
  return 1;
}

uint32_t ZMCT_FileEx::SetFilePointer(int32_t offset, int32_t* high, uint32_t method) {
  // Without high the offset is a signed 32-bit value. With it, the two halves form one signed
  // 64-bit value: high -1 and offset -16 give -16, while high 0 with the same offset gives
  // 4294967280.
  int64_t off = high ? int64_t((uint64_t(uint32_t(*high)) << 32) | uint32_t(offset)) : int64_t(offset);
  int64_t pos = 0;
  if (!SetFilePointerEx(off, &pos, method)) return 0xFFFFFFFFu;
  if (high) *high = int32_t(uint64_t(pos) >> 32);
  return uint32_t(pos);
}

// End of file is a success with a read count of 0.
int ZMCT_FileEx::ReadFile(void* buffer, uint32_t count, uint32_t* read, void* /*overlapped*/) {
  int64_t n = w_.read(buffer, count);
  if (read) *read = n > 0 ? uint32_t(n) : 0;
  return n >= 0 ? 1 : 0;
}

int ZMCT_FileEx::WriteFile(const void* buffer, uint32_t count, uint32_t* written, void* overlapped,
                           uint32_t /*flags*/) {
  return WriteFile(buffer, count, written, overlapped);
}

int ZMCT_FileEx::WriteFile(const void* buffer, uint32_t count, uint32_t* written, void* /*overlapped*/) {
  // A null buffer is let through only with a zero count.
  int64_t n = (buffer || count == 0) ? w_.write(buffer, count) : -1;
  if (written) *written = n > 0 ? uint32_t(n) : 0;
  return n == int64_t(count) ? 1 : 0;
}

int ZMCT_FileEx::CloseHandle() { return w_.close() ? 1 : 0; }

// ---- ZMCT_FileAccess ----

ZMCT_FileAccess::ZMCT_FileAccess() = default;
ZMCT_FileAccess::~ZMCT_FileAccess() = default;

int ZMCT_FileAccess::Initialize(int /*value*/) {
  initialized_ = true;
  return 1;
}

int ZMCT_FileAccess::OpenFile(const CComBSTR& path, int /*mode*/) {
  if (!initialized_) return 0;
  return r_.open(path.toUtf8()) ? 1 : 0;
}

// The size known to the reader: taken at open and refreshed when a read starts at or runs into the
// recorded end.
uint64_t ZMCT_FileAccess::GetLength() { return r_.isOpen() ? uint64_t(r_.size()) : 0; }

int ZMCT_FileAccess::SetPosition(int64_t offset) { return r_.seek(offset) ? 1 : 0; }

int ZMCT_FileAccess::Read(void* buffer, int count) {
  if (count <= 0 || !buffer) return 0;
  int64_t n = r_.read(buffer, uint64_t(count));
  return n > 0 ? int(n) : (n == 0 ? 0 : -1);
}

// ---- ZEM_EasyFile ----

ZEM_EasyFile::ZEM_EasyFile() = default;
ZEM_EasyFile::~ZEM_EasyFile() = default;

int ZEM_EasyFile::Initialize(bool /*flag*/) { return 1; }

int ZEM_EasyFile::SetReadBlockSize(uint32_t bytes) {
  r_.setBlockSize(bytes);
  return 1;
}

int ZEM_EasyFile::Open(const CComBSTR& path) { return r_.open(path.toUtf8()) ? 1 : 0; }

int ZEM_EasyFile::Read(void* buffer, uint32_t count, int /*mode*/) {
  if (!buffer && count) return -1;
  // The result is an int, so larger requests are cut to what it can express.
  if (count > 0x7FFFFFFFu) count = 0x7FFFFFFFu;
  int64_t n = r_.read(buffer, count);
  return n < 0 ? -1 : int(n);
}

int64_t ZEM_EasyFile::SetPos(int64_t offset, int origin) {
  if (!r_.isOpen()) return -1;
  // Origins 0, 1 and 2 count from the start, the current position and the end; others give -1.
  int64_t base = origin == 0 ? 0 : origin == 1 ? r_.position() : origin == 2 ? r_.size() : -1;
  if (base < 0) return -1;
  int64_t target = base + offset;
  if (target < 0 || !r_.seek(target)) return -1;
  return target;
}

int64_t ZEM_EasyFile::GetFileSize(bool /*flag*/) { return r_.isOpen() ? r_.size() : -1; }

int ZEM_EasyFile::Close() {
  r_.close();
  return 1;
}

int ZMCT_FileExists(const CComBSTR& path) { return zem::fileExists(path.toUtf8()) ? 1 : 0; }
