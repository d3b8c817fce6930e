// Manual- and auto-reset events, as the job/host hand-offs of the index writers use them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zem {

class Event {
 public:
  // manualReset: a signalled event stays signalled until Reset; otherwise one
  // successful Wait consumes the signal.
  explicit Event(bool manualReset, bool initiallySignalled = false)
      : manual_(manualReset), signalled_(initiallySignalled) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // Waits until signalled; timeoutMs < 0 waits without limit. True when signalled.
  bool Wait(int64_t timeoutMs = -1);
  bool IsSignalled() const;

 private:
  const bool manual_;
  bool signalled_;
  mutable std::mutex m_;
  std::condition_variable cv_;
};

}  // namespace zem
