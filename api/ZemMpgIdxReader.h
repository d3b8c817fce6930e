// ZEM_MpgIdxFileReader: reads an MPEG-2 program stream through its side index (".idx").
//
// After SetInputFile the reader serves, by frame number (stream order, from 0), the coded
// bytes and picture type of any video frame, the nearest key frame in either direction,
// and the media information record of the stream. In audio mode (SetUserDefineData with
// IDX_USER_DEFINE_FRAME_MODE | IDX_USER_DEFINE_AUDIO_MODE) GetFrame(n) returns the audio
// that plays during video frame n instead.
//
// Everything runs on the caller's thread; one thread uses one reader at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/ZemApi.h"
#include "api/ZemMediaInfo.h"
#include "api/ZemMediaInfo2.h"
#include "api/ZemMediaTypes.h"
#include "api/ZemString.h"

// Flag bits of IDX_USER_DEFINE_DATA::flags.
constexpr uint32_t IDX_USER_DEFINE_FRAME_RATE = 0x1;   // frameRate is set
constexpr uint32_t IDX_USER_DEFINE_MEDIA_TYPE = 0x2;   // mediaType is set (audio output format)
constexpr uint32_t IDX_USER_DEFINE_STREAM = 0x4;       // audioStream is set
constexpr uint32_t IDX_USER_DEFINE_AUDIO_MODE = 0x4000;  // with FRAME_MODE: audio per video frame
constexpr uint32_t IDX_USER_DEFINE_FRAME_MODE = 0x8000;  // selects the frame mode (video unless AUDIO_MODE)

// The record a host passes to SetUserDefineData, 32 bytes. The audio frame access keeps
// one record of this layout as its settings.
struct ZEM_API IDX_USER_DEFINE_DATA {
  uint32_t flags = 0;
  uint32_t audioStream = 0;    // audio stream number, in the order of the title information
  int32_t reserved = -1;       // not read by the reader
  uint32_t padding = 0;        // alignment of frameRate
  double frameRate = 25.0;     // video frames per second, for the audio span of a frame
  AM_MEDIA_TYPE* mediaType = nullptr;  // audio output format: its format block is a WAVEFORMATEX
};
static_assert(sizeof(IDX_USER_DEFINE_DATA) == 32);
static_assert(offsetof(IDX_USER_DEFINE_DATA, flags) == 0);
static_assert(offsetof(IDX_USER_DEFINE_DATA, audioStream) == 4);
static_assert(offsetof(IDX_USER_DEFINE_DATA, reserved) == 8);
static_assert(offsetof(IDX_USER_DEFINE_DATA, frameRate) == 16);
static_assert(offsetof(IDX_USER_DEFINE_DATA, mediaType) == 24);

// GetNearestKeyFrame directions.
constexpr int ZEM_KEYFRAME_FORWARD = 0;
constexpr int ZEM_KEYFRAME_BACKWARD = 1;  // any value other than 0

// The reader interface of the library's media file readers. The virtual operations stand
// in this slot order (the destructor takes the first slot; this ABI gives it two entries).
class ZEM_API IZEM_MediaFileReader {
 public:
  virtual ~IZEM_MediaFileReader();
  virtual int Initialize() = 0;
  virtual int SetInputFile(CComBSTR path) = 0;
  virtual int AddRef() = 0;
  virtual int GetRef() = 0;
  virtual int Release() = 0;
  virtual int SetUserDefineData(void* data, int size);
  virtual int GetUserDefineData(void** data, int& size);
  virtual int GetInfo(QE_MEDIA_BASE_INFO_ST** info) = 0;
  virtual int GetFrame(unsigned char* buffer, int frame, int* size, int& type) = 0;
  virtual int GetNearestKeyFrame(int frame, int direction) = 0;
  virtual int Uninitialize() = 0;
};

class QeMpgIdxFileReader;

class ZEM_API ZEM_MpgIdxFileReader : public IZEM_MediaFileReader {
 public:
  ZEM_MpgIdxFileReader();
  ~ZEM_MpgIdxFileReader() override;
  ZEM_MpgIdxFileReader(const ZEM_MpgIdxFileReader&) = delete;
  ZEM_MpgIdxFileReader& operator=(const ZEM_MpgIdxFileReader&) = delete;

  // Clears the open state; returns 1.
  int Initialize() override;
  // Opens the media file and its index (beside it or in the index folder of the settings
  // file). 1 on success; 0 when the media file or its index is missing or unreadable, or
  // the media source's own failing result; -3 when the index does not describe this
  // media (another stream's index, or one of the file before it was cut or replaced:
  // the stream must be indexed again).
  int SetInputFile(CComBSTR path) override;
  // The index file the next SetInputFile opens instead of the one the location rule
  // gives; an empty path brings the rule back. 1.
  int SetIndexFile(const CString& indexPath);
  // The index file the last SetInputFile opened or looked for (empty when the location
  // rule gives none): a host tells a missing index from one that cannot be read. 1.
  int GetIndexFile(CString& indexPath);
  // A deep copy of the media information in the second-generation form, one record per
  // audio stream of the index: 1; 0 for a null info or a reader that is not open.
  int GetInfo2(ZEM_MEDIA_INFO2* info);
  // The reader is not reference counted: these return 1.
  int AddRef() override;
  int GetRef() override;
  int Release() override;
  // Applies an IDX_USER_DEFINE_DATA record (size is not read); returns 1.
  int SetUserDefineData(void* data, int size) override;
  // Returns 1 and writes nothing.
  int GetUserDefineData(void** data, int& size) override;
  // *info := the reader's own record (null before the first successful open); it stays
  // owned by the reader and is valid until the next open or destruction. Returns 1.
  int GetInfo(QE_MEDIA_BASE_INFO_ST** info) override;
  // Video mode: *size and type (1 I, 2 P, 3 B) of frame number frame; with a buffer
  // (which must hold *size bytes: ask with a null buffer first) also its coded bytes.
  // 1 on success; 0 when not open, for a frame number out of range or a damaged entry;
  // 0 or -1 when the media ends or a read fails before the frame is complete (at most
  // *size bytes are written); -3 when the frame's bytes are not what its entry promises
  // (no frame start code where it begins or ends: the index is not this media's).
  // Audio mode: the audio of video frame number frame.
  int GetFrame(unsigned char* buffer, int frame, int* size, int& type) override;
  // The nearest I frame from frame on (direction 0) or back (any other direction); frame
  // itself when it is one. -1 when there is none or frame is out of range; 0 when not open.
  int GetNearestKeyFrame(int frame, int direction) override;
  // Returns 1; resources are released by destruction.
  int Uninitialize() override;

 private:
  QeMpgIdxFileReader* impl_;
};
