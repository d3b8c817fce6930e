#include "index/MpgVideoParser.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "index/MpegSyntax.h"
#include "io/MultiFileReader.h"

namespace zem {

uint32_t readSourceAt(CMultiFileReader& source, int64_t pos, uint8_t* out, uint32_t count) {
  if (count == 0 || pos < 0 || pos >= source.length()) return 0;
  if (!source.seek(pos)) return 0;
  uint32_t got = 0;
  while (got < count) {
    int n = source.read(out + got, int32_t(count - got));
    if (n <= 0) break;
    got += uint32_t(n);
  }
  return got;
}

}  // namespace zem

namespace {
constexpr size_t kLookAhead = 16;
}

CMpgVideoParser::CMpgVideoParser()
    : a_(new uint8_t[kBufferSize]), b_(new uint8_t[kBufferSize]) {}

CMpgVideoParser::~CMpgVideoParser() = default;

int CMpgVideoParser::reset(CMultiFileReader* source) {
  source_ = source;
  frames_.clear();
  count_.store(0, std::memory_order_relaxed);
  fieldList_.clear();
  sequenceFlag_ = false;
  fieldFlag_ = false;
  first_ = true;
  prevStart_ = -1;
  prevLen_ = 0;
  open_ = false;
  openPos_ = 0;
  openOffset_ = 0;
  openSize_ = 0;
  openType_ = 0;
  return 1;
}

uint32_t CMpgVideoParser::loadPayload(const PES_PACKET_DESC& d, const uint8_t* payload, uint8_t* into) {
  static_assert(kBufferSize >= 65535 + kLookAhead, "a whole PES payload and the look-ahead must fit");
  if (payload) {
    std::memcpy(into, payload, d.payloadLength);
    return d.payloadLength;
  }
  if (!source_) return 0;
  // A packet cut short by the end of the input gives only the bytes that exist.
  return zem::readSourceAt(*source_, d.start + d.headerLength, into, d.payloadLength);
}

bool CMpgVideoParser::hasSequenceHeader(const PES_PACKET_DESC& d, const uint8_t* payload) {
  uint32_t n = d.payloadLength;
  if (!payload) {
    n = loadPayload(d, nullptr, b_.get());
    payload = b_.get();
  }
  if (n <= 4) return false;
  size_t limit = n - 4;
  size_t i = 0;
  while (i < limit) {
    size_t j = zem::findStartCode(payload, i, limit);
    if (j >= limit) break;
    if (payload[j + 3] == zem::kSequenceHeaderCode) return true;
    i = j + 3;
  }
  return false;
}

void CMpgVideoParser::append(const VideoFrameInfo& f) {
  frames_.push_back(f);
  count_.store(uint32_t(frames_.size()), std::memory_order_relaxed);
}

void CMpgVideoParser::closeOpenFrame(size_t j) {
  if (!open_) return;
  uint64_t size = openPos_ == uint64_t(prevStart_) ? j - openOffset_ : openSize_ + j;
  VideoFrameInfo f;
  f.packetPos = openPos_;
  f.offset = uint16_t(openOffset_);
  f.frameSize = uint32_t(std::min<uint64_t>(size, std::numeric_limits<uint32_t>::max()));
  f.pictureType = openType_;
  append(f);
}

void CMpgVideoParser::openFrame(size_t j, uint8_t type) {
  open_ = true;
  openPos_ = uint64_t(prevStart_);
  openOffset_ = uint32_t(j);
  openSize_ = 0;
  openType_ = type;
}

void CMpgVideoParser::onStartCode(size_t j) {
  const uint8_t* a = a_.get();
  switch (a[j + 3]) {
    case zem::kPictureStartCode: {
      if (first_) return;
      // picture_coding_type: bits 5..3 of the second byte after the start code.
      uint8_t type = uint8_t((a[j + 5] & 0x38) >> 3);
      if (type == 1 && sequenceFlag_) {
        // The I picture of a frame that its sequence header already began.
        sequenceFlag_ = false;
        return;
      }
      sequenceFlag_ = false;
      closeOpenFrame(j);
      openFrame(j, type);
      return;
    }
    case zem::kSequenceHeaderCode:
      sequenceFlag_ = true;
      if (first_)
        first_ = false;
      else
        closeOpenFrame(j);
      openFrame(j, 1);
      return;
    case zem::kExtensionStartCode: {
      if ((a[j + 4] >> 4) != zem::kPictureCodingExtensionId) return;
      uint8_t structure = a[j + 6] & 3;
      if (structure != 1 && structure != 2) return;
      // The second field of a pair: its record is merged into the first field's.
      if (fieldFlag_) {
        fieldList_.push_back(int32_t(frames_.size()));
        fieldFlag_ = false;
      } else {
        fieldFlag_ = true;
      }
      return;
    }
    default:
      return;
  }
}

void CMpgVideoParser::scanPrevious() {
  // Buffer A holds the previous payload and 16 bytes behind it, so every byte read at
  // j+3..j+6 of a start code found below prevLen_ is inside the buffer.
  const uint8_t* a = a_.get();
  size_t n = prevLen_;
  size_t i = 0;
  while (i < n) {
    size_t j = zem::findStartCode(a, i, n);
    if (j >= n) break;
    onStartCode(j);
    i = j + 3;
  }
}

void CMpgVideoParser::accountRest() {
  if (!open_) return;
  if (openPos_ == uint64_t(prevStart_))
    openSize_ = prevLen_ - openOffset_;
  else
    openSize_ += prevLen_;
}

int CMpgVideoParser::addPacket(const PES_PACKET_DESC& d, const uint8_t* payload) {
  if (prevStart_ < 0) {
    prevLen_ = loadPayload(d, payload, a_.get());
    prevStart_ = d.start;
    return 1;
  }
  uint32_t n = d.payloadLength;
  if (!payload) {
    n = loadPayload(d, nullptr, b_.get());
    payload = b_.get();
  }
  uint8_t* tail = a_.get() + prevLen_;
  if (n < kLookAhead) std::memset(tail, 0xFF, kLookAhead);
  std::memcpy(tail, payload, std::min<size_t>(n, kLookAhead));
  scanPrevious();
  accountRest();
  std::memcpy(a_.get(), payload, n);
  prevStart_ = d.start;
  prevLen_ = n;
  return 1;
}

int CMpgVideoParser::finish() {
  if (prevStart_ >= 0) {
    // The last payload has no successor: scan it with 0xFF look-ahead, which starts no
    // start code, so that a picture beginning in the stream's last packet is a frame
    // of its own.
    std::memset(a_.get() + prevLen_, 0xFF, kLookAhead);
    scanPrevious();
    accountRest();
  }
  if (open_) {
    VideoFrameInfo f;
    f.packetPos = openPos_;
    f.offset = uint16_t(openOffset_);
    f.frameSize = uint32_t(std::min<uint64_t>(openSize_, std::numeric_limits<uint32_t>::max()));
    f.pictureType = openType_;
    append(f);
    open_ = false;
  }
  prevStart_ = -1;
  prevLen_ = 0;
  // Merge each second field into the record before it. The list holds indexes into the
  // list as it was before any merge.
  if (!fieldList_.empty()) {
    std::vector<bool> second(frames_.size(), false);
    for (int32_t r : fieldList_)
      if (r >= 1 && size_t(r) < frames_.size()) second[size_t(r)] = true;
    std::vector<VideoFrameInfo> merged;
    merged.reserve(frames_.size());
    for (size_t k = 0; k < frames_.size(); ++k) {
      if (second[k] && !merged.empty()) {
        uint64_t sum = uint64_t(merged.back().frameSize) + frames_[k].frameSize;
        merged.back().frameSize = uint32_t(std::min<uint64_t>(sum, std::numeric_limits<uint32_t>::max()));
      } else {
        merged.push_back(frames_[k]);
      }
    }
    frames_.swap(merged);
    fieldList_.clear();
    count_.store(uint32_t(frames_.size()), std::memory_order_relaxed);
  }
  return 1;
}
