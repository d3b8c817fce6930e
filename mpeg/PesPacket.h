// The PES packet descriptor the program-stream scanner hands to the elementary-stream
// parsers.
#pragma once

#include <cstdint>

#include "io/MultiFileReader.h"

struct PES_PACKET_DESC {
  int64_t start = 0;           // position in the input of the packet's 00 00 01
  int64_t last = 0;            // position of the packet's last byte
  uint16_t headerLength = 0;   // bytes from the start code to the payload
  uint16_t payloadLength = 0;  // bytes of payload
};

namespace zem {

// Reads count bytes at position pos of the source into out; returns how many arrived
// (fewer at the end of the input or on a read error, never more than count).
inline uint32_t readSourceAt(CMultiFileReader& source, int64_t pos, uint8_t* out, uint32_t count) {
  return source.readAt(pos, out, count);
}

}  // namespace zem
