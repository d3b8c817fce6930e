// The ".pgs" file of the sub-picture output: one encode/decode pair per record, shared
// by the writer (CPgsSubTitleProcessor) and whoever reads the file back.
//
// Layout (little-endian u32 values; every chunk size counts its 8-byte header):
//   8 "DVB "                       file header chunk
//   8 + D "DATA" <units>           every unit as carried, in completion order
//   32 "INFO" <video record>       24 bytes: width, height, frames, first timestamp (ms),
//                                  frame-rate denominator, numerator
//   per stream, in order of first appearance, with G groups:
//   32 + 16G "STRM" <stream record> substream id, 1, language (0), group count
//   8 + 16G "IDX " <groups>        G group records
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "io/ChunkHeader.h"

// One group record of the ".pgs" index, 16 bytes on file.
struct stPGSIdxData {
  uint32_t timestamp;  // unit PTS / 90, milliseconds
  uint32_t duration;   // display time, milliseconds
  uint32_t offset;     // position of the unit's first byte in the ".pgs" file
  uint32_t size;       // unit length in bytes
};

// The video description record, 24 bytes on file.
struct PGS_VIDEO_INFO {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frameCount = 0;
  uint32_t firstTimestamp = 0;  // first video PTS / 90, 0 when none
  uint32_t rateDenominator = 0;
  uint32_t rateNumerator = 0;
};

namespace zem::pgs {

using zem::kChunkHeaderSize;
constexpr size_t kVideoInfoSize = 24;
constexpr size_t kStreamRecordSize = 16;
constexpr size_t kGroupRecordSize = 16;

// ---- Chunk header: u32 size (header included), then the 4-character tag ----
using zem::ChunkHeader;
using zem::chunkHeader;
using zem::decodeChunkHeader;
using zem::encodeChunkHeader;

// ---- "INFO" body ----
std::array<uint8_t, kVideoInfoSize> encodeVideoInfo(const PGS_VIDEO_INFO& v);
std::optional<PGS_VIDEO_INFO> decodeVideoInfo(const uint8_t* data, size_t size);

// ---- "STRM" body ----
struct StreamRecord {
  uint32_t substreamId = 0;  // 0x20..0x2F
  uint32_t one = 1;          // always 1
  uint32_t language = 0;     // not filled: 0
  uint32_t groupCount = 0;
};
std::array<uint8_t, kStreamRecordSize> encodeStreamRecord(const StreamRecord& s);
std::optional<StreamRecord> decodeStreamRecord(const uint8_t* data, size_t size);

// ---- "IDX " entries ----
std::array<uint8_t, kGroupRecordSize> encodeGroup(const stPGSIdxData& g);
std::optional<stPGSIdxData> decodeGroup(const uint8_t* data, size_t size);

}  // namespace zem::pgs
