// CAudioFrameSource: the coded bytes of one audio frame of a program stream, found
// through its index entry (the position of the PES packet in which the frame begins,
// the offset of its first byte in that packet's payload and its length), and the PES
// time stamp of a packet. Shared by the audio per video frame and the audio sample
// reader.
//
// The media is read through a window of 64 KiB, so consecutive frames of a stream,
// which lie in the same region of the file, cost one read between them.
#pragma once

#include <cstdint>
#include <vector>

#include "api/ZemMpgIdxWriter.h"

class CMultiFileReader;

class CAudioFrameSource {
 public:
  void setMedia(CMultiFileReader* media);

  // Copies the frame of entry e of the stream streamId (PES stream id in the high byte,
  // for private stream 1 the substream id in the low byte) into out, which is resized
  // to the frame's length. The payload of a private-stream-1 packet starts after its
  // substream header: 4 bytes for AC-3 (0x80 to 0x8F), 7 for LPCM (0xA0 to 0xAF). false
  // when the frame cannot be read whole: a packet position outside the media, a read
  // failure, a damaged packet, or the media ending before the frame does.
  bool readFrame(uint16_t streamId, const AudioFrameInfo& e, std::vector<uint8_t>& out);

  // The PTS of the MPEG-2 PES packet whose start code is at pos; -1 when there is none.
  int64_t packetTimeStamp(int64_t pos);

 private:
  // Makes [pos, pos + need) available in the window; false when the media has less.
  bool ensure(int64_t pos, size_t need);
  const uint8_t* at(int64_t pos) const { return win_.data() + (pos - winStart_); }

  CMultiFileReader* media_ = nullptr;
  std::vector<uint8_t> win_;
  int64_t winStart_ = -1;
  size_t winLen_ = 0;
};
