// Helpers of the plug-in tests: files to index, a stream long enough for a stop to
// land in the middle of its index job, and a second thread that runs StartIndex.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "api/ZemPlugin.h"
#include "support/Fixtures.h"
#include "support/StreamBuilder.h"

namespace plugintest {

// Copies a fixture into a fresh folder (its index goes beside it there).
inline std::string copyFixture(const std::string& name, const std::string& as) {
  std::string src = zemtest::fixture(name);
  if (src.empty()) return {};
  std::string path = zemtest::tempDir() + "/" + as;
  zemtest::writeFileBytes(path, zemtest::readFileBytes(src));
  return path;
}

// The bytes followed by a sparse run of zeros (no disk space): a scan over it takes a
// while without any start code, so a stop reliably arrives before the end. 4 GiB: a
// scan streaming the page cache passes half a gigabyte in well under 100 ms, a gap a
// busy machine may leave between two steps of the test thread.
inline std::string withLongZeroTail(const zemtest::Bytes& head, const std::string& as,
                                    int64_t tail = int64_t(4) << 30) {
  std::string path = zemtest::tempDir() + "/" + as;
  zemtest::writeFileBytes(path, head);
  if (truncate(path.c_str(), int64_t(head.size()) + tail) != 0) return {};
  return path;
}

// Runs cls.StartIndex() on its own thread; result() joins it.
class IndexThread {
 public:
  explicit IndexThread(PLUGIN_FILE_READER_CLASS& cls)
      : thread_([this, &cls] {
          result_ = cls.StartIndex();
          done_.store(true);
        }) {}
  ~IndexThread() {
    if (thread_.joinable()) thread_.join();
  }
  bool done() const { return done_.load(); }
  int result() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  int result_ = -999;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Polls cond every millisecond for up to ten seconds.
inline bool waitFor(const std::function<bool()>& cond) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace plugintest
