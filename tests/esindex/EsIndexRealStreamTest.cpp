// Real streams from ffmpeg's MPEG-2 video encoder: the index against ffprobe's coded
// order, record contiguity, and every frame read back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "esindex/Mpeg2ESIdxReader.h"
#include "tests/esindex/EsTestUtil.h"

using namespace zemtest;

namespace {

// Picture types in coded order, as ffprobe reports them ("IPBB...").
std::string ffprobeCodedTypes(const std::string& path) {
  std::string out;
  int rc = runCommand("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type,coded_picture_number -of csv '" +
                          path + "'",
                      &out);
  EXPECT_EQ(rc, 0);
  std::map<long, char> byCoded;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // frame,<pict_type>,<coded_picture_number>[,side_data...]
    if (line.rfind("frame,", 0) != 0) continue;
    std::istringstream f(line);
    std::string tag, type, coded;
    std::getline(f, tag, ',');
    std::getline(f, type, ',');
    std::getline(f, coded, ',');
    if (!type.empty() && !coded.empty()) byCoded[std::stol(coded)] = type[0];
  }
  std::string s;
  for (auto& [n, t] : byCoded) s += t;
  return s;
}

struct Fixture {
  const char* name;
  uint32_t chromaFormat;
  uint32_t frameRateCode;
  double frameRate;
};

class EsRealStream : public ::testing::TestWithParam<Fixture> {};

}  // namespace

TEST_P(EsRealStream, IndexAgreesWithFfprobeAndFramesReadBackExactly) {
  const Fixture& fx = GetParam();
  std::string src = fixture(fx.name);
  ASSERT_FALSE(src.empty());
  std::string path = tempDir() + "/" + fx.name;
  Bytes stream = readFileBytes(src);
  writeFileBytes(path, stream);

  estest::IndexRun run = estest::indexPath(path);
  ASSERT_EQ(run.setResult, 1);
  ASSERT_EQ(run.startResult, 1);
  EXPECT_EQ(run.progress.status, ES_STATUS_FINISHED);
  const auto& frames = run.index.frames;
  const ES_INDEX_INFO& h = run.index.header;

  std::string types;
  for (const auto& f : frames) types += " IPBD"[f.pictureType <= 4 ? f.pictureType : 0];
  std::string expected = ffprobeCodedTypes(path);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(types, expected);
  EXPECT_EQ(h.frameCount, frames.size());
  // A real stream ends with a sequence end code (or the end of the file): the frame it
  // closes counts in the progress of the finished job as in the index.
  EXPECT_EQ(run.progress.frameCount, frames.size());
  EXPECT_EQ(run.index.bytes, 256 + 16 * frames.size());

  // Contiguous from the first sequence header to the end of the stream (a trailing
  // sequence end code lies outside every record).
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(Bytes(stream.begin() + frames[0].offset, stream.begin() + frames[0].offset + 4), hex("00 00 01 B3"));
  for (size_t i = 1; i < frames.size(); ++i) ASSERT_EQ(frames[i].offset, frames[i - 1].offset + frames[i - 1].size);
  int64_t end = int64_t(stream.size());
  if (stream.size() >= 4 && Bytes(stream.end() - 4, stream.end()) == hex("00 00 01 B7")) end -= 4;
  EXPECT_EQ(frames.back().offset + frames.back().size, end);

  EXPECT_EQ(h.width, 352u);
  EXPECT_EQ(h.height, 288u);
  EXPECT_EQ(h.chromaFormat, fx.chromaFormat);
  EXPECT_EQ(h.frameRateCode, fx.frameRateCode);

  // Every frame through the reader, byte for byte, in a shuffled order.
  CMpeg2ESIdxReader reader;
  ASSERT_EQ(reader.SetInputFile(CString(path)), 1);
  std::vector<int32_t> order(frames.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = int32_t((i * 7919) % order.size());
  std::vector<uint8_t> buf;
  for (int32_t n : order) {
    int32_t size = -1, type = -1;
    ASSERT_EQ(reader.GetFrame(n, nullptr, size, type), 1);
    ASSERT_EQ(size, int32_t(frames[size_t(n)].size));
    ASSERT_EQ(type, int32_t(frames[size_t(n)].pictureType));
    buf.assign(size_t(size), 0xEE);
    ASSERT_EQ(reader.GetFrame(n, buf.data(), size, type), 1);
    ASSERT_TRUE(std::equal(buf.begin(), buf.end(), stream.begin() + frames[size_t(n)].offset)) << "frame " << n;
  }

  QE_MEDIA_BASE_INFO_ST info;
  ASSERT_EQ(reader.GetMediaInfo(info), 1);
  EXPECT_EQ(info.containerCode, 2097u);
  EXPECT_EQ(info.fileSize, stream.size());
  EXPECT_EQ(info.frameCount, frames.size());
  EXPECT_DOUBLE_EQ(info.frameRate, fx.frameRate);
  EXPECT_EQ(info.duration, int64_t(double(int64_t(frames.size()) * 10000000) / fx.frameRate));
  EXPECT_EQ(info.chromaCode, fx.chromaFormat == 1 ? 1u : 2u);
  EXPECT_EQ(info.videoFormat.biBitCount, fx.chromaFormat == 1 ? 12 : 16);
  EXPECT_EQ(info.gopLength, h.gopLength);
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, EsRealStream,
                         ::testing::Values(Fixture{"es_bframes.m2v", 1, 3, 25.0},
                                           Fixture{"es_intra.m2v", 1, 4, 30000.0 / 1001.0},
                                           Fixture{"es_422.m2v", 2, 3, 25.0}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           return n.substr(3, n.find('.') - 3);
                         });

TEST(EsRealStreamGop, GopStructureOfTheEncodings) {
  // -bf 2 -g 12, closed GOPs: I P B B P B B P B B in coded order before the next I.
  estest::IndexRun b = estest::indexPath([] {
    std::string p = tempDir() + "/b.m2v";
    writeFileBytes(p, readFileBytes(fixture("es_bframes.m2v")));
    return p;
  }());
  ASSERT_EQ(b.startResult, 1);
  std::string types;
  for (const auto& f : b.index.frames) types += " IPBD"[f.pictureType];
  size_t second = types.find('I', 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(b.index.header.gopLength, second);
  EXPECT_EQ(b.index.header.gopIFrames, 1u);
  EXPECT_EQ(b.index.header.gopPFrames, uint32_t(std::count(types.begin(), types.begin() + second, 'P')));
  EXPECT_EQ(b.index.header.gopBFrames, 2u);

  estest::IndexRun i = estest::indexPath([] {
    std::string p = tempDir() + "/i.m2v";
    writeFileBytes(p, readFileBytes(fixture("es_intra.m2v")));
    return p;
  }());
  ASSERT_EQ(i.startResult, 1);
  EXPECT_EQ(i.index.header.gopLength, 1u);
  EXPECT_EQ(i.index.header.gopIFrames, 1u);
  EXPECT_EQ(i.index.header.gopPFrames + i.index.header.gopBFrames, 0u);
}
