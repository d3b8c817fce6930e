// The index writer's sub-picture outputs: a whole index job over a DVD title set in DVB
// work mode writes the ".pgs", ".xml" and ".dvbs" files; without DVB mode only the PGS
// output is made; without an IFO the DVB record carries no languages and the default
// palette.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "SubtitleTestUtil.h"
#include "api/zemmpgidx.h"
#include "dvd/IfoFileReader.h"
#include "index/IdxSubtitleOutput.h"
#include "support/Fixtures.h"

using subtest::Bytes;

namespace {

struct DvbsFile {
  std::vector<std::tuple<int64_t, uint32_t, Bytes>> units;
  Bytes description;
  bool complete = false;
};

DvbsFile readDvbs(const Bytes& b) {
  DvbsFile f;
  zem::ByteReader r(b.data(), b.size());
  while (r.ok() && r.remaining() >= 8) {
    uint32_t size = r.u32le();
    const uint8_t* t = r.take(4);
    if (!t || size < 8) break;
    std::string tag(reinterpret_cast<const char*>(t), 4);
    zem::ByteReader body = r.sub(size - 8);
    if (tag == "SUBT") {
      int64_t pts = int64_t(body.u64le());
      uint32_t id = body.u32le();
      uint32_t n = body.u32le();
      const uint8_t* u = body.take(n);
      if (u) f.units.emplace_back(pts, id, Bytes(u, u + n));
    } else if (tag == "DESC") {
      const uint8_t* d = body.take(896);
      if (d) f.description.assign(d, d + 896);
    } else if (tag == "END ") {
      f.complete = true;
    }
  }
  return f;
}

// A copy of the fixture's title set in a fresh folder (the outputs go beside the VOB).
std::string copyTitleSet() {
  std::string dvd = zemtest::fixture("vts_subpictures.dvd");
  if (dvd.empty()) return {};
  std::string dir = zemtest::tempDir();
  for (const char* name : {"VTS_01_0.IFO", "VTS_01_1.VOB"})
    std::filesystem::copy_file(dvd + "/VIDEO_TS/" + name, dir + "/" + name);
  return dir;
}

int runIndexJob(const std::string& vob, int mode) {
  ZEM_MpgIdxFileWriter w;
  w.SetWorkMode(mode);
  if (w.SetInputFile(CString(vob)) != 1) return -1;
  w.SetOutputFile(CString(vob + ".idx"));
  if (w.Start() != 1) return -2;
  w.WaitForFinished();
  MPG_IDX_PROGRESS_INFO p{};
  w.GetProgress(p);
  return p.finished ? p.percent : -3;
}

}  // namespace

TEST(IndexSubtitleOutput, DvbWorkModeWritesAllThreeFiles) {
  std::string dir = copyTitleSet();
  ASSERT_FALSE(dir.empty());
  std::string vob = dir + "/VTS_01_1.VOB";
  ASSERT_EQ(runIndexJob(vob, ZEM_IDX_WORK_MODE_DVB), 100);

  auto pgs = subtest::readPgs(zemtest::readFileBytes(vob + ".pgs"));
  ASSERT_EQ(pgs.streams.size(), 2u);
  EXPECT_EQ(pgs.streams[0].id, 0x20u);
  EXPECT_EQ(pgs.streams[0].groups.size(), 3u);
  EXPECT_EQ(pgs.streams[1].groups.size(), 2u);
  // The video record from the index job: 720x576, 100 frames at 25/1.
  EXPECT_EQ(pgs.video[0], 720u);
  EXPECT_EQ(pgs.video[1], 576u);
  EXPECT_EQ(pgs.video[2], 100u);
  EXPECT_EQ(pgs.video[4], 1u);
  EXPECT_EQ(pgs.video[5], 25u);
  Bytes xml = zemtest::readFileBytes(vob + ".xml");
  std::string text(xml.begin(), xml.end());
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PGS videoFilename=\"" + vob + "\"", 0), 0u);
  EXPECT_NE(text.find("frameRate=\"25/1\""), std::string::npos);

  DvbsFile dvbs = readDvbs(zemtest::readFileBytes(vob + ".dvbs"));
  EXPECT_TRUE(dvbs.complete);
  ASSERT_EQ(dvbs.units.size(), 5u);
  // Each DVB unit is the PGS unit of the same substream, in the same order.
  std::map<uint32_t, size_t> next;
  for (const auto& [pts, id, bytes] : dvbs.units) {
    const auto& s = pgs.streams[id == 0x20 ? 0 : 1];
    ASSERT_LT(next[id], s.groups.size());
    const auto& g = s.groups[next[id]++];
    EXPECT_EQ(uint32_t(pts / 90), g.timestamp);
    EXPECT_EQ(bytes, subtest::groupBytes(pgs, g));
  }
  ASSERT_EQ(dvbs.description.size(), 896u);
  zem::ByteReader r(dvbs.description.data(), 896);
  r.seek(8);
  EXPECT_EQ(r.u32le(), 720u);
  EXPECT_EQ(r.u32le(), 576u);
  EXPECT_EQ(r.u32le(), 1u);
  EXPECT_EQ(r.u32le(), 25u);
  EXPECT_EQ(r.u32le(), 100u);
  EXPECT_EQ(std::string(dvbs.description.begin() + 68, dvbs.description.begin() + 70), "en");
  EXPECT_EQ(std::string(dvbs.description.begin() + 92, dvbs.description.begin() + 94), "de");
  // The palette of the title's first program chain.
  zem::ifo::SubpictureInfo ifo;
  ASSERT_TRUE(zem::ifo::readSubpictureInfo(CString(dir + "/VTS_01_0.IFO"), ifo));
  r.seek(832);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(r.u32le(), ifo.palette[i]) << i;
}

TEST(IndexSubtitleOutput, WithoutDvbModeOnlyThePgsOutput) {
  std::string dir = copyTitleSet();
  ASSERT_FALSE(dir.empty());
  std::string vob = dir + "/VTS_01_1.VOB";
  ASSERT_EQ(runIndexJob(vob, 0), 100);
  EXPECT_TRUE(std::filesystem::exists(vob + ".pgs"));
  EXPECT_TRUE(std::filesystem::exists(vob + ".xml"));
  EXPECT_FALSE(std::filesystem::exists(vob + ".dvbs"));
}

TEST(IndexSubtitleOutput, WithoutAnIfoTheDefaultPalette) {
  std::string dir = zemtest::tempDir();
  CIdxSubtitleOutput out;
  out.prepare(CString(dir + "/x.vob"), 2, CString(dir + "/x.vob.dvbs"), CString(dir + "/x0.ifo"));
  EXPECT_FALSE(out.ifoLoaded());
  out.beginJob();
  for (uint8_t s : {0x22, 0x20}) {
    Bytes pk = subtest::packet(s, subtest::spuUnit(40, 20), 90000);
    out.onSubpicture(s, pk.data(), pk.size());
  }
  IdxSubtitleJobInfo info;
  info.frameRateCode = 7;
  out.finishJob(info);
  DvbsFile dvbs = readDvbs(zemtest::readFileBytes(dir + "/x.vob.dvbs"));
  ASSERT_TRUE(dvbs.complete);
  ASSERT_EQ(dvbs.units.size(), 2u);
  EXPECT_EQ(std::get<1>(dvbs.units[0]), 0x22u);  // processors in order of discovery
  ASSERT_EQ(dvbs.description.size(), 896u);
  zem::ByteReader r(dvbs.description.data(), 896);
  r.seek(16);
  EXPECT_EQ(r.u32le(), 0u);  // rate code 7: no rate pair
  EXPECT_EQ(r.u32le(), 0u);
  r.seek(32);
  EXPECT_EQ(int64_t(r.u64le()), -1);  // no video PTS
  for (size_t o = 68; o < 68 + 48; ++o) EXPECT_EQ(dvbs.description[o], 0) << o;
  r.seek(832);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(r.u32le(), zem::subtitle::kDefaultPalette[i]) << i;
  // The PGS output of the same job.
  auto pgs = subtest::readPgs(zemtest::readFileBytes(dir + "/x.vob.pgs"));
  EXPECT_EQ(pgs.streams.size(), 2u);
}
