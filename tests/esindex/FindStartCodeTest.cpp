// The fast start-code finder that the elementary-stream scan relies on: the same start
// codes as byte stepping, from every position and up to every limit, without reading
// past the limit + 2 bytes it is given.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "index/MpegSyntax.h"

TEST(FindStartCode, FindsWhatByteSteppingFinds) {
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    size_t n = 3 + rng() % 80;
    // Exactly n bytes on the heap, so that a read past them is caught by the sanitizer.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[n]);
    for (size_t i = 0; i < n; ++i) {
      uint32_t r = rng() % 8;
      buf[i] = r < 4 ? 0 : r < 6 ? 1 : uint8_t(rng());
    }
    size_t limit = n - 2;  // the finder may look at limit + 1
    for (size_t from = 0; from <= limit; ++from) {
      size_t expect = limit;
      for (size_t i = from; i < limit;) {
        bool found = false;
        size_t next = zem::startCodeStep(buf.get(), i, found);
        if (found) {
          expect = i;
          break;
        }
        i = next;
      }
      ASSERT_EQ(zem::findStartCode(buf.get(), from, limit), expect) << "round " << round << " from " << from;
    }
  }
}
