// ZEM_MPGABufferDecode: MPEG audio (MPEG-1, MPEG-2 and MPEG-2.5, layers I to III)
// frame header recognition and frame-by-frame decoding to 16-bit interleaved PCM.
#pragma once

#include <cstdint>
#include <memory>

#include "api/ZemMediaTypes.h"

// Filled by GetAudioFrameInfo; callers read the seven 32-bit fields in this order.
struct _MPEG_AUDIO_FRAME_INFO {
  uint32_t recognised;      // low byte nonzero when a valid header starts at the bytes
  uint32_t frameLength;     // bytes, padding included
  uint32_t bitRate;         // bits per second
  uint32_t sampleRate;      // Hz
  uint32_t stereo;          // low byte nonzero for two channels
  uint32_t bitsPerSample;   // of the decoded PCM (16)
  uint32_t blockBytes;      // bytes from which the probe derives its block align
};
static_assert(sizeof(_MPEG_AUDIO_FRAME_INFO) == 28);

class ZEM_MPGABufferDecode {
 public:
  ZEM_MPGABufferDecode();
  virtual ~ZEM_MPGABufferDecode();
  ZEM_MPGABufferDecode(const ZEM_MPGABufferDecode&) = delete;
  ZEM_MPGABufferDecode& operator=(const ZEM_MPGABufferDecode&) = delete;

  int Initialize();
  int StartDecode();
  int StopDecode();
  // Fills info from the header at bytes (count bytes available there).
  int GetAudioFrameInfo(const uint8_t* bytes, int count, _MPEG_AUDIO_FRAME_INFO& info);
  // One whole MPEG audio frame, as delimited by the index.
  int SetInputBuffer(const uint8_t* data, int size, int64_t* pts);
  int GetOutputBufferFormat(int* size, WAVEFORMATEX* format);
  // 1 or more: data points to the PCM of the frame just given (valid until the next
  // SetInputBuffer), size is its length in bytes. 0 or less: failure.
  int GetOutputBuffer(uint8_t** data, int* size);
  // Forgets the state carried from frame to frame (synthesis filter history, layer III
  // bit reservoir and overlap) before a jump: the frames fed next decode as from a start.
  int Flush();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
