// CVideoFrameIdxReader: the coded bytes of one video frame of an MPEG program stream,
// found through the frame's entry in the ".idx" file, and the key-frame search over the
// same entries.
//
// A frame's entry names the PES packet in which the frame begins and the frame's offset
// in that packet's payload. The frame is rebuilt by walking the packets from there:
// start codes are searched byte by byte (00 00 01), video packets (0xE0, 0xE1) give
// their payloads (the first one from the entry's offset), system header, private
// stream, padding and audio packets are stepped over by their length, and any other
// start code (pack headers) is searched through. The walk ends when the frame's size is
// reached.
//
// The walk is served from a read window over the media: one read covers the frame's
// packets, and the window is kept between calls, so reading frames in order reads the
// media about once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "api/ZemMpgIdxWriter.h"
#include "index/IdxFormat.h"

class CMultiFileReader;

class CVideoFrameIdxReader {
 public:
  CVideoFrameIdxReader();
  virtual ~CVideoFrameIdxReader();
  CVideoFrameIdxReader(const CVideoFrameIdxReader&) = delete;
  CVideoFrameIdxReader& operator=(const CVideoFrameIdxReader&) = delete;

  // Keeps the media (not owned) and the decoded index (shared), whose video table head
  // and entries serve from then on. 0 when the index is null, else 1.
  int setSources(CMultiFileReader* media, std::shared_ptr<const zem::idx::IdxFileImage> index);

  // Frame number frame, from 0 in stream order: *size := its size in bytes, *type := its
  // picture type (1 I, 2 P, 3 B). With a null buffer that is all (1). Otherwise the
  // frame's bytes are copied into buffer, which must hold *size bytes: 1 when the frame
  // is complete; -1 when the media ends before, 0 when a read fails or a packet is
  // damaged (the buffer then holds the bytes copied so far, never more than *size).
  // zem::idx::kIndexMismatch (-3) for a whole frame whose bytes do not begin with a
  // frame start code or are not followed by one in their last packet: the index is not
  // this media's.
  // 0 for a frame number out of range, and for an entry that cannot describe a frame of
  // this media (a packet position at or past its end, a size larger than the bytes from
  // there to the end or larger than an int holds).
  int getFrame(unsigned char* buffer, int frame, int* size, unsigned* type);

  // As getFrame with a buffer, but copies at most limit bytes (the first limit bytes of
  // a larger frame); *copied := the bytes copied. 1 when the frame or limit bytes of it
  // were copied.
  int getFramePrefix(unsigned char* buffer, int frame, uint32_t limit, uint32_t* copied);

  // The nearest I frame from frame on (direction 0) or back from it (any other
  // direction); frame itself when it is an I frame. -1 when there is none or frame is
  // not within 0 to frameCount() - 1.
  int GetNearestKeyFrame(int frame, int direction);

  // Entries the video table holds (the decoder checked the head's count against the
  // file and the other tables).
  uint32_t frameCount() const { return frameCount_; }
  const zem::idx::IdxVideoTableHead& head() const { return head_; }
  // Entry number frame of the video table; false when it is not within the table.
  bool readEntry(uint32_t frame, VideoFrameInfo& entry);

  // Forgets the read window (the media source was reopened).
  void dropWindow();

 private:
  enum class Fill { Ok, End, Failed };
  // Makes count bytes at pos available in the window (reading at least hint bytes when
  // it must read). End when the media has fewer than count bytes from pos.
  Fill ensure(int64_t pos, size_t count, size_t hint);
  const uint8_t* at(int64_t pos) const { return window_.data() + (pos - windowStart_); }
  // The next start code from pos: 1 (pos just after 00 00 01 id, id set), 0 when pos is
  // not inside the media or a read fails, -1 when the media ends first.
  int nextStartCode(int64_t& pos, uint8_t& id, size_t hint);
  // nextStarts (optional): set false when the bytes behind a whole frame in its last
  // packet are no start code of the next frame.
  int copyFrame(const VideoFrameInfo& entry, unsigned char* buffer, uint32_t limit, uint32_t* copied,
                bool* nextStarts = nullptr);
  // The entry of frame when it can describe a frame of this media.
  bool usableEntry(int frame, VideoFrameInfo& entry);

  CMultiFileReader* media_ = nullptr;
  std::shared_ptr<const zem::idx::IdxFileImage> index_;
  zem::idx::IdxVideoTableHead head_;
  uint32_t frameCount_ = 0;
  int64_t mediaSize_ = 0;

  std::vector<uint8_t> window_;
  int64_t windowStart_ = 0;
  size_t windowLength_ = 0;
};
