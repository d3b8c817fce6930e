// The fixed part of a PES packet header, read from its 00 00 01 start code: the stream
// id, PES_packet_length and, in the MPEG-2 syntax, the flag bytes and
// PES_header_data_length. It reads the fields only; what a caller accepts (the MPEG-2
// syntax, a header that fits its packet, a time stamp in the header data) stays the
// caller's decision, taken on the fields below.
#pragma once

#include <cstdint>

#include "io/ByteReader.h"
#include "mpeg/MpegSyntax.h"

namespace zem {

struct PesHeader {
  uint8_t streamId = 0;
  uint32_t packetLength = 0;      // PES_packet_length: the bytes after the length field
  uint8_t flags1 = 0;             // '10', scrambling, priority, alignment, copyright, original
  uint8_t flags2 = 0;             // PTS_DTS_flags in the top two bits, then the other flags
  uint32_t headerDataLength = 0;  // PES_header_data_length

  // '10' in the first two bits after the length: the MPEG-2 PES syntax.
  bool mpeg2() const { return (flags1 & 0xC0) == 0x80; }
  // PTS_DTS_flags 2 or 3: the header data begins with a PTS.
  bool hasPts() const { return (flags2 & 0x80) != 0; }
  // PTS_DTS_flags 3: a DTS follows the PTS.
  bool hasDts() const { return (flags2 & 0xC0) == 0xC0; }
  // The header data fits inside the packet length.
  bool headerFits() const { return packetLength >= 3 + headerDataLength; }
  // Bytes from the start code to the payload.
  uint32_t payloadOffset() const { return 9 + headerDataLength; }
  // The payload by the length fields; 0 when the header claims more than the packet.
  uint32_t payloadLength() const { return headerFits() ? packetLength - 3 - headerDataLength : 0; }
};

// The PTS or DTS field at the start of the header data: 9 bytes after the start code.
constexpr uint32_t kPesTimeStampOffset = 9;

// Reads the nine header bytes at r's position, the start code's first byte; false when
// they are not all there (r then fails) or do not begin with 00 00 01.
inline bool readPesHeader(ByteReader& r, PesHeader& out) {
  if (r.u24() != 1) return false;
  PesHeader h;
  h.streamId = r.u8();
  h.packetLength = r.u16();
  h.flags1 = r.u8();
  h.flags2 = r.u8();
  h.headerDataLength = r.u8();
  if (!r.ok()) return false;
  out = h;
  return true;
}

// The same for the header at data[0, size).
inline bool readPesHeader(const uint8_t* data, size_t size, PesHeader& out) {
  ByteReader r(data, size);
  return readPesHeader(r, out);
}

// The time stamps at the start of a header's data, with whether each field's marker
// bits are set. A caller that judges packets by them decides for itself; none of the
// readers refuses a packet for cleared markers.
struct PesTimeStamps {
  bool hasPts = false;
  bool hasDts = false;
  int64_t pts = 0;  // 90 kHz, 33 bits
  int64_t dts = 0;
  bool ptsMarkers = false;  // the PTS field's three marker bits are set
  bool dtsMarkers = false;
  // Every field read has its marker bits set (true when there is none).
  bool markersSet() const { return (!hasPts || ptsMarkers) && (!hasDts || dtsMarkers); }
};

// Reads the PTS (and DTS) that h's flags announce from r, placed at the header data
// (where readPesHeader leaves it). False when the header data is too short for them or
// the bytes are not there; out is then unchanged.
inline bool readPesTimeStamps(ByteReader& r, const PesHeader& h, PesTimeStamps& out) {
  PesTimeStamps t;
  if (h.hasPts()) {
    if (h.headerDataLength < (h.hasDts() ? 10u : 5u)) return false;
    const uint8_t* p = r.take(5);
    if (!p) return false;
    t.hasPts = true;
    t.pts = decodePesTimeStamp(p);
    t.ptsMarkers = pesTimeStampMarkersSet(p);
    if (h.hasDts()) {
      const uint8_t* d = r.take(5);
      if (!d) return false;
      t.hasDts = true;
      t.dts = decodePesTimeStamp(d);
      t.dtsMarkers = pesTimeStampMarkersSet(d);
    }
  }
  out = t;
  return true;
}

}  // namespace zem
