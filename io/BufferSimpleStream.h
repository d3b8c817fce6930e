// CBufferSimpleStream: the buffers a host pushes, in arrival order, as one forward-only
// byte stream that a consumer on another thread reads, peeks into and skips through.
//
// One producer thread (Write, Finish) and one consumer thread (Read, Peek, Seek,
// GetPosition). Every consumer wait has a limit; the producer is held back while the
// queue is full, so a host that pushes faster than the consumer reads is bounded in
// memory. The waits sleep on a condition variable that the other side signals, so a
// wait ends as soon as its condition holds; its limit is polls x interval.
//
// Finish marks the end of the stream once the consumer has taken every buffer: reads
// then deliver what is left and return 0 instead of waiting. Close is for an owner
// whose consumer has stopped for good: it drops what is queued and releases a producer
// blocked on a full queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class CBufferSimpleStream {
 public:
  // The waiting limits. kUnlimited as a poll count waits without a limit.
  static constexpr uint32_t kUnlimited = 0xFFFFFFFF;
  struct Limits {
    uint32_t maxQueued = 101;          // Write waits while this many entries or more are queued
    uint32_t writePollMs = 50;         // how often a waiting Write looks again
    uint32_t readPollMs = 1;           // a consumer wait looks every readPollMs ...
    uint32_t readPolls = 60000;        // ... and gives up after this many looks
    uint32_t finishPollMs = 100;       // Finish looks every finishPollMs ...
    uint32_t finishPolls = 600;        // ... and gives up after this many looks
  };
  // Seek skips in chunks of this many bytes; its result is the last chunk's.
  static constexpr int64_t kSeekChunk = 0x800000;
  static constexpr uint32_t kBlockSlack = 64;

  CBufferSimpleStream();
  explicit CBufferSimpleStream(const Limits& limits);
  ~CBufferSimpleStream();
  CBufferSimpleStream(const CBufferSimpleStream&) = delete;
  CBufferSimpleStream& operator=(const CBufferSimpleStream&) = delete;

  // Limits are set before the stream is used.
  void SetLimits(const Limits& limits) { limits_ = limits; }
  const Limits& GetLimits() const { return limits_; }

  // Producer. Appends a copy of size bytes and returns size; waits while maxQueued or
  // more entries are queued. After Close it drops the data and returns -1; a size
  // above INT32_MAX is refused with -1.
  int Write(const uint8_t* data, uint32_t size);
  // Producer, without the copy: a block with room for capacity bytes (and the slack),
  // one the consumer has finished with when one is large enough, to be filled and
  // handed to WriteBlock.
  std::unique_ptr<uint8_t[]> NewBlock(uint32_t capacity);
  // Producer: appends the first size bytes of a block from NewBlock(capacity) without
  // copying them; otherwise as Write.
  int WriteBlock(std::unique_ptr<uint8_t[]> block, uint32_t capacity, uint32_t size);
  // Producer: 1 once the consumer has taken every buffer (the end flag is then set);
  // -1 when that does not happen within the limit (the end flag stays clear).
  int Finish();

  // Consumer. Bytes delivered (the whole request unless the stream ends first); 0 at
  // the end of the stream; -1 for a mode other than 1 or when a wait runs out (bytes
  // already taken by that call stay taken).
  int Read(uint8_t* dest, uint32_t size, uint32_t mode);
  // Consumer: copies up to size bytes from the read position without taking them;
  // waits until size bytes are queued or the stream ends. Bytes copied; 0 at the end
  // of the stream; -1 when a wait runs out.
  int Peek(uint8_t* dest, uint32_t size);
  // Consumer: moves forward, origin 0 to an absolute position, 1 by a relative offset.
  // The result of the last chunk skipped (bytes of the last 8 MiB step); -1 for a
  // backward move or a wait that ran out; 0 for another origin.
  int Seek(int64_t offset, uint32_t origin);
  // Bytes taken by Read and Seek since the first buffer was taken up.
  int64_t GetPosition() const;

  // Owner: the consumer has stopped for good. Frees every queued buffer, sets the end
  // flag, and makes Write drop its data at once (also a Write blocked now).
  void Close();

  bool ended() const { return ended_.load(); }
  // Entries queued now (for the owner's diagnostics and the tests).
  size_t queuedEntries() const;

 private:
  struct Entry {
    std::unique_ptr<uint8_t[]> block;
    int32_t size = 0;
    uint32_t capacity = 0;  // data bytes the block has room for
  };
  // Blocks kept for NewBlock, so that a steady producer allocates none.
  static constexpr size_t kSpareBlocks = 4;
  enum class Wait { Ready, End, TimeOut };

  // Waits until the queue has an entry beyond the first `skip` ones; lock held.
  Wait waitForEntry(std::unique_lock<std::mutex>& lock, size_t skip);
  // Takes the front entry up when there is no read pointer yet. Ready, End or TimeOut.
  Wait takeUp(std::unique_lock<std::mutex>& lock);
  // Takes size bytes into dest (null: drops them). Bytes taken, or -1 on a time-out.
  int take(uint8_t* dest, uint32_t size);
  int append(Entry e);
  // Removes the front entry, keeping its block for NewBlock; lock held.
  void popFront();
  void copyOut(std::unique_lock<std::mutex>& lock, uint8_t* dest, const uint8_t* src, size_t n);
  bool hasReadPointerNow() const;

  Limits limits_;
  mutable std::mutex mutex_;
  std::condition_variable consumerCv_;  // an entry arrived, or the end
  std::condition_variable producerCv_;  // an entry left, or Close
  std::deque<Entry> queue_;
  std::vector<Entry> spare_;
  // Entries at the front of the queue that a running Peek has passed over: they do not
  // count toward the producer's bound, so a peek longer than the bound completes.
  size_t peekHeld_ = 0;
  bool hasReadPointer_ = false;
  size_t readOffset_ = 0;  // in the front entry
  int64_t position_ = 0;
  std::atomic<bool> ended_{false};
  bool closed_ = false;
  bool busy_ = false;  // the consumer is copying out of a queued block
};
