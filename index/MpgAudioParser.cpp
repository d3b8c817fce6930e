#include "index/MpgAudioParser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "index/IdxFormat.h"
#include "mpeg/MpegSyntax.h"
#include "io/ByteReader.h"
#include "io/MultiFileReader.h"
#include "outside/log/LogManager.h"
#include "outside/mpga/MpegAudioDecoder.h"

namespace {

// AC-3 frame length from the sync information (A/52: syncword, crc1, fscod/frmsizecod,
// bsid). Only the AC-3 bit-stream ids below 12 are taken.
int32_t ac3FrameLength(const uint8_t* p, size_t avail) {
  zem::ByteReader r(p, avail);
  uint16_t sync = r.u16();
  r.skip(2);  // crc1
  uint8_t code = r.u8();
  uint8_t bsidByte = r.u8();
  if (!r.ok() || sync != 0x0B77) return 0;
  if (code >= 0xC0 || (code & 0x3F) >= 38 || (bsidByte >> 3) >= 12) return 0;
  static constexpr int32_t kRates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                         192, 224, 256, 320, 384, 448, 512, 576, 640};
  uint32_t frmsizecod = code & 0x3F;
  int32_t rate = kRates[frmsizecod >> 1];
  switch (code >> 6) {
    case 0: return 4 * rate;
    case 1: return 2 * (320 * rate / 147 + int32_t(frmsizecod & 1));
    default: return 6 * rate;
  }
}

// MPEG-1 Layer I or Layer II header: the only ones resync accepts.
bool isMpeg1Layer12Header(const uint8_t* p) {
  if (p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) return false;
  if (!(p[1] & 0x08)) return false;  // ID: MPEG-1
  uint8_t layer = (p[1] >> 1) & 3;
  if (layer != 3 && layer != 2) return false;  // 11 Layer I, 10 Layer II
  if ((p[2] >> 4) >= 15) return false;
  if (((p[2] >> 2) & 3) >= 3) return false;
  return true;
}

}  // namespace

CMpgAudioParser::CMpgAudioParser()
    : decoder_(std::make_unique<ZEM_MPGABufferDecode>()), payload_(new uint8_t[kPayloadBufferSize]) {
  decoder_->Initialize();
}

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
  if (isPrivateStream1()) return ac3FrameLength(p, avail);
  if (avail < 2 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
  _MPEG_AUDIO_FRAME_INFO info{};
  if (decoder_->GetAudioFrameInfo(p, int(std::min<size_t>(avail, kHeaderWindow)), info) <= 0 &&
      (info.recognised & 0xFF) == 0)
    return 0;
  return (info.recognised & 0xFF) ? int32_t(info.frameLength) : 0;
}

bool CMpgAudioParser::resync(const uint8_t* payload, int32_t n) {
  for (int32_t k = std::max(carry_, 0); k < n - int32_t(kHeaderWindow); ++k) {
    if (!isMpeg1Layer12Header(payload + k)) continue;
    const int32_t len = frameLengthAt(payload + k, size_t(n - k));
    if (len <= 0) continue;
    // After a break the bytes may hold the tail of a frame whose start was lost, where
    // a sync pattern is chance: take a header only when the next one follows it (or
    // lies beyond this payload).
    if (confirmSync_ && k + len + 4 <= n &&
        (!isMpeg1Layer12Header(payload + k + len) || frameLengthAt(payload + k + len, size_t(n - k - len)) <= 0))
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
    if (d.headerLength < 2 || zem::readSourceAt(*source_, d.start + d.headerLength - 2, pb, 2) != 2) return dropPacket(frames_.size());
    pointer = uint16_t(pb[0] << 8 | pb[1]);
  }
  uint32_t n = zem::readSourceAt(*source_, d.start + d.headerLength, payload_.get(), d.payloadLength);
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
