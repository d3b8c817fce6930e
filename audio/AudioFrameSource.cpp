#include "audio/AudioFrameSource.h"

#include <algorithm>
#include <cstring>

#include "mpeg/MpegSyntax.h"
#include "mpeg/PesHeader.h"
#include "mpeg/PesPacket.h"
#include "io/ByteReader.h"
#include "io/MultiFileReader.h"

namespace {

constexpr size_t kWindow = 65536;
// A frame's packets follow the packet in which it begins closely; a walk that has gone
// this far without completing the frame is following a damaged index.
constexpr int64_t kMaxWalk = 8 << 20;

}  // namespace

void CAudioFrameSource::setMedia(CMultiFileReader* media) {
  if (media != media_) winStart_ = -1;
  media_ = media;
  winLen_ = 0;
  winStart_ = -1;
}

bool CAudioFrameSource::ensure(int64_t pos, size_t need) {
  if (!media_ || pos < 0) return false;
  if (winStart_ >= 0 && pos >= winStart_ && uint64_t(pos - winStart_) + need <= winLen_) return true;
  const size_t want = std::max(kWindow, need);
  if (win_.size() < want) win_.resize(want);
  winStart_ = pos;
  winLen_ = media_->readAt(pos, win_.data(), uint32_t(want));
  return winLen_ >= need;
}

int64_t CAudioFrameSource::packetTimeStamp(int64_t pos) {
  if (!ensure(pos, 14)) return -1;
  zem::ByteReader r(at(pos), 14);
  zem::PesHeader pes;
  if (!zem::readPesHeader(r, pes) || !pes.mpeg2() || !pes.hasPts()) return -1;  // MPEG-2 header with a PTS
  const uint8_t* pts = r.take(5);
  return pts ? zem::decodePesTimeStamp(pts) : -1;
}

bool CAudioFrameSource::readFrame(uint16_t streamId, const AudioFrameInfo& e, std::vector<uint8_t>& out) {
  out.clear();
  const size_t length = e.frameLength;
  if (!media_ || length == 0) return false;
  const int64_t mediaLength = media_->length();
  const int64_t first = int64_t(e.packetPos);
  if (first < 0 || first >= mediaLength) return false;
  out.resize(length);
  size_t copied = 0;
  bool firstPayload = true;
  int64_t pos = first;
  const uint8_t pesId = uint8_t(streamId >> 8);
  const uint8_t subId = uint8_t(streamId & 0xFF);
  while (pos + 4 <= mediaLength && pos - first <= kMaxWalk) {
    // The next start code from pos, within the window.
    if (!ensure(pos, 4)) break;
    const uint8_t* w = at(pos);
    const size_t avail = winLen_ - size_t(pos - winStart_);
    const size_t limit = avail - 3;  // the code and its id byte lie inside the window
    const size_t j = zem::findStartCode(w, 0, limit);
    if (j >= limit) {
      pos += int64_t(limit);
      continue;
    }
    const int64_t sp = pos + int64_t(j);
    const uint8_t id = w[j + 3];
    if (id == zem::kPrivateStream1 || (id >= 0xC0 && id <= 0xDF)) {
      if (!ensure(sp, 9)) break;
      zem::PesHeader pes;
      zem::readPesHeader(at(sp), 9, pes);  // the nine bytes are in the window
      const int64_t payloadStart = sp + pes.payloadOffset();
      const int64_t payloadEnd = sp + 6 + pes.packetLength;
      if (!pes.headerFits()) {  // a header longer than its packet: not a packet after all
        pos = sp + 3;
        continue;
      }
      int64_t take = payloadStart;
      if (id == zem::kPrivateStream1) {
        if (payloadStart >= payloadEnd || !ensure(payloadStart, 1)) {
          pos = payloadEnd;
          continue;
        }
        const uint8_t s = *at(payloadStart);
        if (s != subId || pesId != zem::kPrivateStream1) {
          pos = payloadEnd;
          continue;
        }
        take += (s >= 0x80 && s <= 0x8F) ? 4 : (s >= 0xA0 && s <= 0xAF) ? 7 : 1;
      } else if (id != pesId) {
        pos = payloadEnd;
        continue;
      }
      if (firstPayload) {
        take += e.offset;
        firstPayload = false;
      }
      if (take > payloadEnd) return false;  // the entry's offset lies outside its packet
      const size_t n = std::min(size_t(payloadEnd - take), length - copied);
      if (n > 0) {
        if (!ensure(take, n)) return false;
        std::memcpy(out.data() + copied, at(take), n);
        copied += n;
      }
      if (copied == length) return true;
      pos = payloadEnd;
    } else if (id == zem::kSystemHeaderCode || id == zem::kPaddingStream || id == zem::kPrivateStream2 ||
               (id >= 0xE0 && id <= 0xEF)) {
      if (!ensure(sp, 6)) break;
      zem::ByteReader h(at(sp) + 4, 2);
      pos = sp + 6 + h.u16();
    } else if (id == zem::kPackStartCode && ensure(sp, 14) && (at(sp)[4] & 0xC0) == 0x40) {
      pos = sp + 14 + (at(sp)[13] & 7);  // MPEG-2 pack header and its stuffing
    } else {
      pos = sp + 3;
    }
  }
  out.clear();
  return false;
}
