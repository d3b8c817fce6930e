// Indexing and reading of MPEG video elementary streams.
//
// ZEM_ESFileIdxWriter scans a bare MPEG-1/MPEG-2 video elementary stream once and writes
// its side index, the input path with ".idx" appended:
//
//   offset 0    ES_INDEX_INFO (48 bytes): stream parameters and the first GOP's structure
//   offset 48   208 zero bytes
//   offset 256  frameCount x ES_FRAME_INFO (16 bytes each), in stream order
//
// little-endian throughout, no signature. ZEM_ESFileIdxReader opens the stream with that
// index and serves the media information and any frame's bytes by number.
//
// The writer's job runs on the thread that calls Start; GetProgress and Stop are meant
// for another thread while Start runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/ZemApi.h"
#include "api/ZemMediaInfo.h"
#include "api/ZemString.h"

// The index header: twelve unsigned 32-bit little-endian fields.
struct ES_INDEX_INFO {
  uint32_t frameCount = 0;       // ES_FRAME_INFO records at offset 256
  uint32_t width = 0;            // horizontal_size_value of the first sequence header
  uint32_t height = 0;           // vertical_size_value of the first sequence header
  uint32_t aspectRatioCode = 0;  // aspect_ratio_information
  uint32_t frameRateCode = 0;    // frame_rate_code
  uint32_t bitRate = 0;          // bit_rate_value x 400 (the extension is not added)
  uint32_t chromaFormat = 0;     // of the first sequence extension; 0 without one
  uint32_t closedGop = 0;        // closed_gop of the first GOP header
  uint32_t gopLength = 1;        // records of types 1..3 up to the second I record
  uint32_t gopIFrames = 1;       // I records in that span
  uint32_t gopPFrames = 0;       // P records in that span
  uint32_t gopBFrames = 0;       // B records between the first and the second P record
};
static_assert(sizeof(ES_INDEX_INFO) == 48);
static_assert(offsetof(ES_INDEX_INFO, frameCount) == 0);
static_assert(offsetof(ES_INDEX_INFO, width) == 4);
static_assert(offsetof(ES_INDEX_INFO, height) == 8);
static_assert(offsetof(ES_INDEX_INFO, aspectRatioCode) == 12);
static_assert(offsetof(ES_INDEX_INFO, frameRateCode) == 16);
static_assert(offsetof(ES_INDEX_INFO, bitRate) == 20);
static_assert(offsetof(ES_INDEX_INFO, chromaFormat) == 24);
static_assert(offsetof(ES_INDEX_INFO, closedGop) == 28);
static_assert(offsetof(ES_INDEX_INFO, gopLength) == 32);
static_assert(offsetof(ES_INDEX_INFO, gopIFrames) == 36);
static_assert(offsetof(ES_INDEX_INFO, gopPFrames) == 40);
static_assert(offsetof(ES_INDEX_INFO, gopBFrames) == 44);

// One coded frame of the stream.
struct ES_FRAME_INFO {
  int64_t offset = 0;        // first byte of the start code that begins the frame
  uint32_t size = 0;         // bytes up to the start code that ends it (or the end of the file)
  uint32_t pictureType = 0;  // picture_coding_type: 1 I, 2 P, 3 B, 4 D; 1 for a sequence header frame
};
static_assert(sizeof(ES_FRAME_INFO) == 16);
static_assert(offsetof(ES_FRAME_INFO, offset) == 0);
static_assert(offsetof(ES_FRAME_INFO, size) == 8);
static_assert(offsetof(ES_FRAME_INFO, pictureType) == 12);

// Status values of ES_PROGRESS_INFO.
constexpr uint32_t ES_STATUS_RUNNING = 0;
constexpr uint32_t ES_STATUS_FINISHED = 1;
constexpr uint32_t ES_STATUS_FAILED = 2;
constexpr uint32_t ES_STATUS_STOPPED = 3;

// The progress record of the writer.
struct ES_PROGRESS_INFO {
  uint32_t percent = 0;     // scan position in per cent of the input length; 100 when finished
  uint32_t frameCount = 0;  // records closed so far
  uint32_t status = 0;      // ES_STATUS_*
};
static_assert(sizeof(ES_PROGRESS_INFO) == 12);
static_assert(offsetof(ES_PROGRESS_INFO, percent) == 0);
static_assert(offsetof(ES_PROGRESS_INFO, frameCount) == 4);
static_assert(offsetof(ES_PROGRESS_INFO, status) == 8);

// Layout of the index file.
constexpr int64_t ES_INDEX_HEADER_SIZE = 48;
constexpr int64_t ES_INDEX_RECORDS_OFFSET = 256;
constexpr int64_t ES_INDEX_RECORD_SIZE = 16;

class CMpeg2ESIdxWriter;
class CMpeg2ESIdxReader;

// Builds the index of an elementary stream (input path + ".idx").
// Call order: Initialize, SetInputFile, Start. Results: 1 success, 0 failure or
// "nothing to do", other values are the file access component's results.
class ZEM_API ZEM_ESFileIdxWriter {
 public:
  ZEM_ESFileIdxWriter();
  ~ZEM_ESFileIdxWriter();
  ZEM_ESFileIdxWriter(const ZEM_ESFileIdxWriter&) = delete;
  ZEM_ESFileIdxWriter& operator=(const ZEM_ESFileIdxWriter&) = delete;

  int Initialize();
  int SetInputFile(const CString& path);
  // Runs the whole job on the calling thread.
  int Start();
  int GetProgress(ES_PROGRESS_INFO& progress);
  // From another thread: ends a running job (the partial index is written) and waits
  // for it; after a finished job it re-arms the writer. 0 when idle.
  int Stop();

 private:
  CMpeg2ESIdxWriter* impl_;
};

// Reads an elementary stream through its index.
class ZEM_API ZEM_ESFileIdxReader {
 public:
  ZEM_ESFileIdxReader();
  ~ZEM_ESFileIdxReader();
  ZEM_ESFileIdxReader(const ZEM_ESFileIdxReader&) = delete;
  ZEM_ESFileIdxReader& operator=(const ZEM_ESFileIdxReader&) = delete;

  int Initialize();
  // 1 when open; -3 when the index does not describe the stream (another stream's, or
  // this one's before it changed or was cut short: index it again); 0 or the file
  // access component's result when a file cannot be opened or the index is damaged.
  int SetInputFile(const CString& path);
  int GetMediaInfo(QE_MEDIA_BASE_INFO_ST& info);
  // buffer may be null: only size and type are reported. Otherwise it must hold size
  // bytes (ask with a null buffer first). 0 for a frame number out of range; -3 when
  // the frame's bytes are not what the index promises (the stream changed).
  int GetFrame(int32_t frame, uint8_t* buffer, int32_t& size, int32_t& pictureType);

 private:
  CMpeg2ESIdxReader* impl_;
};
