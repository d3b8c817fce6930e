#include "dvd/PSVideoReader.h"

#include <algorithm>
#include <cstring>

#include "dvd/SourceRead.h"
#include "mpeg/MpegSyntax.h"
#include "io/ByteReader.h"

namespace {

// A group gathers packets until its payloads fill the buffer but for one more packet: a
// stream without time-stamped sequence headers is served in groups of that size
// instead of overrunning the buffer.
constexpr uint32_t kMaxPacketPayload = 0xFFFF;

}  // namespace

QePSVideoReader::QePSVideoReader() : window_(kWindowBytes), packBuffer_(kWindowBytes) {}

int QePSVideoReader::attach(CMultiFileReader* source) {
  source_ = source;
  scan_ = 0;
  packs_.clear();
  frames_.clear();
  fill_ = 0;
  frameIndex_ = 0;
  lastFrameRate_ = 0;
  end_ = false;
  return 1;
}

std::unique_ptr<CVideoPack> QePSVideoReader::findNextPack() {
  if (!source_) return nullptr;
  const int64_t total = source_->length();
  for (;;) {
    if (scan_ >= total - 16) return nullptr;
    const uint32_t n = zem::dvd::readAt(*source_, scan_, window_.data(), kWindowBytes);
    if (n <= 16) {
      if (n == std::min<int64_t>(kWindowBytes, total - scan_)) return nullptr;  // the end
      // An unreadable sector: the scan goes on at the next one, and the group that
      // spans it is not served.
      scan_ = (scan_ / zem::dvd::kSectorBytes + 1) * zem::dvd::kSectorBytes;
      ++gaps_;
      continue;
    }
    const uint8_t* buf = window_.data();
    const size_t limit = n - 16;
    bool moved = false;
    size_t i = 0;
    while (i < limit) {
      // The next start code from i; its stream id byte is at p.
      size_t j = zem::findStartCode(buf, i, limit);
      if (j >= limit) {
        i = limit;
        break;
      }
      const size_t p = j + 3;
      zem::ByteReader r(buf, n);
      r.seek(p);
      const uint8_t id = r.u8();
      const uint32_t length = r.u16();
      const uint8_t flags = r.u8();
      const uint8_t ptsFlags = r.u8();
      const uint8_t headerLength = r.u8();
      (void)flags;
      if (!r.ok()) {
        i = limit;
        break;
      }
      if (id == zem::kSystemHeaderCode || id == zem::kPrivateStream1 || id == zem::kPaddingStream ||
          id == zem::kPrivateStream2 || (id >= 0xC0 && id <= 0xDF)) {
        i = p + 3 + length;
        if (i >= limit) {
          scan_ += int64_t(i);
          moved = true;
          break;
        }
      } else if (id >= 0xE0 && id <= 0xEF) {
        auto pack = std::make_unique<CVideoPack>();
        pack->payloadStart = uint64_t(scan_) + p + 6 + headerLength;
        pack->packetEnd = uint64_t(scan_) + p + 2 + length;
        pack->hasPts = (ptsFlags & 0x80) ? 1 : 0;
        pack->pts = pack->hasPts ? uint32_t(zem::decodeTimeStamp(buf + p + 6)) : 0;
        // A header that claims more than the packet holds leaves no payload.
        pack->payloadLength = length >= 3u + headerLength ? length - 3u - headerLength : 0;
        scan_ += int64_t(p + 3 + length);
        return pack;
      } else {
        i = p;
      }
    }
    // The last 16 bytes of the window are scanned again with the next window.
    if (!moved) scan_ += int64_t(std::max<size_t>(i, 1));
  }
}

int32_t QePSVideoReader::findSequenceHeader(const CVideoPack& pack) {
  uint32_t n = std::min<uint32_t>(pack.payloadLength, kWindowBytes);
  n = zem::dvd::readAt(*source_, int64_t(pack.payloadStart), packBuffer_.data(), n);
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
    const uint32_t bytes = zem::dvd::readAt(*source_, int64_t(p.payloadStart + from), es_.get() + fill_, want);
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
