// The forward walk over the PES packets of a program stream read from the joined source,
// shared by the DVD readers that serve one elementary stream without the index: a window
// of the source is searched for start codes at any byte position, each packet is either
// handed out, stepped over by its length, or (not a packet of the stream layer) stepped
// past its start code; unreadable sectors are passed over.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "io/MultiFileReader.h"

namespace zem::dvd {

// What the walk does with the packets of one stream id.
enum class PacketRole : uint8_t {
  Other,   // not taken for a packet: the search goes on after its start code
  Skip,    // a packet not served: the search goes on after its last byte
  Wanted,  // handed out
};
using PacketRoles = std::array<PacketRole, 256>;

// One packet handed out. The offsets are in the source.
struct WalkedPacket {
  uint8_t streamId = 0;
  uint64_t payloadStart = 0;
  uint64_t packetEnd = 0;  // the packet's last byte by its length field
  bool hasPts = false;
  uint32_t pts = 0;            // low 32 bits of the PTS, 0 without one
  uint32_t payloadLength = 0;  // by the length fields; 0 when the header claims more
};

class PacketWalker {
 public:
  static constexpr uint32_t kWindowBytes = 0x10000;

  PacketWalker() : window_(kWindowBytes) {}

  void attach(CMultiFileReader* source) {
    source_ = source;
    scan_ = 0;
  }
  // The walk goes on from offset (clamped at 0).
  void seek(int64_t offset) { scan_ = offset < 0 ? 0 : offset; }
  int64_t position() const { return scan_; }

  // The next packet whose role is Wanted; false at the end of the source. Each
  // unreadable stretch passed over adds one to gaps.
  bool next(const PacketRoles& roles, WalkedPacket& out, uint64_t& gaps);

 private:
  CMultiFileReader* source_ = nullptr;
  int64_t scan_ = 0;
  std::vector<uint8_t> window_;
};

}  // namespace zem::dvd
