#include "dvd/PacketWalker.h"

#include <algorithm>

#include "dvd/SourceRead.h"
#include "mpeg/MpegSyntax.h"
#include "mpeg/PesHeader.h"

namespace zem::dvd {

bool PacketWalker::next(const PacketRoles& roles, WalkedPacket& out, uint64_t& gaps) {
  if (!source_) return false;
  const int64_t total = source_->length();
  for (;;) {
    if (scan_ >= total - 16) return false;
    const uint32_t n = source_->readAt(scan_, window_.data(), kWindowBytes);
    if (n <= 16) {
      if (n == std::min<int64_t>(kWindowBytes, total - scan_)) return false;  // the end
      // An unreadable sector: the walk goes on at the next one.
      scan_ = (scan_ / kSectorBytes + 1) * kSectorBytes;
      ++gaps;
      continue;
    }
    const uint8_t* buf = window_.data();
    const size_t limit = n - 16;
    bool moved = false;
    size_t i = 0;
    while (i < limit) {
      // The next start code from i; its stream id byte is at p.
      size_t j = findStartCode(buf, i, limit);
      if (j >= limit) {
        i = limit;
        break;
      }
      const size_t p = j + 3;
      PesHeader pes;
      if (!readPesHeader(buf + j, n - j, pes)) {
        i = limit;
        break;
      }
      const uint8_t id = pes.streamId;
      const uint32_t length = pes.packetLength;
      const bool hasPts = pes.hasPts();
      const uint32_t headerLength = pes.headerDataLength;
      const PacketRole role = roles[id];
      if (role == PacketRole::Wanted) {
        out.streamId = id;
        out.payloadStart = uint64_t(scan_) + p + 6 + headerLength;
        out.packetEnd = uint64_t(scan_) + p + 2 + length;
        out.hasPts = hasPts;
        // The five PTS bytes lie inside the window: p + 10 < limit + 13 < n.
        out.pts = hasPts ? uint32_t(decodePesTimeStamp(buf + p + 6)) : 0;
        out.payloadLength = length >= 3u + headerLength ? length - 3u - headerLength : 0;
        scan_ += int64_t(p + 3 + length);
        return true;
      }
      if (role == PacketRole::Skip) {
        i = p + 3 + length;
        if (i >= limit) {
          scan_ += int64_t(i);
          moved = true;
          break;
        }
      } else {
        i = p;
      }
    }
    // The last 16 bytes of the window are searched again with the next window.
    if (!moved) scan_ += int64_t(std::max<size_t>(i, 1));
  }
}

}  // namespace zem::dvd
