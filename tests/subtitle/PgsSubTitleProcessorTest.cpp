// PGS extraction: groups and their durations, the ".pgs" chunk file, the XML
// description, and a real title set's sub-pictures from spumux.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "SubtitleTestUtil.h"
#include "subtitle/PgsSubTitleProcessor.h"
#include "subtitle/SubtitleProcessor.h"
#include "support/Fixtures.h"

using subtest::Bytes;
using subtest::packet;
using subtest::PgsFile;

namespace {

struct PgsRun {
  std::string dir = zemtest::tempDir();
  std::string video = dir + "/VTS_01_1.VOB";
  CPgsSubTitleProcessor p;
  PgsRun() {
    EXPECT_EQ(p.SetPgsFile(CString(video + ".pgs")), 1);
    p.SetVideoFile(CString(video));
  }
  void feed(uint8_t s, const Bytes& data, int64_t pts) {
    Bytes pk = packet(s, data, pts);
    EXPECT_EQ(p.ProcessPacket(pk.data(), uint32_t(pk.size())), 1);
  }
  PgsFile finish(const PGS_VIDEO_INFO& v = {}) {
    p.Finish();
    p.SetVideoInfo(v);
    EXPECT_EQ(p.WriteDescription(), 2);
    return subtest::readPgs(zemtest::readFileBytes(video + ".pgs"));
  }
};

constexpr int64_t ms(int64_t v) { return v * 90; }

}  // namespace

// The first group lasts until the next unit, or for its own display time when shorter.
TEST(PgsSubTitleProcessor, GroupDurations) {
  const struct {
    const char* name;
    Bytes first;
    uint32_t expected;
  } cases[] = {
      {"stop delay 176 = 2002 ms", subtest::spuUnit(64, 176), 2002},
      {"stop delay 0: until the next unit", subtest::spuUnit(64, 0), 3000},
      {"stop delay past the next unit", subtest::spuUnit(64, 1000), 3000},
      {"control offset outside the unit", [] { Bytes u = subtest::spuUnit(64, 176); u[2] = 0x7F; return u; }(), 3000},
      {"DVB page time-out 2 s", subtest::dvbUnit(2), 2000},
      {"DVB page time-out 0", subtest::dvbUnit(0), 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PgsRun r;
    r.feed(0x20, c.first, ms(1000));
    r.feed(0x20, subtest::spuUnit(40, 88), ms(4000));
    PgsFile f = r.finish();
    ASSERT_EQ(f.streams.size(), 1u);
    ASSERT_EQ(f.streams[0].groups.size(), 2u);
    EXPECT_EQ(f.streams[0].groups[0].timestamp, 1000u);
    EXPECT_EQ(f.streams[0].groups[0].duration, c.expected);
    // The last unit's group keeps its own display time: 88 x 1024 / 90 = 1001 ms.
    EXPECT_EQ(f.streams[0].groups[1].timestamp, 4000u);
    EXPECT_EQ(f.streams[0].groups[1].duration, 1001u);
  }
}

TEST(PgsSubTitleProcessor, DurationHints) {
  using zem::subtitle::unitDurationHint;
  const struct {
    const char* name;
    Bytes unit;
    uint32_t hint;
  } cases[] = {
      {"page composition first", subtest::dvbUnit(5), 5000},
      {"after another segment", subtest::dvbUnit(7, {0x0F, 0x11, 0x00, 0x01, 0x00, 0x03, 0x0F, 0x10, 0x0F}), 7000},
      {"end marker before the page", {0x20, 0x00, 0xFF, 0x0F, 0x10, 0x00, 0x01, 0x00, 0x02, 0x05, 0x00}, 0},
      {"segment header cut short", {0x20, 0x00, 0x0F, 0x10, 0x00, 0x01, 0x00}, 0},
      {"page time-out byte missing", {0x20, 0x00, 0x0F, 0x10, 0x00, 0x01, 0x00, 0x02}, 0},
      {"segment length past the end", {0x20, 0x00, 0x0F, 0x14, 0x00, 0x01, 0xFF, 0xF0, 0x0F, 0x10}, 0},
      {"sub-picture stop delay 176", subtest::spuUnit(30, 176), 2002},
      {"sub-picture too short", {0x00, 0x03, 0x00}, 0},
      {"next control sequence outside", [] { Bytes u = subtest::spuUnit(30, 176); u[20] = 0x40; return u; }(), 0},
      {"empty", {}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(unitDurationHint(c.unit.data(), uint32_t(c.unit.size())), c.hint) << c.name;
}

// Units of two substreams interleave in the data chunk; each group points at its own.
TEST(PgsSubTitleProcessor, InterleavedStreamsAndFileLayout) {
  PgsRun r;
  const Bytes a1 = subtest::spuUnit(300, 50, 0xA1), a2 = subtest::spuUnit(200, 50, 0xA2);
  const Bytes b1 = subtest::spuUnit(100, 50, 0xB1), b2 = subtest::spuUnit(120, 50, 0xB2);
  // a1 arrives in three packets, with b1 in the middle of it.
  r.feed(0x21, Bytes(a1.begin(), a1.begin() + 100), ms(500));
  r.feed(0x20, b1, ms(600));
  r.feed(0x21, Bytes(a1.begin() + 100, a1.begin() + 250), -1);
  r.feed(0x21, Bytes(a1.begin() + 250, a1.end()), -1);
  r.feed(0x20, b2, ms(1600));
  r.feed(0x21, a2, ms(2500));
  PGS_VIDEO_INFO v{720, 576, 100, 540, 1, 25};
  PgsFile f = r.finish(v);

  ASSERT_EQ(f.streams.size(), 2u);
  EXPECT_EQ(f.streams[0].id, 0x21u);  // order of first appearance
  EXPECT_EQ(f.streams[1].id, 0x20u);
  const std::vector<std::pair<size_t, std::vector<Bytes>>> expect = {{0, {a1, a2}}, {1, {b1, b2}}};
  for (const auto& [si, units] : expect) {
    ASSERT_EQ(f.streams[si].groups.size(), units.size());
    for (size_t g = 0; g < units.size(); ++g) {
      EXPECT_EQ(f.streams[si].groups[g].size, units[g].size());
      EXPECT_EQ(subtest::groupBytes(f, f.streams[si].groups[g]), units[g]) << "stream " << si << " group " << g;
    }
  }
  // Completion order in the data chunk: b1 (when b2 starts), a1 (when a2 starts), then
  // the last units in stream order.
  EXPECT_EQ(f.streams[1].groups[0].offset, 16u);
  EXPECT_EQ(f.streams[0].groups[0].offset, 16u + b1.size());
  EXPECT_EQ(f.streams[0].groups[1].offset, 16u + b1.size() + a1.size());
  EXPECT_EQ(f.streams[1].groups[1].offset, 16u + b1.size() + a1.size() + a2.size());
  EXPECT_EQ(f.dataSize, 8u + a1.size() + a2.size() + b1.size() + b2.size());
  EXPECT_EQ(f.infoAt, 8u + f.dataSize);
  const uint32_t video[6] = {720, 576, 100, 540, 1, 25};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(f.video[i], video[i]);
  // 50 x 1024 / 90 = 568 ms, shorter than the gaps.
  EXPECT_EQ(f.streams[0].groups[0].duration, 568u);
  EXPECT_EQ(f.streams[1].groups[0].timestamp, 600u);
}

// A unit larger than the initial 512 KiB buffer is kept whole; one past the 4 MiB
// bound loses only its excess bytes.
TEST(PgsSubTitleProcessor, LargeUnitsGrowTheBufferUpToABound) {
  PgsRun r;
  Bytes chunk(60000, 0x33);
  r.feed(0x20, Bytes(60000, 0x44), ms(100));
  for (int i = 0; i < 10; ++i) r.feed(0x20, chunk, -1);  // 660,000 bytes
  r.feed(0x20, Bytes(1000, 0x55), ms(200));
  for (int i = 0; i < 80; ++i) r.feed(0x20, chunk, -1);  // 4,801,000 bytes
  PgsFile f = r.finish();
  ASSERT_EQ(f.streams.size(), 1u);
  ASSERT_EQ(f.streams[0].groups.size(), 2u);
  EXPECT_EQ(f.streams[0].groups[0].size, 660000u);
  EXPECT_EQ(f.streams[0].groups[1].size, uint32_t(zem::subtitle::kPgsMaxUnit));
  Bytes first = subtest::groupBytes(f, f.streams[0].groups[0]);
  ASSERT_EQ(first.size(), 660000u);
  EXPECT_EQ(first[59999], 0x44);
  EXPECT_EQ(first[60000], 0x33);
  EXPECT_EQ(first[659999], 0x33);
}

TEST(PgsSubTitleProcessor, XmlDescriptionIsExact) {
  std::string dir = zemtest::tempDir() + "/a&b \"c\" 'd' <\xC3\xA9>";
  ASSERT_EQ(zemtest::runCommand("mkdir -p '" + std::string(dir).replace(dir.find("'d'"), 3, "'\\''d'\\''") + "'"), 0);
  std::string video = dir + "/VTS_01_1.VOB";
  CPgsSubTitleProcessor p;
  ASSERT_EQ(p.SetPgsFile(CString(video + ".pgs")), 1);
  p.SetVideoFile(CString(video));
  auto feed = [&](uint8_t s, const Bytes& u, int64_t pts) {
    Bytes pk = packet(s, u, pts);
    p.ProcessPacket(pk.data(), uint32_t(pk.size()));
  };
  feed(0x20, subtest::spuUnit(64, 176), ms(1000));
  feed(0x20, subtest::spuUnit(64, 0), ms(4000));
  feed(0x2F, Bytes(), ms(5000));  // a stream whose only unit is empty: no group
  p.Finish();
  p.SetVideoInfo(PGS_VIDEO_INFO{720, 480, 300, 0x80000000u, 1001, 30000});
  ASSERT_EQ(p.WriteDescription(), 2);

  const std::string esc = "a&amp;b &quot;c&quot; &apos;d&apos; &lt;\xC3\xA9&gt;";
  const std::string base = zemtest::buildDir();
  std::string folder = dir.substr(0, dir.size() - std::string("a&b \"c\" 'd' <\xC3\xA9>").size()) + esc;
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<PGS videoFilename=\"" + folder + "/VTS_01_1.VOB\" pgsFilename=\"" + folder +
      "/VTS_01_1.VOB.pgs\" pgsStreamsCount=\"2\">\r\n"
      "<Video width=\"720\" height=\"480\" frameRate=\"30000/1001\" firstTimestamp=\"-2147483648\"/>\r\n"
      "<SubStream streamID=\"0\" PID=\"32\" format=\"dvb\" groupsCount=\"2\">\r\n"
      "<Group groupID=\"0\" timestamp=\"1000\" duration=\"2002\"/>\r\n"
      "<Group groupID=\"1\" timestamp=\"4000\" duration=\"0\"/>\r\n"
      "</SubStream>\r\n"
      "<SubStream streamID=\"1\" PID=\"47\" format=\"dvb\" groupsCount=\"0\"/>\r\n"
      "</PGS>";
  Bytes got = zemtest::readFileBytes(video + ".xml");
  EXPECT_EQ(std::string(got.begin(), got.end()), expected);
}

TEST(PgsSubTitleProcessor, FailuresAreReportedAndHarmless) {
  std::string dir = zemtest::tempDir();
  CPgsSubTitleProcessor noFile;
  EXPECT_EQ(noFile.WriteDescription(), -600);

  // The ".pgs" file cannot be created: every unit is skipped, the description fails.
  CPgsSubTitleProcessor p;
  EXPECT_EQ(p.SetPgsFile(CString(dir + "/missing/x.pgs")), -102);
  Bytes pk = packet(0x20, subtest::spuUnit(40, 10), ms(10));
  EXPECT_EQ(p.ProcessPacket(pk.data(), uint32_t(pk.size())), 1);
  pk = packet(0x20, subtest::spuUnit(40, 10), ms(20));
  EXPECT_EQ(p.ProcessPacket(pk.data(), uint32_t(pk.size())), 1);
  p.Finish();
  ASSERT_EQ(p.GetStreams().size(), 1u);
  EXPECT_TRUE(p.GetStreams()[0]->GetGroups().empty());
  EXPECT_LT(p.WriteDescription(), 0);

  // Packets that are not whole create no stream.
  CPgsSubTitleProcessor q;
  ASSERT_EQ(q.SetPgsFile(CString(dir + "/q.pgs")), 1);
  Bytes cut = packet(0x21, Bytes(100, 1), ms(10));
  cut.resize(50);
  EXPECT_EQ(q.ProcessPacket(cut.data(), uint32_t(cut.size())), 0);
  EXPECT_TRUE(q.GetStreams().empty());

  // The XML cannot be created beside a missing video folder.
  q.SetVideoFile(CString(dir + "/missing/v.vob"));
  q.Finish();
  EXPECT_EQ(q.WriteDescription(), -102);
}

// ---- A real title set: the units spumux muxed in ----

namespace {

// Every sub-picture packet of a program stream, in file order.
std::vector<Bytes> subpicturePackets(const Bytes& ps) {
  std::vector<Bytes> out;
  zem::ByteReader r(ps.data(), ps.size());
  size_t i = 0;
  while (i + 6 <= ps.size()) {
    r.seek(i);
    uint32_t code = r.u32();
    if ((code >> 8) != 1) {
      ++i;
      continue;
    }
    if (code == 0x1BA) {
      r.skip(9);
      i += 14 + (r.u8() & 7);
      continue;
    }
    size_t len = r.u16();
    if (code == 0x1BD && r.skip(2)) {
      uint8_t hl = r.u8();
      if (r.skip(hl)) {
        uint8_t s = r.u8();
        if (r.ok() && s >= 0x20 && s <= 0x2F && i + 6 + len <= ps.size())
          out.emplace_back(ps.begin() + i, ps.begin() + i + 6 + len);
      }
    }
    i += 6 + len;
  }
  return out;
}

struct ProbePacket {
  int64_t pts;
  uint32_t size;
};

// ffprobe's reading of the sub-picture units: per substream id, PTS and unit size.
std::map<uint32_t, std::vector<ProbePacket>> probeUnits(const std::string& vob) {
  std::map<uint32_t, std::vector<ProbePacket>> out;
  std::string streams, packets;
  if (zemtest::runCommand("ffprobe -v error -select_streams s -show_entries stream=index,id -of csv=p=0 '" + vob + "'",
                          &streams) != 0 ||
      zemtest::runCommand(
          "ffprobe -v error -select_streams s -show_entries packet=stream_index,pts,size -of csv=p=0 '" + vob + "'",
          &packets) != 0)
    return out;
  std::map<int, uint32_t> idOf;
  std::istringstream ss(streams), ps(packets);
  std::string line;
  while (std::getline(ss, line)) {
    int index = 0;
    unsigned id = 0;
    if (std::sscanf(line.c_str(), "%d,%x", &index, &id) == 2) idOf[index] = id;
  }
  while (std::getline(ps, line)) {
    int index = 0;
    long long pts = 0;
    unsigned size = 0;
    if (std::sscanf(line.c_str(), "%d,%lld,%u", &index, &pts, &size) == 3) out[idOf[index]].push_back({pts, size});
  }
  return out;
}

}  // namespace

TEST(PgsSubTitleProcessor, SpumuxUnitsReachThePgsFile) {
  std::string dvd = zemtest::fixture("vts_subpictures.dvd");
  ASSERT_FALSE(dvd.empty());
  std::string vob = dvd + "/VIDEO_TS/VTS_01_1.VOB";
  auto expected = probeUnits(vob);
  ASSERT_EQ(expected.size(), 2u) << "ffprobe found no sub-picture streams";
  auto packets = subpicturePackets(zemtest::readFileBytes(vob));
  ASSERT_GT(packets.size(), 10u);  // the 30 KB checker unit alone spans more than ten

  std::string dir = zemtest::tempDir();
  CPgsSubTitleProcessor p;
  ASSERT_EQ(p.SetPgsFile(CString(dir + "/t.vob.pgs")), 1);
  p.SetVideoFile(CString(dir + "/t.vob"));
  // The DVB processors see the same packets and must reassemble the same units.
  struct Collect : IDvbsFileWriter {
    int Init() override { return 1; }
    int SetOutputFile(BSTR) override { return 1; }
    int BeginFile() override { return 1; }
    int SetStreamInfo(const uint8_t*) override { return 1; }
    int WriteSubtitle(const uint8_t* u, uint32_t n, int64_t pts, uint32_t id) override {
      units[id].push_back({Bytes(u, u + n), pts});
      return 1;
    }
    int EndFile() override { return 1; }
    std::map<uint32_t, std::vector<std::pair<Bytes, int64_t>>> units;
  } dvb;
  std::map<uint32_t, std::unique_ptr<CSubtitleProcessor>> procs;
  for (const Bytes& pk : packets) {
    EXPECT_EQ(p.ProcessPacket(pk.data(), uint32_t(pk.size())), 1);
    zem::subtitle::PesFields f;
    ASSERT_TRUE(zem::subtitle::decodePesHeader(pk.data(), uint32_t(pk.size()), f));
    uint32_t s = pk[f.payloadOffset];
    auto& proc = procs[s];
    if (!proc) {
      proc = std::make_unique<CSubtitleProcessor>();
      proc->SetWriter(&dvb);
      proc->SetSubstreamId(s);
    }
    EXPECT_EQ(proc->ProcessPacket(pk.data(), uint32_t(pk.size())), 1);
  }
  for (auto& [s, proc] : procs) proc->Flush();
  p.Finish();
  ASSERT_EQ(p.WriteDescription(), 2);
  PgsFile f = subtest::readPgs(zemtest::readFileBytes(dir + "/t.vob.pgs"));

  // spumux's display times (start, end) in ms, before its 540 ms stream offset.
  const std::map<uint32_t, std::vector<std::pair<int, int>>> shown = {
      {0x20, {{500, 1500}, {2000, 2800}, {3000, 3600}}}, {0x21, {{800, 2200}, {2500, 3500}}}};
  ASSERT_EQ(f.streams.size(), 2u);
  for (const auto& s : f.streams) {
    SCOPED_TRACE(s.id);
    const auto& probe = expected[s.id];
    const auto& times = shown.at(s.id);
    ASSERT_EQ(s.groups.size(), probe.size());
    ASSERT_EQ(s.groups.size(), times.size());
    ASSERT_EQ(dvb.units[s.id].size(), probe.size());
    for (size_t g = 0; g < s.groups.size(); ++g) {
      EXPECT_EQ(s.groups[g].timestamp, uint32_t(probe[g].pts / 90));
      EXPECT_EQ(s.groups[g].size, probe[g].size);
      EXPECT_EQ(int(s.groups[g].timestamp - s.groups[0].timestamp), times[g].first - times[0].first);
      // The stop delay is kept in 1024/90000 s steps: within 12 ms of spumux's end.
      EXPECT_NEAR(int(s.groups[g].duration), times[g].second - times[g].first, 12) << "group " << g;
      EXPECT_EQ(subtest::groupBytes(f, s.groups[g]), dvb.units[s.id][g].first);
      EXPECT_EQ(dvb.units[s.id][g].second, probe[g].pts);
    }
  }
  EXPECT_GT(f.streams[0].groups[0].size, 20000u);  // the checker unit, reassembled
}

// Packets with random header fields and random unit bytes: both processors take or
// refuse each one without reading outside it, and every group stays inside the file.
TEST(PgsSubTitleProcessor, HostilePacketsStayInBounds) {
  std::string dir = zemtest::tempDir();
  CPgsSubTitleProcessor p;
  ASSERT_EQ(p.SetPgsFile(CString(dir + "/h.pgs")), 1);
  p.SetVideoFile(CString(dir + "/h"));
  CSubtitleProcessor dvb;
  uint32_t seed = 99;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int i = 0; i < 2000; ++i) {
    Bytes pk(6 + next() % 300);
    for (auto& b : pk) b = uint8_t(next() >> 24);
    pk[0] = 0;
    pk[1] = 0;
    pk[2] = 1;
    pk[3] = 0xBD;
    if (i % 2) {  // a plausible length half of the time
      pk[4] = uint8_t((pk.size() - 6) >> 8);
      pk[5] = uint8_t(pk.size() - 6);
    }
    if (pk.size() > 9) {
      if (i % 3 == 0) pk[8] = uint8_t(next() % 12);
      const size_t sub = 9 + size_t(pk[8]);
      if (pk.size() > sub) pk[sub] = uint8_t(0x20 + next() % 3);
      if (pk.size() > sub + 1 && i % 5 == 0) pk[sub + 1] = 0x20;  // DVB data
    }
    p.ProcessPacket(pk.data(), uint32_t(pk.size()));
    dvb.ProcessPacket(pk.data(), uint32_t(pk.size()));
    zem::subtitle::unitDurationHint(pk.data(), uint32_t(pk.size()));
  }
  p.Finish();
  ASSERT_EQ(p.WriteDescription(), 2);
  PgsFile f = subtest::readPgs(zemtest::readFileBytes(dir + "/h.pgs"));
  for (const auto& s : f.streams)
    for (const auto& g : s.groups) {
      EXPECT_GE(g.offset, 16u);
      EXPECT_LE(uint64_t(g.offset) + g.size, f.infoAt);
    }
}
