#include "io/BufferSimpleStream.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Waits on cv until pred holds or polls x intervalMs have passed (never, for
// kUnlimited polls). True when pred holds.
template <class Pred>
bool waitPolled(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t intervalMs, uint32_t polls,
                Pred pred) {
  if (polls == CBufferSimpleStream::kUnlimited) {
    cv.wait(lock, pred);
    return true;
  }
  auto deadline = Clock::now() + std::chrono::milliseconds(uint64_t(intervalMs) * polls);
  return cv.wait_until(lock, deadline, pred);
}

}  // namespace

CBufferSimpleStream::CBufferSimpleStream() = default;
CBufferSimpleStream::CBufferSimpleStream(const Limits& limits) : limits_(limits) {}
CBufferSimpleStream::~CBufferSimpleStream() = default;

int CBufferSimpleStream::Write(const uint8_t* data, uint32_t size) {
  if (size > uint32_t(INT32_MAX) || (size && !data)) return -1;
  Entry e;
  e.size = int32_t(size);
  e.capacity = size;
  // The block is a little larger than its data, as the consumers of the stream expect.
  e.block.reset(new uint8_t[size_t(size) + kBlockSlack]);
  if (size) std::memcpy(e.block.get(), data, size);
  return append(std::move(e));
}

std::unique_ptr<uint8_t[]> CBufferSimpleStream::NewBlock(uint32_t capacity) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t k = 0; k < spare_.size(); ++k) {
      if (spare_[k].capacity < capacity) continue;
      std::unique_ptr<uint8_t[]> block = std::move(spare_[k].block);
      spare_.erase(spare_.begin() + ptrdiff_t(k));
      return block;
    }
  }
  return std::unique_ptr<uint8_t[]>(new uint8_t[size_t(capacity) + kBlockSlack]);
}

int CBufferSimpleStream::WriteBlock(std::unique_ptr<uint8_t[]> block, uint32_t capacity, uint32_t size) {
  if (size > uint32_t(INT32_MAX) || size > capacity || !block) return -1;
  Entry e;
  e.block = std::move(block);
  e.size = int32_t(size);
  e.capacity = capacity;
  return append(std::move(e));
}

int CBufferSimpleStream::append(Entry e) {
  const int32_t size = e.size;
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return -1;
  if (size == 0) return 0;
  queue_.push_back(std::move(e));
  consumerCv_.notify_all();
  // Hold the producer back while the queue is full; entries a running peek has passed
  // over do not count, so that peek can complete.
  const size_t bound = std::max<uint32_t>(limits_.maxQueued, 1);
  while (!closed_ && queue_.size() - peekHeld_ >= bound)
    producerCv_.wait_for(lock, std::chrono::milliseconds(std::max<uint32_t>(limits_.writePollMs, 1)));
  return closed_ ? -1 : int(size);
}

void CBufferSimpleStream::popFront() {
  if (spare_.size() < kSpareBlocks && queue_.front().capacity >= 4096) spare_.push_back(std::move(queue_.front()));
  queue_.pop_front();
  readOffset_ = 0;
  producerCv_.notify_all();
}

int CBufferSimpleStream::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The consumer has taken every buffer (or a running peek has passed over the rest,
  // which reads still deliver after the end flag).
  bool drained = waitPolled(producerCv_, lock, limits_.finishPollMs, limits_.finishPolls,
                            [&] { return closed_ || queue_.size() <= peekHeld_; });
  if (!drained) return -1;
  ended_.store(true);
  consumerCv_.notify_all();
  return 1;
}

void CBufferSimpleStream::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  ended_.store(true);
  // A consumer copying out of the front block outside the lock frees the queue itself
  // when it comes back.
  if (!busy_) queue_.clear();
  spare_.clear();
  peekHeld_ = 0;
  consumerCv_.notify_all();
  producerCv_.notify_all();
}

size_t CBufferSimpleStream::queuedEntries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

int64_t CBufferSimpleStream::GetPosition() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return position_;
}

CBufferSimpleStream::Wait CBufferSimpleStream::waitForEntry(std::unique_lock<std::mutex>& lock, size_t skip) {
  auto ready = [&] { return closed_ || queue_.size() > skip || ended_.load(); };
  if (!waitPolled(consumerCv_, lock, limits_.readPollMs, limits_.readPolls, ready)) return Wait::TimeOut;
  if (closed_) return Wait::End;
  return queue_.size() > skip ? Wait::Ready : Wait::End;
}

CBufferSimpleStream::Wait CBufferSimpleStream::takeUp(std::unique_lock<std::mutex>& lock) {
  if (hasReadPointer_) return Wait::Ready;
  Wait w = waitForEntry(lock, 0);
  if (w != Wait::Ready) return w;
  hasReadPointer_ = true;
  readOffset_ = 0;
  position_ = 0;
  return Wait::Ready;
}

// Copies n bytes of a queued block outside the lock. The block stays: only the consumer
// removes entries, and Close leaves the queue to the consumer while busy_ is set.
void CBufferSimpleStream::copyOut(std::unique_lock<std::mutex>& lock, uint8_t* dest, const uint8_t* src, size_t n) {
  if (!dest || n == 0) return;
  busy_ = true;
  lock.unlock();
  std::memcpy(dest, src, n);
  lock.lock();
  busy_ = false;
  if (closed_) queue_.clear();
}

int CBufferSimpleStream::take(uint8_t* dest, uint32_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  Wait w = takeUp(lock);
  if (w == Wait::End) return 0;
  if (w == Wait::TimeOut) return -1;
  uint32_t done = 0;
  while (done < size) {
    w = waitForEntry(lock, 0);
    if (w == Wait::End) break;
    if (w == Wait::TimeOut) return -1;
    Entry& e = queue_.front();
    const size_t n = std::min<size_t>(size_t(e.size) - readOffset_, size - done);
    copyOut(lock, dest ? dest + done : nullptr, e.block.get() + readOffset_, n);
    if (closed_) break;
    readOffset_ += n;
    position_ += int64_t(n);
    done += uint32_t(n);
    if (readOffset_ == size_t(e.size)) popFront();
  }
  return int(done);
}

int CBufferSimpleStream::Read(uint8_t* dest, uint32_t size, uint32_t mode) {
  if (mode != 1 || size > uint32_t(INT32_MAX) || (size && !dest)) return -1;
  return take(dest, size);
}

int CBufferSimpleStream::Peek(uint8_t* dest, uint32_t size) {
  if (size > uint32_t(INT32_MAX) || (size && !dest)) return -1;
  std::unique_lock<std::mutex> lock(mutex_);
  Wait w = takeUp(lock);
  if (w == Wait::End) return 0;
  if (w == Wait::TimeOut) return -1;
  // Walk the queue from the read pointer without taking anything; the entries passed
  // over stay queued in order, so nothing written meanwhile is lost or reordered.
  size_t k = 0;
  size_t offset = readOffset_;
  uint32_t done = 0;
  int result = 0;
  while (done < size) {
    w = waitForEntry(lock, k);
    if (w == Wait::End) break;
    if (w == Wait::TimeOut) {
      result = -1;
      break;
    }
    const Entry& e = queue_[k];
    const size_t n = std::min<size_t>(size_t(e.size) - offset, size - done);
    copyOut(lock, dest + done, e.block.get() + offset, n);
    if (closed_) break;
    done += uint32_t(n);
    offset += n;
    if (offset == size_t(e.size)) {
      ++k;
      offset = 0;
      peekHeld_ = k;
      producerCv_.notify_all();
    }
  }
  peekHeld_ = 0;
  return result < 0 ? result : int(done);
}

int CBufferSimpleStream::Seek(int64_t offset, uint32_t origin) {
  if (origin != 0 && origin != 1) return 0;
  if (!hasReadPointerNow()) {
    int r = take(nullptr, 0);
    if (!hasReadPointerNow()) return r;
  }
  const int64_t rel = origin == 0 ? offset - GetPosition() : offset;
  if (rel < 0) return -1;
  int r = 0;
  int64_t rest = rel;
  if (rest > kSeekChunk) {
    for (int64_t k = rest / kSeekChunk; k > 0; --k) {
      r = take(nullptr, uint32_t(kSeekChunk));
      if (r < 0) return r;
    }
    rest %= kSeekChunk;
  }
  return take(nullptr, uint32_t(rest));
}

bool CBufferSimpleStream::hasReadPointerNow() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hasReadPointer_;
}
