// ZEM_MpgIdxFileWriter: builds the side index (".idx") of an MPEG-2 program stream on a
// worker thread, and the records the index stores for every video and audio frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/ZemApi.h"
#include "api/ZemMediaInfo.h"
#include "api/ZemString.h"

// One coded video frame (a field pair counts as one): the PES packet in which it
// begins, where its first start code lies in that packet's payload, and how many
// payload bytes it spans up to the next frame. The index file stores it unchanged,
// little-endian; the first entry carries the start time stamp in reserved[0..4].
struct ZEM_API VideoFrameInfo {
  uint64_t packetPos = 0;    // byte position of the packet's 00 00 01
  uint16_t offset = 0;       // of the frame's first byte within the packet's payload
  uint16_t reserved0 = 0;
  uint32_t frameSize = 0;    // payload bytes to the next frame's first byte
  uint8_t pictureType = 0;   // 1 I (or begins with a sequence header), 2 P, 3 B
  uint8_t reserved[15] = {};
};
static_assert(sizeof(VideoFrameInfo) == 32);
static_assert(offsetof(VideoFrameInfo, packetPos) == 0);
static_assert(offsetof(VideoFrameInfo, offset) == 8);
static_assert(offsetof(VideoFrameInfo, reserved0) == 10);
static_assert(offsetof(VideoFrameInfo, frameSize) == 12);
static_assert(offsetof(VideoFrameInfo, pictureType) == 16);
static_assert(offsetof(VideoFrameInfo, reserved) == 17);

// One audio frame: the packet in which its first byte lies, its offset within that
// packet's payload, its length and the time stamp (5 bytes: low 32 bits, then bits
// 32..39; byte 4 = 0xFF for none) of the packet being parsed when it was recorded.
struct ZEM_API AudioFrameInfo {
  uint64_t packetPos = 0;
  uint16_t offset = 0;
  uint16_t frameLength = 0;
  uint8_t timeStamp[5] = {0, 0, 0, 0, 0xFF};
  uint8_t reserved[15] = {};
};
static_assert(sizeof(AudioFrameInfo) == 32);
static_assert(offsetof(AudioFrameInfo, packetPos) == 0);
static_assert(offsetof(AudioFrameInfo, offset) == 8);
static_assert(offsetof(AudioFrameInfo, frameLength) == 10);
static_assert(offsetof(AudioFrameInfo, timeStamp) == 12);
static_assert(offsetof(AudioFrameInfo, reserved) == 17);

// Progress of an index build. percent is 0..100, or a negative error code: -100 the
// input is not a program stream or cannot be read to its end, -101 it holds neither a
// video frame nor an audio frame (no index is written), -32 the index file
// cannot be created or written whole, -33 the index is written but a sub-picture output
// (".pgs", ".xml", ".dvbs") could not be written whole or a file of another kind has its
// name (it is left alone).
struct ZEM_API MPG_IDX_PROGRESS_INFO {
  uint64_t processedBytes = 0;
  uint32_t videoFrames = 0;
  int32_t percent = 0;
  uint8_t finished = 0;
};
static_assert(sizeof(MPG_IDX_PROGRESS_INFO) == 24);
static_assert(offsetof(MPG_IDX_PROGRESS_INFO, videoFrames) == 8);
static_assert(offsetof(MPG_IDX_PROGRESS_INFO, percent) == 12);
static_assert(offsetof(MPG_IDX_PROGRESS_INFO, finished) == 16);

// Work mode bit: also write the DVD sub-pictures as DVB subtitles (input + ".dvbs").
constexpr int ZEM_IDX_WORK_MODE_DVB = 2;

// One table of a written index (GetIndexTables): the video table first, then one per
// audio stream in the file's order.
struct ZEM_IDX_TABLE_INFO {
  uint32_t streamId = 0;  // audio: PES stream id << 8, or 0xBD00 + substream id; video: 0
  uint32_t format = 0;    // audio: 0 AC-3, 2 MPEG audio, 4 LPCM; video: 0
  uint32_t entries = 0;   // frames the table lists
};

class QeMpgIdxFileWriter;

class ZEM_API ZEM_MpgIdxFileWriter {
 public:
  ZEM_MpgIdxFileWriter();
  ~ZEM_MpgIdxFileWriter();
  ZEM_MpgIdxFileWriter(const ZEM_MpgIdxFileWriter&) = delete;
  ZEM_MpgIdxFileWriter& operator=(const ZEM_MpgIdxFileWriter&) = delete;

  int Initialize();
  int SetInputFile(CString path);
  int SetOutputFile(CString path);
  int SetWorkMode(int mode);
  int GetInfo(QE_MEDIA_BASE_INFO_ST** out);
  int Start();
  int Stop();
  int WaitForFinished();
  int GetProgress(MPG_IDX_PROGRESS_INFO& info);
  // Waits at most timeoutMs for the job to end: 1 when it has ended (or none was
  // started), 0 on time-out.
  int WaitForFinished(int timeoutMs);
  // The index file of the last SetInputFile or SetOutputFile (empty when the location
  // rule gives none). 1.
  int GetIndexFile(CString& path);
  // After the job: the byte ranges [start, end) of the input that the scan skipped as
  // damaged, in stream order.
  int GetDamagedRangeCount();
  int GetDamagedRange(int range, int64_t& start, int64_t& end);
  // After the job: the tables of the index file written, read back from the file (which
  // checks it whole). The number of tables (the video table and one per audio stream),
  // of which the first capacity are stored in tables; 0 while a job runs or when the
  // file cannot be read back as an index.
  int GetIndexTables(ZEM_IDX_TABLE_INFO* tables, int capacity);

 private:
  QeMpgIdxFileWriter* impl_;
};
