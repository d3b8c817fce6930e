// The MPEG audio frame header: one parse for the stream walkers and the decoder, which
// says whether a header is free format and leaves taking it to the caller.
#include <gtest/gtest.h>

#include <cstdint>

#include "mpeg/MpegSyntax.h"

namespace {

TEST(MpegAudioHeader, FieldsFreeFormatAndReservedCodes) {
  struct Case {
    const char* what;
    uint8_t b[4];
    bool parsed, freeFormat;
    int version, layer;
    uint32_t bitRate, sampleRate, frameLength, samples;
    int channels;
  } cases[] = {
      // FF FD: MPEG-1 layer II, no CRC; A4: 192 kbit/s, 48 kHz, no padding; 04: stereo.
      {"MPEG-1 layer II", {0xFF, 0xFD, 0xA4, 0x04}, true, false, 1, 2, 192000, 48000, 576, 1152, 2},
      {"padding, single channel", {0xFF, 0xFD, 0xA6, 0xC4}, true, false, 1, 2, 192000, 48000, 577, 1152, 1},
      {"MPEG-1 layer I", {0xFF, 0xFF, 0x94, 0x00}, true, false, 1, 1, 288000, 48000, 288, 384, 2},
      {"MPEG-1 layer III, 44.1 kHz", {0xFF, 0xFB, 0x90, 0x00}, true, false, 1, 3, 128000, 44100, 417, 1152, 2},
      {"MPEG-2 layer III, 24 kHz", {0xFF, 0xF3, 0x44, 0xC0}, true, false, 2, 3, 32000, 24000, 96, 576, 1},
      {"MPEG-2.5 layer III, 8 kHz", {0xFF, 0xE3, 0x28, 0xC0}, true, false, 25, 3, 16000, 8000, 144, 576, 1},
      {"free format", {0xFF, 0xFD, 0x04, 0x00}, true, true, 1, 2, 0, 48000, 0, 1152, 2},
      {"bit-rate index 15", {0xFF, 0xFD, 0xF4, 0x00}, false, false, 0, 0, 0, 0, 0, 0, 0},
      {"sampling-rate index 3", {0xFF, 0xFD, 0xAC, 0x00}, false, false, 0, 0, 0, 0, 0, 0, 0},
      {"reserved version", {0xFF, 0xED, 0xA4, 0x00}, false, false, 0, 0, 0, 0, 0, 0, 0},
      {"reserved layer", {0xFF, 0xF9, 0xA4, 0x00}, false, false, 0, 0, 0, 0, 0, 0, 0},
      {"no sync", {0xFF, 0xDD, 0xA4, 0x00}, false, false, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto h = zem::parseMpegAudioHeader(c.b, sizeof c.b);
    ASSERT_EQ(h.has_value(), c.parsed);
    // Samples per frame count free format too.
    EXPECT_EQ(zem::mpegAudioSamplesPerFrame(c.b, sizeof c.b), c.samples);
    EXPECT_FALSE(zem::parseMpegAudioHeader(c.b, 3));
    if (!h) continue;
    EXPECT_EQ(h->freeFormat, c.freeFormat);
    EXPECT_EQ(h->version, c.version);
    EXPECT_EQ(h->layer, c.layer);
    EXPECT_EQ(h->bitRate, c.bitRate);
    EXPECT_EQ(h->sampleRate, c.sampleRate);
    EXPECT_EQ(h->frameLength, c.frameLength);
    EXPECT_EQ(h->samplesPerFrame, c.samples);
    EXPECT_EQ(h->channels, c.channels);
  }
}

}  // namespace
