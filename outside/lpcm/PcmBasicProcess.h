// ZEM_PCMBasicProcess: PCM reformatting (sampling rate, channel count, sample width)
// through libswresample, and CDvdLpcmDecoder: DVD LPCM frames (big-endian, 16, 20 or 24
// bits per sample) to little-endian PCM.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "api/ZemMediaTypes.h"

class ZEM_PCMBasicProcess {
 public:
  // mode is kept for the callers' sake (1 is the only one); capacity is the initial size
  // in bytes of the buffer the converted samples are handed out in.
  ZEM_PCMBasicProcess(int mode, int capacity);
  ~ZEM_PCMBasicProcess();
  ZEM_PCMBasicProcess(const ZEM_PCMBasicProcess&) = delete;
  ZEM_PCMBasicProcess& operator=(const ZEM_PCMBasicProcess&) = delete;

  // Converts size bytes of 16-bit (or 24-bit) interleaved PCM of format src into format dst (8, 16,
  // 24 or 32 bits, 1 to 8 channels, any rate; channels are mixed up or down by
  // libswresample's standard matrix). On success *out points at the converted bytes
  // (owned here, valid until the next call) and *outSize is their count; returns 1.
  // 0 for a format it cannot convert or a failure of the converter. flag 1 treats every
  // call as a piece of its own (no samples carried to the next call).
  int ReformatLPCM(const WAVEFORMATEX& src, const uint8_t* data, int size, const WAVEFORMATEX& dst, uint8_t** out,
                   int* outSize, int flag);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// DVD LPCM as it sits in the stream, with the 7 bytes of substream and LPCM header
// removed. 16-bit samples are byte-swapped here; 20- and 24-bit samples (grouped in
// pairs of sample frames, high 16 bits first and the low bits after them) go through
// libavcodec's DVD LPCM decoder and come out as 24-bit little-endian samples, 20-bit
// ones left-justified in them.
class CDvdLpcmDecoder {
 public:
  CDvdLpcmDecoder();
  ~CDvdLpcmDecoder();
  CDvdLpcmDecoder(const CDvdLpcmDecoder&) = delete;
  CDvdLpcmDecoder& operator=(const CDvdLpcmDecoder&) = delete;

  // Bits per sample of the decoded PCM for a stream of bitsPerSample: 16 or 24.
  static int outputBits(int bitsPerSample);
  // Decodes one frame; out receives the PCM (replacing what it held). false for a width
  // other than 16, 20, 24, a channel count outside 1 to 8 or a decoder failure.
  bool decode(const uint8_t* frame, size_t size, int bitsPerSample, int channels, uint32_t sampleRate,
              std::vector<uint8_t>& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
