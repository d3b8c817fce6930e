// Pieces both plug-in reader classes share: the frame buffer handed to the host, and
// the guard that lets a class be destroyed while its index job runs on another thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "api/ZemPlugin.h"

namespace zem::plugin {

// The bytes of the last frame read, kept until the next read or the class's end. It
// grows to the frame's size plus 64 KiB, so that a run of similar frames reuses one
// block.
class FrameBuffer {
 public:
  static constexpr uint32_t kSlack = 65536;

  // A buffer of at least size bytes; null when size plus the slack does not fit 32 bits
  // or memory runs out (the old buffer is gone then too).
  uint8_t* reserve(uint32_t size);
  uint32_t capacity() const { return capacity_; }
  uint8_t* data() const { return bytes_.get(); }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  uint32_t capacity_ = 0;
};

// Counts the StartIndex calls in progress. The class's destructor closes the guard:
// new calls are refused, and it keeps asking the writer to stop until every call in
// progress has returned, so that nothing is freed under a running job.
class IndexJobGuard {
 public:
  // False once the guard is closed.
  bool enter();
  void leave();
  // stop is called repeatedly (without the guard's lock held) while calls remain: a
  // stop that comes before the job has begun is not lost.
  void closeAndWait(const std::function<void()>& stop);
  // True while a StartIndex call is in progress.
  bool busy();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int active_ = 0;
  bool closed_ = false;
};

// Holds the guard for one StartIndex call.
class IndexJobScope {
 public:
  explicit IndexJobScope(IndexJobGuard& g) : g_(g), entered_(g.enter()) {}
  ~IndexJobScope() {
    if (entered_) g_.leave();
  }
  IndexJobScope(const IndexJobScope&) = delete;
  IndexJobScope& operator=(const IndexJobScope&) = delete;
  bool entered() const { return entered_; }

 private:
  IndexJobGuard& g_;
  bool entered_;
};

// Copies an ASCII name into a zero-filled fixed field (always zero-terminated).
template <size_t N>
void copyName(char (&field)[N], const char* name) {
  size_t i = 0;
  for (; name[i] && i + 1 < N; ++i) field[i] = name[i];
  for (; i < N; ++i) field[i] = 0;
}

// The two class descriptions.
PLUGIN_CLASS_INFO esClassInfo();
PLUGIN_CLASS_INFO psClassInfo();

}  // namespace zem::plugin
