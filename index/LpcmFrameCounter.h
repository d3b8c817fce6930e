// CLpcmFrameCounter: the frame entries of one DVD LPCM stream, counted from its packets'
// data bytes. LPCM has no sync words: the index cuts the stream into frames of 1920
// sample frames (at the packets' sample width and channel count), each entry the packet
// and offset where a frame begins. After damage the counting keeps its place when the
// bytes lost are known, else the next packet with a time stamp finds its place on the
// stream's time grid again.
#pragma once

#include <cstdint>
#include <functional>

#include "api/ZemMpgIdxWriter.h"

class CLpcmFrameCounter {
 public:
  // One LPCM packet of the stream.
  struct Packet {
    int64_t start = 0;              // byte position of its 00 00 01
    uint32_t length = 0;            // PES_packet_length (at least header data length + 10)
    uint32_t headerDataLength = 0;  // PES_header_data_length
    int64_t pts = -1;               // 90 kHz, -1 without a time stamp
    uint8_t format = 0;             // the LPCM header's byte of sample width, rate and channels
  };
  // Reads the packet's first-access-unit pointer; false when its bytes lie past the input.
  using PointerReader = std::function<bool(uint16_t& pointer)>;

  // Counts the packet's data bytes; true with the entry in frame when a frame is
  // complete and gets one (a frame that holds bytes of a lost packet gets none).
  bool add(const Packet& packet, const PointerReader& readPointer, AudioFrameInfo& frame);
  // Bytes of the stream were lost: lostBytes data bytes, or -1 when how many is not known.
  void breakStream(int64_t lostBytes);

 private:
  uint32_t frameSize_ = 0;
  int64_t frameStart_ = 0;
  int32_t frameOffset_ = 0;
  int64_t count_ = 0;
  bool newFrame_ = true;
  // The frame being counted holds bytes of a lost packet: it gets no entry.
  bool dropFrame_ = false;
  // The grid of the stream: LPCM bytes counted from its first packet, and the time of
  // its first sample (90 kHz, from the first packet with a time stamp; -1 unknown).
  // After damage of unknown extent the next stamped packet finds its place on the grid
  // again from its time stamp.
  int64_t total_ = 0;
  double pts0_ = -1;
  bool placeLost_ = false;
};
