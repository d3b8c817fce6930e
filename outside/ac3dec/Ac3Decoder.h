// zemddpDec: AC-3 and E-AC-3 frame decoding to 16-bit interleaved PCM in the stream's
// own channel count and order.
//
// One object decodes one stream: its codec context is opened by StartDec for the
// stream type that GetInputStreamInfo found in the first frame and kept until the
// object is destroyed. Flush forgets the inter-frame state (the transform overlap of the
// last block) before a jump, so the frame decoded next after a jump should be the one
// before the target. The decode is repeatable: a frame decoded after Flush and its
// predecessor gives the same samples, bit for bit, as in a decode from the start.
#pragma once

#include <cstdint>
#include <memory>

#include "api/ZemMediaTypes.h"

// 16 bytes, filled by GetInputStreamInfo from a frame header. Callers preset the four
// fields to 0, 2, 48000, 0.
struct InStreamInfo {
  int32_t streamType = 0;  // 0 AC-3 (bsid 10 and below), 1 E-AC-3
  int32_t channels = 2;    // full-range channels plus LFE
  int32_t sampleRate = 48000;
  int32_t bitRate = 0;     // bits per second; 0 for E-AC-3 (no rate code)
};
static_assert(sizeof(InStreamInfo) == 16);

// 136 bytes, passed by value to SetDecParam.
struct DDPDecParam {
  int32_t reserved0 = 0;            // 0
  int32_t streamType = 0;           // 4: InStreamInfo::streamType
  int32_t channels = 2;             // 8: InStreamInfo::channels
  int32_t bitRate = 0;              // 12: InStreamInfo::bitRate
  double gain = 1.0;                // 16
  int32_t outputWordBytes = 2;      // 24: 16-bit samples
  int32_t reserved28 = 0;           // 28
  double dynamicRangeCut = 1.0;     // 32
  double dynamicRangeBoost = 1.0;   // 40
  int64_t reserved48 = 0;           // 48
  const char* channelLabels[6] = {"0L", "1R", "2C", "3s", "4l", "5r"};  // 56
  uint8_t reserved104[32] = {};     // 104
};
static_assert(sizeof(DDPDecParam) == 136);
static_assert(offsetof(DDPDecParam, streamType) == 4);
static_assert(offsetof(DDPDecParam, channels) == 8);
static_assert(offsetof(DDPDecParam, bitRate) == 12);
static_assert(offsetof(DDPDecParam, gain) == 16);
static_assert(offsetof(DDPDecParam, outputWordBytes) == 24);
static_assert(offsetof(DDPDecParam, dynamicRangeCut) == 32);
static_assert(offsetof(DDPDecParam, dynamicRangeBoost) == 40);
static_assert(offsetof(DDPDecParam, reserved48) == 48);
static_assert(offsetof(DDPDecParam, channelLabels) == 56);
static_assert(offsetof(DDPDecParam, reserved104) == 104);

class zemddpDec {
 public:
  zemddpDec();
  virtual ~zemddpDec();
  zemddpDec(const zemddpDec&) = delete;
  zemddpDec& operator=(const zemddpDec&) = delete;

  int Initialize();
  // Reads the sync information of the frame at frame (size bytes available there);
  // 1 when it is a valid AC-3 or E-AC-3 frame header, else 0.
  int GetInputStreamInfo(const uint8_t* frame, int size, InStreamInfo& info);
  // 1: 16-bit interleaved PCM (the only mode).
  int SetOutMode(int mode);
  int SetDecParam(DDPDecParam param);
  // The format of the decoded PCM as far as known (the stream's channels and rate).
  int GetOutputFormat(WAVEFORMATEX& format);
  // Opens the decoder for the stream type of SetDecParam; 1, or 0 when libavcodec has
  // no decoder for it or it cannot be opened.
  int StartDec();
  // Decodes one whole coded frame. 1 with out pointing at its PCM (valid until the next
  // call) and outLength its bytes; 0 or less on failure with outLength 0.
  int DecodeBuffer(const uint8_t* in, int& inLength, uint8_t** out, int& outLength);
  // The channel count of the PCM of the last DecodeBuffer.
  int LastChannels() const;
  // Forgets the state carried from frame to frame (before a jump).
  int Flush();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
