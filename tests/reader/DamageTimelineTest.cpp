// After damage the time line holds: a real stream with B pictures, AC-3 and MPEG audio
// is damaged at test time (random bytes, a zeroed sector, overwritten packet lengths),
// and picture N and the audio at sample S of the damaged file are those of the clean
// file everywhere outside the damaged stretch; a picture lost in it is a repeat of the
// last good picture, lost audio is silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>

#include "audio/MpgIdxAudioReader.h"
#include "index/IdxFormat.h"
#include "support/StreamBuilder.h"
#include "tests/reader/PictureTestUtil.h"
#include "tests/reader/ReaderTestUtil.h"

using namespace pictest;
using readertest::Bytes;

namespace {

struct Pictures {
  std::vector<std::string> md5;
  std::vector<bool> repeat;
};

Pictures decodeAll(const std::string& path) {
  Pictures p;
  QeMpgIdxPictureReader r;
  EXPECT_EQ(r.SetInputFile(CString(path)), 1) << r.lastError();
  for (int32_t f = 0; f < r.GetPictureCount(); ++f) {
    ZEM_DECODED_PICTURE pic{};
    EXPECT_EQ(r.GetPicture(f, pic), 1) << "picture " << f << ": " << r.lastError();
    EXPECT_EQ(pic.frame, f);
    p.md5.push_back(md5Of(r));
    p.repeat.push_back(r.IsRepeat(f) == 1);
  }
  return p;
}

std::vector<int16_t> allSamples(const std::string& path, uint32_t k, int64_t& first, int64_t& end) {
  qeMpgIdxAudioReader r;
  EXPECT_EQ(r.SetInputFile(CComBSTR(path)), 1);
  EXPECT_TRUE(r.streamSpan(k, first, end));
  uint8_t* data = nullptr;
  int size = 0;
  EXPECT_EQ(r.GetSamples(0, int32_t(end), k, &data, size), 1);
  std::vector<int16_t> v(size_t(size) / 2);
  for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t(data[2 * i] | data[2 * i + 1] << 8);
  return v;
}

// Sets the PES_packet_length of count packets of stream id from byte from on to 0xFFFF.
void overwriteLengths(Bytes& b, size_t from, uint8_t id, int count) {
  for (size_t i = from; i + 6 <= b.size() && count > 0; ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == id) {
      b[i + 4] = b[i + 5] = 0xFF;
      --count;
      i += 2047;
    }
  }
}

// Adds delta to the PTS of the PES packet at pos (which must carry one).
void shiftTimeStamp(Bytes& b, size_t pos, int64_t delta) {
  uint8_t* t = b.data() + pos + 9;
  int64_t pts = int64_t(t[0] >> 1 & 7) << 30 | int64_t(t[1]) << 22 | int64_t(t[2] >> 1) << 15 | int64_t(t[3]) << 7 |
                int64_t(t[4] >> 1);
  pts += delta;
  t[0] = uint8_t((t[0] & 0xF0) | (pts >> 29 & 0x0E) | 1);
  t[1] = uint8_t(pts >> 22);
  t[2] = uint8_t((pts >> 14 & 0xFE) | 1);
  t[3] = uint8_t(pts >> 7);
  t[4] = uint8_t((pts << 1 & 0xFE) | 1);
}

}  // namespace

TEST(DamageTimeline, PicturesAndAudioKeepTheirTimeOutsideTheDamage) {
  const std::string fixture = zemtest::fixture("pal_gops_ac3_mp2.vob");
  ASSERT_FALSE(fixture.empty());
  const Bytes clean = zemtest::readFileBytes(fixture);
  const std::string cleanPath = readertest::indexedBytes(clean, "clean.vob");
  ASSERT_FALSE(cleanPath.empty());
  const auto cleanIndex = zem::idx::decodeFile(zemtest::readFileBytes(readertest::besideIndex(cleanPath)).data(),
                                               zemtest::readFileBytes(readertest::besideIndex(cleanPath)).size());
  ASSERT_TRUE(cleanIndex);
  const Pictures reference = decodeAll(cleanPath);
  ASSERT_EQ(reference.md5.size(), 150u);

  const struct {
    const char* what;
    size_t from, to;  // the bytes the damage touches (a packet length reaches 64 KiB on)
    std::function<void(Bytes&)> apply;
  } cases[] = {
      {"64 KiB of random bytes", 500000, 565536,
       [](Bytes& b) {
         std::mt19937 rng(5);
         for (size_t i = 500000; i < 565536; ++i) b[i] = uint8_t(rng());
       }},
      {"a zeroed sector", 600064, 602112, [](Bytes& b) { std::fill(b.begin() + 600064, b.begin() + 602112, 0); }},
      {"5 video packet lengths overwritten", 400000, 420000 + 65536,
       [](Bytes& b) { overwriteLengths(b, 400000, 0xE0, 5); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = clean;
    c.apply(damaged);
    const std::string path = readertest::indexedBytes(damaged, "damaged.vob");
    ASSERT_FALSE(path.empty());

    // The pictures the damage may touch: from those whose coded frame begins up to
    // 64 KiB before it to the first I picture that begins after it.
    QeMpgIdxPictureReader order;
    ASSERT_EQ(order.SetInputFile(CString(cleanPath)), 1);
    int32_t low = INT32_MAX, high = -1;
    const auto& entries = cleanIndex->videoEntries;
    for (size_t i = 0; i < entries.size(); ++i) {
      const int64_t pos = int64_t(entries[i].packetPos);
      if (pos + 65536 >= int64_t(c.from) && pos < int64_t(c.to)) low = std::min(low, order.GetDisplayFrame(int32_t(i)));
      if (pos >= int64_t(c.to) && entries[i].pictureType == 1 && high < 0) high = order.GetDisplayFrame(int32_t(i));
    }
    ASSERT_LT(low, high);

    const Pictures got = decodeAll(path);
    ASSERT_EQ(got.md5.size(), reference.md5.size());
    int repeats = 0;
    for (size_t f = 0; f < got.md5.size(); ++f) {
      if (got.repeat[f]) {
        ++repeats;
        ASSERT_GT(f, 0u);
        EXPECT_EQ(got.md5[f], got.md5[f - 1]) << "picture " << f << " repeats the one before it";
      }
      if (int32_t(f) < low || int32_t(f) >= high) {
        EXPECT_FALSE(got.repeat[f]) << "picture " << f;
        EXPECT_EQ(got.md5[f], reference.md5[f]) << "picture " << f << " (damage touches " << low << " to " << high << ")";
      }
    }
    // Each of these damages costs pictures; they are repeats, inside the stretch.
    EXPECT_GE(repeats, 1);
    EXPECT_LE(repeats, high - low);
    // zemidx decode --json says which pictures are repeats.
    std::string out;
    ASSERT_EQ(zemtest::runCommand(zemtest::buildDir() + "/zemidx decode '" + path + "' 0 --count ALL --json", &out), 0);
    const auto list = nlohmann::json::parse(out);
    ASSERT_EQ(list.size(), got.md5.size());
    for (size_t f = 0; f < got.md5.size(); ++f) {
      EXPECT_EQ(list[f]["repeat"].get<bool>(), bool(got.repeat[f])) << "picture " << f;
      EXPECT_EQ(list[f]["md5"].get<std::string>(), got.md5[f]) << "picture " << f;
    }

    // Audio: the frames whose packets lie near the damage may differ; every other
    // sample is the clean file's (MPEG audio within 1 LSB: the rounding state its
    // decoder carries from the frames before the gap).
    for (uint32_t k = 0; k < 2; ++k) {
      SCOPED_TRACE("audio stream " + std::to_string(k));
      const auto& table = cleanIndex->audio[k].entries;
      const int64_t F = k == 0 ? 1536 : 1152;
      int64_t iLow = INT64_MAX, iHigh = -1;
      for (size_t i = 0; i < table.size(); ++i) {
        const int64_t pos = int64_t(table[i].packetPos);
        if (pos + 8192 >= int64_t(c.from) && pos < int64_t(c.to) + 8192) {
          iLow = std::min<int64_t>(iLow, int64_t(i));
          iHigh = std::max<int64_t>(iHigh, int64_t(i));
        }
      }
      int64_t first = 0, end = 0, dFirst = 0, dEnd = 0;
      const auto want = allSamples(cleanPath, k, first, end);
      const auto have = allSamples(path, k, dFirst, dEnd);
      EXPECT_EQ(dFirst, first);
      EXPECT_EQ(dEnd, end);
      ASSERT_EQ(have.size(), want.size());
      const int64_t skipFrom = iHigh < 0 ? end : first + (iLow - 1) * F;
      const int64_t skipTo = iHigh < 0 ? end : first + (iHigh + 2) * F;
      int64_t bad = 0, firstBad = -1;
      for (int64_t s = std::max<int64_t>(first, 0); s < end; ++s) {
        if (s >= skipFrom && s < skipTo) continue;
        for (int ch = 0; ch < 2; ++ch) {
          const int d = std::abs(int(have[size_t(s) * 2 + ch]) - int(want[size_t(s) * 2 + ch]));
          if (d > (k == 0 ? 0 : 1)) {
            ++bad;
            if (firstBad < 0) firstBad = s;
          }
        }
      }
      EXPECT_EQ(bad, 0) << "first at sample " << firstBad << " (damage touches " << skipFrom << " to " << skipTo << ")";
    }
  }
}

// DVD LPCM after a zeroed stretch: the frames behind it are cut on the clean grid (the
// time stamp of the packet after the damage and its first-access-unit pointer give the
// place) and play at their time, so every sample outside the damaged frames is the
// clean stream's.
TEST(DamageTimeline, LpcmSamplesKeepTheirPlaceAfterDamage) {
  using zemtest::StreamBuilder;
  constexpr size_t kData = 2008, kUnit = 320;  // 16-bit stereo, 48 kHz: 4 bytes a sample
  StreamBuilder b;
  b.packHeader().videoPacks(zemtest::cat({zemtest::sequenceHeader(720, 576), zemtest::sequenceExtension(),
                                          zemtest::gopHeader(true), zemtest::frame(1, 3000), zemtest::frame(2, 900),
                                          zemtest::sequenceEnd()}),
                            9000);
  std::vector<size_t> packs;
  for (size_t k = 0; k < 40; ++k) {
    const size_t before = kData * k;
    const size_t first = (kUnit - before % kUnit) % kUnit;
    Bytes samples(kData);
    for (size_t j = 0; j < kData; ++j) samples[j] = uint8_t(j % 2 == 0 ? ((before + j) / 2) >> 8 : (before + j) / 2);
    packs.push_back(b.size());
    b.packHeader();
    b.lpcm(0xA0, samples, 9000 + int64_t((before + first) / 4) * 90000 / 48000, 0x01, 7, uint16_t(first + 4));
  }
  const Bytes clean = b.bytes();
  const std::string cleanPath = readertest::indexedBytes(clean, "clean.vob");
  ASSERT_FALSE(cleanPath.empty());
  int64_t first = 0, end = 0;
  const auto want = allSamples(cleanPath, 0, first, end);
  ASSERT_EQ(end - first, int64_t(40 * kData / 7680 * 1920));
  for (size_t from : {size_t(9), size_t(14), size_t(25)}) {
    SCOPED_TRACE("packets " + std::to_string(from) + " to " + std::to_string(from + 2) + " zeroed");
    Bytes damaged = clean;
    std::fill(damaged.begin() + long(packs[from]), damaged.begin() + long(packs[from + 3]), 0);
    const std::string path = readertest::indexedBytes(damaged, "damaged.vob");
    ASSERT_FALSE(path.empty());
    int64_t dFirst = 0, dEnd = 0;
    const auto have = allSamples(path, 0, dFirst, dEnd);
    EXPECT_EQ(dFirst, first);
    EXPECT_EQ(dEnd, end);
    ASSERT_EQ(have.size(), want.size());
    // The frames whose bytes the zeroed packets held (and the one in progress there).
    const int64_t lowSample = int64_t(from * kData / 4) / 1920 * 1920;
    const int64_t highSample = (int64_t((from + 3) * kData / 4) / 1920 + 1) * 1920;
    int64_t bad = 0, firstBad = -1, silent = 0;
    for (int64_t s = 0; s < end - first; ++s) {
      const size_t i = size_t(s - first) * 2;
      if (s >= lowSample && s < highSample) {
        silent += have[i] == 0 && have[i + 1] == 0;
        continue;
      }
      if (have[i] != want[i] || have[i + 1] != want[i + 1]) {
        ++bad;
        if (firstBad < 0) firstBad = s;
      }
    }
    EXPECT_EQ(bad, 0) << "first at sample " << firstBad << " (damage from " << lowSample << " to " << highSample << ")";
    EXPECT_GE(silent, 1920) << "the lost frames play as silence";
  }
}

// Damaged time stamps move nothing: an I picture's and an AC-3 packet's stamp one
// second late, an MPEG audio packet's half a second early. No stamp after them agrees,
// so they are skipped: every picture and sample is the clean file's.
TEST(DamageTimeline, DamagedTimeStampsAreSkipped) {
  const std::string fixture = zemtest::fixture("pal_gops_ac3_mp2.vob");
  ASSERT_FALSE(fixture.empty());
  const Bytes clean = zemtest::readFileBytes(fixture);
  const std::string cleanPath = readertest::indexedBytes(clean, "clean.vob");
  ASSERT_FALSE(cleanPath.empty());
  const Bytes idx = zemtest::readFileBytes(readertest::besideIndex(cleanPath));
  const auto image = zem::idx::decodeFile(idx.data(), idx.size());
  ASSERT_TRUE(image);
  Bytes damaged = clean;
  int shifted = 0;
  for (const auto& e : image->videoEntries)
    if (e.pictureType == 1 && e.packetPos > 400000 && shifted == 0 && (clean[e.packetPos + 7] & 0x80)) {
      shiftTimeStamp(damaged, e.packetPos, 90000);
      ++shifted;
    }
  for (size_t t = 0; t < 2; ++t) {
    const auto& entries = image->audio[t].entries;
    const auto& e = entries[entries.size() / 2];
    ASSERT_TRUE(clean[e.packetPos + 7] & 0x80);
    shiftTimeStamp(damaged, e.packetPos, t == 0 ? 90000 : -45000);
    ++shifted;
  }
  ASSERT_EQ(shifted, 3);
  const std::string path = readertest::indexedBytes(damaged, "stamps.vob");
  ASSERT_FALSE(path.empty());
  const Pictures want = decodeAll(cleanPath), got = decodeAll(path);
  ASSERT_EQ(got.md5.size(), want.md5.size());
  for (size_t f = 0; f < got.md5.size(); ++f) {
    EXPECT_FALSE(got.repeat[f]) << "picture " << f;
    EXPECT_EQ(got.md5[f], want.md5[f]) << "picture " << f;
  }
  for (uint32_t k = 0; k < 2; ++k) {
    int64_t first = 0, end = 0, dFirst = 0, dEnd = 0;
    const auto a = allSamples(cleanPath, k, first, end);
    const auto d = allSamples(path, k, dFirst, dEnd);
    EXPECT_EQ(dEnd, end) << "audio stream " << k;
    EXPECT_TRUE(a == d) << "audio stream " << k;
  }
}
