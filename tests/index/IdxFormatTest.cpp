// The ".idx" record encoders and decoders, and the whole-file decoder's checks.
#include <gtest/gtest.h>

#include <cmath>

#include "index/IdxFormat.h"
#include "index/LoadedIndex.h"
#include "support/Fixtures.h"
#include "support/StreamBuilder.h"

using namespace zemtest;
namespace idx = zem::idx;

namespace {

// The first four bytes hold the low 32 bits, low byte first, and the fifth holds bit 32: 90000 is
// 0x15F90 and becomes 90 5F 01 00 00. The value -1 is told apart by FF in the fifth byte, which no
// 33-bit time produces, since the largest one ends in 01.
TEST(IdxFormat, FiveByteTimeStamps) {
  struct Row {
    int64_t pts;
    const char* bytes;
  } rows[] = {{-1, "00 00 00 00 FF"},
              {0, "00 00 00 00 00"},
              {90000, "90 5F 01 00 00"},
              {(int64_t(1) << 33) - 1, "FF FF FF FF 01"},
              {int64_t(1) << 32, "00 00 00 00 01"}};
  for (const Row& r : rows) {
    uint8_t b[5];
    idx::encodeTimeStamp(r.pts, b);
    EXPECT_EQ(Bytes(b, b + 5), hex(r.bytes)) << r.pts;
    EXPECT_EQ(idx::decodeTimeStamp(b), r.pts);
  }
}

// Each record is compared as a whole 32-byte image, so a moved field, a swapped byte order or a
// non-zero spare byte fails the test.
TEST(IdxFormat, RecordImages) {
  VideoFrameInfo v;
  v.packetPos = 0x0102030405060708ull;
  v.offset = 0x1122;
  v.frameSize = 0xA1B2C3D4;
  v.pictureType = 3;
  idx::setStartTimeStamp(v, 0x1'2345'6789);
  uint8_t e[32];
  idx::encodeVideoEntry(v, e);
  EXPECT_EQ(Bytes(e, e + 32), hex("08 07 06 05 04 03 02 01 22 11 00 00 D4 C3 B2 A1 03 89 67 45 23 01"
                                  "00 00 00 00 00 00 00 00 00 00"));
  VideoFrameInfo back = idx::decodeVideoEntry(e);
  EXPECT_EQ(back.packetPos, v.packetPos);
  EXPECT_EQ(back.frameSize, v.frameSize);
  EXPECT_EQ(idx::startTimeStamp(back), 0x1'2345'6789);

  AudioFrameInfo a;
  a.packetPos = 2048;
  a.offset = 7;
  a.frameLength = 768;
  // The buffer still holds the video record, whose bytes 17 to 21 are non-zero; the zeros expected
  // there mean the encoder has to write all 32 bytes.
  idx::encodeAudioEntry(a, e);  // no time stamp by default
  EXPECT_EQ(Bytes(e, e + 32), hex("00 08 00 00 00 00 00 00 07 00 00 03 00 00 00 00 FF"
                                  "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));

  idx::IdxAudioTableHead h;
  h.format = 4;
  h.streamId = 0xBDA0;
  h.entryCount = 75;
  h.waveFormat = WAVEFORMATEX{1, 2, 48000, 192000, 4, 16, 0};
  auto hb = idx::encodeAudioHead(h);
  EXPECT_EQ(Bytes(hb.begin(), hb.end()), hex("04 00 A0 BD 00 00 00 00 4B 00 00 00 01 00 02 00 80 BB 00 00"
                                             "00 EE 02 00 04 00 10 00 00 00 00 00"));
}

TEST(IdxFormat, FrameRateAndAspectCodesByExactEquality) {
  EXPECT_EQ(idx::frameRateCodeOf(30000.0 / 1001.0), 4);
  // One representable step above 30000/1001 already gives 0, the answer for no match, so a caller
  // has to pass the exact quotient; 29.97 below fails the same way.
  EXPECT_EQ(idx::frameRateCodeOf(std::nextafter(30000.0 / 1001.0, 100.0)), 0);
  EXPECT_EQ(idx::frameRateCodeOf(24000.0 / 1001.0), 1);
  EXPECT_EQ(idx::frameRateCodeOf(25.0), 3);
  EXPECT_EQ(idx::frameRateCodeOf(60000.0 / 1001.0), 7);
  EXPECT_EQ(idx::frameRateCodeOf(29.97), 0);
  EXPECT_EQ(idx::aspectCodeOf(4.0 / 3.0), 2);
  EXPECT_EQ(idx::aspectCodeOf(16.0 / 9.0), 3);
  EXPECT_EQ(idx::aspectCodeOf(1.0), 0);
}

// A file of 1000 video entries and audio tables of 100 and 250 entries.
Bytes exampleFile() {
  // The offsets follow from 32-byte heads and entries: the 256-byte header and the video head end
  // at 288, 1000 entries more reach 32288, and 32 + 100 x 32 bytes after that is 35520.
  idx::IdxFileHeader h;
  h.audioTables = 2;
  h.audioTableOffset[0] = 32288;
  h.audioTableOffset[1] = 35520;
  // 35520 + 32 + 250 x 32 = 43552, so the last table ends exactly at the end of the file; the
  // entries themselves stay zero.
  Bytes f(43552, 0);
  auto hb = idx::encodeHeader(h);
  std::copy(hb.begin(), hb.end(), f.begin());
  idx::IdxVideoTableHead v;
  v.entryCount = 1000;
  auto vb = idx::encodeVideoHead(v);
  std::copy(vb.begin(), vb.end(), f.begin() + 256);
  for (auto [at, n] : {std::pair<size_t, uint32_t>{32288, 100}, {35520, 250}}) {
    idx::IdxAudioTableHead a;
    a.entryCount = n;
    auto ab = idx::encodeAudioHead(a);
    std::copy(ab.begin(), ab.end(), f.begin() + long(at));
  }
  return f;
}

TEST(IdxFormat, DecodesAWholeFile) {
  Bytes f = exampleFile();
  auto img = idx::decodeFile(f.data(), f.size());
  ASSERT_TRUE(img);
  EXPECT_EQ(img->videoEntries.size(), 1000u);
  ASSERT_EQ(img->audio.size(), 2u);
  EXPECT_EQ(img->audio[0].entries.size(), 100u);
  EXPECT_EQ(img->audio[1].entries.size(), 250u);
}

// Each row spoils one field of an otherwise good file. The video head offset 0xFFFFFFF0 plus 32
// would wrap to 16 in 32-bit arithmetic and look valid, so the bounds check must not wrap. An
// audio count of 251 asks for just one entry more than the file holds.
TEST(IdxFormat, DamagedFilesGiveAReasonNotACrash) {
  struct Row {
    const char* what;
    size_t at;
    uint32_t value;
    size_t width;
    const char* reason;
  } rows[] = {
      {"header size", 0, 300, 2, "header size"},
      {"too many tables", 6, 45, 2, "at most 44"},
      {"video count", 272, 0x7FFFFFFF, 4, "video table"},
      {"video head offset", 16, 0xFFFFFFF0, 4, "video table head"},
      {"audio offset", 84, 0xFFFFFFFF, 4, "audio table 1"},
      {"audio offset in header", 80, 12, 4, "audio table 0"},
      {"audio count", 35520 + 8, 251, 4, "audio table 1"},
  };
  for (const Row& r : rows) {
    Bytes f = exampleFile();
    // Writes the value low byte first, as the format stores it: 300 in two bytes becomes 2C 01.
    for (size_t i = 0; i < r.width; ++i) f[r.at + i] = uint8_t(r.value >> (8 * i));
    std::string error;
    EXPECT_FALSE(idx::decodeFile(f.data(), f.size(), &error)) << r.what;
    EXPECT_NE(error.find(r.reason), std::string::npos) << r.what << ": " << error;
  }
  // Every truncation of the file fails cleanly.
  Bytes f = exampleFile();
  // The lengths sit at the edges of the layout: 255 and 256 at the header's end, 287 and 288 at
  // the video head's end, 32287 one byte short of the last video entry, 32319 one short of the
  // first audio head, 43551 one short of the whole file.
  for (size_t n : {0, 1, 255, 256, 287, 288, 32287, 32319, 43551}) {
    std::string error;
    EXPECT_FALSE(idx::decodeFile(f.data(), n, &error)) << n;
    EXPECT_FALSE(error.empty());
  }
}

// A file loaded once: what a good file decodes to, and for each way a file can fail
// the status and the reason the readers and the tool show.
TEST(LoadedIndex, LoadsOnceAndSaysWhyNot) {
  const std::string dir = tempDir();
  const Bytes good = exampleFile();
  writeFileBytes(dir + "/good.idx", good);
  // Without entries the heads are still decoded, so the counts read 1000 and 250 while the entry
  // vectors stay empty.
  for (bool entries : {true, false}) {
    const auto l = idx::LoadedIndex::load(dir + "/good.idx", entries);
    ASSERT_TRUE(l.loaded()) << l.error();
    EXPECT_EQ(l.fileSize(), int64_t(good.size()));
    EXPECT_EQ(l.image()->video.entryCount, 1000u);
    ASSERT_EQ(l.image()->audio.size(), 2u);
    EXPECT_EQ(l.image()->audio[1].head.entryCount, 250u);
    EXPECT_EQ(l.image()->videoEntries.size(), entries ? 1000u : 0u);
    EXPECT_EQ(l.image()->audio[1].entries.size(), entries ? 250u : 0u);
  }
  const auto full = idx::LoadedIndex::load(CString(dir + "/good.idx"));
  ASSERT_TRUE(full.loaded());
  const auto direct = idx::decodeFile(good.data(), good.size());
  ASSERT_TRUE(direct);
  ASSERT_NE(idx::videoEntryOf(*full.image(), 999), nullptr);
  EXPECT_EQ(idx::videoEntryOf(*full.image(), 999)->packetPos, direct->videoEntries[999].packetPos);
  EXPECT_EQ(idx::videoEntryOf(*full.image(), 1000), nullptr);
  EXPECT_EQ(idx::audioTableOf(*full.image(), 2), nullptr);
  EXPECT_EQ(idx::firstVideoTimeStamp(*full.image()), idx::startTimeStamp(direct->videoEntries[0]));
  // Taken as the caller's own: moved out when nothing else holds it, copied when a
  // reader still does.
  auto moved = idx::LoadedIndex::load(dir + "/good.idx");
  const auto taken = std::move(moved).takeImage();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->videoEntries.size(), 1000u);
  auto shared = idx::LoadedIndex::load(dir + "/good.idx");
  // This second reference to the image is what forces the copy: holder must still see its 1000
  // entries after the take.
  const auto holder = shared.image();
  const auto copied = std::move(shared).takeImage();
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->audio[1].entries.size(), holder->audio[1].entries.size());
  EXPECT_EQ(holder->videoEntries.size(), 1000u);

  writeFileBytes(dir + "/empty.idx", {});
  // 300 bytes hold the header, the video head and 12 bytes of the first entry, so the head's count
  // of 1000 reaches past the end.
  writeFileBytes(dir + "/cut.idx", Bytes(good.begin(), good.begin() + 300));
  using S = idx::LoadedIndex::Status;
  const struct {
    std::string path;
    S status;
    const char* reason;
  } rows[] = {{dir + "/none.idx", S::CannotOpen, "No such file or directory"},
              {dir, S::CannotOpen, "not a local file"},
              {dir + "/empty.idx", S::Empty, "the index file is empty"},
              {dir + "/cut.idx", S::Damaged, "runs past the end"}};
  for (const auto& r : rows) {
    const auto l = idx::LoadedIndex::load(r.path);
    EXPECT_FALSE(l.loaded()) << r.path;
    EXPECT_EQ(l.image(), nullptr) << r.path;
    EXPECT_EQ(l.status(), r.status) << r.path;
    // A file that cannot be opened is not malformed; that word is kept for content that was
    // reached and found empty or damaged.
    EXPECT_EQ(l.malformed(), r.status == S::Empty || r.status == S::Damaged) << r.path;
    EXPECT_NE(l.error().find(r.reason), std::string::npos) << r.path << ": " << l.error();
  }
}

}  // namespace
