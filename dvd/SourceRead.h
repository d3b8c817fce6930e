// Positioned reads from the joined VOB source, shared by the DVD readers.
#pragma once

#include <cstdint>

#include "io/MultiFileReader.h"

namespace zem::dvd {

constexpr uint32_t kSectorBytes = 2048;

// Reads up to count bytes at offset, reading on across file boundaries until count bytes
// are in or the source ends. Returns the count read (0 when offset is outside the
// source).
inline uint32_t readAt(CMultiFileReader& source, int64_t offset, uint8_t* buffer, uint32_t count) {
  if (offset < 0 || source.seek(offset) != 1) return 0;
  uint32_t got = 0;
  while (got < count) {
    int n = source.read(buffer + got, int32_t(count - got));
    if (n <= 0) break;
    got += uint32_t(n);
  }
  return got;
}

// True when the whole 2048-byte sector could be read into pack.
inline bool readSector(CMultiFileReader& source, uint64_t sector, uint8_t* pack) {
  if (sector >= uint64_t(source.length()) / kSectorBytes) return false;
  return readAt(source, int64_t(sector * kSectorBytes), pack, kSectorBytes) == kSectorBytes;
}

}  // namespace zem::dvd
