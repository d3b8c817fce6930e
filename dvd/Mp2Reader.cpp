#include "dvd/Mp2Reader.h"

#include <algorithm>
#include <cstring>

#include "mpeg/MpegSyntax.h"
#include "outside/mpga/MpegAudioDecoder.h"

QeMp2Reader::QeMp2Reader()
    : assembly_(kAssemblyBytes), mpga_(std::make_unique<ZEM_MPGABufferDecode>()) {
  mpga_->Initialize();
}

QeMp2Reader::~QeMp2Reader() = default;

int QeMp2Reader::attach(CMultiFileReader* source) {
  source_ = source;
  walker_.attach(source);
  chosen_ = false;
  chooseStream(0);
  seek(0);
  return 1;
}

void QeMp2Reader::chooseStream(uint8_t streamId) {
  using zem::dvd::PacketRole;
  streamId_ = streamId;
  // The other packets of the stream layer are stepped over whole.
  roles_.fill(PacketRole::Other);
  for (uint8_t id : {zem::kSystemHeaderCode, zem::kPrivateStream1, zem::kPaddingStream, zem::kPrivateStream2})
    roles_[id] = PacketRole::Skip;
  for (int id = 0xC0; id <= 0xEF; ++id) roles_[id] = PacketRole::Skip;
  roles_[streamId] = PacketRole::Wanted;
}

void QeMp2Reader::seek(int64_t offset) {
  walker_.seek(offset);
  pending_.clear();
  consumed_ = 0;
  noMore_ = false;
  inStep_ = false;
  lastPts_ = 0;
}

bool QeMp2Reader::fetch() {
  if (!source_ || noMore_) return false;
  const int64_t total = source_->length();
  zem::dvd::WalkedPacket w;
  if (walker_.next(roles_, w, gaps_)) {
    Packet pk;
    pk.payloadStart = w.payloadStart;
    pk.packetEnd = w.packetEnd;
    // A packet without a PTS carries on the last one seen, rather than reading its
    // payload bytes as a time stamp.
    if (w.hasPts) lastPts_ = w.pts;
    pk.pts = lastPts_;
    pk.length = w.payloadLength;
    // The payload of a packet cut by the end of the source is what the source holds.
    if (pk.payloadStart + pk.length > uint64_t(total))
      pk.length = pk.payloadStart < uint64_t(total) ? uint32_t(uint64_t(total) - pk.payloadStart) : 0;
    if (pk.length) pending_.push_back(pk);
    return true;
  }
  noMore_ = true;
  return false;
}

uint32_t QeMp2Reader::gather(uint8_t* out, uint32_t count) {
  uint32_t got = 0;
  size_t k = 0;
  uint32_t skip = consumed_;
  while (got < count) {
    if (k >= pending_.size() && !fetch()) break;
    if (k >= pending_.size()) continue;  // a packet without payload
    const Packet& pk = pending_[k];
    if (skip < pk.length) {
      uint32_t bytes = std::min(pk.length - skip, count - got);
      uint32_t n = source_->readAt(int64_t(pk.payloadStart + skip), out + got, bytes);
      got += n;
      if (n < bytes) {
        ++gaps_;
        break;
      }
    }
    skip = 0;
    ++k;
  }
  return got;
}

int QeMp2Reader::getNextFrame(uint8_t streamId, QE_DVD_AUDIO_FRAME& frame) {
  delete[] frame.data;
  frame.data = nullptr;
  if (!source_) return -1;
  if (!chosen_) {
    chooseStream(streamId);
    chosen_ = true;
  }
  for (;;) {
    while (!pending_.empty() && consumed_ >= pending_.front().length) {
      consumed_ -= pending_.front().length;
      pending_.pop_front();
    }
    if (pending_.empty()) {
      if (!fetch()) return -1;
      continue;
    }
    uint8_t header[16];
    const uint64_t gapsBefore = gaps_;
    const uint32_t got = gather(header, sizeof header);
    if (gaps_ != gapsBefore) {
      // Bytes of the first packet cannot be read: it is given up, and the stream is out
      // of step until two headers agree again.
      consumed_ = pending_.front().length;
      inStep_ = false;
      continue;
    }
    if (got < 4) return -1;
    _MPEG_AUDIO_FRAME_INFO info{};
    mpga_->GetAudioFrameInfo(header, int(got), info);
    const uint32_t length = info.frameLength;
    // Bytes that are no frame header (or a frame longer than the assembly buffer) are
    // passed over one at a time until a header is found again.
    if ((info.recognised & 0xFF) == 0 || length < 4 || length + 4 > kAssemblyBytes) {
      ++consumed_;
      inStep_ = false;
      continue;
    }
    // A frame cut by the end of the stream is not served.
    const uint32_t have = gather(assembly_.data(), std::min<uint32_t>(length + 4, kAssemblyBytes));
    if (gaps_ != gapsBefore) {
      // The frame runs into bytes that cannot be read: it is not served.
      ++consumed_;
      inStep_ = false;
      continue;
    }
    if (have < length) return -1;
    // Out of step (after attach, a seek or bytes that were no header), a header counts
    // only when the next frame's header follows it where its length says (or the stream
    // ends there): frame data that happens to look like a header is passed over.
    if (!inStep_ && have >= length + 4) {
      _MPEG_AUDIO_FRAME_INFO next{};
      mpga_->GetAudioFrameInfo(assembly_.data() + length, 4, next);
      if ((next.recognised & 0xFF) == 0) {
        ++consumed_;
        continue;
      }
    }
    inStep_ = true;
    const Packet& c = pending_.front();
    frame.pts = c.pts;
    frame.size = length;
    frame.data = new uint8_t[length];
    std::memcpy(frame.data, assembly_.data(), length);
    lastFrameOffset_ = c.payloadStart;
    consumed_ += length;
    return 1;
  }
}
