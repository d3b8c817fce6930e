// DVD sub-picture packets met while indexing a program stream: the PES header fields
// both subtitle outputs read, and CSubtitleProcessor, which reassembles the units of
// one sub-picture substream for the DVB subtitle writer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "mpeg/DvdPalette.h"
#include "outside/dvbs/DvbsFileWriter.h"

namespace zem::subtitle {

// The sub-picture palette used when no title set information gives one.
inline constexpr const uint32_t (&kDefaultPalette)[16] = zem::kDvdDefaultPalette;

// A unit is at most 65,535 bytes by the 16-bit size at its start (SPDSZ); the DVB
// processor's buffer holds one with a byte to spare.
inline constexpr uint32_t kDvbUnitBufferSize = 65536;

// The header fields of a private-stream-1 packet that the subtitle outputs read.
struct PesFields {
  uint32_t streamId = 0;
  uint32_t pesLength = 0;
  uint32_t ptsFlags = 0;
  uint32_t headerLength = 0;
  int64_t pts = -1;  // 90 kHz, -1 when the packet carries none
  int64_t dts = 0;
  uint32_t payloadOffset = 0;  // first payload byte (the substream id)
  uint32_t payloadLength = 0;
};

// Decodes the header of packet (size bytes from 00 00 01 BD). False when the packet
// does not start with 00 00 01 BD, or when its header or its payload (at least the
// substream byte) would lie beyond size or beyond the packet length.
bool decodePesHeader(const uint8_t* packet, uint32_t size, PesFields& out);

// frame_rate_code -> (denominator, numerator) for codes 1 to 5; others give 0, 0.
void frameRatePair(uint32_t frameRateCode, uint32_t& denominator, uint32_t& numerator);

// What the index writer knows of its video stream at the end of a job.
struct VideoFacts {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frameRateCode = 0;
  uint32_t frameCount = 0;
  int64_t firstPts = -1;  // 90 kHz, -1 when none
};

}  // namespace zem::subtitle

class CSubtitleProcessor {
 public:
  CSubtitleProcessor();
  ~CSubtitleProcessor();
  CSubtitleProcessor(const CSubtitleProcessor&) = delete;
  CSubtitleProcessor& operator=(const CSubtitleProcessor&) = delete;

  void SetWriter(IDvbsFileWriter* writer) { writer_ = writer; }
  void SetSubstreamId(uint32_t id) { substreamId_ = id; }
  uint32_t GetSubstreamId() const { return substreamId_; }
  // A DVD language code, first letter in the high byte (0 for none).
  void SetLanguage(uint16_t code);
  const uint8_t* GetLanguage() const { return language_; }

  // 1; 0 when the packet is not a whole private-stream-1 packet (nothing changes).
  int ProcessPacket(const uint8_t* packet, uint32_t size);
  // Passes the bytes collected to the writer; 1.
  int Flush();

 private:
  uint32_t substreamId_ = 0;
  uint8_t language_[3] = {0, 0, 0};
  IDvbsFileWriter* writer_ = nullptr;  // not owned
  std::unique_ptr<uint8_t[]> unit_;
  uint32_t collected_ = 0;
  bool collecting_ = false;
  int64_t pts_ = 0;
};

namespace zem::subtitle {

// The 896-byte record for IDvbsFileWriter::SetStreamInfo: video facts, the languages of
// the processors in list order and the palette.
std::array<uint8_t, kDvbDescriptionRecordSize> buildDvbDescriptionRecord(
    const VideoFacts& video, const std::vector<CSubtitleProcessor*>& processors, const uint32_t palette[16]);

}  // namespace zem::subtitle
