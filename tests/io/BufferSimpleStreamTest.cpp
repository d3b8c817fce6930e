// The buffer stream: one producer pushing buffers, one consumer reading, peeking and
// skipping on another thread, with the waiting limits set short.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "io/BufferSimpleStream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Waits that end within seconds, so a fault shows as a failure rather than a hang, but
// long enough for a loaded machine (or a sanitizer) to keep up.
CBufferSimpleStream::Limits shortLimits() {
  CBufferSimpleStream::Limits l;
  l.readPollMs = 1;
  l.readPolls = 3000;
  l.finishPollMs = 1;
  l.finishPolls = 3000;
  l.writePollMs = 1;
  return l;
}

// Waits that run out at once: for the time-out results.
CBufferSimpleStream::Limits tinyLimits() {
  CBufferSimpleStream::Limits l = shortLimits();
  l.readPolls = 20;
  l.finishPolls = 20;
  return l;
}

// Byte k of the test sequence: position-dependent, so a lost, doubled or reordered
// byte shows.
uint8_t seqByte(int64_t k) { return uint8_t((k * 131 + (k >> 8) * 7 + (k >> 16)) & 0xFF); }

Bytes seqBytes(int64_t from, size_t n) {
  Bytes b(n);
  for (size_t k = 0; k < n; ++k) b[k] = seqByte(from + int64_t(k));
  return b;
}

int write(CBufferSimpleStream& s, const Bytes& b) { return s.Write(b.data(), uint32_t(b.size())); }

TEST(BufferSimpleStream, ReadSpansBuffersAndReturnsAtTheEnd) {
  CBufferSimpleStream s(shortLimits());
  write(s, seqBytes(0, 3));
  write(s, seqBytes(3, 2));
  write(s, seqBytes(5, 4));
  Bytes out(8);
  // Three buffers serve one request; the position grows by it.
  EXPECT_EQ(s.Read(out.data(), 8, 1), 8);
  EXPECT_EQ(out, seqBytes(0, 8));
  EXPECT_EQ(s.GetPosition(), 8);
  // A read that empties the last buffer exactly returns at once with its bytes.
  EXPECT_EQ(s.Read(out.data(), 1, 1), 1);
  EXPECT_EQ(out[0], seqByte(8));
  EXPECT_EQ(s.Finish(), 1);
  EXPECT_TRUE(s.ended());
  // At the end: a short read delivers what is left, then 0.
  EXPECT_EQ(s.Read(out.data(), 4, 1), 0);
  EXPECT_EQ(s.Peek(out.data(), 4), 0);
  EXPECT_EQ(s.GetPosition(), 9);
}

TEST(BufferSimpleStream, ShortReadAtTheEndDeliversTheRest) {
  CBufferSimpleStream s(shortLimits());
  write(s, seqBytes(0, 5));
  std::thread producer([&] { EXPECT_EQ(s.Finish(), 1); });
  Bytes out(10);
  EXPECT_EQ(s.Read(out.data(), 10, 1), 5);
  producer.join();
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), seqBytes(0, 5));
}

TEST(BufferSimpleStream, WrongModeAndTimeOuts) {
  CBufferSimpleStream s(tinyLimits());
  Bytes out(4);
  EXPECT_EQ(s.Read(out.data(), 4, 0), -1);
  EXPECT_EQ(s.Read(out.data(), 4, 2), -1);
  // Nothing pushed and no end: every consumer wait runs out.
  EXPECT_EQ(s.Read(out.data(), 4, 1), -1);
  EXPECT_EQ(s.Peek(out.data(), 4), -1);
  EXPECT_EQ(s.Seek(10, 1), -1);
  // Bytes a timed-out read took stay taken.
  write(s, seqBytes(0, 2));
  EXPECT_EQ(s.Read(out.data(), 4, 1), -1);
  EXPECT_EQ(s.GetPosition(), 2);
  // Finish without a consumer taking the queue: -1 and the end flag stays clear.
  write(s, seqBytes(2, 2));
  EXPECT_EQ(s.Finish(), -1);
  EXPECT_FALSE(s.ended());
  EXPECT_EQ(s.Read(out.data(), 2, 1), 2);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 2), seqBytes(2, 2));
}

TEST(BufferSimpleStream, FinishBeforeAnyWrite) {
  CBufferSimpleStream s(shortLimits());
  EXPECT_EQ(s.Finish(), 1);
  Bytes out(4);
  EXPECT_EQ(s.Peek(out.data(), 4), 0);
  EXPECT_EQ(s.Read(out.data(), 4, 1), 0);
  EXPECT_EQ(s.Seek(100, 0), 0);
  EXPECT_EQ(s.GetPosition(), 0);
}

TEST(BufferSimpleStream, PeekWaitsForMoreAndLeavesTheStreamAsItWas) {
  CBufferSimpleStream s(shortLimits());
  write(s, seqBytes(0, 10));
  Bytes skip(3);
  ASSERT_EQ(s.Read(skip.data(), 3, 1), 3);
  std::thread producer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    write(s, seqBytes(10, 4));
    write(s, seqBytes(14, 20));
  });
  Bytes peeked(25);
  // More bytes than are queued: the peek waits for the producer.
  EXPECT_EQ(s.Peek(peeked.data(), 25), 25);
  producer.join();
  EXPECT_EQ(peeked, seqBytes(3, 25));
  EXPECT_EQ(s.GetPosition(), 3);
  EXPECT_EQ(s.queuedEntries(), 3u);
  Bytes read(25);
  EXPECT_EQ(s.Read(read.data(), 25, 1), 25);
  EXPECT_EQ(read, peeked);
  EXPECT_EQ(s.GetPosition(), 28);
}

// A peek still waiting when the producer ends the stream returns what there was, and
// nothing it passed over is lost: the reads that follow deliver every byte.
TEST(BufferSimpleStream, EndDuringPeekKeepsThePeekedBytes) {
  CBufferSimpleStream s(shortLimits());
  write(s, seqBytes(0, 100));
  write(s, seqBytes(100, 50));
  std::thread producer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(s.Finish(), 1);
  });
  Bytes peeked(1000);
  EXPECT_EQ(s.Peek(peeked.data(), 1000), 150);
  producer.join();
  Bytes read(1000);
  EXPECT_EQ(s.Read(read.data(), 1000, 1), 150);
  EXPECT_EQ(Bytes(read.begin(), read.begin() + 150), seqBytes(0, 150));
  EXPECT_EQ(s.Read(read.data(), 1, 1), 0);
}

TEST(BufferSimpleStream, SeekSkipsInChunksAndNeverBack) {
  CBufferSimpleStream s(shortLimits());
  const size_t mib = 1 << 20;
  std::thread producer([&] {
    for (int k = 0; k < 12; ++k) write(s, seqBytes(int64_t(k * mib), mib));
    EXPECT_EQ(s.Finish(), 1);
  });
  // Absolute, to the current position plus 10 MiB: one 8 MiB chunk, then 2 MiB.
  EXPECT_EQ(s.Seek(10 * mib, 0), int(2 * mib));
  EXPECT_EQ(s.GetPosition(), int64_t(10 * mib));
  EXPECT_EQ(s.Seek(5, 0), -1);
  EXPECT_EQ(s.Seek(-1, 1), -1);
  EXPECT_EQ(s.Seek(5, 2), 0);
  EXPECT_EQ(s.GetPosition(), int64_t(10 * mib));
  EXPECT_EQ(s.Seek(7, 1), 7);
  Bytes b(4);
  EXPECT_EQ(s.Read(b.data(), 4, 1), 4);
  EXPECT_EQ(b, seqBytes(int64_t(10 * mib) + 7, 4));
  // Past the end: the skip stops there.
  EXPECT_EQ(s.Seek(100 * mib, 0), 0);
  EXPECT_EQ(s.GetPosition(), int64_t(12 * mib));
  producer.join();
}

TEST(BufferSimpleStream, FullQueueHoldsTheProducerBack) {
  auto limits = shortLimits();
  limits.maxQueued = 3;
  CBufferSimpleStream s(limits);
  write(s, seqBytes(0, 1));
  write(s, seqBytes(1, 1));
  std::atomic<bool> returned{false};
  std::thread producer([&] {
    write(s, seqBytes(2, 1));  // the third entry fills the queue
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(returned.load());
  EXPECT_EQ(s.queuedEntries(), 3u);
  Bytes b(1);
  ASSERT_EQ(s.Read(b.data(), 1, 1), 1);
  producer.join();
  EXPECT_TRUE(returned.load());
}

// Entries a peek has passed over do not count toward the bound: a peek of more entries
// than the bound completes while the producer goes on writing.
TEST(BufferSimpleStream, PeekLongerThanTheBoundCompletes) {
  auto limits = shortLimits();
  limits.maxQueued = 2;
  CBufferSimpleStream s(limits);
  std::thread producer([&] {
    for (int k = 0; k < 10; ++k) write(s, seqBytes(k * 10, 10));
  });
  Bytes peeked(95);
  EXPECT_EQ(s.Peek(peeked.data(), 95), 95);
  EXPECT_EQ(peeked, seqBytes(0, 95));
  Bytes read(100);
  EXPECT_EQ(s.Read(read.data(), 100, 1), 100);
  producer.join();
  EXPECT_EQ(read, seqBytes(0, 100));
}

TEST(BufferSimpleStream, CloseReleasesABlockedProducer) {
  auto limits = shortLimits();
  limits.maxQueued = 1;
  CBufferSimpleStream s(limits);
  std::atomic<int> result{0};
  std::thread producer([&] { result = write(s, seqBytes(0, 8)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  s.Close();
  producer.join();
  EXPECT_EQ(result.load(), -1);
  EXPECT_EQ(write(s, seqBytes(0, 8)), -1);
  EXPECT_EQ(s.Finish(), 1);
  Bytes b(8);
  EXPECT_EQ(s.Read(b.data(), 8, 1), 0);
}

// Random buffer sizes pushed from one thread, copied or in the stream's own blocks; the
// other reads, peeks and skips in random steps and checks every byte against the
// pushed sequence.
TEST(BufferSimpleStream, ProducerAndConsumerThreadsAgreeOnEveryByte) {
  auto limits = shortLimits();
  limits.maxQueued = 8;
  CBufferSimpleStream s(limits);
  const int64_t total = 3 << 20;
  std::thread producer([&] {
    std::mt19937 rng(7);
    int64_t at = 0;
    while (at < total) {
      size_t n = std::min<int64_t>(total - at, 1 + rng() % (rng() % 4 == 0 ? 100000 : 3000));
      if (rng() % 2) {
        ASSERT_EQ(write(s, seqBytes(at, n)), int(n));
      } else {
        // Without the copy, into a block the consumer may have used before: a block
        // handed out while still queued would show as wrong bytes.
        const uint32_t room = uint32_t(n + rng() % 5000);
        auto block = s.NewBlock(room);
        Bytes b = seqBytes(at, n);
        std::copy(b.begin(), b.end(), block.get());
        ASSERT_EQ(s.WriteBlock(std::move(block), room, uint32_t(n)), int(n));
      }
      at += int64_t(n);
    }
    EXPECT_EQ(s.Finish(), 1);
  });
  std::mt19937 rng(11);
  Bytes buf(300000);
  int64_t pos = 0;
  for (;;) {
    uint32_t n = 1 + rng() % 200000;
    int op = int(rng() % 4);
    if (op == 0) {
      int r = s.Peek(buf.data(), n);
      ASSERT_GE(r, 0);
      ASSERT_EQ(Bytes(buf.begin(), buf.begin() + r), seqBytes(pos, size_t(r)));
      ASSERT_EQ(s.GetPosition(), pos);
    } else if (op == 1) {
      ASSERT_GE(s.Seek(pos + n, 0), 0);
      pos = std::min<int64_t>(pos + n, total);
      ASSERT_EQ(s.GetPosition(), pos);
    } else {
      int r = s.Read(buf.data(), n, 1);
      ASSERT_GE(r, 0);
      ASSERT_EQ(Bytes(buf.begin(), buf.begin() + r), seqBytes(pos, size_t(r)));
      pos += r;
      if (r < int(n)) break;
    }
  }
  producer.join();
  EXPECT_EQ(pos, total);
  EXPECT_EQ(s.queuedEntries(), 0u);
}

}  // namespace
