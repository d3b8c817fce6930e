// CMpgVideoParser: turns the video PES packets of a program stream, in stream order,
// into one VideoFrameInfo per coded frame (a field pair is one frame). It looks at the
// MPEG-1/MPEG-2 video start codes only and decodes nothing.
//
// A start code is examined with the six bytes that follow its 00 00 01 start, so the
// last 16 bytes of each payload are scanned one call late, together with the first 16
// bytes of the next payload: a start code at the very end of one payload is still seen
// with the bytes that follow it. The rest of a payload is scanned where it lies, in
// the caller's buffer, without a copy.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/ZemMpgIdxWriter.h"
#include "mpeg/PesPacket.h"

class CMultiFileReader;

class CMpgVideoParser {
 public:
  // Buffer B takes a payload read from the source; a PES payload is at most 65535
  // bytes, so it always has room.
  static constexpr size_t kBufferSize = 131072;
  static constexpr size_t kLookAhead = 16;

  CMpgVideoParser();
  ~CMpgVideoParser();
  CMpgVideoParser(const CMpgVideoParser&) = delete;
  CMpgVideoParser& operator=(const CMpgVideoParser&) = delete;

  int reset(CMultiFileReader* source);
  // Room for about n records, so that the list of a long stream is not copied as it
  // grows (it still grows beyond n).
  void reserve(size_t n) { frames_.reserve(n); }
  // Whether the packet's payload holds a sequence header start code 00 00 01 B3. The
  // payload is read from the source unless given.
  bool hasSequenceHeader(const PES_PACKET_DESC& d, const uint8_t* payload = nullptr);
  // payload: the packet's payload when it lies in the caller's buffer, else null (it is
  // then read from the source at d.start + d.headerLength). Returns 1.
  int addPacket(const PES_PACKET_DESC& d, const uint8_t* payload);
  // Bytes of the stream were lost before the next packet (damage the scanner skipped):
  // start codes wholly inside the last payload still count, the frame open at the break
  // is dropped, and parsing resumes at the next sequence header or picture start.
  void breakStream();
  // Ends the stream: the last payload is scanned, the open frame recorded, and field
  // pairs merged. Returns 1.
  int finish();

  // Safe to read from another thread while packets are added.
  uint32_t frameCount() const { return count_.load(std::memory_order_relaxed); }
  const std::vector<VideoFrameInfo>& frames() const { return frames_; }

 private:
  uint32_t loadPayload(const PES_PACKET_DESC& d, uint8_t* into);
  // Scans the current payload up to its last 16 bytes and keeps those as the tail.
  void scanBody(const uint8_t* payload, uint32_t n);
  // Scans the tail of the previous payload, look-ahead bytes behind it.
  void scanTail(const uint8_t* next, uint32_t n);
  // Scans the tail of the previous payload for the start codes whose bytes all lie in it.
  void scanTailAlone();
  // The start code whose 00 00 01 is at sc (sc[3..6] readable) at payload offset j.
  void onStartCode(const uint8_t* sc, size_t j);
  void closeOpenFrame(size_t j);
  void openFrame(size_t j, uint8_t type);
  void accountRest();
  void append(const VideoFrameInfo& f);

  CMultiFileReader* source_ = nullptr;
  std::unique_ptr<uint8_t[]> b_;
  // The previous payload's bytes from tailBase_ on (at most 16), then look-ahead.
  uint8_t tail_[2 * kLookAhead] = {};
  uint32_t tailLen_ = 0;
  uint32_t tailBase_ = 0;
  std::vector<VideoFrameInfo> frames_;
  std::atomic<uint32_t> count_{0};
  bool first_ = true;
  bool open_ = false;
  uint64_t openPos_ = 0;
  uint32_t openOffset_ = 0;
  uint64_t openSize_ = 0;
  uint8_t openType_ = 0;
  int64_t prevStart_ = -1;
  uint32_t prevLen_ = 0;
  bool sequenceFlag_ = false;
  bool fieldFlag_ = false;
  std::vector<int32_t> fieldList_;
  // The picture structure of the first fields of pairs (1 top, 2 bottom; 0 before any),
  // so that after a break a second field whose first was lost is not taken for a first.
  uint8_t firstFieldStructure_ = 0;
  bool afterBreak_ = false;
  // The open frame is such an orphaned second field: it gets no record.
  bool dropOpen_ = false;
};
