#include "index/BufferScanSource.h"

#include <algorithm>
#include <cstring>

#include "io/BufferSimpleStream.h"

CBufferScanSource::CBufferScanSource(CBufferSimpleStream& stream)
    : stream_(stream), buf_(new uint8_t[kBufferBytes]) {}

CBufferScanSource::~CBufferScanSource() = default;

int64_t CBufferScanSource::size() { return ended_ ? bufStart_ + int64_t(fill_) : kSizeUnknown; }

bool CBufferScanSource::fillTo(int64_t end) {
  const uint32_t capacity = kBufferBytes;
  end = std::min<int64_t>(end, bufStart_ + int64_t(capacity));
  while (!ended_ && !failed_ && bufStart_ + int64_t(fill_) < end) {
    const uint32_t want = uint32_t(end - (bufStart_ + int64_t(fill_)));
    // Read waits until the whole request has arrived or the stream has ended.
    int r = stream_.Read(buf_.get() + fill_, want, 1);
    if (r < 0) {
      failed_ = true;
      break;
    }
    fill_ += uint32_t(r);
    if (uint32_t(r) < want) ended_ = true;
  }
  return !failed_;
}

const uint8_t* CBufferScanSource::window(int64_t pos, uint32_t count, uint32_t& got) {
  got = 0;
  if (failed_ || pos < bufStart_ || count > kWindowBytes) return nullptr;
  const int64_t held = bufStart_ + int64_t(fill_);
  if (pos <= held) {
    // Keep what was read from pos on; it moves to the front only when too little room
    // is left behind pos for a read-ahead step and a packet past the window.
    if (pos - bufStart_ > int64_t(kBufferBytes - kReadAheadBytes - kReadPastBytes)) {
      const uint32_t drop = uint32_t(pos - bufStart_);
      std::memmove(buf_.get(), buf_.get() + drop, fill_ - drop);
      fill_ -= drop;
      bufStart_ = pos;
    }
  } else {
    // A packet that the scan passed over ran past what was read: skip to pos.
    if (!ended_) {
      if (stream_.Seek(pos, 0) < 0) failed_ = true;
      if (!failed_ && stream_.GetPosition() < pos) ended_ = true;
    }
    if (failed_) return nullptr;
    fill_ = 0;
    bufStart_ = ended_ ? held : pos;
    if (ended_) return buf_.get();
  }
  // The window's bytes, and a read-ahead step when they are not all held yet.
  if (pos + int64_t(count) > bufStart_ + int64_t(fill_) &&
      !fillTo(pos + std::max<int64_t>(count, kReadAheadBytes)))
    return nullptr;
  const int64_t at = pos - bufStart_;
  got = uint32_t(std::clamp<int64_t>(int64_t(fill_) - at, 0, count));
  return buf_.get() + at;
}

uint32_t CBufferScanSource::copy(int64_t pos, uint8_t* out, uint32_t count) {
  if (pos < bufStart_ || count == 0) return 0;
  fillTo(pos + int64_t(count));
  const int64_t held = bufStart_ + int64_t(fill_);
  if (pos >= held) return 0;
  const uint32_t n = uint32_t(std::min<int64_t>(count, held - pos));
  std::memcpy(out, buf_.get() + (pos - bufStart_), n);
  return n;
}
