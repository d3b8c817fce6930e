// QePSVideoReader: the video frames of a program stream without DVD navigation. It walks
// the source from its start, gathers one group of pictures at a time (from a sequence
// header that begins a time-stamped video packet to the next) into an elementary-stream
// buffer, cuts it into frames and serves them in stored order with time stamps spread
// evenly between the groups' time stamps.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "api/ZemDvdReader.h"
#include "dvd/PacketWalker.h"
#include "io/MultiFileReader.h"

// One video PES packet located in the source.
struct CVideoPack {
  uint64_t payloadStart = 0;  // byte offset in the source
  uint64_t packetEnd = 0;     // byte offset of the packet's last byte
  uint8_t hasPts = 0;
  uint32_t pts = 0;           // low 32 bits of the PTS, 0 without one
  uint32_t payloadLength = 0;
  int32_t sequenceHeaderOffset = -1;  // in the payload; -1 none or not searched
};

class QePSVideoReader {
 public:
  static constexpr uint32_t kWindowBytes = 0x10000;
  static constexpr uint32_t kBufferBytes = 0x800000;

  QePSVideoReader();
  QePSVideoReader(const QePSVideoReader&) = delete;
  QePSVideoReader& operator=(const QePSVideoReader&) = delete;

  int attach(CMultiFileReader* source);
  // Fills data, size, pictureType, frameRate and pts; 1, or -1 when no frame remains.
  int getNextFrame(QE_DVD_VIDEO_FRAME& frame);
  int64_t position() const { return walker_.position(); }

 private:
  std::unique_ptr<CVideoPack> findNextPack();
  void loadGroup();
  int32_t findSequenceHeader(const CVideoPack& pack);

  CMultiFileReader* source_ = nullptr;
  std::vector<uint8_t> packBuffer_;
  zem::dvd::PacketWalker walker_;
  std::vector<std::unique_ptr<CVideoPack>> packs_;
  std::unique_ptr<uint8_t[]> es_;  // allocated by the first group: program-stream mode only
  uint32_t fill_ = 0;
  std::vector<uint32_t> frames_;
  int32_t frameIndex_ = 0;
  double lastFrameRate_ = 0;
  bool end_ = false;
  // Unreadable sectors met so far; a group during whose loading the count changed is
  // not served.
  uint64_t gaps_ = 0;
};
