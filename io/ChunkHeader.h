// The chunk header of the library's sub-picture files (".pgs", ".dvbs"): a little-endian
// u32 size (the header included) followed by a 4-character tag.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace zem {

constexpr size_t kChunkHeaderSize = 8;

struct ChunkHeader {
  uint32_t size = 0;
  std::array<char, 4> tag{};
};
ChunkHeader chunkHeader(uint32_t size, const char tag[4]);
std::array<uint8_t, kChunkHeaderSize> encodeChunkHeader(const ChunkHeader& h);
// Nothing when fewer than kChunkHeaderSize bytes are given.
std::optional<ChunkHeader> decodeChunkHeader(const uint8_t* data, size_t size);

}  // namespace zem
