// PageBuffer: an uninitialised byte buffer that starts on a page boundary.
//
// The read path copies file pages into it: the kernel copies to a page-aligned buffer
// several times faster than to one that starts a few bytes into a page (as a plain
// new[] of a large size does), and leaving it uninitialised saves writing megabytes of
// zeros that the first read overwrites.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace zem {

class PageBuffer {
 public:
  static constexpr size_t kPage = 4096;

  PageBuffer() = default;
  explicit PageBuffer(size_t bytes) { allocate(bytes); }

  // Makes room for bytes (rounded up to whole pages); false when memory runs out, and
  // the buffer is then empty. The contents are undefined.
  bool allocate(size_t bytes) {
    data_.reset();
    size_ = 0;
    if (bytes == 0 || bytes > SIZE_MAX - kPage) return false;
    const size_t rounded = (bytes + kPage - 1) / kPage * kPage;
    data_.reset(static_cast<uint8_t*>(std::aligned_alloc(kPage, rounded)));
    if (data_) size_ = bytes;
    return data_ != nullptr;
  }
  uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> data_;
  size_t size_ = 0;
};

}  // namespace zem
