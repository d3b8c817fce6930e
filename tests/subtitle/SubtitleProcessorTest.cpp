// CSubtitleProcessor's unit reassembly, the DVB description record and the ".dvbs" file.
#include <gtest/gtest.h>

#include "SubtitleTestUtil.h"
#include "outside/dvbs/DvbsFileWriter.h"
#include "subtitle/SubtitleProcessor.h"
#include "support/Fixtures.h"

using subtest::Bytes;
using subtest::packet;

namespace {

// One WriteSubtitle call. The bytes are copied, so a test can examine them after the call has
// returned.
struct Unit {
  Bytes bytes;
  int64_t pts;
  uint32_t id;
};

// Stands in for the file writer: every step reports success and units are kept in order of
// delivery, so reassembly can be checked without a file.
class RecordingWriter : public IDvbsFileWriter {
 public:
  int Init() override { return 1; }
  int SetOutputFile(BSTR) override { return 1; }
  int BeginFile() override { return 1; }
  int SetStreamInfo(const uint8_t*) override { return 1; }
  int WriteSubtitle(const uint8_t* unit, uint32_t size, int64_t pts, uint32_t id) override {
    units.push_back({Bytes(unit, unit + size), pts, id});
    return 1;
  }
  int EndFile() override { return 1; }
  std::vector<Unit> units;
};

// Counting bytes make lost or reordered data visible; values wrap after 255.
Bytes seq(size_t n, uint8_t first) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(first + i);
  return b;
}

}  // namespace

// A unit's end is known only when the next time stamp arrives. Here a (100 bytes, 1 to 100) and b
// (50 bytes, 101 to 150) join into one 150-byte unit, which is delivered when c comes in.
TEST(SubtitleProcessor, UnitsEndAtTheNextTimeStamp) {
  RecordingWriter w;
  CSubtitleProcessor p;
  p.SetWriter(&w);
  p.SetSubstreamId(0x21);
  const Bytes a = seq(100, 1), b = seq(50, 101), c = seq(30, 201);
  EXPECT_EQ(p.ProcessPacket(packet(0x21, a, 90000).data(), uint32_t(packet(0x21, a, 90000).size())), 1);
  // A PTS of -1 builds a packet without a time stamp, which continues the current unit.
  Bytes pb = packet(0x21, b, -1);
  EXPECT_EQ(p.ProcessPacket(pb.data(), uint32_t(pb.size())), 1);
  EXPECT_TRUE(w.units.empty());
  Bytes pc = packet(0x21, c, 180000);
  EXPECT_EQ(p.ProcessPacket(pc.data(), uint32_t(pc.size())), 1);
  ASSERT_EQ(w.units.size(), 1u);
  Bytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  EXPECT_EQ(w.units[0].bytes, ab);  // both payloads, without their substream bytes
  EXPECT_EQ(w.units[0].pts, 90000);
  EXPECT_EQ(w.units[0].id, 0x21u);
  // No later time stamp will close c, so Flush has to; without it the last unit would never reach
  // the writer.
  EXPECT_EQ(p.Flush(), 1);
  ASSERT_EQ(w.units.size(), 2u);
  EXPECT_EQ(w.units[1].bytes, c);
  EXPECT_EQ(w.units[1].pts, 180000);
}

TEST(SubtitleProcessor, DataBeforeAnyTimeStampGoesOutUnderZero) {
  RecordingWriter w;
  CSubtitleProcessor p;
  p.SetWriter(&w);
  p.SetSubstreamId(0x20);
  Bytes pk = packet(0x20, seq(10, 1), -1);
  p.ProcessPacket(pk.data(), uint32_t(pk.size()));
  p.Flush();
  ASSERT_EQ(w.units.size(), 1u);
  EXPECT_EQ(w.units[0].pts, 0);
  EXPECT_EQ(w.units[0].bytes, seq(10, 1));
}

TEST(SubtitleProcessor, RefusesPacketsThatAreNotWhole) {
  RecordingWriter w;
  CSubtitleProcessor p;
  p.SetWriter(&w);
  Bytes good = packet(0x20, seq(40, 1), 90000);
  Bytes wrongId = good;
  // Only stream id 0xBD, private stream 1, carries sub-pictures.
  wrongId[3] = 0xBE;
  Bytes shortHeader(good.begin(), good.begin() + 10);
  Bytes lengthPastEnd = good;
  lengthPastEnd.resize(good.size() - 5);  // PES length says 5 bytes more than handed over
  Bytes noSubstreamByte = good;
  noSubstreamByte[4] = 0;
  // The PES length counts what follows it: two flag bytes, the header length byte and the header
  // data, hence 3 plus that length. Nothing is left for the substream byte.
  noSubstreamByte[5] = uint8_t(3 + noSubstreamByte[8]);  // header only, no payload
  for (const Bytes* b : {&wrongId, &shortHeader, &lengthPastEnd, &noSubstreamByte})
    EXPECT_EQ(p.ProcessPacket(b->data(), uint32_t(b->size())), 0);
  EXPECT_EQ(p.ProcessPacket(nullptr, 0), 0);
  p.Flush();
  // Flush delivers a unit even when no packet was accepted, so a writer must cope with a size of
  // zero.
  ASSERT_EQ(w.units.size(), 1u);
  EXPECT_TRUE(w.units[0].bytes.empty());  // nothing was collected
}

// A unit never exceeds the 64 KiB buffer, however many continuation packets arrive.
TEST(SubtitleProcessor, UnitIsBoundedByItsBuffer) {
  RecordingWriter w;
  CSubtitleProcessor p;
  p.SetWriter(&w);
  Bytes first = packet(0x20, Bytes(2000, 0x11), 90000);
  p.ProcessPacket(first.data(), uint32_t(first.size()));
  Bytes more = packet(0x20, Bytes(2000, 0x22), -1);
  // 2000 + 40 x 2000 = 82,000 bytes are offered. The first packet and 31 more fill 64,000; the
  // next gives only its first 1536 bytes, and the rest is dropped.
  for (int i = 0; i < 40; ++i) p.ProcessPacket(more.data(), uint32_t(more.size()));
  p.Flush();
  ASSERT_EQ(w.units.size(), 1u);
  ASSERT_EQ(w.units[0].bytes.size(), 65536u);
  EXPECT_EQ(w.units[0].bytes[1999], 0x11);
  EXPECT_EQ(w.units[0].bytes[65535], 0x22);
}

TEST(DvbDescriptionRecord, Layout) {
  CSubtitleProcessor en, none;
  // The two letters are packed high byte first: 0x65 is 'e', 0x6E is 'n'. Language entries lie 24
  // bytes apart, so the second processor's is at 92.
  en.SetLanguage(0x656E);
  zem::subtitle::VideoFacts v;
  v.width = 720;
  v.height = 576;
  v.frameRateCode = 3;
  v.frameCount = 100;
  // Wider than 32 bits, so a PTS cut to its low word would fail.
  v.firstPts = 0x123456789;
  uint32_t palette[16];
  for (int i = 0; i < 16; ++i) palette[i] = 0x100000u * uint32_t(i) + 0x8080;
  auto rec = zem::subtitle::buildDvbDescriptionRecord(v, {&en, &none}, palette);
  zem::ByteReader r(rec.data(), rec.size());
  auto at32 = [&](size_t o) { r.seek(o); return r.u32le(); };
  EXPECT_EQ(rec.size(), 896u);
  r.seek(2);
  EXPECT_EQ(r.u16le(), 1);
  EXPECT_EQ(at32(8), 720u);
  EXPECT_EQ(at32(12), 576u);
  EXPECT_EQ(at32(16), 1u);
  EXPECT_EQ(at32(20), 25u);
  EXPECT_EQ(at32(24), 100u);
  r.seek(32);
  EXPECT_EQ(r.u64le(), 0x123456789u);
  EXPECT_EQ(rec[68], 'e');
  EXPECT_EQ(rec[69], 'n');
  EXPECT_EQ(rec[92], 0);
  EXPECT_EQ(rec[93], 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(at32(832 + 4 * size_t(i)), palette[i]);
  // Every byte not named is zero.
  std::vector<bool> named(896, false);
  // Bytes 2 and 3 are the 16-bit 1, 8 to 27 five 32-bit words, 32 to 39 the PTS, and 832 to 895
  // sixteen palette entries of 4 bytes.
  for (size_t o : {2, 3, 68, 69}) named[o] = true;
  for (size_t o = 8; o < 28; ++o) named[o] = true;
  for (size_t o = 32; o < 40; ++o) named[o] = true;
  for (size_t o = 832; o < 896; ++o) named[o] = true;
  for (size_t o = 0; o < 896; ++o)
    if (!named[o]) {
      EXPECT_EQ(rec[o], 0) << "offset " << o;
    }

  // Without title set information: zero languages and the default palette.
  auto plain = zem::subtitle::buildDvbDescriptionRecord(v, {&none}, zem::subtitle::kDefaultPalette);
  EXPECT_EQ(plain[68], 0);
  // at32 holds r by reference, so this assignment makes it read the new record.
  r = zem::ByteReader(plain.data(), plain.size());
  EXPECT_EQ(at32(832), 0x108080u);
  EXPECT_EQ(at32(832 + 4 * 3), 0x51EF5Au);
  EXPECT_EQ(at32(892), 0xEB8080u);
}

// Codes 1 to 5 give a denominator and numerator; any other listed code leaves both at zero. The
// empty processor list is accepted too.
TEST(DvbDescriptionRecord, FrameRateCodes) {
  const struct {
    uint32_t code, den, num;
  } cases[] = {{0, 0, 0}, {1, 1001, 24000}, {2, 1, 24}, {3, 1, 25}, {4, 1001, 30000},
               {5, 1, 30}, {6, 0, 0},       {7, 0, 0},  {8, 0, 0},  {15, 0, 0}};
  for (const auto& c : cases) {
    zem::subtitle::VideoFacts v;
    v.frameRateCode = c.code;
    auto rec = zem::subtitle::buildDvbDescriptionRecord(v, {}, zem::subtitle::kDefaultPalette);
    zem::ByteReader r(rec.data(), rec.size());
    r.seek(16);
    EXPECT_EQ(r.u32le(), c.den) << c.code;
    EXPECT_EQ(r.u32le(), c.num) << c.code;
  }
}

TEST(DvbsFileWriter, ChunkedFile) {
  std::string path = zemtest::tempDir() + "/v.vob.dvbs";
  IDvbsFileWriter* w = CreateDvbsFileWriter();
  ASSERT_NE(w, nullptr);
  w->Init();
  w->SetOutputFile(CComBSTR(path));
  EXPECT_EQ(w->BeginFile(), 1);
  const Bytes u1 = seq(70, 3), u2 = seq(5, 9);
  EXPECT_EQ(w->WriteSubtitle(u1.data(), uint32_t(u1.size()), 93600, 0x20), 1);
  // The largest 33-bit PTS, to show that the upper word is written as well.
  EXPECT_EQ(w->WriteSubtitle(u2.data(), uint32_t(u2.size()), 0x1FFFFFFFFLL, 0x21), 1);
  std::array<uint8_t, 896> rec{};
  // Marks near the start and on the last byte show that the whole record arrives.
  rec[2] = 1;
  rec[895] = 0xAB;
  w->SetStreamInfo(rec.data());
  EXPECT_EQ(w->EndFile(), 1);
  DestroyDvbsFileWriter(w);

  Bytes f = zemtest::readFileBytes(path);
  zem::ByteReader r(f.data(), f.size());
  // Reads one chunk header and returns its size, which includes the 8 header bytes: a bare "END "
  // chunk is 8.
  auto chunk = [&](const char* tag) {
    uint32_t size = r.u32le();
    const uint8_t* t = r.take(4);
    EXPECT_TRUE(t && std::string(reinterpret_cast<const char*>(t), 4) == tag) << tag;
    return size;
  };
  EXPECT_EQ(chunk("DVBS"), 12u);
  EXPECT_EQ(r.u32le(), 1u);
  for (const auto& [u, pts, id] : {std::tuple{u1, int64_t(93600), 0x20u}, std::tuple{u2, int64_t(0x1FFFFFFFF), 0x21u}}) {
    // 8 header bytes, 8 for the PTS, 4 for the id and 4 for the length make 24; u1 with 70 bytes
    // gives 94.
    EXPECT_EQ(chunk("SUBT"), 24 + u.size());
    EXPECT_EQ(int64_t(r.u64le()), pts);
    EXPECT_EQ(r.u32le(), id);
    EXPECT_EQ(r.u32le(), u.size());
    const uint8_t* body = r.take(u.size());
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(Bytes(body, body + u.size()), u);
  }
  EXPECT_EQ(chunk("DESC"), 8 + 896u);
  const uint8_t* d = r.take(896);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d[2], 1);
  EXPECT_EQ(d[895], 0xAB);
  EXPECT_EQ(chunk("END "), 8u);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(DvbsFileWriter, RefusesWorkOutOfOrder) {
  IDvbsFileWriter* w = CreateDvbsFileWriter();
  const Bytes u = seq(4, 1);
  EXPECT_EQ(w->WriteSubtitle(u.data(), 4, 1, 0x20), 0);  // no file yet
  EXPECT_EQ(w->EndFile(), 0);
  w->Init();
  // The folder does not exist, so opening fails in BeginFile, and later writes must be refused as
  // they were before any file was set.
  w->SetOutputFile(CComBSTR(zemtest::tempDir() + "/no/such/folder/x.dvbs"));
  EXPECT_EQ(w->BeginFile(), 0);
  EXPECT_EQ(w->WriteSubtitle(u.data(), 4, 1, 0x20), 0);
  DestroyDvbsFileWriter(w);
  DestroyDvbsFileWriter(nullptr);
}
