// The ".dvbs" file of the DVB subtitle writer: one encode/decode pair per record.
//
// A sequence of chunks, each a little-endian u32 size that counts the chunk's own
// 8-byte header, then a 4-character tag, then the body:
//   "DVBS"  u32 format version (1)
//   "SUBT"  one per unit: i64 PTS (90 kHz), u32 substream id, u32 unit size N, then the
//           N unit bytes
//   "DESC"  the 896-byte DVB description record
//   "END "  empty: the file is complete
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "io/ChunkHeader.h"

namespace zem::dvbs {

using zem::kChunkHeaderSize;
constexpr size_t kFileHeadSize = 4;
constexpr size_t kSubtitleHeadSize = 16;
constexpr size_t kDescriptionSize = 896;
constexpr uint32_t kFormatVersion = 1;

// ---- Chunk header: u32 size (header included), then the 4-character tag ----
using zem::ChunkHeader;
using zem::chunkHeader;
using zem::decodeChunkHeader;
using zem::encodeChunkHeader;

// ---- "DVBS" body ----
struct FileHead {
  uint32_t version = kFormatVersion;
};
std::array<uint8_t, kFileHeadSize> encodeFileHead(const FileHead& h);
std::optional<FileHead> decodeFileHead(const uint8_t* data, size_t size);

// ---- "SUBT" body, before the unit bytes ----
struct SubtitleHead {
  int64_t pts = 0;            // 90 kHz
  uint32_t substreamId = 0;   // 0x20..0x2F
  uint32_t unitSize = 0;      // unit bytes after this head
};
std::array<uint8_t, kSubtitleHeadSize> encodeSubtitleHead(const SubtitleHead& h);
std::optional<SubtitleHead> decodeSubtitleHead(const uint8_t* data, size_t size);

// ---- "DESC" body: the DVB description record ----
// Every byte not named here is 0.
//   2: u16 1; 8: width; 12: height; 16: frame-rate denominator; 20: numerator;
//   24: frame count; 32: i64 first video PTS (-1 none); 68 + 24 i: the two language
//   letters of stream i (16 streams); 832: sixteen u32 palette entries.
struct Description {
  uint16_t one = 1;  // always 1
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rateDenominator = 0;
  uint32_t rateNumerator = 0;
  uint32_t frameCount = 0;
  int64_t firstPts = -1;
  std::array<std::array<uint8_t, 2>, 16> languages{};  // zeros for no stream or none known
  std::array<uint32_t, 16> palette{};
};
std::array<uint8_t, kDescriptionSize> encodeDescription(const Description& d);
std::optional<Description> decodeDescription(const uint8_t* data, size_t size);

}  // namespace zem::dvbs
