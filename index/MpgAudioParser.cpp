#include "index/MpgAudioParser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "index/IdxFormat.h"
#include "mpeg/MpegSyntax.h"
#include "io/MultiFileReader.h"
#include "outside/log/LogManager.h"

namespace {

// MPEG-1 Layer I or Layer II header, free format included: the only ones resync
// accepts.
bool isMpeg1Layer12Header(const uint8_t* p, size_t avail) {
  const auto h = zem::parseMpegAudioHeader(p, avail);
  return h && h->version == 1 && h->layer <= 2;
}

}  // namespace

CMpgAudioParser::CMpgAudioParser() : payload_(new uint8_t[kPayloadBufferSize]) {}

CMpgAudioParser::~CMpgAudioParser() = default;

int CMpgAudioParser::reset(CMultiFileReader* source, uint32_t streamId) {
  source_ = source;
  streamId_ = streamId;
  frames_.clear();
  carry_ = 0;
  saved_ = 0;
  split_ = false;
  needSync_ = true;
  confirmSync_ = false;
  return 1;
}

void CMpgAudioParser::breakStream() {
  carry_ = 0;
  saved_ = 0;
  split_ = false;
  if (!isPrivateStream1()) {
    needSync_ = true;
    confirmSync_ = true;
  }
}

int CMpgAudioParser::dropPacket(size_t keep) {
  if (frames_.size() > keep) frames_.resize(keep);
  breakStream();
  return 0;
}

int32_t CMpgAudioParser::frameLengthAt(const uint8_t* p, size_t avail) {
  if (isPrivateStream1()) return int32_t(zem::a52FrameBytes(p, avail));
  // A free-format frame gives no length: it is not taken.
  const auto h = zem::parseMpegAudioHeader(p, std::min(avail, kHeaderWindow));
  return h && !h->freeFormat ? int32_t(h->frameLength) : 0;
}

bool CMpgAudioParser::resync(const uint8_t* payload, int32_t n) {
  for (int32_t k = std::max(carry_, 0); k < n - int32_t(kHeaderWindow); ++k) {
    if (!isMpeg1Layer12Header(payload + k, size_t(n - k))) continue;
    const int32_t len = frameLengthAt(payload + k, size_t(n - k));
    if (len <= 0) continue;
    // After a break the bytes may hold the tail of a frame whose start was lost, where
    // a sync pattern is chance: take a header only when the next one follows it (or
    // lies beyond this payload).
    if (confirmSync_ && k + len + 4 <= n &&
        (!isMpeg1Layer12Header(payload + k + len, size_t(n - k - len)) ||
         frameLengthAt(payload + k + len, size_t(n - k - len)) <= 0))
      continue;
    carry_ = k;
    return true;
  }
  return false;
}

void CMpgAudioParser::record(uint64_t packetPos, int32_t offset, int32_t length, int64_t pts) {
  AudioFrameInfo f;
  f.packetPos = packetPos;
  f.offset = uint16_t(offset);
  f.frameLength = uint16_t(length);
  zem::idx::encodeTimeStamp(pts, f.timeStamp);
  frames_.push_back(f);
}

int CMpgAudioParser::addPacket(const PES_PACKET_DESC& d, int64_t pts, uint16_t pointer, const uint8_t* payload) {
  return parse(d, pts, pointer, payload, d.payloadLength);
}

int CMpgAudioParser::addPacketFromSource(const PES_PACKET_DESC& d, int64_t pts) {
  if (!source_) return isPrivateStream1() ? 0 : 1;
  uint16_t pointer = 0;
  if (isPrivateStream1()) {
    uint8_t pb[2] = {0, 0};
    if (d.headerLength < 2 || source_->readAt(d.start + d.headerLength - 2, pb, 2) != 2) return dropPacket(frames_.size());
    pointer = uint16_t(pb[0] << 8 | pb[1]);
  }
  uint32_t n = source_->readAt(d.start + d.headerLength, payload_.get(), d.payloadLength);
  return parse(d, pts, pointer, payload_.get(), n);
}

int CMpgAudioParser::parse(const PES_PACKET_DESC& d, int64_t pts, uint16_t pointer, const uint8_t* payload,
                           uint32_t payloadLength) {
  const bool ps1 = isPrivateStream1();
  const int32_t n = int32_t(payloadLength);
  const size_t keep = frames_.size();
  const int32_t window = int32_t(kHeaderWindow);
  int32_t a = ps1 ? (pointer == 0 ? 0 : int32_t(pointer) - 1) : carry_;
  // An access-unit pointer beyond the payload points at no frame.
  if (ps1 && a >= n) a = 0;
  if (carry_ == 0) carry_ = a;

  if (!ps1 && needSync_) {
    carry_ = 0;
    if (!resync(payload, n)) return 1;
    needSync_ = false;
    confirmSync_ = false;
  }

  if (split_) {
    // Complete the header that began in the last bytes of the previous payload.
    uint32_t need = kHeaderWindow - saved_;
    uint32_t take = std::min<uint32_t>(need, uint32_t(n));
    std::memset(window_ + saved_, 0, need);
    std::memcpy(window_ + saved_, payload, take);
    split_ = false;
    int32_t len = frameLengthAt(window_, saved_ + take);
    if (len >= 1) {
      record(splitPos_, carry_, len, pts);
      carry_ = std::max(0, len - int32_t(saved_));
    } else if (!ps1) {
      needSync_ = true;
      carry_ = 0;
      char line[64];
      std::snprintf(line, sizeof line, "%lld, %d", static_cast<long long>(splitPos_), carry_);
      zem::debugOutput(line);
    }
  }

  // A private-stream-1 packet falls back to its access-unit pointer at most once, and
  // not back over frames it recorded already: a valid frame at the pointer followed by
  // damage neither loops forever nor records a frame twice.
  bool pointerTried = false;
  size_t recordedHere = 0;
  while (carry_ < n) {
    if (carry_ > n - window) {
      split_ = true;
      saved_ = uint32_t(n - carry_);
      splitPos_ = uint64_t(d.start);
      std::memcpy(window_, payload + carry_, saved_);
      break;
    }
    int32_t len = frameLengthAt(payload + carry_, size_t(n - carry_));
    if (len < 1) {
      if (!ps1) {
        if (!resync(payload, n)) {
          carry_ = 0;
          needSync_ = true;
          return 1;
        }
        len = frameLengthAt(payload + carry_, size_t(n - carry_));
      } else {
        if (pointerTried || (a <= carry_ && recordedHere > 0)) return dropPacket(keep);
        pointerTried = true;
        carry_ = a;
        len = frameLengthAt(payload + carry_, size_t(n - carry_));
        if (len < 1) return dropPacket(keep);
      }
    }
    record(uint64_t(d.start), carry_, len, pts);
    ++recordedHere;
    carry_ += len;
  }
  if (carry_ >= n) carry_ -= n;
  return 1;
}
