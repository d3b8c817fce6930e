// The AC-3 header fields as the program-stream probe and the audio parser read them.
#include <gtest/gtest.h>

#include "mpeg/MpegSyntax.h"
#include "support/StreamBuilder.h"

namespace {

using zemtest::Bytes;

// A/52 table 5.18: 16-bit words per sync frame by frmsizecod, for 48, 44.1 and 32 kHz.
constexpr uint32_t kWords[38][3] = {
    {64, 69, 96},       {64, 70, 96},       {80, 87, 120},      {80, 88, 120},      {96, 104, 144},
    {96, 105, 144},     {112, 121, 168},    {112, 122, 168},    {128, 139, 192},    {128, 140, 192},
    {160, 174, 240},    {160, 175, 240},    {192, 208, 288},    {192, 209, 288},    {224, 243, 336},
    {224, 244, 336},    {256, 278, 384},    {256, 279, 384},    {320, 348, 480},    {320, 349, 480},
    {384, 417, 576},    {384, 418, 576},    {448, 487, 672},    {448, 488, 672},    {512, 557, 768},
    {512, 558, 768},    {640, 696, 960},    {640, 697, 960},    {768, 835, 1152},   {768, 836, 1152},
    {896, 975, 1344},   {896, 976, 1344},   {1024, 1114, 1536}, {1024, 1115, 1536}, {1152, 1253, 1728},
    {1152, 1254, 1728}, {1280, 1393, 1920}, {1280, 1394, 1920}};
// Two successive frmsizecod values share one nominal rate, hence 19 entries for 38 codes and the
// index code / 2: codes 20 and 21 both give kKbps[10] = 192.
constexpr uint32_t kKbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};

// Byte 4 holds fscod in its top two bits and frmsizecod in the other six; byte 5 holds bsid in its
// top five, and its low three bits are kept. The modulo keeps the code given to the frame builder
// below 38, while the header still gets the code as passed. The builder is not told fscod, so the
// buffer's length need not match the frame size the header states.
Bytes header(uint32_t fscod, uint32_t frmsizecod, uint32_t bsid, uint32_t acmod = 2, bool lfe = false) {
  Bytes b = zemtest::ac3Frame(frmsizecod % 38, acmod, lfe);
  b[4] = uint8_t((fscod << 6) | frmsizecod);
  b[5] = uint8_t((bsid << 3) | (b[5] & 7));
  return b;
}

// Runs through all 3 * 38 = 114 valid pairs of rate and size code, with bsid 8 so that no rate
// reduction applies.
TEST(Ac3Header, FrameSizesFollowTheA52Table) {
  static constexpr uint32_t kRates[3] = {48000, 44100, 32000};
  for (uint32_t fscod = 0; fscod < 3; ++fscod) {
    for (uint32_t code = 0; code < 38; ++code) {
      Bytes b = header(fscod, code, 8);
      auto s = zem::parseA52SyncInfo(b.data(), b.size());
      ASSERT_TRUE(s) << fscod << " " << code;
      // The table counts 16-bit words, hence the factor 2. Code 21 at 44.1 kHz is 418 words or 836
      // bytes, one word more than code 20; at 48 and 32 kHz the two codes have the same size.
      EXPECT_EQ(s->frameBytes, kWords[code][fscod] * 2) << fscod << " " << code;
      EXPECT_EQ(s->sampleRate, kRates[fscod]);
      EXPECT_EQ(s->bitRate, kKbps[code / 2] * 1000);
      EXPECT_EQ(s->nominalKbps, kKbps[code / 2]);
      auto t = zem::parseAc3SyncInfo(b.data(), b.size());
      ASSERT_TRUE(t);
      EXPECT_EQ(t->frameBytes, s->frameBytes);
      // The frame walker's size from the six bytes of sync information alone.
      EXPECT_EQ(zem::a52FrameBytes(b.data(), 6), s->frameBytes);
    }
  }
}

// Each bsid step above 8 halves both rates: 11 gives 48000 >> 3 = 6000 Hz and 192 >> 3 = 24
// kbit/s. The frame keeps its 768 bytes because the two halvings cancel out. A bsid below 8, such
// as 6, shifts nothing.
TEST(Ac3Header, ReducedRateBsidShiftsRatesButNotTheFrameSize) {
  struct Case {
    uint32_t bsid;
    uint32_t rate, kbps;
  } cases[] = {{6, 48000, 192}, {8, 48000, 192}, {9, 24000, 96}, {10, 12000, 48}, {11, 6000, 24}};
  for (const auto& c : cases) {
    Bytes b = header(0, 20, c.bsid);  // 192 kbit/s nominal
    auto s = zem::parseA52SyncInfo(b.data(), b.size());
    ASSERT_TRUE(s) << c.bsid;
    EXPECT_EQ(s->sampleRate, c.rate) << c.bsid;
    EXPECT_EQ(s->bitRate, c.kbps * 1000) << c.bsid;
    EXPECT_EQ(s->frameBytes, 768u) << c.bsid;
    EXPECT_EQ(s->bsid, c.bsid);
  }
  // bsid 12 and up is no A/52 header for the probe.
  Bytes b = header(0, 20, 12);
  EXPECT_FALSE(zem::parseA52SyncInfo(b.data(), b.size()));
}

TEST(Ac3Header, RejectsBadSyncRateAndSizeCodes) {
  Bytes good = header(0, 10, 8);
  ASSERT_TRUE(zem::parseA52SyncInfo(good.data(), good.size()));
  Bytes badSync = good;
  badSync[1] = 0x78;
  EXPECT_FALSE(zem::parseA52SyncInfo(badSync.data(), badSync.size()));
  Bytes fscod3 = good;
  // Sets fscod to 3, the reserved rate, and leaves size code 10 valid, so only the rate can cause
  // the refusal.
  fscod3[4] = 0xC0 | 10;
  EXPECT_FALSE(zem::parseA52SyncInfo(fscod3.data(), fscod3.size()));
  EXPECT_FALSE(zem::parseAc3SyncInfo(fscod3.data(), fscod3.size()));
  Bytes code38 = good;
  // The first code past the table's last index, 37; the top two bits stay zero, so the rate is
  // still a valid 48 kHz.
  code38[4] = 38;
  EXPECT_FALSE(zem::parseA52SyncInfo(code38.data(), code38.size()));
  // Too few bytes for the bit-stream information; the frame size needs only six.
  EXPECT_FALSE(zem::parseA52SyncInfo(good.data(), 6));
  EXPECT_FALSE(zem::parseA52SyncInfo(nullptr, 0));
  EXPECT_GT(zem::a52FrameBytes(good.data(), 6), 0u);
  // The bsid sits in the sixth byte, so five bytes are one too few to judge the header.
  EXPECT_EQ(zem::a52FrameBytes(good.data(), 5), 0u);
  Bytes bsid12 = header(0, 10, 12);
  for (const Bytes* bad : {&badSync, &fscod3, &code38, &bsid12}) EXPECT_EQ(zem::a52FrameBytes(bad->data(), 6), 0u);
}

// The position of the LFE bit depends on acmod, since optional mix fields lie between the two, so
// each mode is tried with the bit clear and set. Mode 7 with LFE gives 5 + 1 = 6 channels.
TEST(Ac3Header, ChannelsCountFullBandwidthAndLfe) {
  static constexpr uint32_t kFull[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  for (uint32_t acmod = 0; acmod < 8; ++acmod) {
    for (bool lfe : {false, true}) {
      Bytes b = header(0, 10, 8, acmod, lfe);
      auto s = zem::parseA52SyncInfo(b.data(), b.size());
      ASSERT_TRUE(s);
      EXPECT_EQ(s->channels, kFull[acmod] + (lfe ? 1 : 0)) << acmod << " " << lfe;
      EXPECT_EQ(s->lfeon, lfe);
    }
  }
}

}  // namespace
