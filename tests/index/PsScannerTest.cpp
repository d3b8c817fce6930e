// CPsScanner on synthetic program streams: the pack-header probe, which packets go
// where, LPCM counting, packets across the 64 KiB chunk edge, and hostile lengths.
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>

#include "IndexTestUtil.h"
#include "index/MpgAudioParser.h"
#include "index/MpgVideoParser.h"
#include "index/PsScanner.h"
#include "io/MultiFileReader.h"
#include "support/Fixtures.h"
#include "support/StreamBuilder.h"

using namespace zemtest;

namespace {

struct SubpictureLog : IPsSubpictureSink {
  std::vector<std::pair<uint8_t, Bytes>> packets;
  void onSubpicture(uint8_t s, const uint8_t* p, size_t n) override { packets.emplace_back(s, Bytes(p, p + n)); }
};

struct Scan {
  int result = 0;
  CMpgVideoParser video;
  std::vector<std::unique_ptr<CMpgAudioParser>> audio;
  int64_t startPts = -1;
  bool scanError = false;
  int64_t position = -1;
  SubpictureLog subpictures;
  Bytes file;
  std::vector<PsDamagedRange> damaged;

  const std::vector<AudioFrameInfo>& frames(size_t k) const { return audio[k]->frames(); }
};

std::unique_ptr<Scan> scan(const Bytes& bytes, std::vector<uint32_t> streams, bool stop = false) {
  auto s = std::make_unique<Scan>();
  s->file = bytes;
  std::string path = tempDir() + "/in.vob";
  writeFileBytes(path, bytes);
  CMultiFileReader source;
  EXPECT_EQ(source.open({CString(path)}), 1);
  s->video.reset(&source);
  std::vector<CMpgAudioParser*> parsers;
  for (uint32_t id : streams) {
    s->audio.push_back(std::make_unique<CMpgAudioParser>());
    s->audio.back()->reset(&source, id);
    parsers.push_back(s->audio.back().get());
  }
  PsScanShared shared;
  shared.totalSize.store(source.length());
  shared.stop.store(stop);
  CPsScanner scanner;
  s->result = scanner.scan(source, s->video, parsers, shared, &s->subpictures);
  s->startPts = scanner.startPts();
  s->damaged = scanner.damaged();
  s->scanError = shared.scanError.load();
  s->position = shared.scanPosition.load();
  return s;
}

Bytes videoEs(int gops = 2) {
  Bytes es;
  for (int g = 0; g < gops; ++g) {
    Bytes gop = cat({sequenceHeader(720, 576), sequenceExtension(), gopHeader(true), frame(1, 3000), frame(3, 900),
                     frame(3, 900), frame(2, 1500)});
    es.insert(es.end(), gop.begin(), gop.end());
  }
  return es;
}

TEST(PsScanner, NeedsAPackStartCodeInTheFirst16KiB) {
  struct Row {
    size_t lead;
    int result;
  } rows[] = {{16380, 1}, {16381, -100}, {20000, -100}};
  for (const Row& row : rows) {
    StreamBuilder b;
    b.raw(Bytes(row.lead, 0x47)).packHeader().videoPacks(videoEs(), 90000);
    auto s = scan(b.bytes(), {});
    EXPECT_EQ(s->result, row.result) << row.lead;
    EXPECT_EQ(s->scanError, row.result < 0);
    if (row.result == 1) {
      EXPECT_EQ(s->video.frameCount(), 8u);
    }
  }
}

TEST(PsScanner, AnInputOfSixteenBytesOrLessScansNoChunk) {
  StreamBuilder b;
  b.packHeader();  // 14 bytes
  auto s = scan(b.bytes(), {});
  EXPECT_EQ(s->result, 1);
  EXPECT_EQ(s->video.frameCount(), 0u);
  EXPECT_EQ(s->position, 0);
}

TEST(PsScanner, RoutesPacketsByStreamAndWaitsForVideoBeforeMpegAudio) {
  Bytes mp2 = mp2Frame(10, 1);
  StreamBuilder b;
  b.packHeader();
  // Before the first sequence header: MPEG audio is not indexed, AC-3 and LPCM are.
  b.pes(0xC0, repeat(mp2, 2), 1000).ac3(0x80, ac3Frame(10), 1000).lpcm(0xA0, Bytes(7680, 0x11), 1000);
  b.videoPacks(videoEs(), 3600);
  b.packHeader().pes(0xC0, repeat(mp2, 3), 5000).pes(0xC9, repeat(mp2, 3), 5000).ac3(0x80, ac3Frame(10), 5000);
  b.pes(0xC8, repeat(mp2, 2), 6000);
  auto s = scan(b.bytes(), {0xC000, 0xC900, 0xBD80, 0xBDA0, 0xC800});
  ASSERT_EQ(s->result, 1);
  EXPECT_EQ(s->video.frameCount(), 8u);
  EXPECT_EQ(s->frames(0).size(), 3u);  // only the packet after the video started
  EXPECT_EQ(s->frames(1).size(), 0u);  // 0xC9 is not an MPEG audio id of the scanner
  EXPECT_EQ(s->frames(2).size(), 2u);
  EXPECT_EQ(s->frames(3).size(), 1u);
  EXPECT_EQ(s->frames(4).size(), 2u);  // 0xC8 is
  EXPECT_EQ(s->startPts, 3600);
  EXPECT_EQ(zem::idx::decodeTimeStamp(s->frames(0)[0].timeStamp), 5000);
}

TEST(PsScanner, CountsLpcmInFramesOf1920Samples) {
  // 16-bit stereo: 7680-byte frames; packets of 2008 sample bytes.
  StreamBuilder b;
  b.packHeader().videoPacks(videoEs(1), 0);
  std::vector<size_t> starts;
  for (int k = 0; k < 8; ++k) {
    b.packHeader();
    starts.push_back(b.size());
    b.lpcm(0xA0, Bytes(2008, uint8_t(k)), 100 * k, 0x01);
  }
  auto s = scan(b.bytes(), {0xBDA0});
  ASSERT_EQ(s->result, 1);
  const auto& f = s->frames(0);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].packetPos, starts[0]);
  EXPECT_EQ(f[0].offset, 0);
  EXPECT_EQ(f[0].frameLength, 7680);
  EXPECT_EQ(zem::idx::decodeTimeStamp(f[0].timeStamp), 300);  // made on the 4th packet
  EXPECT_EQ(f[1].packetPos, starts[3]);
  EXPECT_EQ(f[1].offset, 2008 - (8032 - 7680));
  EXPECT_EQ(zem::idx::decodeTimeStamp(f[1].timeStamp), 700);
}

// After a zeroed stretch of unknown length the LPCM frames resume on the clean grid:
// the packet after the damage finds its place from its time stamp, which is that of
// its first access unit (80 samples at 48 kHz), where its pointer says. Every frame
// that begins after the damage has the entry the clean stream gives it.
TEST(PsScanner, LpcmResumesOnItsGridAfterDamageOfUnknownLength) {
  constexpr size_t kData = 2008, kUnit = 320;  // 16-bit stereo: 4 bytes a sample
  StreamBuilder b;
  b.packHeader().videoPacks(videoEs(1), 0);
  std::vector<size_t> packs;
  for (size_t k = 0; k < 40; ++k) {
    const size_t before = kData * k;
    const size_t first = (kUnit - before % kUnit) % kUnit;
    const int64_t pts = 9000 + int64_t((before + first) / 4) * 90000 / 48000;
    packs.push_back(b.size());
    b.packHeader();
    b.lpcm(0xA0, Bytes(kData, uint8_t(k)), pts, 0x01, 7, uint16_t(first + 4));
  }
  const Bytes clean = b.bytes();
  auto s0 = scan(clean, {0xBDA0});
  ASSERT_EQ(s0->result, 1);
  const auto cleanFrames = s0->frames(0);
  ASSERT_EQ(cleanFrames.size(), 40 * kData / 7680);
  for (size_t from : {size_t(13), size_t(17)}) {
    SCOPED_TRACE(from);
    Bytes damaged = clean;
    const size_t zeroFrom = packs[from], zeroTo = packs[from + 3];
    std::fill(damaged.begin() + long(zeroFrom), damaged.begin() + long(zeroTo), 0);
    auto s = scan(damaged, {0xBDA0});
    ASSERT_EQ(s->result, 1);
    const auto& got = s->frames(0);
    auto same = [](const AudioFrameInfo& a, const AudioFrameInfo& c) {
      return a.packetPos == c.packetPos && a.offset == c.offset && a.frameLength == c.frameLength;
    };
    for (const AudioFrameInfo& f : got)
      EXPECT_TRUE(std::any_of(cleanFrames.begin(), cleanFrames.end(), [&](const auto& c) { return same(f, c); }))
          << "a frame at " << f.packetPos << " + " << f.offset << " that the clean stream does not have";
    for (const AudioFrameInfo& c : cleanFrames) {
      if (c.packetPos >= zeroTo) {
        EXPECT_TRUE(std::any_of(got.begin(), got.end(), [&](const auto& f) { return same(f, c); }))
            << "the frame at " << c.packetPos << " + " << c.offset << " after the damage is lost";
      }
    }
  }
}

// Large PES packets (not 2048-byte packs) moved across the 64 KiB chunk edge by a
// padding lead of several sizes: every frame is still found with the right bytes.
TEST(PsScanner, PacketsAndStartCodesAcrossTheChunkEdge) {
  Bytes es = videoEs(30);
  Bytes ac3;
  std::vector<Bytes> ac3Frames;
  for (int k = 0; k < 40; ++k) ac3Frames.push_back(ac3Frame(k % 3 ? 10 : 20));
  for (size_t lead : {0, 1, 5, 9, 14, 15, 16, 17, 18, 1000, 4093, 30011}) {
    SCOPED_TRACE(lead);
    StreamBuilder b;
    b.packHeader();
    if (lead >= 6) b.padding(lead); else b.raw(Bytes(lead, 0xFF));
    // Video payloads of 6007 bytes interleaved with AC-3 packets of about 1.5 frames.
    size_t at = 0, a = 0;
    Bytes pendingAc3;
    int64_t pts = 90000;
    while (at < es.size()) {
      size_t n = std::min<size_t>(6007, es.size() - at);
      b.packHeader().pes(0xE0, Bytes(es.begin() + long(at), es.begin() + long(at + n)), at == 0 ? pts : -1);
      at += n;
      if (a < ac3Frames.size()) {
        // Each AC-3 payload: the end of the previous frame, then one whole frame and
        // the start of the next; the pointer names the first frame that begins here.
        Bytes payload = pendingAc3;
        uint16_t pointer = uint16_t(payload.size() + 1);
        payload.insert(payload.end(), ac3Frames[a].begin(), ac3Frames[a].end());
        ++a;
        pendingAc3.clear();
        if (a < ac3Frames.size()) {
          size_t half = ac3Frames[a].size() / 2;
          payload.insert(payload.end(), ac3Frames[a].begin(), ac3Frames[a].begin() + long(half));
          pendingAc3.assign(ac3Frames[a].begin() + long(half), ac3Frames[a].end());
          ++a;
        }
        b.ac3(0x80, payload, pts, 1, pointer);
      }
    }
    if (!pendingAc3.empty()) b.ac3(0x80, pendingAc3, pts, 0, 0);  // no frame begins here
    ASSERT_GT(b.size(), 3 * CPsScanner::kChunkSize);
    auto s = scan(b.bytes(), {0xBD80});
    ASSERT_EQ(s->result, 1);
    const auto packets = idxtest::demux(s->file);
    Bytes rebuilt;
    for (const auto& f : s->video.frames()) {
      Bytes part = idxtest::gather(s->file, packets, f.packetPos, f.offset, f.frameSize);
      rebuilt.insert(rebuilt.end(), part.begin(), part.end());
    }
    EXPECT_EQ(s->video.frameCount(), 120u);
    EXPECT_TRUE(rebuilt == es);
    Bytes audio, expected;
    for (size_t k = 0; k < a; ++k) expected.insert(expected.end(), ac3Frames[k].begin(), ac3Frames[k].end());
    for (const auto& f : s->frames(0)) {
      Bytes part = idxtest::gather(s->file, packets, f.packetPos, f.offset, f.frameLength);
      audio.insert(audio.end(), part.begin(), part.end());
    }
    EXPECT_EQ(s->frames(0).size(), a);
    EXPECT_TRUE(audio == expected);
  }
}

TEST(PsScanner, SubpicturePacketsReachTheSinkWholeAlsoAcrossTheChunkEdge) {
  StreamBuilder b;
  b.packHeader().videoPacks(videoEs(1), 0);
  std::vector<size_t> starts;
  for (size_t k = 0; k < 30; ++k) {
    b.packHeader();
    starts.push_back(b.size());
    b.subpicture(uint8_t(0x20 + k % 2), Bytes(3000 + k, uint8_t(k)), 1000 * int64_t(k));
  }
  auto s = scan(b.bytes(), {});
  ASSERT_EQ(s->result, 1);
  ASSERT_EQ(s->subpictures.packets.size(), starts.size());
  for (size_t k = 0; k < starts.size(); ++k) {
    const auto& [sub, bytes] = s->subpictures.packets[k];
    EXPECT_EQ(sub, 0x20 + k % 2);
    size_t L = size_t(s->file[starts[k] + 4]) << 8 | s->file[starts[k] + 5];
    ASSERT_EQ(bytes.size(), L + 6);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), s->file.begin() + long(starts[k])));
  }
}

TEST(PsScanner, HostileLengthsNeitherCrashNorOverrun) {
  // A video header longer than its packet, a header data length of 255, an AC-3 packet
  // whose pointer runs beyond its payload, an LPCM packet too short for its headers,
  // and a last packet whose length runs past the end of the input.
  StreamBuilder b;
  b.packHeader().videoPacks(videoEs(1), 0);
  b.packHeader().pes(0xE0, Bytes(4, 0), -1, -1, 0, 2);
  b.packHeader().pes(0xE0, Bytes(300, 0x01), -1, -1, 250);
  b.packHeader().ac3(0x80, Bytes(100, 0x0B), 0, 1, 0xFFFF);
  b.packHeader().pes(0xBD, hex("A0 01"), -1, -1, 0, 5);
  b.packHeader().pes(0xE0, cat({frame(2, 100)}), -1, -1, 0, 60000);
  auto s = scan(b.bytes(), {0xBD80, 0xBDA0});
  EXPECT_EQ(s->result, 1);
  EXPECT_GE(s->video.frameCount(), 4u);
  EXPECT_EQ(s->frames(1).size(), 0u);
  EXPECT_EQ(s->position, int64_t(b.size()));
}

TEST(PsScanner, StartPtsIsTheEarliestAmongTheFirstFramesOrNone) {
  // An earlier time stamp while the parser holds at most 4 frames lowers the start;
  // one after that does not.
  StreamBuilder early, late, withoutPts;
  early.packHeader().videoPacks(videoEs(1), 7200);
  early.packHeader().pes(0xE0, frame(3, 100), 3600);
  EXPECT_EQ(scan(early.bytes(), {})->startPts, 3600);
  late.packHeader().videoPacks(videoEs(3), 7200);
  late.packHeader().pes(0xE0, frame(3, 100), 3600);
  EXPECT_EQ(scan(late.bytes(), {})->startPts, 7200);
  withoutPts.packHeader().videoPacks(videoEs(2), -1);
  withoutPts.packHeader().pes(0xE0, frame(3, 100), 3600);
  EXPECT_EQ(scan(withoutPts.bytes(), {})->startPts, -1);
}

TEST(PsScanner, AStopBeforeTheFirstChunkLeavesTheVideoUnfinished) {
  StreamBuilder b;
  b.packHeader().videoPacks(videoEs(2), 0);
  auto s = scan(b.bytes(), {}, /*stop=*/true);
  EXPECT_EQ(s->result, 1);
  EXPECT_EQ(s->position, 0);
  EXPECT_EQ(s->video.frameCount(), 0u);
}

}  // namespace

// An AC-3 packet without a sync frame where its pointer says costs that packet only:
// the frames of the packets behind it are indexed (it used to end AC-3 for the rest of
// the file). Nothing is skipped by the scan, so no range is damaged.
TEST(PsScanner, AnUnreadableAudioPacketCostsOnlyThatPacket) {
  const Bytes ac3 = ac3Frame(10);  // 640 bytes
  StreamBuilder b;
  b.packHeader().videoPacks(videoEs(1), 90000);
  for (int k = 0; k < 6; ++k) {
    b.packHeader();
    if (k == 2)
      b.ac3(0x80, Bytes(ac3.size(), 0x55), 1000 + k, 1, 1);  // no sync frame anywhere
    else
      b.ac3(0x80, ac3, 1000 + k, 1, 1);
  }
  auto s = scan(b.bytes(), {0xBD80});
  ASSERT_EQ(s->result, 1);
  EXPECT_EQ(s->frames(0).size(), 5u);
  EXPECT_TRUE(s->damaged.empty());
}

// A bad length on a packet of each kind: the packet goes to no parser, the range from
// its start to the next packet is reported, and every other frame is indexed as in the
// intact stream. Zeros from the last packet to the end of the file are padding.
TEST(PsScanner, ABadLengthCostsOnlyItsPacket) {
  const Bytes ac3 = ac3Frame(10);
  auto build = [&](int damaged, bool zeroTail) {
    StreamBuilder b;
    b.packHeader().videoPacks(videoEs(2), 90000);
    std::vector<size_t> starts;
    for (int k = 0; k < 6; ++k) {
      b.packHeader();
      starts.push_back(b.bytes().size());
      if (k % 2)
        b.padding(600);
      else
        b.ac3(0x80, ac3, 1000 + k, 1, 1);
      b.padToPack();
    }
    b.packHeader().videoPacks(videoEs(2), 190000);
    Bytes out = b.bytes();
    if (damaged >= 0) {
      out[starts[size_t(damaged)] + 4] = 0xFF;
      out[starts[size_t(damaged)] + 5] = 0xFF;
    }
    if (zeroTail) out.resize(out.size() + 5000, 0);
    return std::make_pair(out, damaged >= 0 ? starts[size_t(damaged)] : 0);
  };
  const auto [clean, unused] = build(-1, false);
  auto ref = scan(clean, {0xBD80});
  ASSERT_EQ(ref->frames(0).size(), 3u);
  ASSERT_GT(ref->video.frames().size(), 10u);
  EXPECT_TRUE(ref->damaged.empty());
  EXPECT_TRUE(scan(build(-1, true).first, {0xBD80})->damaged.empty());

  for (int which : {0, 1}) {  // an AC-3 packet, a padding packet
    SCOPED_TRACE(which);
    const auto [bad, at] = build(which, true);
    auto s = scan(bad, {0xBD80});
    ASSERT_EQ(s->result, 1);
    ASSERT_EQ(s->damaged.size(), 1u);
    EXPECT_EQ(s->damaged[0].start, int64_t(at));
    // The scan resumes at the packet that follows the damaged one.
    EXPECT_EQ(s->damaged[0].end, int64_t(at + 6 + (size_t(clean[at + 4]) << 8 | clean[at + 5])));
    EXPECT_EQ(s->frames(0).size(), which == 0 ? 2u : 3u);
    ASSERT_EQ(s->video.frames().size(), ref->video.frames().size());
    for (size_t k = 0; k < ref->video.frames().size(); ++k) {
      EXPECT_EQ(s->video.frames()[k].packetPos, ref->video.frames()[k].packetPos);
      EXPECT_EQ(s->video.frames()[k].frameSize, ref->video.frames()[k].frameSize);
    }
  }
}
