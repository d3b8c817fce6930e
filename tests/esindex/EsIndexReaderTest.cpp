// The elementary-stream index reader: opening, damaged and short indexes, the media
// information record, frame access bounds, and the exported facades end to end.
#include <gtest/gtest.h>

#include "api/ZemMediaInfo2.h"
#include "esindex/EsIndexFormat.h"
#include "esindex/Mpeg2ESIdxReader.h"
#include "index/IndexMediaCheck.h"
#include "tests/esindex/EsTestUtil.h"

using namespace zemtest;

namespace {

// A stream of `count` frames of 100 bytes each with an index written by hand. Each
// frame begins as its record promises (a sequence header for record 0, else a picture
// header of the record's type 1 + i % 3) and is filled with bytes that hold no start
// code, so that the index describes the stream.
struct Prepared {
  // The media path; the index lies beside it under the same name with ".idx" appended, which is
  // where the reader looks for it.
  std::string path;
  Bytes stream;
};

Bytes framesOf100(uint32_t records) {
  Bytes b;
  for (uint32_t i = 0; i < records; ++i) {
    const uint32_t type = 1 + i % 3;
    // The picture type sits in bits 3 to 5 of the second byte after the start code, so type 2 is
    // written as 0x10. Record 0 has type 1, which goes with its sequence header.
    Bytes head = i == 0 ? Bytes{0, 0, 1, 0xB3} : Bytes{0, 0, 1, 0, 0, uint8_t(type << 3)};
    b.insert(b.end(), head.begin(), head.end());
    // The filler runs from 0x80 to 0xFE, so it holds neither the zeros nor the one that a start
    // code prefix needs.
    for (size_t k = head.size(); k < 100; ++k) b.push_back(uint8_t(0x80 | ((i * 100 + k) % 127)));
  }
  return b;
}

// The header is written as given and not derived from the records, so its frame count must equal
// `records` for the index to open. A streamBytes of 0 keeps the natural length of 100 bytes per
// record.
Prepared prepare(const ES_INDEX_INFO& header, uint32_t records, size_t streamBytes = 0) {
  Prepared p;
  p.path = tempDir() + "/es.m2v";
  p.stream = framesOf100(records);
  if (streamBytes) p.stream.resize(streamBytes, 0x80);
  writeFileBytes(p.path, p.stream);
  zem::LeWriter w;
  zem::encodeEsIndexInfo(w, header);
  // The padding takes the 48 header bytes up to offset 256, where the records begin.
  w.zeros(zem::kEsIndexPaddingBytes);
  // Record 4, for example, becomes offset 400, size 100, type 2, matching what framesOf100 put
  // there.
  for (uint32_t i = 0; i < records; ++i) zem::encodeEsFrameInfo(w, {int64_t(i) * 100, 100, 1 + i % 3});
  writeFileBytes(p.path + ".idx", w.data());
  return p;
}

// The defaults stand for 25 frames per second and chroma format 1. Fields not set here keep the
// values of a fresh ES_INDEX_INFO.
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
  // The -7 is a marker no successful call would give, so the loop below can tell that a refused
  // call left both outputs alone.
  int32_t size = -7, type = -7;
  EXPECT_EQ(r.GetFrame(0, nullptr, size, type), 0);  // closed
  ASSERT_EQ(r.SetInputFile(CString(p.path)), 1);
  // Below the range, the first index past the last frame, and a number whose product with the
  // 16-byte record size no longer fits in 32 bits.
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

// Every failure must leave the reader closed but usable: frames and media information are refused
// with 0, while Initialize still succeeds. The open may report 0 or a negative code, hence the
// comparisons with EXPECT_LE.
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
         // The count becomes 0xFFFFFFFF while the file still holds five records, so it has to be
         // checked against the file size.
         b[0] = b[1] = b[2] = b[3] = 0xFF;
         return b;
       }()},
  };
  for (const auto& c : cases) {
    // Without this the "no index" case would find the intact index that prepare wrote.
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

TEST(EsIndexReader, MediaInformationRecord) {
  struct Case {
    // Codes 1 to 8 each have their own rate; 0, 9 and 15 fall back to 25. Chroma format 0 is
    // reported like format 2, with 16 bits and code 2, whereas format 3 gives 24 bits and code 4.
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
    // These three are set before the call so that the end of the loop can show they survive it.
    info.videoFormat.biSize = 40;
    info.videoFormat.biPlanes = 1;
    info.audioCodec = 1048;
    ASSERT_EQ(r.GetMediaInfo(info), 1);
    SCOPED_TRACE(c.rateCode);
    EXPECT_DOUBLE_EQ(info.frameRate, c.rate);
    // Durations count units of 100 ns, 10,000,000 to the second, and drop the fraction. Seven
    // frames at 25 per second give 2,800,000; at 24000/1001 they give 2,919,583.
    EXPECT_EQ(info.duration, int64_t(70000000.0 / c.rate));
    EXPECT_EQ(info.videoFormat.biBitCount, c.bitCount);
    EXPECT_EQ(info.chromaCode, c.chromaCode);
    // The size is that of the media file, not of the index.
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

TEST(EsIndexReader, SecondGenerationMediaInformation) {
  CMpeg2ESIdxReader r;
  ZEM_MEDIA_INFO2 info2;
  // On a closed reader this overload answers -11, where the one taking QE_MEDIA_BASE_INFO_ST
  // answers 0.
  EXPECT_EQ(r.GetMediaInfo(info2), -11);
  Prepared p = prepare(header(6, 4, 2), 6);
  ASSERT_EQ(r.SetInputFile(CString(p.path)), 1);
  ASSERT_EQ(r.GetMediaInfo(info2), 1);
  EXPECT_EQ(info2.m_pInfo->containerCode, 2097u);
  EXPECT_EQ(info2.m_pInfo->fileSize, p.stream.size());
  // Asserted rather than expected, because the lines below index videoStreams[0].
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
  // Start runs the whole job before it returns, so the progress read next is already final and the
  // index is on disk for the reader.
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
    // Reading takes two calls: a null buffer asks for the size, then a buffer of that size
    // receives the frame.
    ASSERT_EQ(r.GetFrame(n, nullptr, size, type), 1);
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    ASSERT_EQ(r.GetFrame(n, buf.data(), size, type), 1);
    EXPECT_EQ(type, int32_t("\1\2\3\3\2"[n]));
    all.insert(all.end(), buf.begin(), buf.end());
  }
  // The frames join up to the whole stream because record 0 takes in the headers before its
  // picture, each record begins where the one before ends, and this stream has no leading bytes or
  // end code outside them.
  EXPECT_EQ(all, s);
}

namespace {

// A stream of the writer's making: sequence header, GOP, then I P B B P, twice.
Bytes realStream(size_t slice = 300) {
  return cat({sequenceHeader(352, 288, 2, 3), sequenceExtension(1), gopHeader(true), frame(1, slice),
              frame(2, slice), frame(3, slice / 2), frame(3, slice / 2), frame(2, slice), sequenceHeader(352, 288, 2, 3),
              gopHeader(false), frame(1, slice), frame(2, slice), frame(3, slice / 2), frame(3, slice / 2),
              frame(2, slice)});
}

void flip(Bytes& b, size_t at, uint8_t bits) { b.at(at) ^= bits; }

}  // namespace

// Covers three outcomes: pairs refused at open with kIndexMismatch, pairs that open although the
// index ends early, and a stream changed at a place that only shows when that frame is read.
TEST(EsIndexReader, IndexThatDoesNotDescribeItsStreamIsRefused) {
  const Bytes stream = realStream();
  const std::string dir = tempDir();
  const std::string path = dir + "/v.m2v";
  writeFileBytes(path, stream);
  estest::IndexRun run = estest::indexPath(path);
  ASSERT_EQ(run.startResult, 1);
  ASSERT_EQ(run.index.frames.size(), 10u);
  const Bytes index = readFileBytes(path + ".idx");
  // Another stream of the same size whose frames lie elsewhere.
  Bytes other = cat({sequenceHeader(352, 288, 2, 3), gopHeader(true), frame(1, 500), frame(2, 200)});
  // Padding to the same length means the file size alone cannot give the replacement away.
  other.resize(stream.size(), 0x80);
  Bytes otherIndex;
  {
    const std::string o = dir + "/o.m2v";
    writeFileBytes(o, cat({sequenceHeader(720, 576, 2, 3), frame(1, 900), frame(2, 700), frame(3, 200)}));
    ASSERT_EQ(estest::indexPath(o).startResult, 1);
    otherIndex = readFileBytes(o + ".idx");
  }
  // Within a record the offset is at byte 0, the size at 8 and the type at 12; record 7 starts at
  // 256 + 112 = 368.
  auto rec = [](size_t i) { return size_t(ES_INDEX_RECORDS_OFFSET) + 16 * i; };
  // Each case spoils either the media or the index. Flipping bit 0 of the second record's type
  // turns 2 into 3, P into B, and flipping bit 0 of size byte 10 shifts the last size by 65536.
  struct Case {
    const char* name;
    Bytes media;
    Bytes idx;
  } cases[] = {
      {"stream replaced by another of the same size", other, index},
      {"stream cut to half", Bytes(stream.begin(), stream.begin() + stream.size() / 2), index},
      {"stream cut by its last byte", Bytes(stream.begin(), stream.end() - 1), index},
      {"stream emptied", Bytes{}, index},
      {"the index of another stream", stream, otherIndex},
      {"an index without frames", stream, Bytes(index.begin(), index.begin() + 256)},
      {"an index of only its 48 header bytes", stream, Bytes(index.begin(), index.begin() + 48)},
      {"first record's offset moved", stream, [&] { Bytes b = index; flip(b, rec(0), 0x04); return b; }()},
      {"second record's offset moved", stream, [&] { Bytes b = index; flip(b, rec(1), 0x01); return b; }()},
      {"second record's type changed", stream, [&] { Bytes b = index; flip(b, rec(1) + 12, 0x01); return b; }()},
      {"middle record's size grown", stream, [&] { Bytes b = index; flip(b, rec(5) + 8, 0x10); return b; }()},
      {"last record's size beyond the stream", stream, [&] { Bytes b = index; flip(b, rec(9) + 10, 0x01); return b; }()},
      {"an unsampled record's offset moved back", stream, [&] { Bytes b = index; flip(b, rec(7), 0x20); return b; }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFileBytes(path, c.media);
    if (c.idx.size() == 48) {
      // The header alone says ten frames: shorter than its count, a damaged index.
      writeFileBytes(path + ".idx", c.idx);
      CMpeg2ESIdxReader r;
      EXPECT_LE(r.SetInputFile(CString(path)), 0);
      continue;
    }
    Bytes idx = c.idx;
    // The count has to agree with the missing records; left at ten, the file would be a damaged
    // index, as in the 48-byte case, and not a mismatch.
    if (idx.size() == 256) idx[0] = idx[1] = idx[2] = idx[3] = 0;  // frame count 0
    writeFileBytes(path + ".idx", idx);
    CMpeg2ESIdxReader r;
    EXPECT_EQ(r.SetInputFile(CString(path)), zem::idx::kIndexMismatch);
    EXPECT_NE(r.indexError().find(" does not describe " + path), std::string::npos) << r.indexError();
    EXPECT_NE(r.indexError().find("index it again"), std::string::npos) << r.indexError();
    int32_t size = 0, type = 0;
    // A refused open leaves nothing to serve, not even the size and type of a frame.
    EXPECT_EQ(r.GetFrame(0, nullptr, size, type), 0);
    QE_MEDIA_BASE_INFO_ST info;
    EXPECT_EQ(r.GetMediaInfo(info), 0);
    // Through the exported reader the same.
    ZEM_ESFileIdxReader facade;
    EXPECT_EQ(facade.SetInputFile(CString(path)), zem::idx::kIndexMismatch);
  }

  // The intact pair opens, and so does the index of a stopped job (the stream goes on
  // past its last frame).
  writeFileBytes(path, stream);
  writeFileBytes(path + ".idx", index);
  {
    CMpeg2ESIdxReader r;
    EXPECT_EQ(r.SetInputFile(CString(path)), 1);
  }
  {
    Bytes partial(index.begin(), index.begin() + long(rec(6)));
    // The count is lowered to the six records kept; otherwise the file would be shorter than its
    // header promises.
    partial[0] = 6, partial[1] = partial[2] = partial[3] = 0;
    writeFileBytes(path + ".idx", partial);
    CMpeg2ESIdxReader r;
    EXPECT_EQ(r.SetInputFile(CString(path)), 1);
    EXPECT_EQ(r.frames().size(), 6u);
  }

  // A frame the open does not sample, changed after the index was made: its read is
  // refused, the others are served.
  writeFileBytes(path + ".idx", index);
  Bytes changed = stream;
  // Only the code byte of the frame's start code changes, so sizes and offsets still fit and the
  // open succeeds.
  changed.at(size_t(run.index.frames[7].offset) + 3) = 0xB8;  // now a GOP start code
  writeFileBytes(path, changed);
  CMpeg2ESIdxReader r;
  ASSERT_EQ(r.SetInputFile(CString(path)), 1);
  for (int32_t n = 0; n < 10; ++n) {
    int32_t size = 0, type = 0;
    // This succeeds for frame 7 too: size and type are given without the check that refuses the
    // read below.
    ASSERT_EQ(r.GetFrame(n, nullptr, size, type), 1);
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    const int got = r.GetFrame(n, buf.data(), size, type);
    if (n == 7) {
      EXPECT_EQ(got, zem::idx::kIndexMismatch);
      EXPECT_NE(r.indexError().find("frame 7 is not where it lists it"), std::string::npos) << r.indexError();
    } else {
      EXPECT_EQ(got, 1) << n;
    }
  }
}
