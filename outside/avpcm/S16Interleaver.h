// CS16Interleaver: turns the decoded frames of libavcodec's audio decoders (planar or
// packed, float or integer) into 16-bit interleaved PCM in the stream's own channel
// count and rate, through libswresample without resampling. The converter is made again
// only when the frame's sample format, channel count or rate changes. Used by the MPEG
// audio and the AC-3/E-AC-3 adapters; nothing above them sees these types.
#pragma once

#include <cstdint>
#include <vector>

struct AVFrame;
struct SwrContext;

class CS16Interleaver {
 public:
  CS16Interleaver() = default;
  ~CS16Interleaver();
  CS16Interleaver(const CS16Interleaver&) = delete;
  CS16Interleaver& operator=(const CS16Interleaver&) = delete;

  // Appends the frame's samples to pcm. False (pcm unchanged) for a frame without samples,
  // with no or more than 8 channels, or one the converter refuses.
  bool append(AVFrame* frame, std::vector<uint8_t>& pcm);

 private:
  SwrContext* swr_ = nullptr;
  int format_ = -1;
  int channels_ = 0;
  int rate_ = 0;
};
