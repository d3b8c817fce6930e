// The DVD LPCM audio format byte.
#include <gtest/gtest.h>

#include "mpeg/MpegSyntax.h"

namespace {

// From the top, two bits give the sample size, two the rate, and the low three the channels less
// one: 0xA7 is 10 10 0 111, so 24 bits, 44100 Hz and 7 + 1 = 8 channels.
TEST(DvdLpcmFormat, QuantisationRateAndChannelsByTheirBits) {
  struct Case {
    uint8_t byte;
    uint32_t rate, bits, channels;
  };
  const Case cases[] = {
      {0x01, 48000, 16, 2},  // the common DVD stream
      {0x10, 96000, 16, 1},
      {0xA7, 44100, 24, 8},
      {0x70, 32000, 20, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.byte));
    const zem::DvdLpcmFormat f = zem::dvdLpcmFormat(c.byte);
    EXPECT_EQ(f.sampleRate, c.rate);
    EXPECT_EQ(f.bitsPerSample, c.bits);
    EXPECT_EQ(f.channels, c.channels);
  }
}

}  // namespace
