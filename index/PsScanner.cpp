#include "index/PsScanner.h"

#include <algorithm>
#include <cstring>

#include "index/IdxFormat.h"
#include "index/MpegSyntax.h"
#include "index/MpgAudioParser.h"
#include "index/MpgVideoParser.h"
#include "io/ByteReader.h"
#include "io/MultiFileReader.h"

namespace {

constexpr size_t kTail = 16;

bool isVideoId(uint8_t id) { return id >= 0xE0 && id <= 0xEF; }
// MPEG audio stream ids served by the scanner: 0xC0 to 0xC8.
bool isScannedMpegAudioId(uint8_t id) { return id >= 0xC0 && id <= 0xC8; }

}  // namespace

CPsScanner::CPsScanner() : buf_(new uint8_t[kChunkSize]) {}
CPsScanner::~CPsScanner() = default;

bool CPsScanner::byteAt(size_t rel, uint8_t& out) {
  if (rel < chunk_) {
    out = buf_[rel];
    return true;
  }
  return zem::readSourceAt(*source_, windowStart_ + int64_t(rel), &out, 1) == 1;
}

int CPsScanner::scan(CMultiFileReader& source, CMpgVideoParser& video, const std::vector<CMpgAudioParser*>& audio,
                     PsScanShared& shared, IPsSubpictureSink* subpictures) {
  source_ = &source;
  video_ = &video;
  audio_ = audio;
  subpictures_ = subpictures;
  lpcm_.assign(audio_.size(), LpcmState{});
  for (auto& v : byPesId_) v.clear();
  for (auto& v : bySubstream_) v.clear();
  for (size_t k = 0; k < audio_.size(); ++k) {
    uint32_t id = audio_[k]->streamId();
    byPesId_[(id >> 8) & 0xFF].push_back(uint16_t(k));
    bySubstream_[id & 0xFF].push_back(uint16_t(k));
  }
  videoStarted_ = false;
  ac3Failed_ = false;
  mpegAudioFailed_ = false;
  startPts_ = -1;

  const int64_t total = shared.totalSize.load();
  shared.scanPosition.store(0);
  shared.scanError.store(false);

  // A program stream has a pack header near its start.
  {
    uint32_t want = uint32_t(std::min<int64_t>(total, int64_t(kProbeSize)));
    uint32_t got = zem::readSourceAt(source, 0, buf_.get(), want);
    bool pack = false;
    for (uint32_t j = 0; got >= 4 && j <= got - 4 && !pack; ++j)
      pack = buf_[j] == 0 && buf_[j + 1] == 0 && buf_[j + 2] == 1 && buf_[j + 3] == zem::kPackStartCode;
    if (got < want || !pack) {
      shared.scanError.store(true);
      return kNotProgramStream;
    }
  }

  int64_t pos = 0;
  while (pos < total - int64_t(kTail) && !shared.stop.load(std::memory_order_relaxed)) {
    chunk_ = size_t(std::min<int64_t>(total - pos, int64_t(kChunkSize)));
    windowStart_ = pos;
    if (zem::readSourceAt(source, pos, buf_.get(), uint32_t(chunk_)) != chunk_) {
      shared.scanError.store(true);
      return kNotProgramStream;
    }
    const size_t limit = chunk_ - kTail;
    size_t i = 0;
    while (i < limit) {
      size_t j = zem::findStartCode(buf_.get(), i, limit);
      if (j >= limit) {
        i = limit;
        break;
      }
      size_t p = j + 3;
      i = p + handlePacket(p);
    }
    // A packet that runs past the window moves i beyond it, so the next window starts
    // at the next packet; otherwise it re-reads the last bytes not yet examined.
    pos = std::min<int64_t>(pos + int64_t(i), total);
    shared.scanPosition.store(pos, std::memory_order_relaxed);
  }
  if (shared.scanError.load()) return kNotProgramStream;
  if (shared.stop.load()) return 1;
  video.finish();
  return 1;
}

size_t CPsScanner::handlePacket(size_t p) {
  // p <= chunk - 14, so the stream id, the packet length, the flags, the header data
  // length and the five PTS bytes (p .. p+10) all lie in the window.
  const uint8_t* b = buf_.get();
  const uint8_t id = b[p];
  if (id == zem::kPackStartCode) return 11;
  zem::ByteReader r(b + p + 1, chunk_ - p - 1);
  const uint32_t L = r.u16();
  const size_t skipOrOne = L ? L + 3 : 1;
  if (id == zem::kSystemHeaderCode || id == zem::kPaddingStream || id == zem::kPrivateStream2) return skipOrOne;
  if (!isVideoId(id) && id != zem::kPrivateStream1 && !isScannedMpegAudioId(id)) return skipOrOne;

  r.skip(1);
  const uint8_t flags = r.u8();
  const uint32_t h = r.u8();
  int64_t t = -1;
  if ((flags >> 6) >= 2) t = zem::decodeTimeStamp(b + p + 6);

  if (isVideoId(id)) {
    handleVideo(p, L, h, t);
    return L + 3;
  }
  if (id == zem::kPrivateStream1)
    handlePrivateStream1(p, L, h, t);
  else
    handleMpegAudio(p, L, h, t);
  return skipOrOne;
}

void CPsScanner::handleVideo(size_t p, uint32_t L, uint32_t h, int64_t t) {
  // A header that claims more bytes than the packet holds leaves no payload.
  if (L < 3 + h) return;
  PES_PACKET_DESC d;
  d.start = windowStart_ + int64_t(p) - 3;
  d.last = d.start + int64_t(L) + 5;
  d.headerLength = uint16_t(9 + h);
  d.payloadLength = uint16_t(L - 3 - h);
  const size_t payloadRel = p + 6 + h;
  const uint8_t* payload = payloadRel + d.payloadLength <= chunk_ ? buf_.get() + payloadRel : nullptr;
  if (!videoStarted_) {
    if (!video_->hasSequenceHeader(d, payload)) return;
    video_->addPacket(d, payload);
    videoStarted_ = true;
    startPts_ = t;
    return;
  }
  if (video_->frameCount() <= 4 && t != -1 && t < startPts_) startPts_ = t;
  video_->addPacket(d, payload);
}

void CPsScanner::handleMpegAudio(size_t p, uint32_t L, uint32_t h, int64_t t) {
  if (!videoStarted_ || mpegAudioFailed_) return;
  const auto& parsers = byPesId_[buf_[p]];
  if (parsers.empty() || L < 3 + h) return;
  PES_PACKET_DESC d;
  d.start = windowStart_ + int64_t(p) - 3;
  d.last = d.start + int64_t(L) + 5;
  d.headerLength = uint16_t(9 + h);
  d.payloadLength = uint16_t(L - 3 - h);
  const size_t payloadRel = p + 6 + h;
  const bool inWindow = payloadRel + d.payloadLength <= chunk_;
  for (uint16_t k : parsers) {
    CMpgAudioParser* a = audio_[k];
    int res = inWindow ? a->addPacket(d, t, 0, buf_.get() + payloadRel) : a->addPacketFromSource(d, t);
    if (res < 1) {
      mpegAudioFailed_ = true;
      return;
    }
  }
}

void CPsScanner::handlePrivateStream1(size_t p, uint32_t L, uint32_t h, int64_t t) {
  uint8_t s = 0;
  if (L < 4 + h || !byteAt(p + 6 + h, s)) return;
  if (s >= 0x80 && s <= 0x87) {
    if (ac3Failed_ || L < 7 + h) return;
    const auto& parsers = bySubstream_[s];
    if (parsers.empty()) return;
    PES_PACKET_DESC d;
    d.start = windowStart_ + int64_t(p) - 3;
    d.last = d.start + int64_t(L) + 5;
    d.headerLength = uint16_t(13 + h);
    d.payloadLength = uint16_t(L - 7 - h);
    const size_t payloadRel = p + 10 + h;
    const bool inWindow = payloadRel + d.payloadLength <= chunk_;
    for (uint16_t k : parsers) {
      CMpgAudioParser* a = audio_[k];
      if (!a->isPrivateStream1()) continue;
      int res;
      if (inWindow) {
        uint16_t pointer = uint16_t(buf_[payloadRel - 2] << 8 | buf_[payloadRel - 1]);
        res = a->addPacket(d, t, pointer, buf_.get() + payloadRel);
      } else {
        res = a->addPacketFromSource(d, t);
      }
      if (res < 1) {
        ac3Failed_ = true;
        return;
      }
    }
    return;
  }
  if (s >= 0xA0 && s <= 0xAF) {
    for (uint16_t k : bySubstream_[s])
      if (audio_[k]->isPrivateStream1()) countLpcm(k, p, L, h, t);
    return;
  }
  if (s >= 0x20 && s <= 0x2F && subpictures_) {
    const size_t startRel = p - 3;
    const size_t size = size_t(L) + 6;
    if (startRel + size <= chunk_) {
      subpictures_->onSubpicture(s, buf_.get() + startRel, size);
    } else {
      spBuf_.resize(size);
      // A sub-picture packet cut off by the end of the input is not handed on.
      if (zem::readSourceAt(*source_, windowStart_ + int64_t(startRel), spBuf_.data(), uint32_t(size)) == size)
        subpictures_->onSubpicture(s, spBuf_.data(), size);
    }
  }
}

void CPsScanner::countLpcm(size_t k, size_t p, uint32_t L, uint32_t h, int64_t t) {
  // Substream header (4 bytes) and LPCM header (3 bytes) precede the samples.
  if (L < 10 + h) return;
  LpcmState& st = lpcm_[k];
  if (st.frameSize == 0) {
    uint8_t b = 0;
    if (!byteAt(p + 11 + h, b)) return;
    // Bytes of 1920 sample frames at the packet's sample width and channel count.
    st.frameSize = ((16 + 4 * (b >> 6)) * ((b & 7) + 1) / 8) * 1920;
  }
  const int64_t start = windowStart_ + int64_t(p) - 3;
  if (st.newFrame) {
    st.frameStart = start;
    st.frameOffset = 0;
    st.count = 0;
    st.newFrame = false;
  }
  const int64_t data = int64_t(L) - h - 10;
  st.count += data;
  if (st.count >= int64_t(st.frameSize)) {
    AudioFrameInfo f;
    f.packetPos = uint64_t(st.frameStart);
    f.offset = uint16_t(st.frameOffset);
    f.frameLength = uint16_t(st.frameSize);
    zem::idx::encodeTimeStamp(t, f.timeStamp);
    audio_[k]->appendRecord(f);
    if (st.count > int64_t(st.frameSize)) {
      st.frameStart = start;
      st.frameOffset = int32_t(std::max<int64_t>(0, data - (st.count - st.frameSize)));
      st.count -= st.frameSize;
    } else {
      st.newFrame = true;
    }
  }
}
