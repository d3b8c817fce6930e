/*
 * Reads a joined source ahead of its consumer on a helper thread, passing blocks through a small
 * ring of slots. run() fills the slots in order and publishes each block number under the mutex;
 * block() and blockIfReady() look it up there, and release() lets the helper reuse slots. Each
 * start() needs a later stop() before the reader is used for anything else.
 */
#include "index/ScanPrefetch.h"

#include <algorithm>

CScanPrefetch::~CScanPrefetch() { stop(); }

bool CScanPrefetch::start(const std::vector<CString>& paths, int64_t length) {
  stop();
  if (length <= 0 || reader_.open(paths) <= 0 || reader_.length() != length) return false;
  length_ = length;
  // Rounds up, so a 5 MiB length gives 3 blocks, the last holding 1 MiB.
  blocks_ = (length + kBlockBytes - 1) / kBlockBytes;
  for (Slot& s : slots_) {
    if (!s.buf && !s.buf.allocate(size_t(kBlockBytes))) return false;
    // A number left from an earlier run would make block() hand out old bytes.
    s.block = -1;
    s.len = 0;
  }
  released_ = 0;
  stop_ = false;
  reader_.beginSequential();
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    reader_.endSequential();
    return false;
  }
  return true;
}

void CScanPrefetch::run() {
  for (int64_t k = 0; k < blocks_; ++k) {
    Slot& s = slots_[k % kBlocks];
    {
      std::unique_lock<std::mutex> lock(m_);
      // The slot holds block k - kBlocks until the scan has left it.
      cv_.wait(lock, [&] { return stop_ || k < released_ + kBlocks; });
      if (stop_) return;
    }
    const int64_t pos = k * kBlockBytes;
    const uint32_t want = uint32_t(std::min<int64_t>(kBlockBytes, length_ - pos));
    // The pass reads every byte up to the length (unreadable ones as zeros).
    uint32_t got = 0;
    // Reading needs no lock: the slot does not carry number k until the bytes are in place.
    if (reader_.seek(pos) > 0) {
      const int n = reader_.read(s.buf.data(), int32_t(want));
      got = n > 0 ? uint32_t(n) : 0;
    }
    std::lock_guard<std::mutex> lock(m_);
    s.len = got;
    s.block = k;
    cv_.notify_all();
  }
}

const uint8_t* CScanPrefetch::block(int64_t k, uint32_t& len) {
  len = 0;
  if (!thread_.joinable() || k < 0 || k >= blocks_) return nullptr;
  Slot& s = slots_[k % kBlocks];
  std::unique_lock<std::mutex> lock(m_);
  cv_.wait(lock, [&] { return stop_ || s.block == k; });
  if (s.block != k) return nullptr;
  len = s.len;
  return s.buf.data();
}

const uint8_t* CScanPrefetch::blockIfReady(int64_t k, uint32_t& len) {
  len = 0;
  if (!thread_.joinable() || k < 0 || k >= blocks_) return nullptr;
  Slot& s = slots_[k % kBlocks];
  std::lock_guard<std::mutex> lock(m_);
  if (s.block != k) return nullptr;
  len = s.len;
  return s.buf.data();
}

void CScanPrefetch::release(int64_t k) {
  std::lock_guard<std::mutex> lock(m_);
  // The mark only moves forward; release(1) lets block 4 overwrite slot 0.
  if (k <= released_) return;
  released_ = k;
  cv_.notify_all();
}

void CScanPrefetch::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
    cv_.notify_all();
  }
  // Joined with the mutex free, since run() needs it to see stop_.
  thread_.join();
  reader_.endSequential();
}
