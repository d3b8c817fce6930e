// The buffer-fed index writer: real program streams pushed in buffers of random sizes
// from a host thread give the file-fed writer's index and PGS output; the host's
// mistakes and a failing job give clear results, never a hang.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "IndexTestUtil.h"
#include "api/ZemMpgIdxWriter2.h"
#include "index/IdxFormat.h"
#include "index/MpgIdxFileWriter.h"
#include "index/MpgIdxFileWriter2.h"
#include "platform/FileSystem.h"
#include "support/Fixtures.h"
#include "support/StreamBuilder.h"

using idxtest::Bytes;

namespace {

CBufferSimpleStream::Limits shortLimits() {
  CBufferSimpleStream::Limits l;
  l.readPolls = 2000;  // 2 s without data ends the job
  l.finishPolls = 2000;
  l.finishPollMs = 1;
  return l;
}

// Pushes bytes in buffers of random sizes, from 1 byte to 1 MiB: mostly packet-sized,
// some up to 1 MiB, and runs of 1 to 4 bytes.
void pushRandom(QeMpgIdxFileWriter2& w, const Bytes& bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  size_t at = 0;
  while (at < bytes.size()) {
    size_t n;
    switch (rng() % 8) {
      case 0: n = 1 + rng() % 4; break;
      case 1: n = 1 + rng() % (1 << 20); break;
      default: n = 1 + rng() % 70000; break;
    }
    n = std::min(n, bytes.size() - at);
    ASSERT_EQ(w.InputBuffer(bytes.data() + at, int(n)), 1);
    at += n;
  }
}

// The buffer-fed writer's result for bytes pushed from a host thread of its own.
int pushAndStop(QeMpgIdxFileWriter2& w, const Bytes& bytes, uint32_t seed) {
  int result = 0;
  std::thread host([&] {
    pushRandom(w, bytes, seed);
    result = w.Stop(false);
  });
  host.join();
  return result;
}

// Discovery from the first 2 MiB gives an MPEG audio stream the frame length as its
// block align; the index is otherwise the file-fed writer's byte for byte. Returns the
// pushed index with those fields set to the file index's values.
Bytes withFileBlockAlign(const Bytes& pushed, const Bytes& file) {
  auto a = zem::idx::decodeFile(file.data(), file.size());
  auto b = zem::idx::decodeFile(pushed.data(), pushed.size());
  if (!a || !b || a->audio.size() != b->audio.size()) return pushed;
  Bytes out = pushed;
  for (size_t k = 0; k < b->audio.size(); ++k) {
    auto head = b->audio[k].head;
    if (head.format != 2) continue;
    head.waveFormat.nBlockAlign = a->audio[k].head.waveFormat.nBlockAlign;
    auto image = zem::idx::encodeAudioHead(head);
    std::copy(image.begin(), image.end(), out.begin() + long(b->audio[k].offset));
  }
  return out;
}

struct Outputs {
  Bytes idx, pgs, xml;
};

Outputs takeOutputs(const std::string& stem) {
  Outputs o{zemtest::readFileBytes(stem + ".idx"), zemtest::readFileBytes(stem + ".pgs"),
            zemtest::readFileBytes(stem + ".xml")};
  for (const char* ext : {".idx", ".pgs", ".xml"}) std::remove((stem + ext).c_str());
  return o;
}

struct Case {
  const char* fixture;
  const char* inside;
};

class PushedRealStream : public ::testing::TestWithParam<Case> {};

TEST_P(PushedRealStream, GivesTheFileWritersIndexAndPgs) {
  std::string src = zemtest::fixture(GetParam().fixture);
  ASSERT_FALSE(src.empty());
  src += GetParam().inside;
  const Bytes bytes = zemtest::readFileBytes(src);
  ASSERT_GT(bytes.size(), 100000u);
  // One folder, one input name: both writers name the same files in the PGS description.
  const std::string stem = zemtest::tempDir() + "/in.vob";
  zemtest::writeFileBytes(stem, bytes);

  auto job = idxtest::indexFile(stem, stem + ".idx");
  ASSERT_EQ(job.result, 1);
  const Outputs file = takeOutputs(stem);
  ASSERT_FALSE(file.idx.empty());

  for (uint32_t seed : {1u, 2u}) {
    QeMpgIdxFileWriter2 w;
    ASSERT_EQ(w.SetIdxFile(CString(stem + ".idx")), 1);
    ASSERT_EQ(w.SetSubtFile(CString(stem + ".pgs")), 1);
    ASSERT_EQ(w.Start(), 1);
    ASSERT_EQ(pushAndStop(w, bytes, seed), 1) << "seed " << seed;
    EXPECT_EQ(w.pushedBytes(), int64_t(bytes.size()));
    const Outputs pushed = takeOutputs(stem);
    EXPECT_EQ(withFileBlockAlign(pushed.idx, file.idx), file.idx) << "seed " << seed;
    EXPECT_EQ(pushed.pgs, file.pgs) << "seed " << seed;
    EXPECT_EQ(pushed.xml, file.xml) << "seed " << seed;
    // No duration from the first 2 MiB.
    EXPECT_EQ(w.titleInfo().durationSec, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PushedRealStream,
                         ::testing::Values(Case{"pal_ac3_mp2.vob", ""}, Case{"ntsc_ac3_lpcm.vob", ""},
                                           Case{"pal_ac3_51.vob", ""}, Case{"mplex.vob", ""},
                                           Case{"pal_long.vob", ""},
                                           Case{"vts_subpictures.dvd", "/VIDEO_TS/VTS_01_1.VOB"}),
                         [](const auto& info) {
                           std::string n = info.param.fixture;
                           for (auto& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// Damaged streams: the recovery from damage runs on the pushed bytes as on the file,
// giving the same index and the same damaged ranges.
TEST(MpgIdxFileWriter2, DamagedStreamGivesTheFileWritersIndexAndRanges) {
  std::string src = zemtest::fixture("pal_long.vob");
  ASSERT_FALSE(src.empty());
  const Bytes clean = zemtest::readFileBytes(src);
  const auto packets = idxtest::demux(clean);
  ASSERT_GT(packets.size(), 100u);
  std::vector<std::pair<const char*, Bytes>> damaged;
  {
    Bytes b = clean;  // the length field of every 40th packet overwritten
    for (size_t k = 0; k < packets.size(); k += 40) {
      b[size_t(packets[k].start) + 4] = 0xFF;
      b[size_t(packets[k].start) + 5] = 0xFF;
    }
    damaged.emplace_back("lengths", b);
  }
  {
    Bytes b = clean;  // zeroed 64 KiB blocks, one across a 256 KiB boundary
    std::fill(b.begin() + 100000, b.begin() + 100000 + 65536, 0);
    std::fill(b.begin() + 262144 * 5 - 30000, b.begin() + 262144 * 5 + 35536, 0);
    damaged.emplace_back("zeroed blocks", b);
  }
  {
    Bytes b = clean;  // one byte in 512 flipped
    std::mt19937 rng(5);
    for (size_t k = 0; k + 512 <= b.size(); k += 512) b[k + rng() % 512] ^= uint8_t(1 + rng() % 255);
    damaged.emplace_back("flipped bytes", b);
  }
  {
    Bytes b(clean.begin(), clean.begin() + 3000000 + 777);  // cut inside a packet
    damaged.emplace_back("truncated", b);
  }
  const std::string dir = zemtest::tempDir();
  for (const auto& [what, bytes] : damaged) {
    zemtest::writeFileBytes(dir + "/d.vob", bytes);
    QeMpgIdxFileWriter file;
    ASSERT_EQ(file.SetInputFile(CString(dir + "/d.vob")), 1);
    file.SetOutputFile(CString(dir + "/file.idx"));
    ASSERT_EQ(file.StartSync(), 1) << what;
    QeMpgIdxFileWriter2 w;
    w.SetIdxFile(CString(dir + "/push.idx"));
    ASSERT_EQ(pushAndStop(w, bytes, 9), 1) << what;
    const Bytes fileIdx = zemtest::readFileBytes(dir + "/file.idx");
    EXPECT_EQ(withFileBlockAlign(zemtest::readFileBytes(dir + "/push.idx"), fileIdx), fileIdx) << what;
    ASSERT_EQ(w.damagedRanges().size(), file.damagedRanges().size()) << what;
    for (size_t k = 0; k < w.damagedRanges().size(); ++k) {
      EXPECT_EQ(w.damagedRanges()[k].start, file.damagedRanges()[k].start) << what;
      EXPECT_EQ(w.damagedRanges()[k].end, file.damagedRanges()[k].end) << what;
    }
    if (std::string(what) != "truncated") {
      EXPECT_FALSE(file.damagedRanges().empty()) << what;
    }
  }
}

// What the host does wrong, and what it is told.
TEST(MpgIdxFileWriter2, HostMistakes) {
  const std::string dir = zemtest::tempDir();
  QeMpgIdxFileWriter2 w;
  w.SetStreamLimits(shortLimits());
  EXPECT_EQ(w.SetIdxFile(CString("")), 0);
  EXPECT_EQ(w.SetSubtFile(CString("")), 0);
  ASSERT_EQ(w.SetIdxFile(CString(dir + "/x.idx")), 1);
  uint8_t b[4] = {0x47, 0x40, 0x11, 0x10};  // a transport stream packet's start
  // Size 0 and below, and no data: nothing starts.
  EXPECT_EQ(w.InputBuffer(b, 0), -1);
  EXPECT_EQ(w.InputBuffer(b, -5), -1);
  EXPECT_EQ(w.InputBuffer(nullptr, 4), -1);
  EXPECT_EQ(w.pushedBytes(), 0);
  // Stop before any buffer: at once, and no index.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(w.Stop(false), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
  EXPECT_FALSE(zem::fileExists(dir + "/x.idx"));
  // After Stop no buffer is taken; Start prepares a new input.
  EXPECT_EQ(w.InputBuffer(b, 4), -1);
  EXPECT_EQ(w.Start(), 1);
  EXPECT_EQ(w.InputBuffer(b, 4), 1);
  EXPECT_EQ(w.Start(), 0);  // a job runs
  EXPECT_EQ(w.SetIdxFile(CString(dir + "/y.idx")), 0);
  // Four bytes are no program stream.
  EXPECT_EQ(w.Stop(false), QeMpgIdxFileWriter2::kErrorNotProgramStream);
  EXPECT_EQ(w.InputBuffer(b, 4), -1);
  EXPECT_FALSE(zem::fileExists(dir + "/x.idx"));
}

// A failing job is reported by Stop, and a job that failed early refuses further
// buffers instead of queueing them for nobody.
TEST(MpgIdxFileWriter2, FailedJobsAreReported) {
  const std::string dir = zemtest::tempDir();
  const Bytes garbage(3 << 20, 0x47);
  {
    QeMpgIdxFileWriter2 w;
    w.SetStreamLimits(shortLimits());
    w.SetIdxFile(CString(dir + "/g.idx"));
    // The first 2 MiB are taken for discovery, then the scan finds no pack header.
    ASSERT_EQ(w.InputBuffer(garbage.data(), 1 << 21), 1);
    for (int k = 0; k < 2000 && !w.jobEnded(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(w.jobEnded());
    EXPECT_EQ(w.InputBuffer(garbage.data(), 1000), -1);
    EXPECT_EQ(w.Stop(false), QeMpgIdxFileWriter2::kErrorNotProgramStream);
    EXPECT_FALSE(zem::fileExists(dir + "/g.idx"));
  }
  {
    // The index cannot be created: the folder does not exist.
    std::string src = zemtest::fixture("pal_ac3_mp2.vob");
    ASSERT_FALSE(src.empty());
    QeMpgIdxFileWriter2 w;
    w.SetStreamLimits(shortLimits());
    w.SetIdxFile(CString(dir + "/missing/p.idx"));
    EXPECT_EQ(pushAndStop(w, zemtest::readFileBytes(src), 3), QeMpgIdxFileWriter2::kErrorIndexNotCreatable);
  }
}

// A host that stops pushing without ending the input gets the time-out result.
TEST(MpgIdxFileWriter2, StalledInputTimesOut) {
  std::string src = zemtest::fixture("pal_ac3_mp2.vob");
  ASSERT_FALSE(src.empty());
  const Bytes bytes = zemtest::readFileBytes(src);
  const std::string dir = zemtest::tempDir();
  QeMpgIdxFileWriter2 w;
  auto limits = shortLimits();
  limits.readPolls = 200;
  w.SetStreamLimits(limits);
  w.SetIdxFile(CString(dir + "/s.idx"));
  ASSERT_EQ(w.InputBuffer(bytes.data(), 100000), 1);
  for (int k = 0; k < 3000 && !w.jobEnded(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(w.jobEnded());
  EXPECT_EQ(w.Stop(false), QeMpgIdxFileWriter2::kErrorNotProgramStream);
}

// Destroying a writer whose input was never stopped ends its job at once, whatever the
// waiting limits, and writes the index of what was scanned.
TEST(MpgIdxFileWriter2, DestructorAbortsWithoutWaiting) {
  std::string src = zemtest::fixture("pal_long.vob");
  ASSERT_FALSE(src.empty());
  const Bytes bytes = zemtest::readFileBytes(src);
  const std::string dir = zemtest::tempDir();
  std::chrono::steady_clock::time_point t0;
  {
    QeMpgIdxFileWriter2 w;  // default limits: a minute per wait
    ASSERT_EQ(w.SetIdxFile(CString(dir + "/a.idx")), 1);
    ASSERT_EQ(w.Start(), 1);
    for (size_t at = 0; at < 3 << 20; at += 65536) ASSERT_EQ(w.InputBuffer(&bytes[at], 65536), 1);
    // Wait for the scan to reach the last pushed megabyte, however slow the machine (a
    // sanitizer build scans a few frames in the time a release build scans them all); the
    // worker then waits for input that never comes.
    for (int k = 0; k < 60000 && w.scannedBytes() < (2 << 20) && !w.jobEnded(); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(w.scannedBytes(), 2 << 20);
    ASSERT_FALSE(w.jobEnded());
    t0 = std::chrono::steady_clock::now();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  Bytes idx = zemtest::readFileBytes(dir + "/a.idx");
  auto image = zem::idx::decodeFile(idx.data(), idx.size());
  ASSERT_TRUE(image.has_value());
  EXPECT_GT(image->videoEntries.size(), 10u);
}

// A stream shorter than the discovery window, pushed through the exported facade: the
// streams are found from the bytes there are.
TEST(MpgIdxFileWriter2, ShortStreamThroughTheFacade) {
  using namespace zemtest;
  Bytes es = cat({sequenceHeader(720, 576, 2, 3), sequenceExtension(), gopHeader(true), frame(1, 3000),
                  frame(2, 3000), frame(3, 3000), frame(2, 3000), sequenceEnd()});
  StreamBuilder ps;
  ps.packHeader().videoPacks(es, 90000);
  for (int k = 0; k < 4; ++k) ps.packHeader().ac3(0x80, ac3Frame(), 90000 + k * 2880).padToPack();
  const std::string dir = tempDir();
  ps.writeTo(dir + "/short.vob");
  const Bytes bytes = readFileBytes(dir + "/short.vob");
  auto job = idxtest::indexFile(dir + "/short.vob", dir + "/file.idx");
  ASSERT_EQ(job.result, 1);
  ASSERT_TRUE(job.image.has_value());

  ZEM_MpgIdxFileWriter2 w;
  MPG_IDX_WAIT_LIMITS limits;
  limits.readPolls = 2000;
  ASSERT_EQ(w.SetWaitLimits(limits), 1);
  ASSERT_EQ(w.SetIdxFile(CComBSTR(dir + "/pushed.idx")), 1);
  EXPECT_EQ(w.ConfigureObj(0, nullptr, 0), 1);
  for (size_t at = 0; at < bytes.size(); at += 1000)
    ASSERT_EQ(w.InputBuffer(const_cast<uint8_t*>(&bytes[at]), int(std::min<size_t>(1000, bytes.size() - at))), 1);
  ASSERT_EQ(w.Stop(false), 1);
  EXPECT_EQ(readFileBytes(dir + "/pushed.idx"), readFileBytes(dir + "/file.idx"));
  EXPECT_EQ(job.image->videoEntries.size(), 4u);
  EXPECT_EQ(job.image->audio.size(), 1u);
}

}  // namespace
