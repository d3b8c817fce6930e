// The elementary-stream index reader: opening, damaged and short indexes, the media
// information record, frame access bounds, and the exported facades end to end.
#include <gtest/gtest.h>

#include "api/ZemMediaInfo2.h"
#include "esindex/EsIndexFormat.h"
#include "esindex/Mpeg2ESIdxReader.h"
#include "tests/esindex/EsTestUtil.h"

using namespace zemtest;

namespace {

// A stream of `count` frames of 100 bytes each (the bytes are their own offsets mod
// 251), with an index written by hand.
struct Prepared {
  std::string path;
  Bytes stream;
};

Prepared prepare(const ES_INDEX_INFO& header, uint32_t records, size_t streamBytes = 0) {
  Prepared p;
  p.path = tempDir() + "/es.m2v";
  size_t n = streamBytes ? streamBytes : std::max<size_t>(records * 100, 1);
  for (size_t i = 0; i < n; ++i) p.stream.push_back(uint8_t(i % 251));
  writeFileBytes(p.path, p.stream);
  zem::LeWriter w;
  zem::encodeEsIndexInfo(w, header);
  w.zeros(zem::kEsIndexPaddingBytes);
  for (uint32_t i = 0; i < records; ++i) zem::encodeEsFrameInfo(w, {int64_t(i) * 100, 100, 1 + i % 3});
  writeFileBytes(p.path + ".idx", w.data());
  return p;
}

ES_INDEX_INFO header(uint32_t frames, uint32_t rateCode = 3, uint32_t chroma = 1) {
  ES_INDEX_INFO h;
  h.frameCount = frames;
  h.width = 720;
  h.height = 480;
  h.frameRateCode = rateCode;
  h.chromaFormat = chroma;
  h.bitRate = 8000000;
  h.gopLength = 12;
  h.gopIFrames = 1;
  h.gopPFrames = 3;
  h.gopBFrames = 2;
  return h;
}

}  // namespace

TEST(EsIndexReader, FrameAccessAndItsBounds) {
  Prepared p = prepare(header(5), 5);
  CMpeg2ESIdxReader r;
  int32_t size = -7, type = -7;
  EXPECT_EQ(r.GetFrame(0, nullptr, size, type), 0);  // closed
  ASSERT_EQ(r.SetInputFile(CString(p.path)), 1);
  for (int32_t n : {-1, 5, 1 << 30}) {
    EXPECT_EQ(r.GetFrame(n, nullptr, size, type), 0) << n;
    EXPECT_EQ(size, -7);
    EXPECT_EQ(type, -7);
  }
  std::vector<uint8_t> buf(100, 0xEE);
  EXPECT_EQ(r.GetFrame(4, nullptr, size, type), 1);  // only size and type
  EXPECT_EQ(size, 100);
  EXPECT_EQ(type, 2);
  ASSERT_EQ(r.GetFrame(4, buf.data(), size, type), 1);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), p.stream.begin() + 400));
}

TEST(EsIndexReader, DamagedOrMissingFilesFailToOpen) {
  std::string dir = tempDir();
  CMpeg2ESIdxReader r;
  EXPECT_LE(r.SetInputFile(CString(dir + "/none.m2v")), 0);

  Prepared p = prepare(header(5), 5);
  auto idx = readFileBytes(p.path + ".idx");
  struct Case {
    const char* name;
    Bytes index;  // empty: no index file
  } cases[] = {
      {"no index", {}},
      {"shorter than its header", Bytes(idx.begin(), idx.begin() + 40)},
      {"fewer records than counted", Bytes(idx.begin(), idx.end() - 1)},
      {"count far beyond the file", [&] {
         Bytes b = idx;
         b[0] = b[1] = b[2] = b[3] = 0xFF;
         return b;
       }()},
  };
  for (const auto& c : cases) {
    std::remove((p.path + ".idx").c_str());
    if (!c.index.empty()) writeFileBytes(p.path + ".idx", c.index);
    CMpeg2ESIdxReader rr;
    EXPECT_LE(rr.SetInputFile(CString(p.path)), 0) << c.name;
    int32_t size = 0, type = 0;
    EXPECT_EQ(rr.GetFrame(0, nullptr, size, type), 0) << c.name;
    QE_MEDIA_BASE_INFO_ST info;
    EXPECT_EQ(rr.GetMediaInfo(info), 0) << c.name;
    EXPECT_EQ(info.containerCode, ZEM_CONTAINER_DEFAULT) << c.name;
    EXPECT_EQ(rr.Initialize(), 1);
  }
}

TEST(EsIndexReader, FrameCutShortByTheFileIsAnError) {
  // The index promises 5 frames of 100 bytes; the stream has shrunk to 450 bytes.
  Prepared p = prepare(header(5), 5, 450);
  CMpeg2ESIdxReader r;
  ASSERT_EQ(r.SetInputFile(CString(p.path)), 1);
  std::vector<uint8_t> buf(100);
  int32_t size = 0, type = 0;
  EXPECT_EQ(r.GetFrame(3, buf.data(), size, type), 1);
  EXPECT_EQ(r.GetFrame(4, buf.data(), size, type), 0);
}

TEST(EsIndexReader, MediaInformationRecord) {
  struct Case {
    uint32_t rateCode;
    double rate;
    uint32_t chroma;
    uint16_t bitCount;
    uint32_t chromaCode;
  } cases[] = {
      {1, 24000.0 / 1001, 1, 12, 1}, {2, 24, 2, 16, 2}, {3, 25, 3, 24, 4}, {4, 30000.0 / 1001, 0, 16, 2},
      {5, 30, 1, 12, 1},             {6, 50, 1, 12, 1}, {7, 60000.0 / 1001, 1, 12, 1},
      {8, 60, 1, 12, 1},             {0, 25, 1, 12, 1}, {9, 25, 1, 12, 1}, {15, 25, 1, 12, 1},
  };
  for (const Case& c : cases) {
    Prepared p = prepare(header(7, c.rateCode, c.chroma), 7);
    CMpeg2ESIdxReader r;
    ASSERT_EQ(r.SetInputFile(CString(p.path)), 1);
    QE_MEDIA_BASE_INFO_ST info;
    info.videoFormat.biSize = 40;
    info.videoFormat.biPlanes = 1;
    info.audioCodec = 1048;
    ASSERT_EQ(r.GetMediaInfo(info), 1);
    SCOPED_TRACE(c.rateCode);
    EXPECT_DOUBLE_EQ(info.frameRate, c.rate);
    EXPECT_EQ(info.duration, int64_t(70000000.0 / c.rate));
    EXPECT_EQ(info.videoFormat.biBitCount, c.bitCount);
    EXPECT_EQ(info.chromaCode, c.chromaCode);
    EXPECT_EQ(info.fileSize, p.stream.size());
    EXPECT_EQ(info.containerCode, 2097u);
    EXPECT_EQ(info.videoCodec, 92u);
    EXPECT_EQ(info.videoValueA, 1u);
    EXPECT_EQ(info.videoValueB, 1u);
    EXPECT_EQ(info.frameCount, 7u);
    EXPECT_EQ(info.videoFormat.biWidth, 720);
    EXPECT_EQ(info.videoFormat.biHeight, 480);
    EXPECT_EQ(info.videoFormat.biCompression, 0x53454D4Du);
    EXPECT_EQ(info.videoFourCC, 0x53454D4Du);
    EXPECT_EQ(info.bitRate, 8000000u);
    EXPECT_EQ(info.gopLength, 12u);
    EXPECT_EQ(info.gopIFrames, 1u);
    EXPECT_EQ(info.gopPFrames, 3u);
    EXPECT_EQ(info.gopBFrames, 2u);
    EXPECT_EQ(info.hasAudio, 0u);
    EXPECT_EQ(info.audioCount, 0u);
    // Fields the reader does not own keep the caller's values.
    EXPECT_EQ(info.videoFormat.biSize, 40u);
    EXPECT_EQ(info.videoFormat.biPlanes, 1);
    EXPECT_EQ(info.audioCodec, 1048u);
  }
}

TEST(EsIndexReader, EmptyIndexOpens) {
  for (bool padded : {true, false}) {
    Prepared p = prepare(header(0), 0);
    if (!padded) {  // only the 48 header bytes
      auto idx = readFileBytes(p.path + ".idx");
      writeFileBytes(p.path + ".idx", Bytes(idx.begin(), idx.begin() + 48));
    }
    CMpeg2ESIdxReader r;
    ASSERT_EQ(r.SetInputFile(CString(p.path)), 1) << padded;
    int32_t size = 0, type = 0;
    EXPECT_EQ(r.GetFrame(0, nullptr, size, type), 0);
    QE_MEDIA_BASE_INFO_ST info;
    ASSERT_EQ(r.GetMediaInfo(info), 1);
    EXPECT_EQ(info.duration, 0);
    EXPECT_EQ(info.frameCount, 0u);
  }
}

TEST(EsIndexReader, SecondGenerationMediaInformation) {
  CMpeg2ESIdxReader r;
  ZEM_MEDIA_INFO2 info2;
  EXPECT_EQ(r.GetMediaInfo(info2), -11);
  Prepared p = prepare(header(6, 4, 2), 6);
  ASSERT_EQ(r.SetInputFile(CString(p.path)), 1);
  ASSERT_EQ(r.GetMediaInfo(info2), 1);
  EXPECT_EQ(info2.m_pInfo->containerCode, 2097u);
  EXPECT_EQ(info2.m_pInfo->fileSize, p.stream.size());
  ASSERT_EQ(info2.m_pInfo->videoCount, 1u);
  EXPECT_EQ(info2.m_pInfo->audioCount, 0u);
  EXPECT_EQ(info2.m_pInfo->videoStreams[0].frameCount, 6u);
  EXPECT_EQ(info2.m_pInfo->videoStreams[0].chromaCode, 2u);
  EXPECT_EQ(info2.m_pInfo->videoStreams[0].gopLength, 12u);
  EXPECT_EQ(info2.m_pInfo->videoStreams[0].videoFormat.biWidth, 720);
}

TEST(EsIndexFacades, IndexThenReadThroughTheExportedClasses) {
  Bytes s = cat({sequenceHeader(352, 288, 2, 3), sequenceExtension(1), gopHeader(true), frame(1, 500),
                 frame(2, 300), frame(3, 100), frame(3, 100), frame(2, 300)});
  std::string path = tempDir() + "/f.m2v";
  writeFileBytes(path, s);
  ZEM_ESFileIdxWriter w;
  ASSERT_EQ(w.Initialize(), 1);
  ASSERT_EQ(w.SetInputFile(CString(path)), 1);
  ASSERT_EQ(w.Start(), 1);
  ES_PROGRESS_INFO prog;
  ASSERT_EQ(w.GetProgress(prog), 1);
  EXPECT_EQ(prog.status, ES_STATUS_FINISHED);
  EXPECT_EQ(prog.percent, 100u);
  EXPECT_EQ(prog.frameCount, 5u);  // the last frame, closed by the end of the file, counts too

  ZEM_ESFileIdxReader r;
  ASSERT_EQ(r.Initialize(), 1);
  ASSERT_EQ(r.SetInputFile(CString(path)), 1);
  QE_MEDIA_BASE_INFO_ST info;
  ASSERT_EQ(r.GetMediaInfo(info), 1);
  EXPECT_EQ(info.frameCount, 5u);
  EXPECT_EQ(info.gopLength, 5u);
  EXPECT_EQ(info.gopBFrames, 2u);
  Bytes all;
  for (int32_t n = 0; n < 5; ++n) {
    int32_t size = 0, type = 0;
    ASSERT_EQ(r.GetFrame(n, nullptr, size, type), 1);
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    ASSERT_EQ(r.GetFrame(n, buf.data(), size, type), 1);
    EXPECT_EQ(type, int32_t("\1\2\3\3\2"[n]));
    all.insert(all.end(), buf.begin(), buf.end());
  }
  EXPECT_EQ(all, s);
}
