// CAudioParser: the AC-3 frames of one private-stream-1 substream (0x80..0x87) of DVD VOB
// data, read as 2048-byte packs that each hold one PES packet. A frame is cut from the
// AC-3 bytes of the pack it begins in (pack A) and of the next pack of its substream
// (pack B); its time stamp is A's PTS advanced by one frame duration for every frame
// already served from A.
#pragma once

#include <cstdint>
#include <vector>

#include "api/ZemDvdReader.h"
#include "io/MultiFileReader.h"

// One 2048-byte pack of private stream 1.
struct CAc3Pack {
  uint64_t sector = 0;
  uint8_t bytes[2048] = {};
  bool valid = false;        // 00 00 01 BD at byte 14 and an AC-3 substream id
  uint8_t substream = 0;
  uint32_t dataOffset = 0;   // first AC-3 byte, after the four-byte private header
  uint32_t dataBytes = 0;    // AC-3 bytes up to the packet's last byte (within the pack)
  uint8_t frameHeaders = 0;  // AC-3 sync frames that begin in this pack
  uint16_t firstAccessUnit = 0;  // offset of the first of them in the AC-3 bytes
  uint64_t pts = 0;          // low 32 bits of the PTS field
  bool hasPts = false;       // PTS_DTS_flags say the field is there
  bool afterGap = false;     // unreadable sectors lie between this pack and the one before

  // Reads the pack at sector and decodes its header; false when it cannot be read.
  bool read(CMultiFileReader& source, uint64_t at);
  // Decodes the header fields of bytes (exposed for tests).
  void decode();
};

class CAudioParser {
 public:
  static constexpr uint32_t kAssemblyBytes = 4096;

  explicit CAudioParser(CMultiFileReader* source);
  CAudioParser(const CAudioParser&) = delete;
  CAudioParser& operator=(const CAudioParser&) = delete;

  void seek(uint64_t sector);
  // 1 with a frame (data newly allocated with new[]), 0 when no further frame of the
  // substream exists. The buffer frame.data held is deleted first.
  int getNextFrame(uint8_t substream, QE_DVD_AUDIO_FRAME& frame);
  uint32_t currentSector() const { return uint32_t(current_); }

 private:
  // The next valid pack of substream s after X's sector (at X's sector itself when
  // inclusive) into X.
  bool findNext(CAc3Pack& x, uint8_t s, bool inclusive = false);
  // Moves A on to the next pack of the substream that holds a frame header.
  bool advance(uint8_t s);

  CMultiFileReader* source_;
  uint64_t current_ = 0;
  std::vector<uint8_t> assembly_;
  bool started_ = false;
  bool ended_ = false;
  bool haveB_ = false;
  CAc3Pack a_;
  CAc3Pack b_;
  uint32_t readOffset_ = 0;
  uint32_t counter_ = 0;
  uint64_t lastPts_ = 0;  // of the last pack A that carried one
  // False from unreadable sectors on until a pack with a PTS: frames between are not
  // served, as their time stamps would be made up.
  bool ptsKnown_ = true;
};
