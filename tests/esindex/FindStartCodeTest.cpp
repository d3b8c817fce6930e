// The fast start-code finders that every scan relies on: the same start codes as byte
// stepping, from every position and up to every limit, without reading past the bytes
// they are given; every implementation this processor runs (AVX2, SSE2, memchr).
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "mpeg/MpegSyntax.h"

namespace {

// What stepping through every start code from from finds: the first one, and the
// first one that is no slice.
void byStepping(const uint8_t* buf, size_t from, size_t limit, size_t& any, size_t& nonSlice, size_t nonSliceLimit) {
  any = limit;
  nonSlice = nonSliceLimit;
  for (size_t i = from; i < limit;) {
    bool found = false;
    size_t next = zem::startCodeStep(buf, i, found);
    if (found) {
      if (any == limit) any = i;
      // The value byte lies in the buffer for positions below the non-slice limit.
      if (i < nonSliceLimit && (buf[i + 3] == 0 || buf[i + 3] >= 0xB0)) {
        nonSlice = i;
        return;
      }
    }
    i = next;
  }
}

}  // namespace

TEST(FindStartCode, FindsWhatByteSteppingFinds) {
  const auto impls = zem::startCodeFinders();
  ASSERT_FALSE(impls.empty());
  std::mt19937 rng(7);
  for (int round = 0; round < 1500; ++round) {
    // Short buffers for the edges, long ones for the vector loops.
    size_t n = 4 + (round % 3 == 0 ? rng() % 300 : rng() % 80);
    // Exactly n bytes on the heap, so that a read past them is caught by the sanitizer.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[n]);
    for (size_t i = 0; i < n; ++i) {
      uint32_t r = rng() % 8;
      buf[i] = r < 4 ? 0 : r < 6 ? 1 : r == 6 ? uint8_t(0xAF + rng() % 3) : uint8_t(rng());
    }
    const size_t limit = n - 2;         // the finder may look at limit + 1
    const size_t nonSliceLimit = n - 3;  // and the non-slice finder at limit + 2
    for (size_t from = 0; from <= nonSliceLimit; ++from) {
      size_t any, nonSlice;
      byStepping(buf.get(), from, limit, any, nonSlice, nonSliceLimit);
      ASSERT_EQ(zem::findStartCode(buf.get(), from, limit), any) << "round " << round << " from " << from;
      ASSERT_EQ(zem::findNonSliceStartCode(buf.get(), from, nonSliceLimit), nonSlice)
          << "round " << round << " from " << from;
      for (const auto& f : impls) {
        ASSERT_EQ(f.all(buf.get(), from, limit), any) << f.name << " round " << round << " from " << from;
        ASSERT_EQ(f.nonSlice(buf.get(), from, nonSliceLimit), nonSlice) << f.name << " round " << round;
      }
    }
  }
}
