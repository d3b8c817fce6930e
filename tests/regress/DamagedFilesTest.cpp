// Real files damaged the way users' files are: a download cut off inside a packet, a
// 64 KiB block of zeros (an unreadable disc area copied as zeros), packet lengths
// overwritten with 0xFFFF, random bit rot; an IFO whose table addresses point past its
// end; an ES index shorter than its header says.
//
// The index writer must finish with an index whose every entry names a PES packet of
// the damaged file, and recover the frames behind a damaged area; the probe must give
// a sane inventory; the readers must refuse what is inconsistent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "api/ZemEsIndex.h"
#include "dvd/IfoFileReader.h"
#include "dvd/PSFileReader.h"
#include "esindex/Mpeg2ESIdxReader.h"
#include "esindex/Mpeg2ESIdxWriter.h"
#include "index/IdxFormat.h"
#include "index/MpgIdxFileWriter.h"
#include "support/Fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Indexed {
  int result = 0;
  int percent = 0;
  int finished = 0;
  std::optional<zem::idx::IdxFileImage> image;
};

Indexed indexBytes(const Bytes& ps, const std::string& dir, int workMode = 0) {
  const std::string path = dir + "/VTS_01_1.VOB", idx = dir + "/VTS_01_1.idx";
  zemtest::writeFileBytes(path, ps);
  std::filesystem::remove(idx);
  Indexed out;
  QeMpgIdxFileWriter w;
  w.SetWorkMode(workMode);
  if (w.SetInputFile(CString(path)) != 1) return out;
  w.SetOutputFile(CString(idx));
  out.result = w.StartSync();
  MPG_IDX_PROGRESS_INFO p{};
  w.GetProgress(p);
  out.percent = p.percent;
  out.finished = p.finished;
  if (std::filesystem::exists(idx)) {
    const Bytes b = zemtest::readFileBytes(idx);
    out.image = zem::idx::decodeFile(b.data(), b.size());
  }
  return out;
}

bool atPacket(const Bytes& ps, uint64_t pos) {
  if (pos + 4 > ps.size() || ps[pos] || ps[pos + 1] || ps[pos + 2] != 1) return false;
  const uint8_t id = ps[pos + 3];
  return (id >= 0xE0 && id <= 0xEF) || (id >= 0xC0 && id <= 0xDF) || id == 0xBD;
}

// Every entry of the index names a PES packet of the (damaged) stream.
void expectEntriesAtPackets(const Bytes& ps, const zem::idx::IdxFileImage& img) {
  size_t bad = 0;
  for (const auto& e : img.videoEntries) bad += !atPacket(ps, e.packetPos);
  for (const auto& t : img.audio)
    for (const auto& e : t.entries) bad += !atPacket(ps, e.packetPos);
  EXPECT_EQ(bad, 0u) << "entries that name no packet of the file";
}

// Positions of the PES packets of a well-formed program stream, walked by their lengths.
std::vector<size_t> packetStarts(const Bytes& ps) {
  std::vector<size_t> out;
  size_t i = 0;
  while (i + 6 <= ps.size()) {
    if (ps[i] || ps[i + 1] || ps[i + 2] != 1) {
      ++i;
      continue;
    }
    const uint8_t id = ps[i + 3];
    if (id == 0xBA) {
      i += 14 + (i + 13 < ps.size() ? (ps[i + 13] & 7) : 0);
      continue;
    }
    if (id == 0xB9) break;
    const size_t len = size_t(ps[i + 4]) << 8 | ps[i + 5];
    if (id != 0xBB) out.push_back(i);
    i += 6 + len;
  }
  return out;
}

class DamagedVob : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string f = zemtest::fixture("pal_ac3_mp2.vob");
    ASSERT_FALSE(f.empty());
    good_ = zemtest::readFileBytes(f);
    ASSERT_GT(good_.size(), 300000u);
    dir_ = zemtest::tempDir();
    ref_ = indexBytes(good_, dir_);
    ASSERT_EQ(ref_.result, 1);
    ASSERT_TRUE(ref_.image);
    ASSERT_GT(ref_.image->videoEntries.size(), 50u);
    ASSERT_EQ(ref_.image->audio.size(), 2u);
  }

  // The damaged stream indexes to completion, every entry at a packet, and the probe
  // still finds the two audio streams (bytes torn out of a payload may read as the
  // header of a further one).
  Indexed expectIndexed(const Bytes& bad) {
    Indexed r = indexBytes(bad, dir_);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.finished, 1);
    EXPECT_EQ(r.percent, 100);
    EXPECT_TRUE(r.image.has_value());
    if (r.image) expectEntriesAtPackets(bad, *r.image);
    QE_DVD_TITLE_INFO info;
    EXPECT_TRUE(probeProgramStream(CString(dir_ + "/VTS_01_1.VOB"), info));
    size_t real = 0;
    for (uint16_t k = 0; k < info.audioCount; ++k)
      real += info.audioInfo[k].streamId == 0xBD80 || info.audioInfo[k].streamId == 0xC000;
    EXPECT_EQ(real, 2u);
    return r;
  }

  // Entries of the reference index at or after pos are all in the damaged index too.
  void expectRecoveredAfter(const Indexed& r, uint64_t pos) {
    ASSERT_TRUE(r.image);
    std::vector<uint64_t> got;
    for (const auto& e : r.image->videoEntries) got.push_back(e.packetPos);
    size_t expected = 0, found = 0;
    for (const auto& e : ref_.image->videoEntries) {
      if (e.packetPos < pos) continue;
      ++expected;
      found += std::find(got.begin(), got.end(), e.packetPos) != got.end();
    }
    EXPECT_GT(expected, 10u);
    EXPECT_EQ(found, expected) << "video frames behind the damage that were lost";
    for (size_t t = 0; t < ref_.image->audio.size() && t < r.image->audio.size(); ++t) {
      size_t want = 0, have = 0;
      for (const auto& e : ref_.image->audio[t].entries) want += e.packetPos >= pos;
      for (const auto& e : r.image->audio[t].entries) have += e.packetPos >= pos;
      EXPECT_EQ(have, want) << "audio stream " << t << " frames behind the damage";
    }
  }

  Bytes good_;
  std::string dir_;
  Indexed ref_;
};

// A download cut off inside a packet: the job finishes; the frames before the cut are
// those of the whole file, and nothing points past the end.
TEST_F(DamagedVob, TruncatedInsideAPacket) {
  const auto starts = packetStarts(good_);
  ASSERT_GT(starts.size(), 100u);
  const size_t cut = starts[starts.size() / 2] + 700;  // inside that packet
  Bytes bad(good_.begin(), good_.begin() + std::ptrdiff_t(cut));
  Indexed r = expectIndexed(bad);
  ASSERT_TRUE(r.image);
  EXPECT_LT(r.image->videoEntries.size(), ref_.image->videoEntries.size());
  // Every frame that ends before the cut's packet is recorded as in the whole file.
  size_t kept = 0;
  for (size_t k = 0; k + 1 < ref_.image->videoEntries.size(); ++k) {
    if (ref_.image->videoEntries[k + 1].packetPos >= starts[starts.size() / 2] - 2048) break;
    ASSERT_LT(k, r.image->videoEntries.size());
    EXPECT_EQ(r.image->videoEntries[k].packetPos, ref_.image->videoEntries[k].packetPos);
    EXPECT_EQ(r.image->videoEntries[k].frameSize, ref_.image->videoEntries[k].frameSize);
    ++kept;
  }
  EXPECT_GT(kept, 10u);
}

// 64 KiB of zeros in the middle: the frames of that area are lost (or merged into the
// frame open before it); the scan resynchronises and every frame behind it is found.
TEST_F(DamagedVob, ZeroedBlockIsSkipped) {
  const size_t at = 128 * 1024 + 777, len = 64 * 1024;
  Bytes bad = good_;
  std::fill(bad.begin() + std::ptrdiff_t(at), bad.begin() + std::ptrdiff_t(at + len), 0);
  Indexed r = expectIndexed(bad);
  // The scan resynchronises at the first sound packet behind the block; one pack of
  // margin covers the frame in progress there.
  expectRecoveredAfter(r, at + len + 2048);
}

// Packet lengths overwritten with 0xFFFF: each such packet goes to no parser, and the
// scan resynchronises at the packet behind it, so the job ends normally and indexes
// nearly every frame.
TEST_F(DamagedVob, PacketLengthsOverwritten) {
  Bytes bad = good_;
  const auto starts = packetStarts(good_);
  size_t changed = 0;
  for (size_t k = 0; k < starts.size(); k += 40) {
    bad[starts[k] + 4] = 0xFF;
    bad[starts[k] + 5] = 0xFF;
    ++changed;
  }
  ASSERT_GT(changed, 3u);
  Indexed r = expectIndexed(bad);
  ASSERT_TRUE(r.image);
  EXPECT_GT(r.image->videoEntries.size(), ref_.image->videoEntries.size() * 9 / 10);
  EXPECT_LE(r.image->videoEntries.size(), ref_.image->videoEntries.size());

  // Every packet made to claim the rest of the file at the start of the last pack.
  Bytes tail = good_;
  tail[starts[starts.size() - 3] + 4] = 0xFF;
  tail[starts[starts.size() - 3] + 5] = 0xFF;
  expectIndexed(tail);
}

// Random bytes changed all over the file (fixed seed, one byte in 512): entries stay
// at packets and the job finishes.
TEST_F(DamagedVob, RandomBytesFlipped) {
  uint32_t seed = 20261222;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Bytes bad = good_;
    // The first pack header is kept, so the file is still taken as a program stream.
    for (size_t n = 0; n < bad.size() / 512; ++n) {
      const size_t at = 14 + next() % (bad.size() - 14);
      bad[at] ^= uint8_t(1u << (next() >> 29));
    }
    expectIndexed(bad);
  }
}

// A VOB whose first 16 KiB carry no pack header is refused with -100 and no index.
TEST_F(DamagedVob, NoPackHeaderAtTheStartIsRefused) {
  Bytes bad = good_;
  for (size_t i = 0; i + 4 <= 16384; ++i)
    if (bad[i] == 0 && bad[i + 1] == 0 && bad[i + 2] == 1 && bad[i + 3] == 0xBA) bad[i + 3] = 0xBE;
  Indexed r = indexBytes(bad, dir_);
  EXPECT_EQ(r.result, -100);
  EXPECT_EQ(r.percent, -100);
  EXPECT_EQ(r.finished, 0);
  EXPECT_FALSE(r.image.has_value());
}

// A real index whose header is made to name one audio table 44 times: the tables would
// share their entries, so a file could decode to many times its size. Refused, with
// a reason; the intact index decodes.
TEST_F(DamagedVob, IndexTablesSharingEntriesAreRefused) {
  const Bytes idx = zemtest::readFileBytes(dir_ + "/VTS_01_1.idx");
  ASSERT_TRUE(zem::idx::decodeFile(idx.data(), idx.size()).has_value());
  const uint32_t table = ref_.image->audio[1].offset;
  Bytes bad = idx;
  bad[6] = 44;  // audio table count
  bad[7] = 0;
  for (size_t t = 0; t < 44; ++t)
    for (int k = 0; k < 4; ++k) bad[80 + 4 * t + size_t(k)] = uint8_t(table >> (8 * k));
  std::string why;
  EXPECT_FALSE(zem::idx::decodeFile(bad.data(), bad.size(), &why).has_value());
  EXPECT_NE(why.find("overlaps"), std::string::npos) << why;
  // Two tables at one offset are refused as well, a table count of 0 is still fine.
  bad = idx;
  for (int k = 0; k < 4; ++k) bad[84 + size_t(k)] = bad[80 + size_t(k)];
  EXPECT_FALSE(zem::idx::decodeFile(bad.data(), bad.size()).has_value());
  bad[6] = 0;
  EXPECT_TRUE(zem::idx::decodeFile(bad.data(), bad.size()).has_value());
}

uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void put32(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 24);
  b[at + 1] = uint8_t(v >> 16);
  b[at + 2] = uint8_t(v >> 8);
  b[at + 3] = uint8_t(v);
}

// An IFO whose four table addresses all point past its end: VTSI_MAT still parses with
// every table null, the sub-picture languages still come from it with the default
// palette, and indexing the title's VOB with DVB output beside that IFO finishes.
TEST(DamagedIfo, TableAddressesPastTheEnd) {
  const std::string dvd = zemtest::fixture("vts_subpictures.dvd");
  ASSERT_FALSE(dvd.empty());
  const std::string vts = dvd + "/VIDEO_TS";
  Bytes ifo = zemtest::readFileBytes(vts + "/VTS_01_0.IFO");
  ASSERT_GT(ifo.size(), 2048u);
  const uint32_t sectors = uint32_t(ifo.size() / 2048);
  // VTS_PGCIT, VTS_TMAPT, VTS_C_ADT, VTS_VOBU_ADMAP; then one just past the end, one
  // whose byte offset would overflow 32 bits.
  for (uint32_t past : {sectors, sectors + 1, 0x00FFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(past);
    Bytes bad = ifo;
    for (int t : {3, 5, 8, 9}) {
      ASSERT_NE(be32(ifo, 0xC0 + 4 * size_t(t)), 0u);
      put32(bad, 0xC0 + 4 * size_t(t), past);
    }
    const std::string dir = zemtest::tempDir();
    zemtest::writeFileBytes(dir + "/VTS_01_0.IFO", bad);
    CIfoFileReader reader;
    ASSERT_EQ(reader.open(CString(dir + "/VTS_01_0.IFO")), 1);
    IFO_TABLES* t = reader.parse();
    ASSERT_NE(t, nullptr);
    EXPECT_NE(t->vtsiMat, nullptr);
    EXPECT_EQ(t->pgcit, nullptr);
    EXPECT_EQ(t->tmapt, nullptr);
    EXPECT_EQ(t->cAdt, nullptr);
    EXPECT_EQ(t->vobuAdmap, nullptr);
    CIfoFileReader::release(t);

    zem::ifo::SubpictureInfo sp;
    ASSERT_TRUE(zem::ifo::readSubpictureInfo(CString(dir + "/VTS_01_0.IFO"), sp));
    EXPECT_EQ(sp.languages[0], 0x656E);  // "en"
    EXPECT_EQ(sp.languages[1], 0x6465);  // "de"
    EXPECT_FALSE(sp.hasPalette);

    Indexed r = indexBytes(zemtest::readFileBytes(vts + "/VTS_01_1.VOB"), dir, ZEM_IDX_WORK_MODE_DVB);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.finished, 1);
    EXPECT_TRUE(r.image.has_value());
    EXPECT_TRUE(std::filesystem::exists(dir + "/VTS_01_1.VOB.dvbs"));
  }
}

void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}

// Tables whose entries all name one and the same time map or program chain, the largest
// one the file can hold: a few hundred KiB of IFO would otherwise make the reader
// allocate that map or chain again for every entry (gigabytes). The table is refused
// once its allocations pass a bound far above any DVD's; the other tables still parse.
TEST(DamagedIfo, SharedEntriesCannotMultiplyAllocations) {
  const std::string dvd = zemtest::fixture("vts_subpictures.dvd");
  ASSERT_FALSE(dvd.empty());
  const Bytes ifo = zemtest::readFileBytes(dvd + "/VIDEO_TS/VTS_01_0.IFO");
  ASSERT_EQ(ifo.size() % 2048, 0u);
  const std::string dir = zemtest::tempDir();

  // A VTS_TMAPT behind the file's tables: 8192 time maps, all at one map of 65535
  // entries (256 KiB). Read naively: 8192 x 256 KiB = 2 GiB.
  {
    Bytes bad = ifo;
    const uint32_t sector = uint32_t(bad.size() / 2048);
    const size_t base = bad.size();
    const uint16_t maps = 8192, entries = 65535;
    const size_t map = 8 + 4 * size_t(maps);
    bad.resize(base + map + 4 + 4 * size_t(entries), 0);
    put16(bad, base, maps);
    put32(bad, base + 4, uint32_t(map + 4 + 4 * size_t(entries) - 1));
    for (size_t k = 0; k < maps; ++k) put32(bad, base + 8 + 4 * k, uint32_t(map));
    bad[base + map] = 1;  // TMU
    put16(bad, base + map + 2, entries);
    put32(bad, 0xC0 + 4 * 5, sector);
    zemtest::writeFileBytes(dir + "/tmap.IFO", bad);
    CIfoFileReader reader;
    ASSERT_EQ(reader.open(CString(dir + "/tmap.IFO")), 1);
    IFO_TABLES* t = reader.parse();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->tmapt, nullptr);
    EXPECT_NE(t->pgcit, nullptr);
    EXPECT_NE(t->cAdt, nullptr);
    EXPECT_NE(t->vobuAdmap, nullptr);
    CIfoFileReader::release(t);
  }
  // A VTS_PGCIT of 65535 search pointers at one chain of 255 cells: 65535 x 6 KiB.
  {
    Bytes bad = ifo;
    const uint32_t sector = uint32_t(bad.size() / 2048);
    const size_t base = bad.size();
    const uint16_t chains = 65535;
    const size_t chain = 8 + 8 * size_t(chains);
    bad.resize(base + chain + 236 + 255 * 24, 0);
    put16(bad, base, chains);
    put32(bad, base + 4, uint32_t(bad.size() - base - 1));
    for (size_t k = 0; k < chains; ++k) put32(bad, base + 8 + 8 * k + 4, uint32_t(chain));
    bad[base + chain + 3] = 255;              // cells
    put16(bad, base + chain + 0xE8, 236);     // cell playback table right behind
    put32(bad, 0xC0 + 4 * 3, sector);
    zemtest::writeFileBytes(dir + "/pgc.IFO", bad);
    CIfoFileReader reader;
    ASSERT_EQ(reader.open(CString(dir + "/pgc.IFO")), 1);
    IFO_TABLES* t = reader.parse();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->pgcit, nullptr);
    EXPECT_NE(t->tmapt, nullptr);
    CIfoFileReader::release(t);
  }
}

// An ES index shorter than its header says (a copy cut off), or with a frame count
// raised past what the file holds: the reader refuses it without reading on or
// allocating for the claimed count, and serves no frame.
TEST(DamagedEsIndex, ShorterThanItsHeaderSays) {
  const std::string es = zemtest::fixture("es_bframes.m2v");
  ASSERT_FALSE(es.empty());
  const std::string dir = zemtest::tempDir();
  const std::string path = dir + "/es.m2v";
  std::filesystem::copy_file(es, path);
  {
    CMpeg2ESIdxWriter w;
    ASSERT_EQ(w.SetInputFile(CString(path)), 1);
    ASSERT_EQ(w.Start(), 1);
  }
  const Bytes idx = zemtest::readFileBytes(path + ".idx");
  const uint32_t count = uint32_t(idx[0]) | uint32_t(idx[1]) << 8 | uint32_t(idx[2]) << 16 | uint32_t(idx[3]) << 24;
  ASSERT_GT(count, 10u);
  ASSERT_EQ(idx.size(), 256 + 16 * size_t(count));

  struct Case {
    const char* name;
    size_t keep;         // bytes of the index kept
    int64_t countField;  // new frameCount, or -1
  };
  const Case cases[] = {
      {"cut inside the records", 256 + 16 * size_t(count / 2) + 5, -1},
      {"cut after the last whole record but one", idx.size() - 16, -1},
      {"cut inside the header", 30, -1},
      {"header only", 48, -1},
      {"count raised by one", idx.size(), int64_t(count) + 1},
      {"count of 2^32 - 1", idx.size(), 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad(idx.begin(), idx.begin() + std::ptrdiff_t(c.keep));
    if (c.countField >= 0)
      for (int k = 0; k < 4; ++k) bad[size_t(k)] = uint8_t(uint64_t(c.countField) >> (8 * k));
    zemtest::writeFileBytes(path + ".idx", bad);
    ZEM_ESFileIdxReader reader;
    reader.Initialize();
    EXPECT_EQ(reader.SetInputFile(CString(path)), 0);
    int32_t size = -7, type = -7;
    EXPECT_EQ(reader.GetFrame(0, nullptr, size, type), 0);
    EXPECT_EQ(size, -7);
    QE_MEDIA_BASE_INFO_ST info{};
    EXPECT_EQ(reader.GetMediaInfo(info), 0);
  }
  // The intact index still opens.
  zemtest::writeFileBytes(path + ".idx", idx);
  ZEM_ESFileIdxReader reader;
  EXPECT_EQ(reader.SetInputFile(CString(path)), 1);
}

}  // namespace
