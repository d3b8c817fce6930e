// Decoded audio of an indexed MPEG program stream by sample number.
//
// ZEM_MpgIdxAudioReader opens a program stream with its ".idx" index and serves PCM with
// sample 0 at the start of the video, silence where a stream has no data:
//
//   ZEM_MpgIdxAudioReader reader;
//   reader.Initialize();
//   reader.SetInputFile(CComBSTR("movie.vob"));
//   int mode = 1;                                   // 1: one stream, all its channels
//   reader.ConfigureObj(0, nullptr, 0, &mode, 4);   // 0: a stereo pair of channels
//   AudioReaderDataIn request;                      //    counted over all streams
//   request.start = 48000; request.count = 4800; request.stream = 0;
//   unsigned char* pcm; int size;
//   reader.GetSamples(request, &pcm, size, nullptr);
//
// In mode 1 the samples come in the stream's decoded format (GetItemInfo reports the
// first stream's): 16-bit interleaved PCM of the stream's channels, 24-bit for LPCM of 20
// and 24 bits. In mode 0 they are 16-bit stereo. The data stays owned by the reader until
// its next GetSamples or Release.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/ZemApi.h"
#include "api/ZemMediaInfo.h"
#include "api/ZemString.h"

// The request record, passed by value; 64 bytes. Only start, count and stream are read.
struct AudioReaderDataIn {
  int64_t reserved0 = -1;       // 0
  int64_t start = 0;            // 8: first sample wanted
  int32_t count = 0;            // 16: samples wanted
  CComBSTR reservedText;        // 24: copied with the record
  int32_t reserved32 = 1;       // 32
  int32_t reserved36 = 2049;    // 36
  int32_t stream = 0;           // 40: stream number (mode 1) or channel number (mode 0)
  int32_t reserved44 = 1;       // 44
  int32_t reserved48 = 0;       // 48
  int32_t reserved52 = 0;       // 52
  int32_t reserved56 = 0;       // 56
};
static_assert(sizeof(AudioReaderDataIn) == 64);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(AudioReaderDataIn, start) == 8);
static_assert(offsetof(AudioReaderDataIn, count) == 16);
static_assert(offsetof(AudioReaderDataIn, reservedText) == 24);
static_assert(offsetof(AudioReaderDataIn, reserved32) == 32);
static_assert(offsetof(AudioReaderDataIn, reserved36) == 36);
static_assert(offsetof(AudioReaderDataIn, stream) == 40);
static_assert(offsetof(AudioReaderDataIn, reserved44) == 44);
static_assert(offsetof(AudioReaderDataIn, reserved56) == 56);
#pragma GCC diagnostic pop

// The audio reader interface; no data, seven operations in this slot order.
class ZEM_API IZEM_AUDIO_READER_BASE {
 public:
  virtual int AddRef() = 0;
  virtual int GetRef() = 0;
  virtual int Release() = 0;
  virtual int SetInputFile(CComBSTR path) = 0;
  virtual int GetSamples(AudioReaderDataIn request, unsigned char** data, int& size, unsigned long* reserved) = 0;
  virtual int GetItemInfo(void* info) = 0;
  virtual int ConfigureObj(int, void*, int item, void* value, int size) = 0;

 protected:
  ~IZEM_AUDIO_READER_BASE() = default;
};

// The video reader interface: eight operations, implemented by no class of this library
// (hosts implement it).
class ZEM_API IZEM_VIDEO_READER_BASE {
 public:
  virtual int AddRef() = 0;
  virtual int GetRef() = 0;
  virtual int Release() = 0;
  virtual int SetInputFile(CComBSTR path) = 0;
  virtual int GetFrame(int frame, unsigned char** data, int& size, int& type) = 0;
  virtual int GetNearestKeyFrame(int frame, int direction) = 0;
  virtual int GetItemInfo(void* info) = 0;
  virtual int ConfigureObj(int, void*, int item, void* value, int size) = 0;

 protected:
  ~IZEM_VIDEO_READER_BASE() = default;
};

class qeMpgIdxAudioReader;

class ZEM_API ZEM_MpgIdxAudioReader : public IZEM_AUDIO_READER_BASE {
 public:
  ZEM_MpgIdxAudioReader();
  ZEM_MpgIdxAudioReader(const ZEM_MpgIdxAudioReader&) = delete;
  ZEM_MpgIdxAudioReader& operator=(const ZEM_MpgIdxAudioReader&) = delete;

  // Creates the implementation when there is none; 1.
  int Initialize();
  // 1 (not reference counted).
  int AddRef() override;
  int GetRef() override;
  // Destroys the implementation and the stereo buffer; 1. Initialize makes the reader
  // usable again; until then every operation that needs it returns 0.
  int Release() override;
  // Opens the media file and its index: 1; 0 for a missing media file, index or damaged
  // index; the media source's result (0 or below) when it cannot be opened.
  int SetInputFile(CComBSTR path) override;
  // Decoded samples (see the file comment). 1, or the last stream request's result; 0
  // for a stream or channel number out of range (mode 0: data null, size 0), a reader
  // that is not open, a negative count or a decoder that cannot be set up or fails.
  int GetSamples(AudioReaderDataIn request, unsigned char** data, int& size, unsigned long* reserved) override;
  // info points to a QE_MEDIA_BASE_INFO_ST; in mode 0 its audio format reports 2
  // channels. A null info writes nothing. 1 (0 before Initialize).
  int GetItemInfo(void* info) override;
  // item 0: the output mode (0 or 1); item 1: a second setting, stored only. value
  // points to a 32-bit value and size is 4: 1; anything else: 0.
  int ConfigureObj(int, void*, int item, void* value, int size) override;
  virtual ~ZEM_MpgIdxAudioReader();
  // The format mode 1 delivers stream's samples in (GetItemInfo tells only the first
  // stream's): 1, or 0 for a stream the open file does not have.
  int GetStreamFormat(int stream, WAVEFORMATEX& format);
  // The coded frames of stream (AC-3, MPEG audio or LPCM frames as the index records
  // them), for hosts that decode themselves: frameCount frames of samplesPerFrame samples
  // each, frame i beginning at sample firstSample + i x samplesPerFrame of the sample line
  // GetSamples serves (0 at the first video frame). 1, or 0 for a stream the open file
  // does not have.
  int GetCodedFrameLayout(int stream, int64_t& frameCount, int32_t& samplesPerFrame, int64_t& firstSample);
  // The coded bytes of frame frame of stream: *data (owned by the reader until its next
  // GetSamples, GetCodedFrame or Release) and size. 1, or 0 for a stream or frame out of
  // range or a frame that cannot be read.
  int GetCodedFrame(int stream, int64_t frame, unsigned char** data, int& size);
  // The index file the next SetInputFile opens instead of the one the location rule
  // gives (empty: the rule again): 1; 0 before Initialize.
  int SetIndexFile(const CString& indexPath);
  // Audio streams (index tables) of the open file; 0 when not open.
  int GetStreamCount();
  // Sample numbers (sample 0 at the first picture) of the first sample of stream and one
  // past its last: 1, or 0 for a stream the open file does not have.
  int GetStreamSpan(int stream, int64_t& first, int64_t& end);
  // The stream id of stream's index table (PES stream id << 8, or 0xBD00 + substream id),
  // or 0 for a stream the open file does not have.
  int GetStreamId(int stream);

 private:
  qeMpgIdxAudioReader* impl_ = nullptr;
  int32_t mode_ = 0;
  int32_t setting_ = 0;
  unsigned char* stereo_ = nullptr;
  uint32_t stereoCapacity_ = 0;
  QE_MEDIA_BASE_INFO_ST lastInfo_;
};
