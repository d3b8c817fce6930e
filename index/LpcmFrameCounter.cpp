#include "index/LpcmFrameCounter.h"

#include <algorithm>
#include <cmath>

#include "index/IdxFormat.h"

void CLpcmFrameCounter::breakStream(int64_t lost) {
  if (lost < 0 || frameSize_ == 0) {
    // The place in the stream is lost: the next packet finds it again from its time
    // stamp, or counting starts again there.
    newFrame_ = true;
    dropFrame_ = false;
    placeLost_ = true;
    return;
  }
  total_ += lost;
  if (newFrame_) {
    newFrame_ = false;
    count_ = 0;
  }
  // The frame being counted, and any that begins inside the lost bytes, get no entry.
  dropFrame_ = true;
  count_ += lost;
  count_ %= int64_t(frameSize_);
  if (count_ == 0) {
    newFrame_ = true;
    dropFrame_ = false;
  }
}

bool CLpcmFrameCounter::add(const Packet& packet, const PointerReader& readPointer, AudioFrameInfo& frame) {
  const int64_t L = packet.length;
  const int64_t h = packet.headerDataLength;
  const int64_t t = packet.pts;
  const uint8_t b = packet.format;
  // Bytes of one sample of all channels, and of 1920 sample frames, at the packet's
  // sample width and channel count; 48 or 96 kHz.
  const int64_t sampleBytes = int64_t(16 + 4 * (b >> 6)) * ((b & 7) + 1) / 8;
  const double rate = (b >> 4 & 3) == 1 ? 96000.0 : 48000.0;
  if (frameSize_ == 0) frameSize_ = uint32_t(sampleBytes * 1920);
  const int64_t start = packet.start;
  // Where the first access unit begins among the samples: the pointer counts from the
  // byte after it, past the 3 LPCM header bytes; a pointer outside the samples is taken
  // as their first byte.
  auto firstUnit = [&] {
    uint16_t pointer = 0;
    int64_t first = 0;
    if (readPointer(pointer) && pointer >= 4 && pointer - 4 < L - h - 10) first = int64_t(pointer) - 4;
    return first;
  };
  if (placeLost_ && t >= 0 && pts0_ >= 0 && sampleBytes > 0) {
    // Back on the grid: the packet's time stamp is the time of its first access unit.
    // The frame that the packet's bytes continue, begun in the lost stretch, gets no
    // entry; the next one begins where the clean stream has it.
    const int64_t first = firstUnit();
    const int64_t samples = std::llround((double(t) - pts0_) * rate / 90000.0);
    if (samples >= 0 && samples < (int64_t(1) << 40) && samples * sampleBytes >= first) {
      total_ = samples * sampleBytes - first;
      const int64_t into = total_ % int64_t(frameSize_);
      newFrame_ = into == 0;
      dropFrame_ = into != 0;
      count_ = into;
    }
  }
  placeLost_ = false;
  if (pts0_ < 0 && t >= 0 && sampleBytes > 0) {
    // The time of the stream's first sample, from the first stamped packet's first
    // access unit.
    const int64_t first = firstUnit();
    pts0_ = double(t) - double((total_ + first) / sampleBytes) * 90000.0 / rate;
  }
  if (newFrame_) {
    frameStart_ = start;
    frameOffset_ = 0;
    count_ = 0;
    newFrame_ = false;
  }
  const int64_t data = L - h - 10;
  count_ += data;
  total_ += data;
  bool entry = false;
  if (count_ >= int64_t(frameSize_)) {
    if (dropFrame_) {
      dropFrame_ = false;
    } else {
      frame = AudioFrameInfo{};
      frame.packetPos = uint64_t(frameStart_);
      frame.offset = uint16_t(frameOffset_);
      frame.frameLength = uint16_t(frameSize_);
      zem::idx::encodeTimeStamp(t, frame.timeStamp);
      entry = true;
    }
    if (count_ > int64_t(frameSize_)) {
      frameStart_ = start;
      frameOffset_ = int32_t(std::max<int64_t>(0, data - (count_ - frameSize_)));
      count_ -= frameSize_;
    } else {
      newFrame_ = true;
    }
  }
  return entry;
}
