// The index of real program streams (ffmpeg's DVD muxer with AC-3, MP2 and LPCM, and
// mplex), checked against what ffmpeg extracts and what ffprobe reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "IndexTestUtil.h"
#include "mpeg/MpegSyntax.h"
#include "platform/MappedFile.h"
#include "support/Fixtures.h"

using idxtest::Bytes;

namespace {

// Coded-order picture types as ffprobe reports them.
std::string codedOrderTypes(const std::string& path) {
  std::string out;
  zemtest::runCommand("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type,coded_picture_number -of csv '" +
                          path + "'",
                      &out);
  std::map<int, char> byNumber;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("frame,", 0) != 0) continue;
    std::istringstream f(line);
    std::string tag, type, number;
    std::getline(f, tag, ',');
    std::getline(f, type, ',');
    std::getline(f, number, ',');
    if (!type.empty() && !number.empty()) byNumber[std::stoi(number)] = type[0];
  }
  std::string s;
  for (auto& [n, t] : byNumber) s += t;
  return s;
}

Bytes ffmpegExtract(const std::string& path, const std::string& map, const std::string& format) {
  std::string out;
  zemtest::runCommand("ffmpeg -nostdin -v error -i '" + path + "' -map " + map + " -c copy -f " + format + " -", &out);
  return Bytes(out.begin(), out.end());
}

// The elementary stream from its first sequence header on.
Bytes fromFirstSequenceHeader(const Bytes& es) {
  for (size_t i = 0; i + 4 <= es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB3) return Bytes(es.begin() + long(i), es.end());
  return {};
}

struct Case {
  const char* fixture;
  int audioTables;
  const char* inside = "";  // the VOB inside a fixture folder
};

class RealStreamIndex : public ::testing::TestWithParam<Case> {};

TEST_P(RealStreamIndex, EntriesRebuildTheElementaryStreams) {
  const Case c = GetParam();
  std::string path = zemtest::fixture(c.fixture);
  ASSERT_FALSE(path.empty());
  path += c.inside;
  std::string idxPath = zemtest::tempDir() + "/out.idx";
  auto job = idxtest::indexFile(path, idxPath);
  ASSERT_EQ(job.result, 1);
  ASSERT_TRUE(job.image.has_value());
  const auto& img = *job.image;
  ASSERT_EQ(int(img.audio.size()), c.audioTables);

  const Bytes ps = zemtest::readFileBytes(path);
  const auto packets = idxtest::demux(ps);

  // One entry per coded frame, in coded order, with ffprobe's picture types.
  std::string types;
  for (const auto& e : img.videoEntries) types += e.pictureType == 1 ? 'I' : e.pictureType == 2 ? 'P' : e.pictureType == 3 ? 'B' : '?';
  EXPECT_EQ(types, codedOrderTypes(path));

  // The entries' bytes, one after the other, are the video elementary stream.
  Bytes video;
  for (const auto& e : img.videoEntries) {
    Bytes part = idxtest::gather(ps, packets, e.packetPos, e.offset, e.frameSize);
    ASSERT_EQ(part.size(), e.frameSize);
    // Each entry begins at a start code: the sequence header or the picture header.
    ASSERT_GE(part.size(), 4u);
    EXPECT_TRUE(part[0] == 0 && part[1] == 0 && part[2] == 1 && (part[3] == 0xB3 || part[3] == 0x00 || part[3] == 0xB8));
    video.insert(video.end(), part.begin(), part.end());
  }
  Bytes expected = fromFirstSequenceHeader(ffmpegExtract(path, "0:v:0", "mpeg2video"));
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(video.size(), expected.size());
  EXPECT_TRUE(video == expected);
  EXPECT_EQ(img.videoEntries[0].pictureType, 1);

  // Each MPEG audio and AC-3 table rebuilds the stream ffmpeg copies out; LPCM is
  // counted in frames of 1920 samples.
  int audioIndex = 0;
  for (const auto& t : img.audio) {
    const int k = audioIndex++;
    if (t.head.format == 4) {
      size_t dataBytes = 0;
      for (const auto& p : packets)
        if (p.id == 0xBD && p.substream == (t.head.streamId & 0xFF)) dataBytes += p.payloadLength;
      uint32_t frameBytes = t.head.waveFormat.nBlockAlign * 1920u;
      EXPECT_EQ(t.entries.size(), dataBytes / frameBytes) << "LPCM table " << k;
      for (const auto& e : t.entries) EXPECT_EQ(e.frameLength, frameBytes);
      continue;
    }
    Bytes audio;
    for (const auto& e : t.entries) {
      Bytes part = idxtest::gather(ps, packets, e.packetPos, e.offset, e.frameLength);
      EXPECT_EQ(part.size(), e.frameLength);
      audio.insert(audio.end(), part.begin(), part.end());
    }
    Bytes ref = ffmpegExtract(path, "0:a:" + std::to_string(k), t.head.format == 0 ? "ac3" : "mp2");
    ASSERT_FALSE(ref.empty());
    // ffmpeg copies the whole stream; the index holds every frame that begins in it,
    // the last one possibly cut by the end of the file.
    EXPECT_EQ(audio.size(), ref.size()) << "audio table " << k;
    EXPECT_TRUE(audio == ref) << "audio table " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealStreamIndex,
                         ::testing::Values(Case{"pal_ac3_mp2.vob", 2}, Case{"ntsc_ac3_lpcm.vob", 2},
                                           Case{"mplex.vob", 1}, Case{"pal_ac3_51.vob", 2},
                                           Case{"vts_subpictures.dvd", 1, "/VIDEO_TS/VTS_01_1.VOB"}),
                         [](const auto& info) {
                           std::string n = info.param.fixture;
                           return n.substr(0, n.find('.'));
                         });

// The memchr finder finds exactly the start codes of the byte-stepping finder on real
// coded data.
TEST(StartCodeFinder, MatchesTheByteSteppingFinderOnRealData) {
  for (const char* name : {"pal_ac3_mp2.vob", "mplex.vob"}) {
    Bytes b = zemtest::readFileBytes(zemtest::fixture(name));
    ASSERT_GT(b.size(), 4096u);
    const size_t limit = b.size() - 16;
    std::vector<size_t> stepping, fast;
    for (size_t i = 0; i < limit;) {
      bool found = false;
      size_t next = zem::startCodeStep(b.data(), i, found);
      if (found) stepping.push_back(i);
      i = next;
    }
    for (size_t i = 0; i < limit;) {
      size_t j = zem::findStartCode(b.data(), i, limit);
      if (j >= limit) break;
      fast.push_back(j);
      i = j + 3;
    }
    EXPECT_GT(stepping.size(), 100u);
    EXPECT_EQ(stepping, fast) << name;
  }
}

// The three ways the scan reads a file give one index: a mapping streamed in chunks
// small enough that the helper thread unmaps most of the file while the scan runs, the
// whole mapping, and (a joined source whose window straddles the files) reads.
TEST(ScanReadPaths, StreamedMappingGivesTheSameIndex) {
  zemtest::MappingOn mapping;
  const std::string src = zemtest::fixture("pal_long.vob");
  ASSERT_FALSE(src.empty());
  const std::string dir = zemtest::tempDir();
  auto indexBytes = [&](int64_t chunk, const std::string& name) {
    zem::MappedFile::setStreamChunk(chunk);
    auto job = idxtest::indexFile(src, dir + "/" + name);
    zem::MappedFile::setStreamChunk(0);
    EXPECT_EQ(job.result, 1) << name;
    EXPECT_TRUE(job.image.has_value()) << name;
    return zemtest::readFileBytes(dir + "/" + name);
  };
  const Bytes whole = indexBytes(0, "whole.idx");  // 8 MiB chunks: nothing is unmapped
  ASSERT_FALSE(whole.empty());
  EXPECT_EQ(indexBytes(64 << 10, "chunk64k.idx"), whole);
  EXPECT_EQ(indexBytes(4096, "chunk4k.idx"), whole);
}

}  // namespace
