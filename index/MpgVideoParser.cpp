#include "index/MpgVideoParser.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "mpeg/MpegSyntax.h"
#include "io/MultiFileReader.h"

CMpgVideoParser::CMpgVideoParser() : b_(new uint8_t[kBufferSize]) {}

CMpgVideoParser::~CMpgVideoParser() = default;

int CMpgVideoParser::reset(CMultiFileReader* source) {
  source_ = source;
  frames_.clear();
  count_.store(0, std::memory_order_relaxed);
  fieldList_.clear();
  sequenceFlag_ = false;
  fieldFlag_ = false;
  firstFieldStructure_ = 0;
  afterBreak_ = false;
  dropOpen_ = false;
  first_ = true;
  prevStart_ = -1;
  prevLen_ = 0;
  tailLen_ = 0;
  tailBase_ = 0;
  open_ = false;
  openPos_ = 0;
  openOffset_ = 0;
  openSize_ = 0;
  openType_ = 0;
  return 1;
}

uint32_t CMpgVideoParser::loadPayload(const PES_PACKET_DESC& d, uint8_t* into) {
  static_assert(kBufferSize >= 65535, "a whole PES payload must fit");
  if (!source_) return 0;
  // A packet cut short by the end of the input gives only the bytes that exist.
  return zem::readSourceAt(*source_, d.start + d.headerLength, into, d.payloadLength);
}

bool CMpgVideoParser::hasSequenceHeader(const PES_PACKET_DESC& d, const uint8_t* payload) {
  uint32_t n = d.payloadLength;
  if (!payload) {
    n = loadPayload(d, b_.get());
    payload = b_.get();
  }
  if (n <= 4) return false;
  size_t limit = n - 4;
  size_t i = 0;
  while (i < limit) {
    size_t j = zem::findNonSliceStartCode(payload, i, limit);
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
  if (dropOpen_) {
    dropOpen_ = false;
    return;
  }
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

void CMpgVideoParser::onStartCode(const uint8_t* sc, size_t j) {
  switch (sc[3]) {
    case zem::kPictureStartCode: {
      if (first_) return;
      // picture_coding_type: bits 5..3 of the second byte after the start code.
      uint8_t type = uint8_t((sc[5] & 0x38) >> 3);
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
      if ((sc[4] >> 4) != zem::kPictureCodingExtensionId) return;
      uint8_t structure = sc[6] & 3;
      const bool firstAfterBreak = afterBreak_;
      afterBreak_ = false;
      if (structure != 1 && structure != 2) return;
      // The second field of a pair: its record is merged into the first field's.
      if (fieldFlag_) {
        fieldList_.push_back(int32_t(frames_.size()));
        fieldFlag_ = false;
      } else if (firstAfterBreak && firstFieldStructure_ != 0 && structure != firstFieldStructure_) {
        // The second field of a pair whose first field was lost in the break.
        dropOpen_ = open_;
      } else {
        fieldFlag_ = true;
        firstFieldStructure_ = structure;
      }
      return;
    }
    default:
      return;
  }
}

void CMpgVideoParser::scanBody(const uint8_t* payload, uint32_t n) {
  // Start codes below n - 16 have their six following bytes, and the finder its two,
  // inside the payload.
  size_t limit = n > kLookAhead ? n - kLookAhead : 0;
  size_t i = 0;
  while (i < limit) {
    size_t j = zem::findNonSliceStartCode(payload, i, limit);
    if (j >= limit) {
      i = limit;
      break;
    }
    onStartCode(payload + j, j);
    i = j + 3;
  }
  // The bytes from i on wait for the next payload's look-ahead. i can exceed limit only
  // by the two bytes after a start code's 00 00, which start no start code.
  tailBase_ = uint32_t(std::min<size_t>(i, n));
  tailLen_ = n - tailBase_;
  std::memcpy(tail_, payload + tailBase_, tailLen_);
}

void CMpgVideoParser::scanTail(const uint8_t* next, uint32_t n) {
  uint8_t* la = tail_ + tailLen_;
  std::memset(la, 0xFF, kLookAhead);
  if (next) std::memcpy(la, next, std::min<size_t>(n, kLookAhead));
  size_t i = 0;
  while (i < tailLen_) {
    size_t j = zem::findNonSliceStartCode(tail_, i, tailLen_);
    if (j >= tailLen_) break;
    onStartCode(tail_ + j, tailBase_ + j);
    i = j + 3;
  }
  tailLen_ = 0;
}

void CMpgVideoParser::scanTailAlone() {
  // onStartCode reads up to six bytes behind the start code's first 00.
  size_t i = 0;
  while (i + 7 <= tailLen_) {
    size_t j = zem::findNonSliceStartCode(tail_, i, tailLen_ - 6);
    if (j >= tailLen_ - 6) break;
    onStartCode(tail_ + j, tailBase_ + j);
    i = j + 3;
  }
  tailLen_ = 0;
}

void CMpgVideoParser::breakStream() {
  if (prevStart_ >= 0) scanTailAlone();
  if (open_) {
    // When the open frame is a second field, its first field's record goes with it: the
    // pair is one frame, and it is incomplete.
    if (!fieldList_.empty() && fieldList_.back() == int32_t(frames_.size())) {
      fieldList_.pop_back();
      if (!frames_.empty()) {
        frames_.pop_back();
        count_.store(uint32_t(frames_.size()), std::memory_order_relaxed);
      }
    }
    open_ = false;
  }
  sequenceFlag_ = false;
  fieldFlag_ = false;
  afterBreak_ = true;
  dropOpen_ = false;
  prevStart_ = -1;
  prevLen_ = 0;
  tailLen_ = 0;
}

void CMpgVideoParser::accountRest() {
  if (!open_) return;
  if (openPos_ == uint64_t(prevStart_))
    openSize_ = prevLen_ - openOffset_;
  else
    openSize_ += prevLen_;
}

int CMpgVideoParser::addPacket(const PES_PACKET_DESC& d, const uint8_t* payload) {
  uint32_t n = d.payloadLength;
  if (!payload) {
    n = loadPayload(d, b_.get());
    payload = b_.get();
  }
  if (prevStart_ >= 0) {
    scanTail(payload, n);
    accountRest();
  }
  prevStart_ = d.start;
  prevLen_ = n;
  scanBody(payload, n);
  return 1;
}

int CMpgVideoParser::finish() {
  if (prevStart_ >= 0) {
    // The last payload has no successor: its tail is scanned with 0xFF look-ahead,
    // which starts no start code, so that a picture beginning in the stream's last
    // packet is a frame of its own.
    scanTail(nullptr, 0);
    accountRest();
  }
  if (open_ && dropOpen_) {
    open_ = false;
    dropOpen_ = false;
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
