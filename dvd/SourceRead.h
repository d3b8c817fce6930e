// Sector reads from the joined VOB source, shared by the DVD readers.
#pragma once

#include <cstdint>

#include "io/MultiFileReader.h"

namespace zem::dvd {

constexpr uint32_t kSectorBytes = 2048;

// True when the whole 2048-byte sector could be read into pack.
inline bool readSector(CMultiFileReader& source, uint64_t sector, uint8_t* pack) {
  if (sector >= uint64_t(source.length()) / kSectorBytes) return false;
  return source.readAt(int64_t(sector * kSectorBytes), pack, kSectorBytes) == kSectorBytes;
}

}  // namespace zem::dvd
