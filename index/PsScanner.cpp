#include "index/PsScanner.h"

#include <algorithm>
#include <cstring>

#include "mpeg/MpegSyntax.h"
#include "mpeg/PesHeader.h"
#include "index/MpgAudioParser.h"
#include "index/MpgVideoParser.h"
#include "io/ByteReader.h"
#include "index/PsFileScanSource.h"
#include "io/MultiFileReader.h"

namespace {

constexpr size_t kTail = 16;
// handlePacket: look at this packet again at the start of the next window.
constexpr size_t kDefer = SIZE_MAX;

bool isVideoId(uint8_t id) { return id >= 0xE0 && id <= 0xEF; }
// MPEG audio stream ids served by the scanner: 0xC0 to 0xC8.
bool isScannedMpegAudioId(uint8_t id) { return id >= 0xC0 && id <= 0xC8; }

}  // namespace

CPsScanner::CPsScanner() : probe_(new uint8_t[kProbeSize]) {}
CPsScanner::~CPsScanner() = default;

bool CPsScanner::byteAt(size_t rel, uint8_t& out) {
  if (rel < chunk_) {
    out = buf_[rel];
    return true;
  }
  return source_->copy(windowStart_ + int64_t(rel), &out, 1) == 1;
}

const uint8_t* CPsScanner::wholePacket(size_t p, uint32_t L, size_t& avail) {
  const size_t start = p - 3;
  const size_t size = size_t(L) + 6;
  if (start + size <= chunk_) {
    avail = size;
    return buf_ + start;
  }
  packet_.resize(size);
  const size_t here = chunk_ - start;
  std::memcpy(packet_.data(), buf_ + start, here);
  avail = here + source_->copy(windowStart_ + int64_t(chunk_), packet_.data() + here, uint32_t(size - here));
  return packet_.data();
}

const uint8_t* CPsScanner::completedPayload(size_t p, uint32_t L, size_t offset, PES_PACKET_DESC& d,
                                            bool& headerWhole) {
  size_t avail = 0;
  const uint8_t* packet = wholePacket(p, L, avail);
  // A packet cut off by the end of the input gives the payload bytes there are, as a
  // parser reading it from a file would get.
  headerWhole = avail >= offset;
  d.payloadLength = uint16_t(headerWhole ? std::min<size_t>(d.payloadLength, avail - offset) : 0);
  return packet + offset;
}

int CPsScanner::scan(CMultiFileReader& source, CMpgVideoParser& video, const std::vector<CMpgAudioParser*>& audio,
                     PsScanShared& shared, IPsSubpictureSink* subpictures) {
  int r;
  std::vector<std::pair<int64_t, int64_t>> unreadable;
  {
    CPsFileScanSource file(source);
    r = scan(static_cast<IPsScanSource&>(file), video, audio, shared, subpictures);
    file.finish();
    unreadable = file.unreadable();
  }
  // The sectors that could not be read reached the scan as zeros, which it skipped as
  // damage; the ranges recorded are the union of both, so that every unreadable byte
  // is reported even where the zeros fell inside a skipped area or padding.
  damage_.addUnreadable(unreadable);
  return r;
}

int CPsScanner::scan(IPsScanSource& source, CMpgVideoParser& video, const std::vector<CMpgAudioParser*>& audio,
                     PsScanShared& shared, IPsSubpictureSink* subpictures) {
  source_ = &source;
  video_ = &video;
  audio_ = audio;
  subpictures_ = subpictures;
  lpcm_.assign(audio_.size(), CLpcmFrameCounter{});
  for (auto& v : byPesId_) v.clear();
  for (auto& v : bySubstream_) v.clear();
  for (size_t k = 0; k < audio_.size(); ++k) {
    uint32_t id = audio_[k]->streamId();
    byPesId_[(id >> 8) & 0xFF].push_back(uint16_t(k));
    bySubstream_[id & 0xFF].push_back(uint16_t(k));
  }
  videoStarted_ = false;
  startPts_ = -1;
  damage_.reset();
  buf_ = nullptr;
  chunk_ = 0;
  windowStart_ = 0;

  total_ = source.size();
  shared.scanPosition.store(0);
  shared.scanError.store(false);

  // A program stream has a pack header near its start. A stream still arriving
  // delivers its first 16384 bytes unless it ends before; then its size is known.
  {
    uint32_t want = uint32_t(std::min<int64_t>(total_, int64_t(kProbeSize)));
    uint32_t got = source.copy(0, probe_.get(), want);
    total_ = source.size();
    want = uint32_t(std::min<int64_t>(total_, int64_t(want)));
    const uint8_t* b = probe_.get();
    bool pack = false;
    uint32_t j = 0;
    for (; got >= 4 && j <= got - 4; ++j)
      if (b[j] == 0 && b[j + 1] == 0 && b[j + 2] == 1 && b[j + 3] == zem::kPackStartCode) {
        pack = true;
        break;
      }
    // An MPEG-1 pack header ('0010' after the start code) begins an MPEG-1 system
    // stream, whose packet headers this scan does not read.
    const bool mpeg1 = pack && j + 4 < got && (b[j + 4] & 0xF0) == 0x20;
    if (got < want || !pack || mpeg1) {
      shared.scanError.store(true);
      return kNotProgramStream;
    }
  }

  int64_t pos = 0;
  for (;;) {
    total_ = source.size();
    if (pos >= total_ - int64_t(kTail) || shared.stop.load(std::memory_order_relaxed)) break;
    const uint32_t want = uint32_t(std::min<int64_t>(total_ - pos, int64_t(source.windowBytes())));
    uint32_t got = 0;
    buf_ = source.window(pos, want, got);
    if (!buf_) {
      shared.scanError.store(true);
      return kNotProgramStream;
    }
    // Only a stream that ends inside the window comes up short; its last 16 bytes, like
    // a file's, start no packet.
    total_ = source.size();
    if (got <= kTail) break;
    chunk_ = got;
    windowStart_ = pos;
    sysFrom_ = SIZE_MAX;
    sysNext_ = 0;
    const size_t limit = chunk_ - kTail;
    size_t i = 0;
    while (i < limit) {
      size_t j = zem::findStartCode(buf_, i, limit);
      if (j >= limit) {
        if (damage_.active()) noteSkipped(i, limit + 2);
        i = limit;
        break;
      }
      size_t p = j + 3;
      if (damage_.active()) {
        noteSkipped(i, j + 2);
        deferred_ = false;
        if (!resumesHere(p)) {
          if (deferred_) {
            i = j;
            break;
          }
          // Another packet that does not lead on: more than the one packet was lost. (A
          // start code of the system layer by chance inside the lost payload is told
          // apart by the header that must follow it.)
          if (buf_[p] >= zem::kProgramEndCode && looksLikeHeader(p)) damage_.markUnclear();
          i = p;
          continue;
        }
        endDamage(j);
      }
      const size_t skip = handlePacket(p);
      if (skip == kDefer) {
        i = j;
        break;
      }
      i = p + skip;
    }
    // Zeros from an intact packet to the end of the input are padding, not damage: the
    // zeros since the damage began are counted window by window, as the windows pass
    // (a stream cannot be read back).
    damage_.noteWindow(buf_, windowStart_, chunk_);
    // A packet that runs past the window moves i beyond it, so the next window starts
    // at the next packet; otherwise it re-reads the last bytes not yet examined.
    total_ = source.size();
    pos = std::min<int64_t>(pos + int64_t(i), total_);
    shared.scanPosition.store(pos, std::memory_order_relaxed);
  }
  if (shared.scanError.load()) return kNotProgramStream;
  if (shared.stop.load()) return 1;
  damage_.finish(total_);
  video.finish();
  return 1;
}

bool CPsScanner::peek(size_t rel, uint8_t* out, size_t n) {
  if (rel + n <= chunk_) {
    std::memcpy(out, buf_ + rel, n);
    return true;
  }
  return source_->copy(windowStart_ + int64_t(rel), out, uint32_t(n)) == n;
}

size_t CPsScanner::nextSystemCode(size_t from) {
  // Remembered per window, so that many packets asking in turn cost one pass.
  if (sysFrom_ <= from && from <= sysNext_) return sysNext_;
  const size_t limit = chunk_ >= 4 ? chunk_ - 3 : 0;
  size_t i = from;
  sysFrom_ = from;
  sysNext_ = chunk_;
  while (i < limit) {
    size_t j = zem::findStartCode(buf_, i, limit);
    if (j >= limit) break;
    if (buf_[j + 3] >= zem::kProgramEndCode) {
      sysNext_ = j;
      break;
    }
    i = j + 3;
  }
  return sysNext_;
}

CPsScanner::PacketEnd CPsScanner::packetEnd(size_t rel, size_t payloadRel) {
  // A packet that ends in the last three bytes of the input is taken as it stands; so
  // is one cut off by the end of the input (a truncated copy), unless a further packet
  // or pack begins inside it: then its length is damaged.
  const int64_t endPos = windowStart_ + int64_t(rel);
  if (total_ == IPsScanSource::kSizeUnknown) {
    // A stream still arriving: reading on to the bytes after the packet tells whether
    // the input ends first.
    uint8_t ahead[4];
    (void)peek(rel, ahead, 4);
    total_ = source_->size();
  }
  if (endPos + 4 > total_) {
    if (endPos <= total_) return PacketEnd::EndOfInput;
    // Look at the rest of the input in one window: the next window then starts at this
    // packet (the rest is shorter than a packet's greatest size, so it fits).
    if (windowStart_ + int64_t(chunk_) < total_ && payloadRel > 6) return PacketEnd::Defer;
    if (payloadRel < chunk_ && nextSystemCode(payloadRel) < chunk_) return PacketEnd::Bad;
    return PacketEnd::EndOfInput;
  }
  uint8_t b[4];
  if (!peek(rel, b, 4)) return PacketEnd::EndOfInput;
  if (b[0] == 0 && b[1] == 0) {
    if (b[2] == 1 && b[3] >= zem::kProgramEndCode) return PacketEnd::StartCode;
    if (b[2] == 0) return PacketEnd::Zeros;
  }
  return PacketEnd::Bad;
}

void CPsScanner::beginDamage(size_t rel, bool zeroGap) { damage_.begin(windowStart_ + int64_t(rel), zeroGap); }

bool CPsScanner::looksLikeHeader(size_t p) {
  const uint8_t id = buf_[p];
  // An MPEG-2 pack header: '01' and the marker bit after SCR bits 32..30.
  if (id == zem::kPackStartCode) return (buf_[p + 1] & 0xC4) == 0x44;
  // Private stream 1, MPEG audio and video: '10' begins the MPEG-2 PES header.
  if (id == zem::kPrivateStream1 || id >= 0xC0) return id <= 0xEF && (buf_[p + 3] & 0xC0) == 0x80;
  // Padding, private stream 2, the system header: no header bits to check.
  return id == zem::kPaddingStream || id == zem::kPrivateStream2 || id == zem::kSystemHeaderCode;
}

bool CPsScanner::resumesHere(size_t p) {
  uint8_t id = buf_[p];
  if (id == zem::kPackStartCode) {
    // An MPEG-2 pack header: '01' and the marker bit after SCR bits 32..30.
    return (buf_[p + 1] & 0xC4) == 0x44;
  }
  if (id < zem::kSystemHeaderCode) return false;
  const uint32_t L = uint32_t(buf_[p + 1]) << 8 | buf_[p + 2];
  if (L == 0) return false;
  const PacketEnd next = packetEnd(p + L + 3, p + 3);
  if (next == PacketEnd::Defer) {
    deferred_ = true;
    return false;
  }
  return next == PacketEnd::StartCode || next == PacketEnd::EndOfInput;
}

void CPsScanner::noteSkipped(size_t from, size_t to) { damage_.noteSkipped(buf_, from, std::min(to, chunk_)); }

void CPsScanner::endDamage(size_t rel) {
  const CPsDamageTracker::Loss loss = damage_.end(windowStart_ + int64_t(rel));
  const bool all = loss.anyStream;
  const uint8_t id = loss.streamId;
  if (all || isVideoId(id)) video_->breakStream();
  for (size_t k = 0; k < audio_.size(); ++k) {
    CMpgAudioParser* a = audio_[k];
    const uint32_t sid = a->streamId();
    if (all) {
      a->breakStream();
      if (a->isPrivateStream1()) lpcm_[k].breakStream(-1);
      continue;
    }
    if (!a->isPrivateStream1()) {
      if (id == ((sid >> 8) & 0xFF)) a->breakStream();
      continue;
    }
    if (id != zem::kPrivateStream1) continue;
    if (loss.substream >= 0 && uint32_t(loss.substream) != (sid & 0xFF)) continue;
    a->breakStream();
    // The one lost packet ran up to the start code that ends the range: its LPCM data
    // bytes are known, so the counting keeps its place.
    int64_t lost = -1;
    if (loss.substream >= 0) lost = (loss.end - loss.start) - 6 - int64_t(loss.headerDataLength) - 10;
    lpcm_[k].breakStream(lost >= 0 ? lost : -1);
  }
}

size_t CPsScanner::handlePacket(size_t p) {
  // p <= chunk - 14, so the stream id, the packet length, the flags, the header data
  // length and the five PTS bytes (p .. p+10) all lie in the window.
  const uint8_t* b = buf_;
  const uint8_t id = b[p];
  if (id == zem::kPackStartCode) {
    // A pack header is followed by its stuffing and then the next start code; anything
    // else there means the bytes behind the header were overwritten (random bytes hold
    // almost no start codes, so they would otherwise pass unseen).
    const size_t end = p + 11 + (b[p + 10] & 7);
    const PacketEnd next = packetEnd(end, p + 3);
    if (next == PacketEnd::Defer) return kDefer;
    if (next == PacketEnd::Bad) {
      beginDamage(p - 3, false);
      damage_.markUnclear();
      return 3;
    }
    if (next == PacketEnd::Zeros) {
      beginDamage(end, true);
      return end - p;
    }
    return 11;
  }
  if (id == zem::kProgramEndCode) return 1;
  if (id < zem::kProgramEndCode) {
    // A video start code where a packet should begin: the bytes before it were no
    // packet of this stream.
    beginDamage(p - 3, false);
    damage_.markUnclear();
    return 0;
  }
  zem::ByteReader r(b + p + 1, chunk_ - p - 1);
  const uint32_t L = r.u16();
  if (L == 0) return isVideoId(id) ? 3 : 1;
  // A packet is followed by the next start code, by the end of the input, or (in a
  // zeroed area) by zeros. Anything else means its length is damaged: its claimed
  // payload goes to no parser and the scan resynchronises behind its header.
  const size_t end = p + L + 3;
  const PacketEnd next = packetEnd(end, p + 3);
  if (next == PacketEnd::Defer) return kDefer;
  if (next == PacketEnd::Bad) {
    beginDamage(p - 3, false);
    const uint32_t h = b[p + 5];
    damage_.setBadPacket(id, h);
    if (id == zem::kPrivateStream1) {
      uint8_t sub = 0;
      if (p + 6 + h < chunk_ && peek(p + 6 + h, &sub, 1)) damage_.setBadSubstream(sub);
    }
    return 3;
  }
  damage_.notePacket(int64_t(L) + 6);
  const size_t skip = handleIntactPacket(p, id, L);
  if (next == PacketEnd::Zeros) {
    // Zeros follow where the next packet should begin: a zeroed area, which may have
    // begun inside this packet (its payload is handed on as it stands).
    size_t from = end;
    while (from > p + 6 && from <= chunk_ && buf_[from - 1] == 0) --from;
    if (end - from < 32) from = end;  // a few zeros end many an intact payload
    beginDamage(from, true);
    return L + 3;
  }
  return skip;
}

size_t CPsScanner::handleIntactPacket(size_t p, uint8_t id, uint32_t L) {
  const uint8_t* b = buf_;
  if (id == zem::kSystemHeaderCode || id == zem::kPaddingStream || id == zem::kPrivateStream2) return L + 3;
  if (!isVideoId(id) && id != zem::kPrivateStream1 && !isScannedMpegAudioId(id)) return L + 3;

  // The start code lies at p - 3 and the header's nine bytes in the window (see
  // handlePacket).
  zem::PesHeader pes;
  zem::readPesHeader(b + p - 3, chunk_ - p + 3, pes);
  const uint32_t h = pes.headerDataLength;
  int64_t t = -1;
  if (pes.hasPts()) t = zem::decodePesTimeStamp(b + p - 3 + zem::kPesTimeStampOffset);

  if (isVideoId(id))
    handleVideo(p, L, h, t);
  else if (id == zem::kPrivateStream1)
    handlePrivateStream1(p, L, h, t);
  else
    handleMpegAudio(p, L, h, t);
  return L + 3;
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
  const uint8_t* payload = payloadRel + d.payloadLength <= chunk_ ? buf_ + payloadRel : nullptr;
  bool headerWhole = true;
  if (!payload && !source_->parserSource()) payload = completedPayload(p, L, 9 + h, d, headerWhole);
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
  if (!videoStarted_) return;
  const auto& parsers = byPesId_[buf_[p]];
  if (parsers.empty() || L < 3 + h) return;
  PES_PACKET_DESC d;
  d.start = windowStart_ + int64_t(p) - 3;
  d.last = d.start + int64_t(L) + 5;
  d.headerLength = uint16_t(9 + h);
  d.payloadLength = uint16_t(L - 3 - h);
  const size_t payloadRel = p + 6 + h;
  const uint8_t* payload = payloadRel + d.payloadLength <= chunk_ ? buf_ + payloadRel : nullptr;
  bool headerWhole = true;
  if (!payload && !source_->parserSource()) payload = completedPayload(p, L, 9 + h, d, headerWhole);
  for (uint16_t k : parsers) {
    CMpgAudioParser* a = audio_[k];
    // A packet the parser cannot read costs that packet only: the parser drops it and
    // resumes at the next frame header.
    if (payload)
      a->addPacket(d, t, 0, payload);
    else
      a->addPacketFromSource(d, t);
  }
}

void CPsScanner::handlePrivateStream1(size_t p, uint32_t L, uint32_t h, int64_t t) {
  uint8_t s = 0;
  if (L < 4 + h || !byteAt(p + 6 + h, s)) return;
  if (s >= 0x80 && s <= 0x87) {
    if (L < 7 + h) return;
    const auto& parsers = bySubstream_[s];
    if (parsers.empty()) return;
    PES_PACKET_DESC d;
    d.start = windowStart_ + int64_t(p) - 3;
    d.last = d.start + int64_t(L) + 5;
    d.headerLength = uint16_t(13 + h);
    d.payloadLength = uint16_t(L - 7 - h);
    const size_t payloadRel = p + 10 + h;
    const uint8_t* payload = payloadRel + d.payloadLength <= chunk_ ? buf_ + payloadRel : nullptr;
    // The access-unit pointer's two bytes precede the payload; a packet cut off before
    // them has no readable payload.
    bool headerWhole = true;
    if (!payload && !source_->parserSource()) payload = completedPayload(p, L, 13 + h, d, headerWhole);
    for (uint16_t k : parsers) {
      CMpgAudioParser* a = audio_[k];
      if (!a->isPrivateStream1()) continue;
      // A packet without a sync frame where its pointer says costs that packet only:
      // the parser drops it and resumes at the next packet's access-unit pointer.
      if (!headerWhole) {
        a->breakStream();
      } else if (payload) {
        uint16_t pointer = uint16_t(payload[-2] << 8 | payload[-1]);
        a->addPacket(d, t, pointer, payload);
      } else {
        a->addPacketFromSource(d, t);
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
      subpictures_->onSubpicture(s, buf_ + startRel, size);
    } else {
      spBuf_.resize(size);
      // A sub-picture packet cut off by the end of the input is not handed on.
      if (source_->copy(windowStart_ + int64_t(startRel), spBuf_.data(), uint32_t(size)) == size)
        subpictures_->onSubpicture(s, spBuf_.data(), size);
    }
  }
}

void CPsScanner::countLpcm(size_t k, size_t p, uint32_t L, uint32_t h, int64_t t) {
  // Substream header (4 bytes) and LPCM header (3 bytes) precede the samples.
  if (L < 10 + h) return;
  uint8_t format = 0;
  if (!byteAt(p + 11 + h, format)) return;
  CLpcmFrameCounter::Packet packet;
  packet.start = windowStart_ + int64_t(p) - 3;
  packet.length = L;
  packet.headerDataLength = h;
  packet.pts = t;
  packet.format = format;
  // The first-access-unit pointer follows the substream id and the frame count.
  auto readPointer = [&](uint16_t& pointer) {
    uint8_t hi = 0, lo = 0;
    if (!byteAt(p + 8 + h, hi) || !byteAt(p + 9 + h, lo)) return false;
    pointer = uint16_t(hi << 8 | lo);
    return true;
  };
  AudioFrameInfo f;
  if (lpcm_[k].add(packet, readPointer, f)) audio_[k]->appendRecord(f);
}
