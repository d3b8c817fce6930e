// CPsDamageTracker: the damaged byte ranges of one program-stream scan, and what each
// may have cost. The scan tells it where a stretch it cannot read as packets begins,
// what it passes over inside it and where it ends; the tracker judges whether the
// stretch held more than the one packet whose length was bad (then any stream may
// have lost bytes) and whether zeros up to the end of the input were padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Bytes of the input the scan could not read as packets: [start, end), byte positions.
struct PsDamagedRange {
  int64_t start = 0;
  int64_t end = 0;
};

class CPsDamageTracker {
 public:
  // What a damaged range that has ended may have cost.
  struct Loss {
    int64_t start = 0;
    int64_t end = 0;
    // Any stream may have lost bytes in it.
    bool anyStream = false;
    // Else the stream of the one packet with the bad length (0: none), its
    // private-stream-1 substream id (-1: not known) and its PES header data length.
    uint8_t streamId = 0;
    int substream = -1;
    uint32_t headerDataLength = 0;
  };

  // Forgets every range, for a new scan.
  void reset();
  // Whether a damaged range is open: the scan is looking for a place to resume.
  bool active() const { return active_; }
  // An intact packet of size bytes (its 00 00 01 to its last byte): a skipped stretch
  // longer than the largest one is more than the one packet with the bad length.
  void notePacket(int64_t size) {
    if (size > largestPacket_) largestPacket_ = size;
  }

  // A damaged range begins at byte pos. zeroGap: it begins at zeros behind an intact
  // packet (a zeroed area), not at a packet with a bad length.
  void begin(int64_t pos, bool zeroGap);
  // The range began at a packet with a bad length: its stream id and PES header data
  // length, and for private stream 1 its substream id.
  void setBadPacket(uint8_t streamId, uint32_t headerDataLength);
  void setBadSubstream(uint8_t substream);
  // The range holds more than the one packet with the bad length.
  void markUnclear();
  // The scan passed over bytes[from, to) inside the open range (to <= the bytes there).
  void noteSkipped(const uint8_t* bytes, size_t from, size_t to);
  // A window of size bytes at windowStart has been scanned: the zeros since the range
  // began are counted as the windows pass (a stream cannot be read back).
  void noteWindow(const uint8_t* window, int64_t windowStart, size_t size);
  // The open range ends at byte pos, where the scan resumes: recorded, and what it may
  // have cost is returned.
  Loss end(int64_t pos);
  // The input ends at byte total: an open range up to there is recorded unless it was
  // zeros from an intact packet on (padding).
  void finish(int64_t total);
  // Adds byte ranges [first, second) that could not be read: the ranges recorded become
  // the union of both, in stream order.
  void addUnreadable(const std::vector<std::pair<int64_t, int64_t>>& unreadable);

  // The damaged ranges in stream order; empty on an intact stream.
  const std::vector<PsDamagedRange>& ranges() const { return ranges_; }

 private:
  std::vector<PsDamagedRange> ranges_;
  bool active_ = false;
  int64_t start_ = 0;
  bool zeroGap_ = false;
  // Whether every byte from start_ up to zeroCheckedTo_ is zero.
  bool zerosSoFar_ = true;
  int64_t zeroCheckedTo_ = 0;
  // The skipped bytes hold more than the one packet with the bad length (other system
  // start codes, zero runs), so any stream may have lost bytes.
  bool unclear_ = false;
  int64_t largestPacket_ = 0;
  uint8_t badId_ = 0;
  int badSub_ = -1;
  uint32_t badHeader_ = 0;
};
