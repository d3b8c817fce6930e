// IPsScanSource: the bytes a program-stream scan reads, window by window.
#pragma once

#include <cstdint>

class CMultiFileReader;

// A file has a known size and is read window by window. A program stream pushed by a
// host grows while the scan runs, its size is known only at its end, and it is read
// forward only: once a window starts at pos, nothing before pos is asked for again.
class IPsScanSource {
 public:
  static constexpr int64_t kSizeUnknown = INT64_MAX;
  virtual ~IPsScanSource() = default;
  // Bytes of the input: exact for a file and for a stream that has ended, else
  // kSizeUnknown.
  virtual int64_t size() = 0;
  // Bytes a window holds at most.
  virtual uint32_t windowBytes() const = 0;
  // Makes [pos, pos + count) the current window and returns it; got: the bytes there,
  // fewer than count only when the input ends first (the size is then exact). Null when
  // the input cannot be read.
  virtual const uint8_t* window(int64_t pos, uint32_t count, uint32_t& got) = 0;
  // Copies count bytes at pos, at or after the current window's start (before any
  // window: from 0), into out; returns how many arrived, fewer past the end of the
  // input. The current window stays valid.
  virtual uint32_t copy(int64_t pos, uint8_t* out, uint32_t count) = 0;
  // The source from which the parsers read a payload that runs past the window; null
  // when the scan hands them every payload whole.
  virtual CMultiFileReader* parserSource() = 0;
};
