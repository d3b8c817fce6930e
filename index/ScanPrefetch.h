// CScanPrefetch: reads a joined source of files ahead of an index scan on a helper
// thread, in fixed blocks, so that the copy from the page cache runs beside the scan
// instead of before each of its windows.
//
// The helper reads through its own CMultiFileReader in a front-to-back pass, so that a
// read error or a shrunken file reaches the scan as zeros, recorded in unreadable(),
// exactly as the scan's own reads of the same bytes would.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "api/ZemString.h"
#include "io/MultiFileReader.h"
#include "platform/PageBuffer.h"

class CScanPrefetch {
 public:
  static constexpr int64_t kBlockBytes = 2 << 20;
  static constexpr int kBlocks = 4;

  CScanPrefetch() = default;
  ~CScanPrefetch();
  CScanPrefetch(const CScanPrefetch&) = delete;
  CScanPrefetch& operator=(const CScanPrefetch&) = delete;

  // Opens the files and starts the helper; false when they cannot be opened, memory is
  // short or the thread cannot start (the scan then reads by itself).
  bool start(const std::vector<CString>& paths, int64_t length);
  // Block k (bytes [k x kBlockBytes, ...)), waiting until it is read; its length in
  // len. Null past the end. Blocks before the last one released stay valid.
  const uint8_t* block(int64_t k, uint32_t& len);
  // Block k when it is read already (no wait), else null.
  const uint8_t* blockIfReady(int64_t k, uint32_t& len);
  // The scan asks for no block before k again.
  void release(int64_t k);
  // Stops the helper; afterwards unreadable() is complete.
  void stop();
  const std::vector<std::pair<int64_t, int64_t>>& unreadable() const { return reader_.unreadable(); }

 private:
  struct Slot {
    zem::PageBuffer buf;
    int64_t block = -1;
    uint32_t len = 0;
  };
  void run();

  CMultiFileReader reader_{0};
  int64_t length_ = 0;
  int64_t blocks_ = 0;
  Slot slots_[kBlocks];
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  int64_t released_ = 0;  // blocks before this one may be overwritten
  bool stop_ = false;
};
