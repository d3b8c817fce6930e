// CMpgAudioParser: finds the audio frames of one audio stream of a program stream and
// records each as an AudioFrameInfo: MPEG audio (PES ids 0xC0 and up) by its frame
// headers, AC-3 (private stream 1, substreams 0x80..0x87) by its sync frames. For LPCM
// the scanner counts the frames and only stores the records here.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "api/ZemMpgIdxWriter.h"
#include "mpeg/PesPacket.h"

class CMultiFileReader;

class CMpgAudioParser {
 public:
  static constexpr size_t kPayloadBufferSize = 65536;
  static constexpr size_t kHeaderWindow = 16;

  CMpgAudioParser();
  ~CMpgAudioParser();
  CMpgAudioParser(const CMpgAudioParser&) = delete;
  CMpgAudioParser& operator=(const CMpgAudioParser&) = delete;

  // streamId: PES stream id in bits 15..8; for private stream 1 the substream id in
  // bits 7..0.
  int reset(CMultiFileReader* source, uint32_t streamId);
  // The payload lies in the caller's buffer. pointer: the first-access-unit pointer of
  // a private-stream-1 packet (ignored for MPEG audio). 1, or 0 when the stream cannot
  // be parsed.
  int addPacket(const PES_PACKET_DESC& d, int64_t pts, uint16_t pointer, const uint8_t* payload);
  // The same, reading the payload (and for private stream 1 the two pointer bytes
  // before it) from the source.
  int addPacketFromSource(const PES_PACKET_DESC& d, int64_t pts);
  void appendRecord(const AudioFrameInfo& record) { frames_.push_back(record); }
  // Room for about n records (the list still grows beyond n).
  void reserve(size_t n) { frames_.reserve(n); }
  // Bytes of the stream were lost before the next packet: a header split across the
  // break is forgotten and the next packet is searched for its first frame (MPEG
  // audio: by its headers; AC-3: at its access-unit pointer).
  void breakStream();

  uint32_t streamId() const { return streamId_; }
  bool isPrivateStream1() const { return (streamId_ >> 8) == 0xBD; }
  size_t frameCount() const { return frames_.size(); }
  const std::vector<AudioFrameInfo>& frames() const { return frames_; }

 private:
  int parse(const PES_PACKET_DESC& d, int64_t pts, uint16_t pointer, const uint8_t* payload, uint32_t n);
  // Frame length of the header at p, with avail bytes readable there; 0 when none.
  int32_t frameLengthAt(const uint8_t* p, size_t avail);
  bool resync(const uint8_t* payload, int32_t n);
  // Drops the records of the packet being parsed (from index keep on) and waits for
  // the next frame sync: the packet cannot be read.
  int dropPacket(size_t keep);
  void record(uint64_t packetPos, int32_t offset, int32_t length, int64_t pts);

  uint32_t streamId_ = 0;
  std::vector<AudioFrameInfo> frames_;
  CMultiFileReader* source_ = nullptr;
  std::unique_ptr<uint8_t[]> payload_;
  int32_t carry_ = 0;
  uint8_t window_[kHeaderWindow] = {};
  uint32_t saved_ = 0;
  bool split_ = false;
  uint64_t splitPos_ = 0;
  bool needSync_ = true;
  // Set by a break: the header resync accepts must be followed by another one.
  bool confirmSync_ = false;
};
