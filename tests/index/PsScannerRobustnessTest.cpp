// Damaged real streams through the scanner and parsers: random bytes and damaged PES
// header fields must give a result, never a crash, an overrun or a hang, and every
// record must point inside the input.
#include <gtest/gtest.h>

#include <random>

#include "index/MpgAudioParser.h"
#include "index/MpgVideoParser.h"
#include "index/PsScanner.h"
#include "io/MultiFileReader.h"
#include "support/Fixtures.h"

using namespace zemtest;

namespace {

void scanDamaged(const std::vector<uint8_t>& bytes, const std::vector<uint32_t>& streams) {
  std::string path = tempDir() + "/damaged.vob";
  writeFileBytes(path, bytes);
  CMultiFileReader source;
  ASSERT_EQ(source.open({CString(path)}), 1);
  CMpgVideoParser video;
  video.reset(&source);
  std::vector<std::unique_ptr<CMpgAudioParser>> owned;
  std::vector<CMpgAudioParser*> audio;
  for (uint32_t id : streams) {
    owned.push_back(std::make_unique<CMpgAudioParser>());
    owned.back()->reset(&source, id);
    audio.push_back(owned.back().get());
  }
  PsScanShared shared;
  shared.totalSize.store(source.length());
  CPsScanner scanner;
  int r = scanner.scan(source, video, audio, shared, nullptr);
  EXPECT_TRUE(r == 1 || r == -100);
  for (const auto& f : video.frames()) ASSERT_LT(f.packetPos, bytes.size());
  for (const auto& a : owned)
    for (const auto& f : a->frames()) ASSERT_LT(f.packetPos, bytes.size());
}

TEST(PsScannerRobustness, RandomlyDamagedStreams) {
  const std::vector<uint32_t> streams = {0xBD80, 0xC000, 0xBDA0, 0xBD81};
  for (const char* name : {"pal_ac3_mp2.vob", "ntsc_ac3_lpcm.vob", "mplex.vob"}) {
    std::vector<uint8_t> clean = readFileBytes(fixture(name));
    ASSERT_FALSE(clean.empty());
    // Positions just after start codes: the stream id, PES length and header fields.
    std::vector<size_t> fields;
    for (size_t i = 0; i + 9 < clean.size(); ++i)
      if (clean[i] == 0 && clean[i + 1] == 0 && clean[i + 2] == 1) fields.push_back(i + 3);
    for (uint32_t seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE(std::string(name) + " seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      std::vector<uint8_t> b = clean;
      std::uniform_int_distribution<size_t> anywhere(0, b.size() - 1), field(0, fields.size() - 1);
      std::uniform_int_distribution<int> offset(0, 10), value(0, 255);
      for (int k = 0; k < 200; ++k) b[anywhere(rng)] = uint8_t(value(rng));
      for (int k = 0; k < 200; ++k) b[std::min(b.size() - 1, fields[field(rng)] + size_t(offset(rng)))] = uint8_t(value(rng));
      // A cut at a random place, as a copy that stopped early leaves it.
      if (seed % 3 == 0) b.resize(anywhere(rng) + 17);
      scanDamaged(b, streams);
    }
  }
}

}  // namespace
