// The index writer job: the exact file layout, the failures -100 and -32, the stop that
// writes a partial index, and the life cycle of Start, Stop and WaitForFinished.
#include <gtest/gtest.h>

#include <filesystem>

#include "IndexTestUtil.h"
#include "api/ZemMpgIdxWriter.h"
#include "index/IdxFormat.h"
#include "index/MpgIdxFileWriter.h"
#include "support/Fixtures.h"
#include "support/StreamBuilder.h"

using namespace zemtest;

namespace {

// Builds the value from the highest byte down, so b[at] ends up lowest: 90 5F 01 00 gives 0x15F90
// = 90000. The 32-bit accumulator limits n to 4, and nothing checks the range, so callers must
// assert the buffer's size before they read.
uint32_t le(const Bytes& b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = n; i-- > 0;) v = v << 8 | b[at + i];
  return v;
}
// The low half comes first. Each half is widened before the shift, because shifting a 32-bit value
// by 32 is undefined.
uint64_t le64(const Bytes& b, size_t at) { return uint64_t(le(b, at, 4)) | uint64_t(le(b, at + 4, 4)) << 32; }

TEST(MpgIdxFileWriter, GoldenFileLayout) {
  // Video in two packets (the first with PTS 90000), then an AC-3 packet of two frames
  // with PTS 93600 and an MPEG audio packet of two frames without time stamp.
  Bytes head = cat({sequenceHeader(720, 576, 2, 3), sequenceExtension(), gopHeader(true)});
  Bytes fI = frame(1, 700), fP = frame(2, 500), fB = frame(3, 300);
  Bytes es = cat({head, fI, fP, fB});
  // The cut lies 100 bytes into the P picture. Its entry must therefore name the first packet,
  // where it begins, and the B picture lies fP.size() - 100 bytes into the second packet's
  // payload.
  const size_t cut = head.size() + fI.size() + 100;  // the P picture straddles the packets
  Bytes ac3 = cat({ac3Frame(10), ac3Frame(10)});
  Bytes mp2 = repeat(mp2Frame(10, 1), 2);
  StreamBuilder b;
  b.packHeader();
  // Taken after the pack header and before the PES packet, because entries hold the position of
  // the packet itself. v2, a1 and m1 follow the same rule.
  const size_t v1 = b.size();
  b.pes(0xE0, Bytes(es.begin(), es.begin() + long(cut)), 90000);
  b.packHeader();
  const size_t v2 = b.size();
  b.pes(0xE0, Bytes(es.begin() + long(cut), es.end()));
  b.packHeader();
  const size_t a1 = b.size();
  b.ac3(0x80, ac3, 93600);
  const size_t m1 = b.size();
  b.pes(0xC0, mp2);
  b.padding(4000).programEnd();
  std::string dir = tempDir();
  b.writeTo(dir + "/golden.vob");

  QeMpgIdxFileWriter w;
  ASSERT_EQ(w.SetInputFile(CString(dir + "/golden.vob")), 1);
  // The streams are already known once the input is set, before any job runs. The audio table
  // checks below rely on this order: AC-3 first, then MPEG audio.
  ASSERT_EQ(w.titleInfo().audioCount, 2);
  ASSERT_EQ(w.titleInfo().audioInfo[0].streamId, 0xBD80);
  ASSERT_EQ(w.titleInfo().audioInfo[1].streamId, 0xC000);
  // No output file was set, so the index path comes from the input path with its extension
  // replaced, and StartSync writes there.
  EXPECT_EQ(w.indexPath().toUtf8(), dir + "/golden.idx");
  ASSERT_EQ(w.StartSync(), 1);
  Bytes f = readFileBytes(dir + "/golden.idx");

  // Header: sizes, counts and the two audio table offsets behind 3 video entries.
  const size_t t0 = 288 + 3 * 32, t1 = t0 + 32 + 2 * 32;
  // 288 is the 256-byte header plus the 32-byte video table head. With three video entries t0 is
  // 384, t1 is 384 + 96 = 480 and the file ends at 576. This must be an ASSERT, since the reads
  // below index f without a bounds check.
  ASSERT_EQ(f.size(), t1 + 32 + 2 * 32);
  EXPECT_EQ(le(f, 0, 2), 256u);
  EXPECT_EQ(le(f, 2, 2), 1u);
  EXPECT_EQ(le(f, 4, 2), 1u);
  EXPECT_EQ(le(f, 6, 2), 2u);
  EXPECT_EQ(le(f, 16, 4), 256u);
  EXPECT_EQ(le(f, 80, 4), t0);
  EXPECT_EQ(le(f, 84, 4), t1);
  for (size_t i : {8, 10, 12, 14, 20, 40, 76}) EXPECT_EQ(le(f, i, 2), 0u) << i;
  // The table offsets at 80 and 84 take four bytes each, so with two audio streams the unused part
  // of the header begins at 88.
  for (size_t i = 88; i < 256; ++i) EXPECT_EQ(f[i], 0) << i;

  // Video table head and entries.
  EXPECT_EQ(le(f, 256, 2), 720u);
  EXPECT_EQ(le(f, 258, 2), 576u);
  EXPECT_EQ(f[260], 2);  // 4:3
  EXPECT_EQ(f[261], 3);  // 25 frames/s
  EXPECT_EQ(le(f, 272, 4), 3u);
  EXPECT_EQ(le(f, 276, 2), 32u);
  // Expected entries: offset counts payload bytes from the start of the packet's payload, and size
  // counts elementary stream bytes. The first picture includes the sequence and GOP headers before
  // it, and the P picture has its full size although a packet header interrupts it.
  struct Entry {
    uint64_t pos;
    uint32_t offset, size;
    uint8_t type;
  } video[] = {{v1, 0, uint32_t(head.size() + fI.size()), 1},
               {v1, uint32_t(head.size() + fI.size()), uint32_t(fP.size()), 2},
               {v2, uint32_t(head.size() + fI.size() + fP.size() - cut), uint32_t(fB.size()), 3}};
  for (size_t k = 0; k < 3; ++k) {
    size_t e = 288 + 32 * k;
    EXPECT_EQ(le64(f, e), video[k].pos) << k;
    EXPECT_EQ(le(f, e + 8, 2), video[k].offset) << k;
    EXPECT_EQ(le(f, e + 10, 2), 0u);
    // The size has four bytes here, while an audio entry keeps its length in two bytes at offset
    // 10 and its time stamp at offset 12, where the video size stands.
    EXPECT_EQ(le(f, e + 12, 4), video[k].size) << k;
    EXPECT_EQ(f[e + 16], video[k].type) << k;
    // The start time stamp in the first entry only: 90000 = 0x15F90.
    Bytes ts(f.begin() + long(e + 17), f.begin() + long(e + 22));
    // Later entries hold five zero bytes, which is not the 00 00 00 00 FF pattern that stands for
    // a missing time stamp.
    EXPECT_EQ(ts, k == 0 ? hex("90 5F 01 00 00") : Bytes(5, 0)) << k;
    for (size_t i = e + 22; i < e + 32; ++i) EXPECT_EQ(f[i], 0);
  }

  // Audio tables: head with the title's wave format, entries with 5-byte time stamps.
  struct AudioEntry {
    uint64_t pos;
    uint32_t offset, length;
    Bytes ts;
  };
  const uint32_t ac3Len = uint32_t(ac3Frame(10).size()), mp2Len = uint32_t(mp2Frame(10, 1).size());
  // Both AC-3 frames begin in the same packet and so share its time stamp: 93600 = 0x16DA0, stored
  // as A0 6D 01 00 00. The MPEG audio packet has none, so its frames get 00 00 00 00 FF, which
  // decodes to -1.
  struct Table {
    size_t at;
    uint16_t format, id;
    std::vector<AudioEntry> entries;
  } tables[] = {{t0, 0, 0xBD80, {{a1, 0, ac3Len, hex("A0 6D 01 00 00")}, {a1, ac3Len, ac3Len, hex("A0 6D 01 00 00")}}},
                {t1, 2, 0xC000, {{m1, 0, mp2Len, hex("00 00 00 00 FF")}, {m1, mp2Len, mp2Len, hex("00 00 00 00 FF")}}}};
  for (size_t t = 0; t < 2; ++t) {
    const Table& tb = tables[t];
    EXPECT_EQ(le(f, tb.at, 2), tb.format);
    EXPECT_EQ(le(f, tb.at + 2, 2), tb.id);
    EXPECT_EQ(le(f, tb.at + 4, 2), 0u);
    EXPECT_EQ(le(f, tb.at + 8, 4), tb.entries.size());
    // The table head must repeat the wave format found when the input was set, field by field, so
    // the title's values serve as the expectation.
    const WAVEFORMATEX& wf = w.titleInfo().audioInfo[t].waveFormat;
    EXPECT_EQ(le(f, tb.at + 12, 2), wf.wFormatTag);
    EXPECT_EQ(le(f, tb.at + 14, 2), wf.nChannels);
    EXPECT_EQ(le(f, tb.at + 16, 4), wf.nSamplesPerSec);
    EXPECT_EQ(le(f, tb.at + 20, 4), wf.nAvgBytesPerSec);
    EXPECT_EQ(le(f, tb.at + 24, 2), wf.nBlockAlign);
    EXPECT_EQ(le(f, tb.at + 26, 2), wf.wBitsPerSample);
    EXPECT_EQ(le(f, tb.at + 28, 2), wf.cbSize);
    EXPECT_EQ(le(f, tb.at + 30, 2), 0u);
    for (size_t k = 0; k < tb.entries.size(); ++k) {
      size_t e = tb.at + 32 + 32 * k;
      EXPECT_EQ(le64(f, e), tb.entries[k].pos);
      EXPECT_EQ(le(f, e + 8, 2), tb.entries[k].offset);
      EXPECT_EQ(le(f, e + 10, 2), tb.entries[k].length);
      EXPECT_EQ(Bytes(f.begin() + long(e + 12), f.begin() + long(e + 17)), tb.entries[k].ts);
      for (size_t i = e + 17; i < e + 32; ++i) EXPECT_EQ(f[i], 0);
    }
  }

  // The decoder reads back what the writer wrote.
  auto img = zem::idx::decodeFile(f.data(), f.size());
  ASSERT_TRUE(img);
  EXPECT_EQ(zem::idx::startTimeStamp(img->videoEntries[0]), 90000);
  EXPECT_EQ(zem::idx::decodeTimeStamp(img->audio[1].entries[0].timeStamp), -1);
}

TEST(MpgIdxFileWriter, StreamWithoutAudioOrTimeStamps) {
  StreamBuilder b;
  b.packHeader().videoPacks(cat({sequenceHeader(352, 288, 3, 4), sequenceExtension(), frame(1, 900), frame(2, 900)}));
  std::string dir = tempDir();
  b.writeTo(dir + "/v.mpg");
  auto r = idxtest::indexFile(dir + "/v.mpg", dir + "/v.idx");
  ASSERT_EQ(r.result, 1);
  Bytes f = readFileBytes(dir + "/v.idx");
  ASSERT_EQ(f.size(), 288u + 32 * 2);
  EXPECT_EQ(le(f, 6, 2), 0u);
  // Without audio the two table offsets at 80 and 84 are zero as well, so the check starts there
  // instead of at 88.
  for (size_t i = 80; i < 256; ++i) EXPECT_EQ(f[i], 0);
  EXPECT_EQ(f[261], 4);  // 30000/1001
  EXPECT_EQ(f[260], 3);  // 16:9
  // The first video entry has no PTS to store and gets the missing-stamp pattern, not zeros, which
  // would read as time stamp 0.
  EXPECT_EQ(Bytes(f.begin() + 288 + 17, f.begin() + 288 + 22), hex("00 00 00 00 FF"));
  EXPECT_EQ(r.percent, 100);
  EXPECT_EQ(r.finished, 1);
}

TEST(MpgIdxFileWriter, NotAProgramStreamFailsWithMinus100AndWritesNothing) {
  std::string dir = tempDir();
  // A single pack start code amid filler is not enough to pass for a program stream. SetInputFile
  // still accepts the file, and the failure shows up when the job runs.
  writeFileBytes(dir + "/x.vob", cat({Bytes(20000, 0x47), hex("00 00 01 BA"), Bytes(50000, 0x47)}));
  ZEM_MpgIdxFileWriter w;
  ASSERT_EQ(w.SetInputFile(CString(dir + "/x.vob")), 1);
  ASSERT_EQ(w.SetOutputFile(CString(dir + "/x.idx")), 1);
  ASSERT_EQ(w.Start(), 1);
  // A return of 1 means the job has ended, not that it succeeded. The outcome is in the progress
  // values.
  EXPECT_EQ(w.WaitForFinished(), 1);
  MPG_IDX_PROGRESS_INFO p{};
  w.GetProgress(p);
  EXPECT_EQ(p.percent, -100);
  EXPECT_EQ(p.finished, 0);
  EXPECT_FALSE(std::filesystem::exists(dir + "/x.idx"));
  EXPECT_EQ(w.Start(), 0);  // the finished flag stays clear
}

// A program stream that holds neither a video frame nor an audio frame (packs of padding)
// fails with -101 and writes no index: an index there before stays as it was. One audio
// frame, or one video frame, is enough to index.
TEST(MpgIdxFileWriter, NothingToIndexFailsWithMinus101AndLeavesTheOldIndex) {
  const std::string dir = tempDir();
  struct Case {
    const char* what;
    Bytes stream;
    int percent;
  };
  StreamBuilder padding, audio, video;
  for (int k = 0; k < 8; ++k) padding.packHeader(uint64_t(k) * 3600).padding(2034);
  audio.packHeader().ac3(0x80, ac3Frame(), 90000).padToPack();
  video.packHeader().videoPacks(cat({sequenceHeader(352, 288), sequenceExtension(), frame(1, 900)}));
  const Case cases[] = {{"packs of padding", padding.bytes(), -101},
                        {"one AC-3 frame", audio.bytes(), 100},
                        {"one picture", video.bytes(), 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFileBytes(dir + "/n.vob", c.stream);
    // Known bytes are planted as the old index, so a file that was deleted, emptied or rewritten
    // can be told from one left alone.
    writeFileBytes(dir + "/n.idx", Bytes{'o', 'l', 'd'});
    QeMpgIdxFileWriter w;
    ASSERT_EQ(w.SetInputFile(CString(dir + "/n.vob")), 1);
    w.SetOutputFile(CString(dir + "/n.idx"));
    // StartSync returns 1 for the failing case too; percent carries the error code.
    EXPECT_EQ(w.StartSync(), 1);
    MPG_IDX_PROGRESS_INFO p{};
    w.GetProgress(p);
    // The 100 in the table merely marks success, where 99 is accepted. For a failure this bound is
    // loose, and the exact code is compared below.
    EXPECT_GE(p.percent, c.percent < 0 ? c.percent : 99);
    if (c.percent < 0) {
      EXPECT_EQ(p.percent, c.percent);
      EXPECT_EQ(readFileBytes(dir + "/n.idx"), (Bytes{'o', 'l', 'd'}));
    } else {
      const Bytes idx = readFileBytes(dir + "/n.idx");
      EXPECT_TRUE(zem::idx::decodeFile(idx.data(), idx.size()));
    }
    EXPECT_EQ(p.finished, 1);
  }
}

TEST(MpgIdxFileWriter, IndexThatCannotBeCreatedGivesMinus32) {
  std::string path = fixture("mplex.vob");
  ASSERT_FALSE(path.empty());
  QeMpgIdxFileWriter w;
  ASSERT_EQ(w.SetInputFile(CString(path)), 1);
  w.SetOutputFile(CString(tempDir() + "/no/such/folder/x.idx"));
  EXPECT_EQ(w.StartSync(), 1);
  MPG_IDX_PROGRESS_INFO p{};
  w.GetProgress(p);
  EXPECT_EQ(p.percent, -32);
  // Unlike the -100 failure, this one sets the finished flag, which is why the same writer can
  // start again below.
  EXPECT_EQ(p.finished, 1);
  EXPECT_EQ(w.errorCode(), -32);
  // A finished writer takes the next job.
  w.SetOutputFile(CString(tempDir() + "/x.idx"));
  // The input is not set again: it outlives the failed job, and replacing the output path is
  // enough.
  EXPECT_EQ(w.StartSync(), 1);
  w.GetProgress(p);
  // The scan ends within the last 16 bytes, which it does not count.
  EXPECT_GE(p.percent, 99);
  EXPECT_EQ(p.finished, 1);
}

TEST(MpgIdxFileWriter, LifeCycleBeforeAnyStart) {
  ZEM_MpgIdxFileWriter w;
  EXPECT_EQ(w.Initialize(), 1);
  MPG_IDX_PROGRESS_INFO p{};
  // The fields start at 7 so that the zeros below prove GetProgress wrote them.
  p.processedBytes = 7;
  p.videoFrames = 7;
  p.percent = 7;
  p.finished = 7;
  EXPECT_EQ(w.GetProgress(p), 1);
  EXPECT_EQ(p.processedBytes, 0u);
  EXPECT_EQ(p.videoFrames, 0u);
  EXPECT_EQ(p.percent, 0);
  EXPECT_EQ(p.finished, 0);
  EXPECT_EQ(w.Stop(), 1);
  // With no job started there is nothing to wait for, and the result is 0, whereas Stop just above
  // still reports 1.
  EXPECT_EQ(w.WaitForFinished(), 0);
  // A non-null start value shows that GetInfo itself stores the null when no input is set. The
  // pointer must not be dereferenced.
  QE_MEDIA_BASE_INFO_ST* info = reinterpret_cast<QE_MEDIA_BASE_INFO_ST*>(1);
  EXPECT_EQ(w.GetInfo(&info), 1);
  EXPECT_EQ(info, nullptr);
}

TEST(MpgIdxFileWriter, StopDuringTheScanWritesThePartialIndex) {
  // 100 copies of a 3 s DVD stream: long enough that Stop lands inside the scan.
  std::string src = fixture("pal_ac3_mp2.vob");
  ASSERT_FALSE(src.empty());
  Bytes one = readFileBytes(src);
  std::string dir = tempDir();
  writeFileBytes(dir + "/long.vob", repeat(one, 100));
  ZEM_MpgIdxFileWriter w;
  ASSERT_EQ(w.SetInputFile(CString(dir + "/long.vob")), 1);
  w.SetOutputFile(CString(dir + "/long.idx"));
  ASSERT_EQ(w.Start(), 1);
  EXPECT_EQ(w.Start(), 0);  // a job runs
  EXPECT_EQ(w.Stop(), 1);   // returns once the job has ended
  MPG_IDX_PROGRESS_INFO p{};
  w.GetProgress(p);
  EXPECT_EQ(p.finished, 1);
  EXPECT_GE(p.percent, 0);
  // Holds if Stop lands before the scan completes, hence the long input. A stopped job also keeps
  // a percentage of 0 or more, so it is not reported as a failure.
  EXPECT_LT(p.percent, 100);
  Bytes f = readFileBytes(dir + "/long.idx");
  auto img = zem::idx::decodeFile(f.data(), f.size());
  ASSERT_TRUE(img);
  // The whole file has 7500 pictures: 100 copies of 3 s at 25 frames/s, 75 pictures each.
  EXPECT_LT(img->videoEntries.size(), 7500u);
  EXPECT_EQ(img->videoEntries.size(), p.videoFrames);
  Bytes vob = readFileBytes(dir + "/long.vob");
  // A partial index must still be exact: each entry points at a video packet's start code, within
  // the part already scanned.
  for (const auto& e : img->videoEntries) {
    ASSERT_LT(e.packetPos + 4, vob.size());
    EXPECT_EQ(Bytes(vob.begin() + long(e.packetPos), vob.begin() + long(e.packetPos + 4)), hex("00 00 01 E0"));
    EXPECT_LT(e.packetPos, p.processedBytes);
  }
  EXPECT_EQ(img->audio.size(), 2u);
  EXPECT_EQ(w.Start(), 1);  // finished: a new job may start
  EXPECT_EQ(w.WaitForFinished(), 1);
  w.GetProgress(p);
  EXPECT_GE(p.percent, 99);
  // The second job scans from the beginning and counts afresh. Continuing from the stopped job's
  // count would give more than 7500.
  EXPECT_EQ(p.videoFrames, 7500u);
}

TEST(MpgIdxFileWriter, DvbWorkModeDerivesItsPathsOnlyWhenSetFirst) {
  std::string dir = tempDir();
  std::filesystem::copy_file(fixture("mplex.vob"), dir + "/VTS_01_1.VOB");
  writeFileBytes(dir + "/VTS_01_0.IFO", Bytes(16, 0));
  QeMpgIdxFileWriter w;
  // The mode must be set before the input, because SetInputFile is where the two paths are
  // derived.
  w.SetWorkMode(2);
  ASSERT_EQ(w.SetInputFile(CString(dir + "/VTS_01_1.VOB")), 1);
  // The .dvbs suffix is appended to the full name, whereas the IFO path replaces the title part
  // number and the extension: VTS_01_1.VOB leads to VTS_01_0.
  EXPECT_EQ(w.dvbsPath().toUtf8(), dir + "/VTS_01_1.VOB.dvbs");
  // Derived VTS_01_0.ifo does not exist, so the upper-case name found on the disc is used.
  EXPECT_EQ(w.ifoPath().toUtf8(), dir + "/VTS_01_0.IFO");
  // Setting the mode after the input does not derive the paths later; both stay empty.
  QeMpgIdxFileWriter late;
  ASSERT_EQ(late.SetInputFile(CString(dir + "/VTS_01_1.VOB")), 1);
  late.SetWorkMode(2);
  EXPECT_TRUE(late.dvbsPath().IsEmpty());
  EXPECT_TRUE(late.ifoPath().IsEmpty());
}

TEST(MpgIdxFileWriter, MediaInformationFromTheTitle) {
  std::string path = fixture("pal_ac3_mp2.vob");
  ZEM_MpgIdxFileWriter w;
  ASSERT_EQ(w.SetInputFile(CString(path)), 1);
  QE_MEDIA_BASE_INFO_ST* m = nullptr;
  ASSERT_EQ(w.GetInfo(&m), 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->programStream, 1u);
  EXPECT_EQ(m->containerCode, 2098u);
  EXPECT_EQ(m->videoCodec, 92u);
  EXPECT_EQ(m->fileSize, readFileBytes(path).size());
  EXPECT_EQ(m->frameRate, 25.0);
  EXPECT_EQ(m->videoFormat.biSize, 40u);
  EXPECT_EQ(m->videoFormat.biWidth, 720);
  EXPECT_EQ(m->videoFormat.biHeight, 576);
  EXPECT_EQ(m->videoFormat.biPlanes, 1);
  EXPECT_EQ(m->videoFormat.biCompression, ZEM_FOURCC_MMES);
  EXPECT_EQ(m->videoFourCC, ZEM_FOURCC_MMES);
  EXPECT_EQ(m->hasAudio, 1u);
  EXPECT_EQ(m->audioCount, 2u);
  // With two audio streams, the single codec and wave format fields describe the first one.
  EXPECT_EQ(m->audioCodec, 1048u);  // the first stream is AC-3
  EXPECT_EQ(m->audioFormat.wFormatTag, 0x2000);
  EXPECT_EQ(m->audioFormat.nSamplesPerSec, 48000u);
  // Tests one bit and leaves the other flags open.
  EXPECT_EQ(m->flags & 2, 0u);
  EXPECT_EQ(m->path.toUtf8(), path);
}

}  // namespace
