// Reading of DVD-Video titles and MPEG program streams frame by frame.
//
// ZEM_DvdReader opens the title VOB files of one title set (one path, or several joined
// by "+") with the title set's IFO file and serves the coded video frames and the coded
// audio frames of the title, each with its own time stamp and a time-line time stamp
// that runs on continuously across VOBs whose time stamps start again.
//
// With a usable IFO (its VOBU address map points at NAV packs) the reader is in DVD
// mode: it walks the title VOBU by VOBU, and SeekToTime seeks through the time map.
// With an empty IFO path, or an IFO that does not match the VOBs, it is in
// program-stream mode: the VOB data is read as a plain MPEG program stream, group of
// pictures by group of pictures. Either way GetTitleInfo gives the title information
// of the program-stream probe: audio streams, picture parameters and duration.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/ZemApi.h"
#include "api/ZemString.h"
#include "api/ZemTitleInfo.h"

// One coded video frame: a sequence header (when one precedes the picture), the picture
// and everything up to the next such start code. data is owned by the reader and stays
// valid until the reader moves to another VOBU (DVD mode) or loads the next group of
// pictures (program-stream mode), at the latest until SeekToTime, Open or Close.
struct QE_DVD_VIDEO_FRAME {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t pictureType = 0;  // picture_coding_type: 1 I, 2 P, 3 B
  uint32_t width = 0;
  uint32_t height = 0;
  double aspectRatio = 0;
  double frameRate = 0;
  uint64_t pts = 0;          // 90 kHz, spread evenly over the VOBU or group in stored order
  uint64_t timelinePts = 0;  // 90 kHz, 0 at the first picture of the title
};
static_assert(offsetof(QE_DVD_VIDEO_FRAME, data) == 0);
static_assert(offsetof(QE_DVD_VIDEO_FRAME, size) == 8);
static_assert(offsetof(QE_DVD_VIDEO_FRAME, pictureType) == 12);
static_assert(offsetof(QE_DVD_VIDEO_FRAME, width) == 16);
static_assert(offsetof(QE_DVD_VIDEO_FRAME, height) == 20);
static_assert(offsetof(QE_DVD_VIDEO_FRAME, aspectRatio) == 24);
static_assert(offsetof(QE_DVD_VIDEO_FRAME, frameRate) == 32);
static_assert(offsetof(QE_DVD_VIDEO_FRAME, pts) == 40);
static_assert(offsetof(QE_DVD_VIDEO_FRAME, timelinePts) == 48);
static_assert(sizeof(QE_DVD_VIDEO_FRAME) == 56);

// One coded audio frame. data is allocated with new[] for every frame; each
// GetNextAudioFrame first deletes (delete[]) the buffer that data holds, so pass the same
// record again and again, with data null before the first call, and delete[] the last
// buffer yourself.
struct QE_DVD_AUDIO_FRAME {
  uint64_t pts = 0;  // 90 kHz, the PTS of the packet (MPEG audio) or pack (AC-3) it begins in
  uint64_t reserved = 0;
  uint8_t* data = nullptr;
  uint32_t size = 0;
  uint64_t timelinePts = 0;
};
static_assert(offsetof(QE_DVD_AUDIO_FRAME, pts) == 0);
static_assert(offsetof(QE_DVD_AUDIO_FRAME, reserved) == 8);
static_assert(offsetof(QE_DVD_AUDIO_FRAME, data) == 16);
static_assert(offsetof(QE_DVD_AUDIO_FRAME, size) == 24);
static_assert(offsetof(QE_DVD_AUDIO_FRAME, timelinePts) == 32);
static_assert(sizeof(QE_DVD_AUDIO_FRAME) == 40);

class QeDvdReader;

// Results: 1 success; 0 failure or nothing; -1 end of data (see each operation).
class ZEM_API ZEM_DvdReader {
 public:
  ZEM_DvdReader();
  ~ZEM_DvdReader();
  ZEM_DvdReader(const ZEM_DvdReader&) = delete;
  ZEM_DvdReader& operator=(const ZEM_DvdReader&) = delete;

  int Initialize();
  // vobPaths: one path, or several joined by "+" where the "+" is directly followed by
  // "/" (an absolute path) or by a drive letter and ":". ifoPath: the title set's IFO,
  // or empty for program-stream mode. 1 on success, else the non-positive result of
  // opening the VOB files.
  int Open(CString vobPaths, CString ifoPath);
  // Deep copy of the title information (cellCount 65535 after a successful Open).
  int GetTitleInfo(QE_DVD_TITLE_INFO& info);
  int SeekToCell(unsigned short cell);
  // DVD mode: the time-line PTS of the VOBU reached, or -1. Program-stream mode: 0.
  int64_t SeekToTime(double seconds);
  // 1 with a frame; 0 when there is no usable VOBU; -1 at the end.
  int GetNextVideoFrame(QE_DVD_VIDEO_FRAME& frame);
  // index selects an entry of the title information's audioInfo. 1 with a frame; 0 (AC-3
  // or LPCM) or -1 (MPEG audio) at the end; 0 for an index out of range.
  int GetNextAudioFrame(int index, QE_DVD_AUDIO_FRAME& frame);
  // The current sector plus 1.
  int64_t GetCurrentFilePos();
  int Close();

 private:
  QeDvdReader* impl_;
};
