#include "dvd/PSVideoReader.h"

#include <algorithm>
#include <cstring>

#include "mpeg/MpegSyntax.h"

namespace {

// A group gathers packets until its payloads fill the buffer but for one more packet: a
// stream without time-stamped sequence headers is served in groups of that size
// instead of overrunning the buffer.
constexpr uint32_t kMaxPacketPayload = 0xFFFF;

// Video packets are served; the other packets of the stream layer are stepped over whole.
const zem::dvd::PacketRoles kVideoRoles = [] {
  using zem::dvd::PacketRole;
  zem::dvd::PacketRoles roles;
  roles.fill(PacketRole::Other);
  for (uint8_t id : {zem::kSystemHeaderCode, zem::kPrivateStream1, zem::kPaddingStream, zem::kPrivateStream2})
    roles[id] = PacketRole::Skip;
  for (int id = 0xC0; id <= 0xDF; ++id) roles[id] = PacketRole::Skip;
  for (int id = 0xE0; id <= 0xEF; ++id) roles[id] = PacketRole::Wanted;
  return roles;
}();

}  // namespace

QePSVideoReader::QePSVideoReader() : packBuffer_(kWindowBytes) {}

int QePSVideoReader::attach(CMultiFileReader* source) {
  source_ = source;
  walker_.attach(source);
  packs_.clear();
  frames_.clear();
  fill_ = 0;
  frameIndex_ = 0;
  lastFrameRate_ = 0;
  end_ = false;
  return 1;
}

std::unique_ptr<CVideoPack> QePSVideoReader::findNextPack() {
  // The group that spans an unreadable sector is not served.
  zem::dvd::WalkedPacket w;
  if (!walker_.next(kVideoRoles, w, gaps_)) return nullptr;
  auto pack = std::make_unique<CVideoPack>();
  pack->payloadStart = w.payloadStart;
  pack->packetEnd = w.packetEnd;
  pack->hasPts = w.hasPts ? 1 : 0;
  pack->pts = w.pts;
  // A header that claims more than the packet holds leaves no payload.
  pack->payloadLength = w.payloadLength;
  return pack;
}

int32_t QePSVideoReader::findSequenceHeader(const CVideoPack& pack) {
  uint32_t n = std::min<uint32_t>(pack.payloadLength, kWindowBytes);
  n = source_->readAt(int64_t(pack.payloadStart), packBuffer_.data(), n);
  if (n < 4) return -1;
  const uint8_t* buf = packBuffer_.data();
  const size_t limit = n - 2;
  for (size_t j = zem::findStartCode(buf, 0, limit); j < limit; j = zem::findStartCode(buf, j + 3, limit))
    if (j + 3 < n && buf[j + 3] == zem::kSequenceHeaderCode) return int32_t(j);
  return -1;
}

void QePSVideoReader::loadGroup() {
  const uint64_t gapsBefore = gaps_;
  // The pack that ended the previous group begins this one.
  if (packs_.size() > 1) packs_.erase(packs_.begin(), packs_.end() - 1);
  uint64_t gathered = 0;
  for (const auto& p : packs_) gathered += p->payloadLength;
  for (;;) {
    std::unique_ptr<CVideoPack> pack = findNextPack();
    if (!pack) {
      end_ = true;
      break;
    }
    CVideoPack& added = *pack;
    gathered += added.payloadLength;
    packs_.push_back(std::move(pack));
    if (packs_.size() > 1 && added.hasPts) {
      added.sequenceHeaderOffset = findSequenceHeader(added);
      if (added.sequenceHeaderOffset >= 0) break;
    }
    // No time-stamped sequence header within a buffer's worth of video: the group ends
    // here, and the last packet (no sequence header, so none of its bytes go into this
    // group) begins the next one.
    if (packs_.size() > 1 && gathered + kMaxPacketPayload > kBufferBytes) break;
  }

  fill_ = 0;
  if (!es_) es_.reset(new uint8_t[kBufferBytes]);
  for (size_t k = 0; k < packs_.size(); ++k) {
    const CVideoPack& p = *packs_[k];
    const bool last = k + 1 == packs_.size();
    // The group begins at the sequence header of its first packet and ends before the
    // sequence header of the packet that begins the next group.
    uint32_t from = k == 0 && p.hasPts && p.sequenceHeaderOffset >= 0 ? uint32_t(p.sequenceHeaderOffset) : 0;
    uint32_t to = last && !end_ ? uint32_t(std::max<int32_t>(p.sequenceHeaderOffset, 0)) : p.payloadLength;
    if (from >= to) continue;
    const uint32_t want = std::min<uint32_t>(to - from, kBufferBytes - fill_);
    const uint32_t bytes = source_->readAt(int64_t(p.payloadStart + from), es_.get() + fill_, want);
    // A payload cut by the end of the source is what there is; one cut by a read
    // error is damage.
    if (bytes < want && p.payloadStart + from + bytes < uint64_t(source_->length())) ++gaps_;
    fill_ += bytes;
  }

  frames_.clear();
  // A group with unreadable bytes would serve a cut frame as whole and spread its time
  // span over frames that are not all there: none of it is served.
  if (gaps_ != gapsBefore) return;
  if (fill_ > 4) {
    const size_t limit = fill_ - 4;
    bool sequencePending = false;
    const uint8_t* buf = es_.get();
    for (size_t j = zem::findStartCode(buf, 0, limit); j < limit; j = zem::findStartCode(buf, j + 3, limit)) {
      const uint8_t c = buf[j + 3];
      if (c == zem::kSequenceHeaderCode) {
        frames_.push_back(uint32_t(j));
        sequencePending = true;
      } else if (c == zem::kPictureStartCode) {
        if (!sequencePending) frames_.push_back(uint32_t(j));
        sequencePending = false;
      }
    }
  }
}

int QePSVideoReader::getNextFrame(QE_DVD_VIDEO_FRAME& frame) {
  if (!source_) return -1;
  while (frameIndex_ >= int32_t(frames_.size())) {
    if (end_) return -1;
    frameIndex_ = 0;
    loadGroup();
    if (frames_.empty() && end_) return -1;
  }
  const uint32_t offset = frames_[size_t(frameIndex_)];
  const uint32_t next = size_t(frameIndex_) + 1 < frames_.size() ? frames_[size_t(frameIndex_) + 1] : fill_;
  frame.data = es_.get() + offset;
  frame.size = next - offset;
  uint32_t type = offset + 5 < fill_ ? (es_[offset + 5] >> 3) & 7 : 0;
  frame.pictureType = type >= 1 && type <= 3 ? type : 1;

  const uint32_t n = uint32_t(frames_.size());
  const uint64_t first = packs_.empty() ? 0 : packs_.front()->pts;
  const uint64_t last = packs_.empty() ? 0 : packs_.back()->pts;
  if (last > first) {
    frame.frameRate = n * 90000.0 / double(last - first);
    lastFrameRate_ = frame.frameRate;
    frame.pts = first + ((last - first) / n) * uint64_t(frameIndex_);
  } else {
    // No later time stamp to spread over (the last group, or a first group that ends
    // without one): the rate of the previous group, or for the first group that of its
    // sequence header (25 when it has none).
    if (lastFrameRate_ <= 0) {
      double rate = 0;
      for (uint32_t f : frames_) {
        if (es_[f + 3] != zem::kSequenceHeaderCode) continue;
        auto h = zem::parseSequenceHeader(es_.get() + f + 4, fill_ - f - 4);
        if (h) rate = zem::frameRateFromCode(h->frame_rate_code);
        break;
      }
      lastFrameRate_ = rate > 0 ? rate : 25.0;
    }
    frame.frameRate = lastFrameRate_;
    frame.pts = first + uint64_t(90000.0 * frameIndex_ / lastFrameRate_);
  }
  ++frameIndex_;
  return 1;
}
