// The elementary-stream index writer on synthetic streams: record boundaries and types,
// the header, the job's ends (finished, failed, stopped) and its lifecycle.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <thread>

#include "esindex/EsIndexFormat.h"
#include "esindex/Mpeg2ESIdxWriter.h"
#include "platform/MappedFile.h"
#include "support/Fixtures.h"
#include "tests/esindex/EsTestUtil.h"

using namespace zemtest;
using estest::indexBytes;
using estest::IndexRun;

namespace {

Bytes seq(uint32_t w = 352, uint32_t h = 288) { return sequenceHeader(w, h, 2, 3); }

std::string types(const std::vector<ES_FRAME_INFO>& frames) {
  std::string s;
  for (const auto& f : frames) s += "0IPBD567"[f.pictureType & 7];
  return s;
}

void expectContiguous(const std::vector<ES_FRAME_INFO>& frames) {
  for (size_t i = 1; i < frames.size(); ++i)
    EXPECT_EQ(frames[i].offset, frames[i - 1].offset + int64_t(frames[i - 1].size)) << "record " << i;
}

}  // namespace

TEST(EsIndexWriter, GarbageBeforeTheFirstSequenceHeaderBelongsToNoRecord) {
  // The garbage holds a picture start code, which counts for nothing before a sequence
  // header.
  Bytes garbage = hex("47 11 22 00 00 01 00 12 34 56 78 00 00 00 9A");
  Bytes head = cat({seq(), sequenceExtension(), gopHeader(true), frame(1, 300)});
  Bytes p = frame(2, 150);
  IndexRun run = indexBytes(cat({garbage, head, p}));
  ASSERT_EQ(run.startResult, 1);
  EXPECT_EQ(run.progress.status, ES_STATUS_FINISHED);
  EXPECT_EQ(run.progress.percent, 100u);
  ASSERT_EQ(run.index.frames.size(), 2u);
  EXPECT_EQ(run.index.header.frameCount, 2u);
  EXPECT_EQ(run.index.bytes, 256u + 2 * 16);
  EXPECT_EQ(run.index.frames[0].offset, int64_t(garbage.size()));
  EXPECT_EQ(run.index.frames[0].size, head.size());
  EXPECT_EQ(run.index.frames[0].pictureType, 1u);
  EXPECT_EQ(run.index.frames[1].offset, int64_t(garbage.size() + head.size()));
  EXPECT_EQ(run.index.frames[1].size, p.size());
  EXPECT_EQ(run.index.frames[1].pictureType, 2u);
}

TEST(EsIndexWriter, HeaderComesFromTheFirstSequenceHeaderExtensionAndGop) {
  // A second sequence header starts a type-1 record but changes no header field; only
  // the first extension and the first GOP header are looked at.
  Bytes s = cat({sequenceHeader(720, 576, 3, 4, 20000), sequenceExtension(2), gopHeader(false), frame(1),
                 frame(2), frame(3), sequenceHeader(352, 288, 2, 3, 100), sequenceExtension(1), gopHeader(true),
                 frame(1), frame(3)});
  IndexRun run = indexBytes(s);
  ASSERT_EQ(run.startResult, 1);
  EXPECT_EQ(types(run.index.frames), "IPBIB");
  expectContiguous(run.index.frames);
  const ES_INDEX_INFO& h = run.index.header;
  EXPECT_EQ(h.width, 720u);
  EXPECT_EQ(h.height, 576u);
  EXPECT_EQ(h.aspectRatioCode, 3u);
  EXPECT_EQ(h.frameRateCode, 4u);
  EXPECT_EQ(h.bitRate, 20000u * 400);
  EXPECT_EQ(h.chromaFormat, 2u);
  EXPECT_EQ(h.closedGop, 0u);
  EXPECT_EQ(h.gopLength, 3u);
  EXPECT_EQ(h.gopIFrames, 1u);
  EXPECT_EQ(h.gopPFrames, 1u);
  EXPECT_EQ(h.gopBFrames, 1u);

  // The first extension is a sequence display extension: no chroma format.
  Bytes display = hex("00 00 01 B5 23 05 05 05 0B 40 09 00");
  IndexRun run2 = indexBytes(cat({seq(), display, sequenceExtension(2), gopHeader(true), frame(1)}));
  ASSERT_EQ(run2.startResult, 1);
  EXPECT_EQ(run2.index.header.chromaFormat, 0u);
  EXPECT_EQ(run2.index.header.closedGop, 1u);
}

TEST(EsIndexWriter, HeaderFieldsAreTakenAsWrittenWhateverTheMarkerBits) {
  // Marker bits cleared in the sequence header (bit 50) and the sequence extension
  // (bit 31): the scan takes the fields all the same.
  Bytes s = sequenceHeader(720, 480, 2, 4, 15000);
  s[4 + 6] &= uint8_t(~0x20);
  Bytes e = sequenceExtension(2);
  e[4 + 3] &= uint8_t(~0x01);
  IndexRun run = indexBytes(cat({s, e, gopHeader(true), frame(1), frame(2)}));
  ASSERT_EQ(run.startResult, 1);
  EXPECT_EQ(types(run.index.frames), "IP");
  const ES_INDEX_INFO& h = run.index.header;
  EXPECT_EQ(h.width, 720u);
  EXPECT_EQ(h.height, 480u);
  EXPECT_EQ(h.frameRateCode, 4u);
  EXPECT_EQ(h.bitRate, 15000u * 400);
  EXPECT_EQ(h.chromaFormat, 2u);
}

TEST(EsIndexWriter, GopFieldsDescribeTheFirstGop) {
  struct Case {
    const char* types;
    uint32_t length, i, p, b;
  } cases[] = {
      {"IPBBPBBI", 7, 1, 2, 2},   // the walk stops at the second I
      {"IPBBPBBPBB", 10, 1, 3, 2},  // no second I: every record counts
      {"I", 1, 1, 0, 0},
      {"IIII", 1, 1, 0, 0},
      {"BBIPBBPI", 7, 1, 2, 2},  // leading B frames of an open GOP count, but not as B-between-P
      {"IP0DBBP", 5, 1, 2, 2},   // types 0 and 4 count nothing
      {"", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<ES_FRAME_INFO> frames;
    for (const char* t = c.types; *t; ++t)
      frames.push_back({0, 1, uint32_t(*t == 'I' ? 1 : *t == 'P' ? 2 : *t == 'B' ? 3 : *t == 'D' ? 4 : 0)});
    ES_INDEX_INFO h;
    CMpeg2ESIdxWriter::ComputeGopFields(frames, h);
    EXPECT_EQ(h.gopLength, c.length) << c.types;
    EXPECT_EQ(h.gopIFrames, c.i) << c.types;
    EXPECT_EQ(h.gopPFrames, c.p) << c.types;
    EXPECT_EQ(h.gopBFrames, c.b) << c.types;
  }
}

TEST(EsIndexWriter, PictureStartCodeInTheLastFourBytesClosesThePreviousFrame) {
  Bytes body = cat({seq(), gopHeader(true), frame(1), frame(2)});
  IndexRun run = indexBytes(cat({body, hex("00 00 01 00")}));
  ASSERT_EQ(run.startResult, 1);
  EXPECT_EQ(run.progress.status, ES_STATUS_FINISHED);
  ASSERT_EQ(types(run.index.frames), "IP0");
  EXPECT_EQ(run.index.frames[1].offset + run.index.frames[1].size, body.size());
  EXPECT_EQ(run.index.frames[2].offset, int64_t(body.size()));
  EXPECT_EQ(run.index.frames[2].size, 4u);

  // Cut inside the picture header: the type is read when its byte is there.
  Bytes cut = cat({body, hex("00 00 01 00 00 08")});
  IndexRun run2 = indexBytes(cut);
  ASSERT_EQ(run2.startResult, 1);
  EXPECT_EQ(types(run2.index.frames), "IPI");
  EXPECT_EQ(run2.index.frames[2].size, 6u);
}

TEST(EsIndexWriter, SequenceEndCodeLiesInNoRecord) {
  Bytes a = cat({seq(), gopHeader(true), frame(1)});
  Bytes b = frame(2);
  Bytes end = sequenceEnd();
  Bytes c = cat({seq(), frame(1), frame(3)});
  struct Case {
    const char* name;
    Bytes stream;
    std::string types;
    uint64_t covered;  // bytes in records
  } cases[] = {
      {"end code last", cat({a, b, end}), "IP", a.size() + b.size()},
      {"new sequence after the end code", cat({a, b, end, c, end}), "IPIB", a.size() + b.size() + c.size()},
      {"picture after the end code", cat({a, end, b}), "IP", a.size() + b.size()},
      {"end code before any sequence header", cat({end, a, b}), "IP", a.size() + b.size()},
  };
  for (auto& cs : cases) {
    IndexRun run = indexBytes(cs.stream);
    ASSERT_EQ(run.startResult, 1) << cs.name;
    EXPECT_EQ(types(run.index.frames), cs.types) << cs.name;
    uint64_t covered = 0;
    for (const auto& f : run.index.frames) {
      covered += f.size;
      // No record contains an end code.
      Bytes rec(cs.stream.begin() + f.offset, cs.stream.begin() + f.offset + f.size);
      for (size_t i = 0; i + 3 < rec.size(); ++i)
        EXPECT_FALSE(rec[i] == 0 && rec[i + 1] == 0 && rec[i + 2] == 1 && rec[i + 3] == 0xB7) << cs.name;
    }
    EXPECT_EQ(covered, cs.covered) << cs.name;
  }
}

TEST(EsIndexWriter, CutOffSequenceHeaderFailsTheJobAndWritesNoIndex) {
  Bytes good = cat({seq(), frame(1), frame(2)});
  Bytes s = seq();
  for (size_t keep : {size_t(4), size_t(6), s.size() - 1}) {
    IndexRun run = indexBytes(Bytes(s.begin(), s.begin() + keep));
    EXPECT_EQ(run.startResult, 0) << keep;
    // A header cut before its frame-rate code is no sequence header: the input is
    // refused as no video at all; one cut later fails the job.
    if (keep < 8)
      EXPECT_EQ(run.setResult, 0) << keep;
    else
      EXPECT_EQ(run.progress.status, ES_STATUS_FAILED) << keep;
    EXPECT_FALSE(run.index.present) << keep;
  }
  // A repeated sequence header is not read, so cutting it off harms nothing.
  IndexRun run = indexBytes(cat({good, Bytes(s.begin(), s.begin() + 6)}));
  EXPECT_EQ(run.startResult, 1);
  EXPECT_EQ(types(run.index.frames), "IPI");
}

// A stream whose sequence headers no picture follows has no frame to index: the job
// fails and writes no index (an index of no frame, or of a header alone, describes
// nothing a reader could serve). An index there before stays as it was.
TEST(EsIndexWriter, NoPictureAfterTheSequenceHeaderFailsTheJobAndWritesNoIndex) {
  // The first sequence header's start code begins in the value byte of a picture start
  // code before it: the scan, stepping past that value byte, never sees the header.
  const Bytes header = seq();
  const Bytes hidden = cat({hex("00 00 01 00"), Bytes(header.begin() + 1, header.end()), gopHeader(true)});
  const Bytes cases[] = {seq(), cat({seq(), sequenceExtension(), gopHeader(true)}),
                         cat({seq(), sequenceEnd(), seq(), sequenceEnd()}), hidden};
  for (const Bytes& b : cases) {
    const std::string path = tempDir() + "/nopicture.m2v";
    writeFileBytes(path, b);
    writeFileBytes(path + ".idx", {1, 2, 3});
    CMpeg2ESIdxWriter w;
    ASSERT_EQ(w.SetInputFile(CString(path)), 1);
    EXPECT_EQ(w.Start(), 0);
    EXPECT_TRUE(w.noFrames());
    ES_PROGRESS_INFO p;
    w.GetProgress(p);
    EXPECT_EQ(p.status, ES_STATUS_FAILED);
    EXPECT_EQ(readFileBytes(path + ".idx"), Bytes({1, 2, 3}));
  }
  // One picture is enough, and the next job on the same writer starts afresh.
  IndexRun run = indexBytes(cat({seq(), frame(1)}));
  EXPECT_EQ(run.startResult, 1);
  EXPECT_EQ(types(run.index.frames), "I");
}

// Pictures without a sequence header in the first 4 MiB, random bytes, a sequence
// header whose fields no stream has: not MPEG video, refused with no index.
TEST(EsIndexWriter, InputWithoutSequenceHeaderIsRefused) {
  std::mt19937 rng(7);
  Bytes noise(300000);
  for (auto& b : noise) b = uint8_t(rng());
  Bytes zeroSize = seq();
  zeroSize[4] = zeroSize[5] = zeroSize[6] = 0;
  const Bytes cases[] = {cat({frame(1), frame(2), gopHeader(true), frame(3)}), noise,
                         cat({zeroSize, frame(1), frame(2)}), cat({Bytes(5 << 20, 0), seq(), frame(1)})};
  for (const Bytes& b : cases) {
    IndexRun run = indexBytes(b);
    EXPECT_EQ(run.setResult, 0);
    EXPECT_EQ(run.startResult, 0);
    EXPECT_FALSE(run.index.present);
  }
  // One in reach, behind other bytes, is enough.
  IndexRun run = indexBytes(cat({noise, seq(), frame(1), frame(2)}));
  EXPECT_EQ(run.setResult, 1);
  EXPECT_EQ(run.startResult, 1);
  EXPECT_TRUE(run.index.present);
}

TEST(EsIndexWriter, InputThatCannotBeIndexed) {
  std::string dir = tempDir();
  CMpeg2ESIdxWriter w;
  EXPECT_EQ(w.Start(), 0);  // no input
  EXPECT_LE(w.SetInputFile(CString(dir + "/missing.m2v")), 0);
  writeFileBytes(dir + "/empty.m2v", {});
  EXPECT_EQ(w.SetInputFile(CString(dir + "/empty.m2v")), 0);
  EXPECT_LE(w.SetInputFile(CString(dir)), 0);  // a folder
  EXPECT_EQ(w.Start(), 0);
  EXPECT_FALSE(ZMCT_FileExists(CComBSTR(dir + "/empty.m2v.idx")));

  // A failed SetInputFile after a good one leaves nothing to index.
  writeFileBytes(dir + "/good.m2v", cat({seq(), frame(1)}));
  CMpeg2ESIdxWriter w3;
  ASSERT_EQ(w3.SetInputFile(CString(dir + "/good.m2v")), 1);
  EXPECT_LE(w3.SetInputFile(CString(dir + "/missing.m2v")), 0);
  EXPECT_EQ(w3.Start(), 0);
  EXPECT_FALSE(ZMCT_FileExists(CComBSTR(dir + "/good.m2v.idx")));
  EXPECT_FALSE(ZMCT_FileExists(CComBSTR(dir + "/missing.m2v.idx")));

  // The index cannot be created (its path is a folder): the job's result says so, the
  // status stays "running" and the job end is still signalled.
  std::string path = dir + "/es.m2v";
  writeFileBytes(path, cat({seq(), frame(1)}));
  ASSERT_EQ(mkdir((path + ".idx").c_str(), 0755), 0);
  CMpeg2ESIdxWriter w2;
  ASSERT_EQ(w2.SetInputFile(CString(path)), 1);
  EXPECT_EQ(w2.Start(), 0);
  ES_PROGRESS_INFO p;
  w2.GetProgress(p);
  EXPECT_EQ(p.status, ES_STATUS_RUNNING);
  EXPECT_EQ(w2.Stop(), 1);
  struct stat st{};
  EXPECT_EQ(stat((path + ".idx").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(EsIndexWriter, StartStopLifecycle) {
  std::string path = tempDir() + "/es.m2v";
  writeFileBytes(path, cat({seq(), frame(1), frame(2), frame(3)}));
  CMpeg2ESIdxWriter w;
  EXPECT_EQ(w.Stop(), 0);  // idle
  ASSERT_EQ(w.Initialize(), 1);
  ASSERT_EQ(w.SetInputFile(CString(path)), 1);
  ASSERT_EQ(w.Start(), 1);
  std::remove((path + ".idx").c_str());
  EXPECT_EQ(w.Start(), 0);  // not re-armed: nothing happens
  EXPECT_FALSE(ZMCT_FileExists(CComBSTR(path + ".idx")));
  EXPECT_EQ(w.Stop(), 1);  // re-arms after the finished job
  EXPECT_EQ(w.Stop(), 0);
  EXPECT_EQ(w.Start(), 1);
  EXPECT_EQ(estest::readIndexFile(path + ".idx").frames.size(), 3u);
}

TEST(EsIndexWriter, StopDuringAScanWritesTheFramesFoundSoFar) {
  // A 1 GiB sparse stream: one small frame every 16 MiB, holes of zero bytes between.
  std::string path = tempDir() + "/long.m2v";
  Bytes first = cat({seq(), gopHeader(true), frame(1)});
  Bytes p = frame(2);
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, first.data(), first.size(), 0), ssize_t(first.size()));
  constexpr int64_t kStep = 16 << 20;
  for (int64_t off = kStep; off < (int64_t(1) << 30); off += kStep)
    ASSERT_EQ(pwrite(fd, p.data(), p.size(), off), ssize_t(p.size()));
  ASSERT_EQ(ftruncate(fd, int64_t(1) << 30), 0);
  ::close(fd);

  CMpeg2ESIdxWriter w;
  ASSERT_EQ(w.SetInputFile(CString(path)), 1);
  int result = -5;
  std::thread job([&] { result = w.Start(); });
  ES_PROGRESS_INFO prog;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    w.GetProgress(prog);
    std::this_thread::yield();
  } while (prog.frameCount < 2 && prog.status == ES_STATUS_RUNNING && std::chrono::steady_clock::now() < deadline);
  int stop = 0;
  while ((stop = w.Stop()) == 0 && prog.status == ES_STATUS_RUNNING) w.GetProgress(prog);  // not started yet
  job.join();
  EXPECT_EQ(stop, 1);
  EXPECT_EQ(result, 1);
  w.GetProgress(prog);
  ASSERT_EQ(prog.status, ES_STATUS_STOPPED);
  EXPECT_LT(prog.percent, 100u);
  auto idx = estest::readIndexFile(path + ".idx");
  ASSERT_GE(idx.frames.size(), 2u);
  EXPECT_LT(idx.frames.size(), 64u);  // the open frame and the rest are not recorded
  EXPECT_EQ(idx.header.frameCount, idx.frames.size());
  EXPECT_EQ(idx.bytes, 256 + 16 * idx.frames.size());
  EXPECT_EQ(idx.frames[0].offset, 0);
  expectContiguous(idx.frames);
  for (size_t i = 1; i < idx.frames.size(); ++i) EXPECT_EQ(idx.frames[i].offset, int64_t(i) * kStep);
  std::remove(path.c_str());
}

// ---- The windowed search against the byte-stepping search ----

namespace {

struct Reference {
  int result = 1;
  ES_INDEX_INFO header;
  std::vector<ES_FRAME_INFO> frames;
};

// The scan with its start-code search done as the stream's definition reads: three
// bytes at a time from the position, one step on when the third is zero.
Reference referenceScan(const Bytes& d) {
  Reference ref;
  const int64_t len = int64_t(d.size());
  auto read = [&](int64_t p, uint8_t* out, int n) {
    if (p >= len) return 0;
    int c = int(std::min<int64_t>(n, len - p));
    std::memcpy(out, d.data() + p, size_t(c));
    return c;
  };
  int64_t p = 0, s = 0;
  uint32_t t = 0;
  bool seqSeen = false, extSeen = false, gopSeen = false, merge = true, open = false;
  auto close = [&] { ref.frames.push_back({s, uint32_t(p - 4 - s), t}); };
  for (;;) {
    int found = -1;
    uint8_t v = 0;
    while (p <= len - 4) {
      if (d[p] == 0 && d[p + 1] == 0 && d[p + 2] == 1) {
        v = d[p + 3];
        p += 4;
        found = 1;
        break;
      }
      p += d[p + 2] == 0 ? 1 : 3;
    }
    if (found < 0) break;
    uint8_t b[8] = {};
    if (v == 0x00 && seqSeen) {
      if (merge && open) {
        merge = false;
        continue;
      }
      merge = false;
      if (open) close();
      s = p - 4;
      open = true;
      int n = read(p, b, 4);
      p += 4;
      t = n >= 2 ? (b[1] >> 3) & 7 : 0;
    } else if (v == 0xB3) {
      merge = true;
      if (seqSeen && open) close();
      s = p - 4;
      t = 1;
      open = true;
      if (!seqSeen) {
        seqSeen = true;
        int n = read(p, b, 8);
        p += 8;
        if (n < 8) {
          ref.result = 0;
          return ref;
        }
        ref.header.width = (b[0] << 4) | (b[1] >> 4);
        ref.header.height = ((b[1] & 15) << 8) | b[2];
        ref.header.aspectRatioCode = b[3] >> 4;
        ref.header.frameRateCode = b[3] & 15;
        ref.header.bitRate = ((b[4] << 10) | (b[5] << 2) | (b[6] >> 6)) * 400;
      }
    } else if (v == 0xB5 && !extSeen) {
      extSeen = true;
      int n = read(p, b, 2);
      p += 2;
      if (n <= 0) {
        ref.result = 0;
        return ref;
      }
      if ((b[0] >> 4) == 1) ref.header.chromaFormat = (b[1] >> 1) & 3;
    } else if (v == 0xB7 && open) {
      close();
      open = false;
    } else if (v == 0xB8 && !gopSeen) {
      gopSeen = true;
      int n = read(p, b, 4);
      p += 4;
      if (n <= 0) {
        ref.result = 0;
        return ref;
      }
      ref.header.closedGop = (b[3] >> 6) & 1;
    }
  }
  if (open && s < len) ref.frames.push_back({s, uint32_t(len - s), t});
  ref.header.frameCount = uint32_t(ref.frames.size());
  CMpeg2ESIdxWriter::ComputeGopFields(ref.frames, ref.header);
  return ref;
}

// Start codes thick on the ground, among bytes rich in zeros and ones.
Bytes hostileStream(uint32_t seed, size_t size) {
  std::mt19937 rng(seed);
  static const uint8_t kCodes[] = {0x00, 0x00, 0x00, 0xB3, 0xB5, 0xB7, 0xB8, 0x01, 0x2F, 0xB2, 0xFF};
  Bytes out;
  if (seed % 3 == 0) out = cat({seq(), sequenceExtension(2), gopHeader(false)});
  while (out.size() < size) {
    uint32_t r = rng() % 100;
    if (r < 15) {
      out.insert(out.end(), {0, 0, 1, kCodes[rng() % sizeof kCodes]});
    } else if (r < 20) {
      out.insert(out.end(), {0, 0, 0});
    } else if (r < 55) {
      out.push_back(0);
    } else if (r < 70) {
      out.push_back(1);
    } else {
      out.push_back(uint8_t(rng()));
    }
  }
  out.resize(size);
  // The others get one sequence header a third of the way in: the input must show one
  // in its first megabytes to be indexed at all.
  if (seed % 3 != 0) {
    const Bytes h = seq();
    out.insert(out.begin() + long(size / 3), h.begin(), h.end());
  }
  return out;
}

}  // namespace

TEST(EsIndexWriter, WindowedSearchFindsWhatTheByteSteppingSearchFinds) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    Bytes s = hostileStream(seed, 2000 + seed * 97);
    Reference ref = referenceScan(s);
    for (size_t window : {size_t(16), size_t(17), size_t(23), size_t(64), size_t(1000), size_t(1) << 20}) {
      IndexRun run = indexBytes(s, window);
      ASSERT_EQ(run.startResult, ref.result) << "seed " << seed << " window " << window;
      if (ref.result == 0) {
        EXPECT_FALSE(run.index.present);
        continue;
      }
      ASSERT_EQ(run.index.frames.size(), ref.frames.size()) << "seed " << seed << " window " << window;
      for (size_t i = 0; i < ref.frames.size(); ++i) {
        ASSERT_EQ(run.index.frames[i].offset, ref.frames[i].offset) << "seed " << seed << " record " << i;
        ASSERT_EQ(run.index.frames[i].size, ref.frames[i].size) << "seed " << seed << " record " << i;
        ASSERT_EQ(run.index.frames[i].pictureType, ref.frames[i].pictureType) << "seed " << seed << " record " << i;
      }
      EXPECT_EQ(0, std::memcmp(&run.index.header, &ref.header, sizeof ref.header)) << "seed " << seed;
    }
  }
}

// The same with the input's mapping streamed in page-sized chunks, so that the helper
// thread unmaps most of the input behind the scan while it runs.
TEST(EsIndexWriter, StreamedMappingFindsWhatTheByteSteppingSearchFinds) {
  zemtest::MappingOn mapping;
  zem::MappedFile::setStreamChunk(4096);
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    Bytes s = hostileStream(seed, 60000 + seed * 997);
    Reference ref = referenceScan(s);
    for (size_t window : {size_t(16), size_t(1000), size_t(1) << 20}) {
      IndexRun run = indexBytes(s, window);
      ASSERT_EQ(run.startResult, ref.result) << "seed " << seed << " window " << window;
      if (ref.result == 0) continue;
      ASSERT_EQ(run.index.frames.size(), ref.frames.size()) << "seed " << seed << " window " << window;
      for (size_t i = 0; i < ref.frames.size(); ++i) {
        ASSERT_EQ(run.index.frames[i].offset, ref.frames[i].offset) << "seed " << seed << " record " << i;
        ASSERT_EQ(run.index.frames[i].size, ref.frames[i].size) << "seed " << seed << " record " << i;
      }
    }
  }
  zem::MappedFile::setStreamChunk(0);
}
