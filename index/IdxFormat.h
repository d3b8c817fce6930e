// The program-stream index file (".idx"): one encode/decode pair per record, shared by
// the index writers and the index readers.
//
// Layout (all numbers little-endian):
//   0    256        header
//   256  32         video table head
//   288  32 x N     video frame entries (VideoFrameInfo)
//   then for each audio stream: a 32-byte audio table head and its M_i entries
//   (AudioFrameInfo). Offsets are 32 bits; packet positions 64 bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/ZemMediaTypes.h"
#include "api/ZemMpgIdxWriter.h"

namespace zem::idx {

constexpr size_t kHeaderSize = 256;
constexpr size_t kTableHeadSize = 32;
constexpr size_t kEntrySize = 32;
constexpr size_t kVideoHeadOffset = 256;
constexpr size_t kFirstVideoEntryOffset = 288;
// The header has room for this many audio table offsets (80 + 4 x 44 = 256).
constexpr size_t kMaxAudioTables = 44;

// ---- 5-byte time stamps: low 32 bits, then bits 32..39; byte 4 = 0xFF for none ----
void encodeTimeStamp(int64_t pts, uint8_t out[5]);
// -1 when byte 4 is 0xFF.
int64_t decodeTimeStamp(const uint8_t in[5]);

// ---- Header ----
struct IdxFileHeader {
  uint16_t headerSize = kHeaderSize;
  uint16_t unnamed = 1;
  uint16_t videoTables = 1;
  uint16_t audioTables = 0;
  uint32_t videoHeadOffset = kVideoHeadOffset;
  std::array<uint32_t, kMaxAudioTables> audioTableOffset{};
};
std::array<uint8_t, kHeaderSize> encodeHeader(const IdxFileHeader& h);
std::optional<IdxFileHeader> decodeHeader(const uint8_t* data, size_t size);

// ---- Video table head ----
struct IdxVideoTableHead {
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t aspectCode = 0;
  uint8_t frameRateCode = 0;
  uint32_t entryCount = 0;
  uint16_t entrySize = kEntrySize;
};
std::array<uint8_t, kTableHeadSize> encodeVideoHead(const IdxVideoTableHead& h);
std::optional<IdxVideoTableHead> decodeVideoHead(const uint8_t* data, size_t size);

// ---- Audio table head ----
struct IdxAudioTableHead {
  uint16_t format = 0;    // 0 AC-3, 2 MPEG audio, 4 LPCM
  uint16_t streamId = 0;  // PES id << 8, or 0xBD00 + substream id
  uint16_t language = 0;  // low 16 bits of the stream's language code field
  uint32_t entryCount = 0;
  WAVEFORMATEX waveFormat{};
};
std::array<uint8_t, kTableHeadSize> encodeAudioHead(const IdxAudioTableHead& h);
std::optional<IdxAudioTableHead> decodeAudioHead(const uint8_t* data, size_t size);

// ---- Entries ----
void encodeVideoEntry(const VideoFrameInfo& e, uint8_t out[kEntrySize]);
VideoFrameInfo decodeVideoEntry(const uint8_t in[kEntrySize]);
void encodeAudioEntry(const AudioFrameInfo& e, uint8_t out[kEntrySize]);
AudioFrameInfo decodeAudioEntry(const uint8_t in[kEntrySize]);

// The start time stamp kept in bytes 17..21 of the first video entry.
inline void setStartTimeStamp(VideoFrameInfo& e, int64_t pts) { encodeTimeStamp(pts, e.reserved); }
inline int64_t startTimeStamp(const VideoFrameInfo& e) { return decodeTimeStamp(e.reserved); }

// Codes of the video table head, by exact equality with the title's values.
uint8_t frameRateCodeOf(double frameRate);
uint8_t aspectCodeOf(double aspectRatio);

// A whole index file decoded, every count and offset checked against the file size.
struct IdxAudioTable {
  uint32_t offset = 0;
  IdxAudioTableHead head;
  std::vector<AudioFrameInfo> entries;
};
struct IdxFileImage {
  IdxFileHeader header;
  IdxVideoTableHead video;
  std::vector<VideoFrameInfo> videoEntries;
  std::vector<IdxAudioTable> audio;
};
// Nothing, with the reason in error, when the bytes are no well-formed index file.
// With entries false every count and offset is still checked, but the entry vectors
// stay empty (the counts are in the table heads).
std::optional<IdxFileImage> decodeFile(const uint8_t* data, size_t size, std::string* error = nullptr,
                                       bool entries = true);

}  // namespace zem::idx
