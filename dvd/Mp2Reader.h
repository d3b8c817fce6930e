// QeMp2Reader: the MPEG audio frames of one MPEG audio stream (PES ids 0xC0..0xDF) of a
// program stream. It scans the source for the stream's PES packets at any byte position,
// joins their payloads and cuts them into frames by the frame length of each frame
// header; every frame carries the PTS of the packet in which it begins.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "api/ZemDvdReader.h"
#include "dvd/PacketWalker.h"
#include "io/MultiFileReader.h"

class ZEM_MPGABufferDecode;

class QeMp2Reader {
 public:
  static constexpr uint32_t kAssemblyBytes = 4096;

  QeMp2Reader();
  ~QeMp2Reader();
  QeMp2Reader(const QeMp2Reader&) = delete;
  QeMp2Reader& operator=(const QeMp2Reader&) = delete;

  // Scan position 0, no stream chosen yet; 1.
  int attach(CMultiFileReader* source);
  // Moves the scan to a byte offset (a VOBU's NAV pack after a seek by time); the stream
  // stays the one chosen.
  void seek(int64_t offset);
  // 1 with a frame (data newly allocated with new[]), -1 when no further frame of the
  // stream exists. The stream id is the one of the first call after attach.
  int getNextFrame(uint8_t streamId, QE_DVD_AUDIO_FRAME& frame);
  // Byte offset of the payload of the packet in which the last frame served begins.
  uint64_t lastFrameOffset() const { return lastFrameOffset_; }

 private:
  struct Packet {
    uint64_t payloadStart = 0;
    uint64_t packetEnd = 0;
    uint32_t pts = 0;
    uint32_t length = 0;
  };
  bool fetch();
  // The walk's roles for the chosen stream.
  void chooseStream(uint8_t streamId);
  // Copies up to count bytes of the stream from the current read position, fetching
  // packets as needed; returns the count copied.
  uint32_t gather(uint8_t* out, uint32_t count);

  CMultiFileReader* source_ = nullptr;
  zem::dvd::PacketWalker walker_;
  zem::dvd::PacketRoles roles_{};
  uint8_t streamId_ = 0;
  bool chosen_ = false;
  bool noMore_ = false;
  bool inStep_ = false;  // the last frame served ended where a frame header begins
  // Unreadable sectors met so far (the scan passes over them); a frame whose bytes were
  // being gathered when the count changed is not served.
  uint64_t gaps_ = 0;
  std::vector<uint8_t> assembly_;
  std::deque<Packet> pending_;  // front: the packet at the read position
  uint32_t consumed_ = 0;       // bytes of the front packet's payload already served
  uint64_t lastFrameOffset_ = 0;
  uint32_t lastPts_ = 0;  // of the last packet of the stream that carried one
  std::unique_ptr<ZEM_MPGABufferDecode> mpga_;
};
