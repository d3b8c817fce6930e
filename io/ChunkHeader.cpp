/*
 * Builds chunk headers and converts them to and from their 8-byte image, with the size first and
 * the tag bytes copied unchanged.
 */
#include "io/ChunkHeader.h"

#include <algorithm>

#include "io/ByteReader.h"

namespace zem {

ChunkHeader chunkHeader(uint32_t size, const char tag[4]) {
  ChunkHeader h;
  h.size = size;
  std::copy_n(tag, 4, h.tag.begin());
  return h;
}

std::array<uint8_t, kChunkHeaderSize> encodeChunkHeader(const ChunkHeader& h) {
  LeWriter w(kChunkHeaderSize);
  w.u32(h.size);
  w.bytes(h.tag.data(), h.tag.size());
  return w.image<kChunkHeaderSize>();
}

std::optional<ChunkHeader> decodeChunkHeader(const uint8_t* data, size_t size) {
  ByteReader r(data, size);
  ChunkHeader h;
  h.size = r.u32le();
  const uint8_t* tag = r.take(4);
  // A failed read sticks, so this one check covers both the size and the tag.
  if (!r.ok() || !tag) return std::nullopt;
  std::copy_n(tag, 4, h.tag.begin());
  return h;
}

}  // namespace zem
