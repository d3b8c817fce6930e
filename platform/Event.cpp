/*
 * Passes a flag between threads. The flag changes and is tested only under the mutex, so a Set
 * that comes before the Wait is not lost.
 */
#include "platform/Event.h"

namespace zem {

void Event::Set() {
  {
    std::lock_guard<std::mutex> lock(m_);
    signalled_ = true;
  }
  if (manual_) cv_.notify_all(); else cv_.notify_one();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(m_);
  signalled_ = false;
}

bool Event::Wait(int64_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_);
  auto ready = [this] { return signalled_; };
  if (timeoutMs < 0) {
    cv_.wait(lock, ready);
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return false;
  }
  // Still under the lock, so one Set releases a single auto-reset waiter.
  if (!manual_) signalled_ = false;
  return true;
}

bool Event::IsSignalled() const {
  std::lock_guard<std::mutex> lock(m_);
  return signalled_;
}

}  // namespace zem
