// Second-generation media information: ZEM_MEDIA_INFO2 holds a QeMediaInfo2 record
// with one record per video stream and per audio stream, and ZEM_MediaInfoTransformer
// converts between it and QE_MEDIA_BASE_INFO_ST.
//
// Ownership of the stream arrays. A record's arrays belong to whoever allocated them:
// - arrays that a caller (the index reader) allocates with new[] and stores into
//   videoStreams / audioStreams stay the caller's: it frees them with delete[], and
//   neither Clear nor the destructor touches them;
// - arrays that the library allocates itself (Clone, Info1TransToInfo2) are owned by
//   the record and freed by Clear, by the next Clone or conversion into it, and by its
//   destructor.
// The record remembers the arrays it allocated (not whatever the public pointers hold
// now), so a caller overwriting the pointers can cause neither a double free nor a leak
// of the caller's arrays. Clone always deep-copies, so a clone never shares an array
// with its source. The media path is a CComBSTR: each record owns its own copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/ZemApi.h"
#include "api/ZemMediaInfo.h"
#include "api/ZemMediaTypes.h"
#include "api/ZemString.h"

// One video stream, 128 bytes.
struct QE_VIDEO_STREAM_INFO {
  uint32_t videoCodec = 0;          // 0: video coding code (92 MPEG-2 video)
  uint32_t frameCount = 0;          // 4
  uint32_t frameRateCode = 0;       // 8: MPEG-2 frame_rate_code
  BITMAPINFOHEADER videoFormat{};   // 12
  uint32_t gopLength = 0;           // 52
  uint32_t gopIFrames = 0;          // 56
  uint32_t gopBFrames = 0;          // 60: B frames between the first and second P frame
  uint32_t gopPFrames = 0;          // 64
  uint32_t videoFourCC = 0;         // 68: "MMES"
  uint32_t reserved0 = 0;           // 72
  uint32_t bitRate = 0;             // 76: bits per second
  uint32_t chromaCode = 0;          // 80: 1 4:2:0, 2 4:2:2, 4 4:4:4
  uint32_t aspectRatioCode = 0;     // 84: MPEG-2 aspect_ratio_information
  uint32_t flag88 = 0;              // 88
  uint32_t flag92 = 0;              // 92
  // Carried over from QE_MEDIA_BASE_INFO_ST when the record was made from one; 0 when
  // the filler left them, in which case they are derived from the fields above.
  double frameRate = 0;             // 96: frames per second
  int64_t duration = 0;             // 104: 100 ns units
  uint32_t flags = 0;               // 112: as QE_MEDIA_BASE_INFO_ST::flags
  uint32_t videoValueA = 0;         // 116
  uint32_t videoValueB = 0;         // 120
  uint32_t reserved1 = 0;           // 124
};
static_assert(sizeof(QE_VIDEO_STREAM_INFO) == 128);
static_assert(offsetof(QE_VIDEO_STREAM_INFO, frameCount) == 4);
static_assert(offsetof(QE_VIDEO_STREAM_INFO, frameRateCode) == 8);
static_assert(offsetof(QE_VIDEO_STREAM_INFO, videoFormat) == 12);
static_assert(offsetof(QE_VIDEO_STREAM_INFO, gopLength) == 52);
static_assert(offsetof(QE_VIDEO_STREAM_INFO, gopIFrames) == 56);
static_assert(offsetof(QE_VIDEO_STREAM_INFO, gopBFrames) == 60);
static_assert(offsetof(QE_VIDEO_STREAM_INFO, gopPFrames) == 64);
static_assert(offsetof(QE_VIDEO_STREAM_INFO, videoFourCC) == 68);
static_assert(offsetof(QE_VIDEO_STREAM_INFO, bitRate) == 76);
static_assert(offsetof(QE_VIDEO_STREAM_INFO, chromaCode) == 80);
static_assert(offsetof(QE_VIDEO_STREAM_INFO, aspectRatioCode) == 84);
static_assert(offsetof(QE_VIDEO_STREAM_INFO, flag88) == 88);
static_assert(offsetof(QE_VIDEO_STREAM_INFO, flag92) == 92);
static_assert(offsetof(QE_VIDEO_STREAM_INFO, frameRate) == 96);
static_assert(offsetof(QE_VIDEO_STREAM_INFO, duration) == 104);

// One audio stream, 80 bytes.
struct QE_AUDIO_STREAM_INFO {
  uint32_t audioCodec = 0;          // 0: audio coding code (1042, 1040, 1048)
  uint32_t reserved0 = 0;           // 4
  int64_t duration = 0;             // 8: 100 ns units
  WAVEFORMATEX waveFormat{};        // 16
  uint8_t reserved1[46] = {};       // 34
};
static_assert(sizeof(QE_AUDIO_STREAM_INFO) == 80);
static_assert(offsetof(QE_AUDIO_STREAM_INFO, duration) == 8);
static_assert(offsetof(QE_AUDIO_STREAM_INFO, waveFormat) == 16);

// Upper bound on the stream counts the library allocates for (a program stream has at
// most 32 MPEG audio and 32 private-stream-1 audio substreams; an ES has one video).
constexpr uint32_t ZEM_MEDIA_INFO2_MAX_STREAMS = 256;

// The inner record of ZEM_MEDIA_INFO2. Callers may write the public fields directly.
class ZEM_API QeMediaInfo2 {
 public:
  QeMediaInfo2();
  ~QeMediaInfo2();
  QeMediaInfo2(const QeMediaInfo2&) = delete;
  QeMediaInfo2& operator=(const QeMediaInfo2&) = delete;

  // Resets every field (container code back to 2049) and frees the arrays this
  // record allocated itself; arrays a caller stored stay untouched. Returns 1.
  int Clear();

  CComBSTR mediaPath;
  uint64_t fileSize = 0;
  uint32_t containerCode = ZEM_CONTAINER_DEFAULT;
  uint32_t programStream = 0;
  uint32_t videoCount = 0;
  uint32_t audioCount = 0;
  QE_VIDEO_STREAM_INFO* videoStreams = nullptr;
  QE_AUDIO_STREAM_INFO* audioStreams = nullptr;

 private:
  friend class ZEM_MEDIA_INFO2;
  friend class ZEM_MediaInfoTransformer;
  // Replaces the arrays by library-owned ones of these sizes (zeroed); false when a
  // count is above ZEM_MEDIA_INFO2_MAX_STREAMS.
  bool AllocateStreams(uint32_t videos, uint32_t audios);
  void FreeOwned();

  QE_VIDEO_STREAM_INFO* ownedVideo_ = nullptr;
  QE_AUDIO_STREAM_INFO* ownedAudio_ = nullptr;
};

class ZEM_API ZEM_MEDIA_INFO2 {
 public:
  ZEM_MEDIA_INFO2();
  ~ZEM_MEDIA_INFO2();
  ZEM_MEDIA_INFO2(const ZEM_MEDIA_INFO2&) = delete;
  ZEM_MEDIA_INFO2& operator=(const ZEM_MEDIA_INFO2&) = delete;

  // Makes this object a deep copy of source (path, fields and both stream arrays,
  // each array copied up to its count). 1 on success; 0 for a null source or a count
  // above ZEM_MEDIA_INFO2_MAX_STREAMS (this object is then left cleared).
  int Clone(ZEM_MEDIA_INFO2* source);

  QeMediaInfo2* m_pInfo;  // never null
};

class ZEM_API ZEM_MediaInfoTransformer {
 public:
  // Fills info1 from the inner record of info2 (first video stream and first audio
  // stream for the per-stream fields). 1 on success, 0 for a null argument.
  int Info2TransToInfo1(ZEM_MEDIA_INFO2* info2, QE_MEDIA_BASE_INFO_ST* info1);
  // Replaces the content of info2 by the information of info1: one video stream record
  // when info1 carries video, audioCount audio stream records each with info1's audio
  // codec, duration and format. 1 on success, 0 for a null argument or an audio count
  // above ZEM_MEDIA_INFO2_MAX_STREAMS.
  int Info1TransToInfo2(QE_MEDIA_BASE_INFO_ST* info1, ZEM_MEDIA_INFO2* info2);
};
