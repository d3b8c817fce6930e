/*
 * Implements the frame buffer, the index job guard and the class descriptions. The guard's count
 * and closed flag are touched only under its mutex. closeAndWait alternates between requesting a
 * stop and waiting for the count to reach zero.
 */
#include "plugin/PluginSupport.h"

#include <chrono>
#include <limits>
#include <new>

namespace zem::plugin {

uint8_t* FrameBuffer::reserve(uint32_t size) {
  // capacity_ includes the slack: after a request for 100000 bytes it is 165536, and frames up to
  // that size reuse the block.
  if (bytes_ && size <= capacity_) return bytes_.get();
  bytes_.reset();
  capacity_ = 0;
  if (size > std::numeric_limits<uint32_t>::max() - kSlack) return nullptr;
  const uint32_t want = size + kSlack;
  bytes_.reset(new (std::nothrow) uint8_t[want]);
  if (!bytes_) return nullptr;
  capacity_ = want;
  return bytes_.get();
}

bool IndexJobGuard::enter() {
  std::lock_guard<std::mutex> lock(m_);
  if (closed_) return false;
  ++active_;
  return true;
}

void IndexJobGuard::leave() {
  std::lock_guard<std::mutex> lock(m_);
  --active_;
  cv_.notify_all();
}

bool IndexJobGuard::busy() {
  std::lock_guard<std::mutex> lock(m_);
  return active_ > 0;
}

void IndexJobGuard::closeAndWait(const std::function<void()>& stop) {
  std::unique_lock<std::mutex> lock(m_);
  // Set under the lock that enter takes, so from here on active_ can only fall.
  closed_ = true;
  while (active_ > 0) {
    // Released because a job that ends during stop needs this mutex in leave.
    lock.unlock();
    stop();
    lock.lock();
    // The job notices a stop within one read chunk; the short wait only covers a stop
    // that came while the job was still being prepared.
    cv_.wait_for(lock, std::chrono::milliseconds(5), [this] { return active_ == 0; });
  }
}

PLUGIN_CLASS_INFO esClassInfo() {
  PLUGIN_CLASS_INFO info;
  copyName(info.name, "ES  Plugin File Reader");
  info.format = PLUGIN_FORMAT_MPEG_ES;
  info.flags = 11;
  return info;
}

PLUGIN_CLASS_INFO psClassInfo() {
  PLUGIN_CLASS_INFO info;
  copyName(info.name, "PS  Plugin File Reader");
  info.format = PLUGIN_FORMAT_MPEG_PS;
  info.flags = 15;
  return info;
}

}  // namespace zem::plugin
