/*
 * Serves one file through one of three backings: the file access component for reading, a raw
 * handle for a created file, or a memory copy. The constructor picks between the first two by
 * mode, and loadIntoMemory() then switches read() and seek() to the copy. write() works on the raw
 * handle alone, and getSize() asks the underlying file even after a load.
 */
#include "io/FileStream.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint32_t kMemorySlack = 65536;
constexpr uint32_t kLargeReadBlock = 65536;
}  // namespace

CFileStream::CFileStream(const CString& path, uint16_t mode, uint32_t largeBlocks) : largeBlocks_(largeBlocks) {
  if (mode < kCreateMode) {
    file_ = std::make_unique<ZEM_EasyFile>();
    file_->Initialize(false);
    if (largeBlocks_) file_->SetReadBlockSize(kLargeReadBlock);
    open_ = file_->Open(CComBSTR(path.str())) > 0;
  } else {
    handle_ = zem::createFile(path.toUtf8(), zem::GENERIC_READ | zem::GENERIC_WRITE, 0, zem::CREATE_ALWAYS,
                              zem::FILE_ATTRIBUTE_NORMAL);
    open_ = handle_ != zem::kInvalidFileHandle;
  }
}

CFileStream::~CFileStream() {
  if (file_) {
    file_->Close();
    file_.reset();
  }
  if (handle_ != zem::kInvalidFileHandle) {
    zem::closeFile(handle_);
    handle_ = zem::kInvalidFileHandle;
  }
  mem_.clear();
  mem_.shrink_to_fit();
}

bool CFileStream::isOpen() const { return open_; }

int CFileStream::loadIntoMemory() {
  mem_.clear();
  mem_.shrink_to_fit();
  // Must be off during the load, so that the seek() and read() below reach the file and not the
  // buffer being filled.
  memory_ = false;
  memCapacity_ = 0;
  memPos_ = 0;
  if (!open_) return -1;
  int64_t n = getSize();
  // The capacity and read counts are 32-bit: files from 4 GiB - 64 KiB on are not served.
  if (n < 0 || n > int64_t(UINT32_MAX - kMemorySlack) || n > int64_t(INT32_MAX)) return -1;
  try {
    // The zeroed slack lets a reader run past the last data byte: a 10-byte file gives 65546
    // readable bytes, and a 16-byte read from 0 returns 16, the last six zero.
    mem_.assign(size_t(n) + kMemorySlack, 0);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  memCapacity_ = uint32_t(n) + kMemorySlack;
  seek(0, 0);
  int got = n > 0 ? read(mem_.data(), uint32_t(n)) : 0;
  memory_ = true;
  memPos_ = 0;
  return got;
}

int CFileStream::read(void* buffer, uint32_t count) {
  if (memory_) {
    if (count == 0) return 0;
    if (!buffer) return -1;
    // A request beyond the capacity fails whole instead of being shortened, and the position stays
    // put.
    if (uint64_t(memPos_) + count > memCapacity_ || count > uint32_t(INT32_MAX)) return -1;
    std::memcpy(buffer, mem_.data() + memPos_, count);
    memPos_ += count;
    return int(count);
  }
  if (handle_ != zem::kInvalidFileHandle) {
    if (!buffer && count) return -1;
    // The result is an int, so a larger request is cut and comes back short.
    if (count > uint32_t(INT32_MAX)) count = uint32_t(INT32_MAX);
    int64_t n = zem::readFile(handle_, buffer, count);
    return n < 0 ? -1 : int(n);
  }
  if (!file_ || !open_) return -1;
  return file_->Read(buffer, count, 1);
}

int CFileStream::write(const void* buffer, uint32_t count) {
  if (handle_ == zem::kInvalidFileHandle) return -1;
  if (!buffer && count) return -1;
  if (count > uint32_t(INT32_MAX)) count = uint32_t(INT32_MAX);
  int64_t n = zem::writeFile(handle_, buffer, count);
  return n < 0 ? -1 : int(n);
}

int64_t CFileStream::seek(int64_t offset, uint32_t origin) {
  if (memory_) {
    int64_t size = getSize();
    if (size < 0) size = 0;
    int64_t base = origin == 0 ? 0 : origin == 1 ? memPos_ : origin == 2 ? size : -1;
    if (base < 0) return -1;
    int64_t target;
    // An overflowing sum goes to the end its sign points at; other targets are clamped. With size
    // 100 and position 90, an offset of 50 gives 100 and -200 gives 0.
    if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : size;
    target = std::clamp<int64_t>(target, 0, size);
    memPos_ = target;
    return memPos_;
  }
  if (handle_ != zem::kInvalidFileHandle) return zem::seekFile(handle_, offset, int(origin));
  if (!file_ || !open_) return -1;
  return file_->SetPos(offset, int(origin));
}

int64_t CFileStream::getSize() {
  if (handle_ != zem::kInvalidFileHandle) {
    // The size is found by seeking to the end, so the old position is put back for the next read
    // or write.
    int64_t old = zem::seekFile(handle_, 0, 1);
    int64_t size = zem::seekFile(handle_, 0, 2);
    if (old >= 0) zem::seekFile(handle_, old, 0);
    return size;
  }
  if (!file_ || !open_) return -1;
  return file_->GetFileSize(false);
}
