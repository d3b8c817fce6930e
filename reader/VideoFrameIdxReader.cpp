#include "reader/VideoFrameIdxReader.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "index/IndexMediaCheck.h"
#include "mpeg/MpegSyntax.h"
#include "io/ByteReader.h"
#include "io/MultiFileReader.h"

namespace {

namespace idx = zem::idx;

// Reads of the media are at least this large: the file access component passes them
// straight to pread, without a copy through its own buffer.
constexpr size_t kMinRead = 64 * 1024;
// A single read never asks for more than this.
constexpr size_t kMaxRead = 8 * 1024 * 1024;

// Bytes a walk over size payload bytes reads: the payload, the packet and pack headers
// around it and the audio packets between, with some room to spare.
size_t readHint(uint64_t size) {
  uint64_t h = size + size / 4 + 8192;
  return size_t(std::clamp<uint64_t>(h, kMinRead, kMaxRead));
}

bool isVideoPacket(uint8_t id) { return id == 0xE0 || id == 0xE1; }

// Packets stepped over by their length: system header, private stream 1, padding,
// private stream 2 and the MPEG audio streams.
bool isSkippedPacket(uint8_t id) {
  return id == zem::kSystemHeaderCode || (id >= zem::kPrivateStream1 && id <= zem::kPrivateStream2) ||
         (id >= 0xC0 && id <= 0xDF);
}

}  // namespace

CVideoFrameIdxReader::CVideoFrameIdxReader() = default;
CVideoFrameIdxReader::~CVideoFrameIdxReader() = default;

int CVideoFrameIdxReader::setSources(CMultiFileReader* media, std::shared_ptr<const idx::IdxFileImage> index) {
  if (!index) return 0;
  if (media != media_) dropWindow();
  media_ = media;
  index_ = std::move(index);
  mediaSize_ = media ? media->length() : 0;
  head_ = index_->video;
  frameCount_ = uint32_t(index_->videoEntries.size());
  return 1;
}

void CVideoFrameIdxReader::dropWindow() {
  windowStart_ = 0;
  windowLength_ = 0;
}

bool CVideoFrameIdxReader::readEntry(uint32_t frame, VideoFrameInfo& entry) {
  if (!index_ || frame >= frameCount_) return false;
  entry = index_->videoEntries[frame];
  return true;
}

bool CVideoFrameIdxReader::usableEntry(int frame, VideoFrameInfo& entry) {
  if (frame < 0 || !readEntry(uint32_t(frame), entry)) return false;
  if (entry.frameSize > uint32_t(INT_MAX)) return false;
  // The frame's bytes are payload bytes of packets from the entry's position on, so
  // they cannot outnumber the media's bytes from there.
  if (!media_ || entry.packetPos >= uint64_t(mediaSize_)) return false;
  return uint64_t(entry.frameSize) <= uint64_t(mediaSize_) - entry.packetPos;
}

int CVideoFrameIdxReader::getFrame(unsigned char* buffer, int frame, int* size, unsigned* type) {
  VideoFrameInfo entry;
  if (!usableEntry(frame, entry)) return 0;
  if (size) *size = int(entry.frameSize);
  if (type) *type = entry.pictureType;
  if (!buffer) return 1;
  bool nextStarts = true;
  const int r = copyFrame(entry, buffer, entry.frameSize, nullptr, &nextStarts);
  // A frame must begin with its first start code, and where the next frame begins
  // inside the same packet, the bytes there must be one too: else the entry's position
  // or size is not this media's.
  if (r == 1 && (!zem::idx::beginsLikeVideoFrame(buffer, entry.frameSize) || !nextStarts ||
                 !zem::idx::pictureTypeMatches(buffer, entry.frameSize, entry.pictureType)))
    return zem::idx::kIndexMismatch;
  return r;
}

int CVideoFrameIdxReader::getFramePrefix(unsigned char* buffer, int frame, uint32_t limit, uint32_t* copied) {
  if (copied) *copied = 0;
  VideoFrameInfo entry;
  if (!buffer || !usableEntry(frame, entry)) return 0;
  return copyFrame(entry, buffer, std::min(limit, entry.frameSize), copied);
}

CVideoFrameIdxReader::Fill CVideoFrameIdxReader::ensure(int64_t pos, size_t count, size_t hint) {
  if (pos < 0 || pos >= mediaSize_ || uint64_t(mediaSize_ - pos) < count) return Fill::End;
  if (windowLength_ && pos >= windowStart_ && uint64_t(pos - windowStart_) + count <= windowLength_) return Fill::Ok;
  const size_t want = size_t(std::min<uint64_t>(std::max(count, hint), uint64_t(mediaSize_ - pos)));
  if (window_.size() < want) window_.resize(want);
  windowLength_ = 0;
  if (media_->seek(pos) <= 0) return Fill::Failed;
  const int got = media_->read(window_.data(), int32_t(want));
  if (got < int(count)) return Fill::Failed;
  windowStart_ = pos;
  windowLength_ = size_t(got);
  return Fill::Ok;
}

int CVideoFrameIdxReader::nextStartCode(int64_t& pos, uint8_t& id, size_t hint) {
  if (pos < 0 || pos >= mediaSize_) return 0;
  // The first j from pos with 00 00 01 at j and j <= size - 4 (the id byte inside).
  for (;;) {
    if (pos > mediaSize_ - 4) return -1;
    if (ensure(pos, 4, hint) != Fill::Ok) return 0;
    const uint8_t* b = at(pos);
    const size_t avail = size_t(std::min<int64_t>(int64_t(windowLength_) - (pos - windowStart_), mediaSize_ - pos));
    // Candidates j < avail - 3 keep the id byte inside the window; findStartCode reads
    // at most up to j + 2.
    const size_t limit = avail - 3;
    const size_t j = zem::findStartCode(b, 0, limit);
    if (j < limit) {
      id = b[j + 3];
      pos += int64_t(j) + 4;
      return 1;
    }
    pos += int64_t(limit);
  }
}

int CVideoFrameIdxReader::copyFrame(const VideoFrameInfo& entry, unsigned char* buffer, uint32_t limit,
                                    uint32_t* copied, bool* nextStarts) {
  int64_t pos = int64_t(entry.packetPos);
  uint32_t done = 0;
  auto finish = [&](int result) {
    if (copied) *copied = done;
    return result;
  };
  for (;;) {
    uint8_t id = 0;
    int r = nextStartCode(pos, id, readHint(uint64_t(limit - done)));
    if (r <= 0) return finish(r);
    if (isVideoPacket(id)) {
      // PES_packet_length, two flag bytes and PES_header_data_length.
      Fill f = ensure(pos, 5, readHint(uint64_t(limit - done)));
      if (f != Fill::Ok) return finish(f == Fill::End ? -1 : 0);
      zem::ByteReader hdr(at(pos), 5);
      const int64_t length = hdr.u16();
      hdr.skip(2);
      const int64_t headerData = hdr.u8();
      int64_t payload = length - 3 - headerData;
      int64_t start = pos + 5 + headerData;
      if (done == 0) {
        payload -= entry.offset;
        start += entry.offset;
      }
      // A header, or an entry offset, that reaches past its packet: the packet or the
      // index is damaged.
      if (payload < 0) return finish(0);
      pos = start;
      const uint32_t take = uint32_t(std::min<int64_t>(payload, int64_t(limit - done)));
      // Payload bytes the media still holds; a packet cut by the end gives what is there.
      const int64_t inMedia = std::max<int64_t>(0, mediaSize_ - pos);
      const uint32_t have = uint32_t(std::min<int64_t>(take, inMedia));
      uint32_t left = have;
      while (left > 0) {
        const size_t chunk = std::min<size_t>(left, kMaxRead);
        f = ensure(pos, chunk, readHint(uint64_t(limit - done)));
        if (f != Fill::Ok) return finish(f == Fill::End ? -1 : 0);
        std::memcpy(buffer + done, at(pos), chunk);
        done += uint32_t(chunk);
        pos += int64_t(chunk);
        left -= uint32_t(chunk);
      }
      if (have < take) return finish(-1);
      if (done >= limit) {
        // The bytes behind a whole frame in its last packet begin the next frame (or end
        // the sequence).
        // Checked where the window holds them already: the check costs no read.
        if (nextStarts && payload - int64_t(take) >= 4 && pos >= windowStart_ &&
            uint64_t(pos - windowStart_) + 4 <= windowLength_) {
          const uint8_t* n = at(pos);
          *nextStarts = zem::idx::beginsLikeVideoFrame(n, 4) || (n[0] == 0 && n[1] == 0 && n[2] == 1 &&
                                                                 n[3] == zem::kSequenceEndCode);
        }
        return finish(1);
      }
    } else if (isSkippedPacket(id)) {
      Fill f = ensure(pos, 2, readHint(uint64_t(limit - done)));
      if (f != Fill::Ok) return finish(f == Fill::End ? -1 : 0);
      zem::ByteReader len(at(pos), 2);
      pos += int64_t(len.u16()) + 2;
    }
    // Any other start code (a pack header, a stray code): the search goes on after it.
  }
}

int CVideoFrameIdxReader::GetNearestKeyFrame(int frame, int direction) {
  if (frame < 0 || uint32_t(frame) >= frameCount_) return -1;
  const int step = direction == 0 ? 1 : -1;
  for (int64_t f = frame; f >= 0 && f < int64_t(frameCount_); f += step) {
    VideoFrameInfo entry;
    if (!readEntry(uint32_t(f), entry)) return -1;
    if (entry.pictureType == 1) return int(f);
  }
  return -1;
}
