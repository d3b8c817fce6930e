// CBufferScanSource: the scan's byte source over a buffer stream that a host fills while
// the scan runs. It keeps one contiguous run of the stream in a buffer of its own: the
// current window and whatever the scan has read past it (the rest of a packet that runs
// past the window's end). A new window keeps the bytes from its start on and reads on
// from the stream; a window that starts beyond what was read skips the bytes between
// with the stream's Seek.
#pragma once

#include <cstdint>
#include <memory>

#include "index/PsScanner.h"

class CBufferSimpleStream;

class CBufferScanSource final : public IPsScanSource {
 public:
  // Bytes of a window: the file scan's 64 KiB. The recovery from damage judges the
  // bytes window by window, so equal windows give equal indexes on damaged input too.
  static constexpr uint32_t kWindowBytes = 65536;
  // Room past a window: a packet that begins inside it ends at most 65,541 bytes later,
  // and the scan looks a few bytes beyond a packet's end.
  static constexpr uint32_t kReadPastBytes = 131072;
  // The stream is read ahead in steps of this many bytes, and the kept bytes are moved
  // to the buffer's front only when the read position nears its end: a window costs no
  // move and no read of its own.
  static constexpr uint32_t kReadAheadBytes = 262144;
  static constexpr uint32_t kBufferBytes = 4 * kReadAheadBytes + kReadPastBytes;

  explicit CBufferScanSource(CBufferSimpleStream& stream);
  ~CBufferScanSource() override;
  CBufferScanSource(const CBufferScanSource&) = delete;
  CBufferScanSource& operator=(const CBufferScanSource&) = delete;

  int64_t size() override;
  uint32_t windowBytes() const override { return kWindowBytes; }
  const uint8_t* window(int64_t pos, uint32_t count, uint32_t& got) override;
  uint32_t copy(int64_t pos, uint8_t* out, uint32_t count) override;
  CMultiFileReader* parserSource() override { return nullptr; }

  // A read of the stream ran out of time (the host stopped pushing without ending the
  // input): the scan cannot go on.
  bool failed() const { return failed_; }

 private:
  // Reads from the stream until the buffer holds the stream up to position end (or the
  // stream ends). False on a time-out.
  bool fillTo(int64_t end);

  CBufferSimpleStream& stream_;
  std::unique_ptr<uint8_t[]> buf_;
  int64_t bufStart_ = 0;  // stream position of buf_[0]
  uint32_t fill_ = 0;     // bytes held from bufStart_ on
  bool ended_ = false;    // the stream has ended: bufStart_ + fill_ is its size
  bool failed_ = false;
};
