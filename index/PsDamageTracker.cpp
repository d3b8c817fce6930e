#include "index/PsDamageTracker.h"

#include <algorithm>
#include <cstring>

void CPsDamageTracker::reset() {
  ranges_.clear();
  active_ = false;
  largestPacket_ = 0;
}

void CPsDamageTracker::begin(int64_t pos, bool zeroGap) {
  active_ = true;
  start_ = pos;
  zeroGap_ = zeroGap;
  zerosSoFar_ = true;
  zeroCheckedTo_ = pos;
  unclear_ = zeroGap;
  badId_ = 0;
  badSub_ = -1;
  badHeader_ = 0;
}

void CPsDamageTracker::setBadPacket(uint8_t streamId, uint32_t headerDataLength) {
  badId_ = streamId;
  badHeader_ = headerDataLength;
}

void CPsDamageTracker::setBadSubstream(uint8_t substream) { badSub_ = substream; }

void CPsDamageTracker::markUnclear() { unclear_ = true; }

void CPsDamageTracker::noteSkipped(const uint8_t* bytes, size_t from, size_t to) {
  // A long run of zeros is no payload but a zeroed area, which may have held any
  // stream's packets. (Short runs occur in audio frames.) Behind a packet with a bad
  // length the zeros may be its own payload (AC-3 frames of quiet sound end in long
  // runs of zeros); there the stretch's length tells whether it held more than that
  // packet (end).
  static constexpr size_t kRun = 32;
  static const uint8_t kZeros[kRun] = {};
  if (unclear_ || badId_ != 0 || to < from + kRun) return;
  if (memmem(bytes + from, to - from, kZeros, kRun)) unclear_ = true;
}

void CPsDamageTracker::noteWindow(const uint8_t* window, int64_t windowStart, size_t size) {
  // Zeros from an intact packet to the end of the input are padding, not damage.
  if (!active_ || !zeroGap_ || !zerosSoFar_) return;
  const int64_t end = windowStart + int64_t(size);
  const int64_t from = std::max(start_, zeroCheckedTo_);
  if (from < end) zerosSoFar_ = std::all_of(window + (from - windowStart), window + size, [](uint8_t b) { return b == 0; });
  zeroCheckedTo_ = std::max(zeroCheckedTo_, end);
}

CPsDamageTracker::Loss CPsDamageTracker::end(int64_t pos) {
  active_ = false;
  ranges_.push_back({start_, pos});
  // A bad length costs its own packet only, which ends where the scan resumes; a
  // stretch longer than any packet of the stream was more than that packet (random
  // bytes hide the start codes of the packets they replaced), and any stream may have
  // lost bytes in it.
  if (pos - start_ > largestPacket_) unclear_ = true;
  Loss loss;
  loss.start = start_;
  loss.end = pos;
  loss.anyStream = unclear_;
  loss.streamId = badId_;
  loss.substream = badSub_;
  loss.headerDataLength = badHeader_;
  return loss;
}

void CPsDamageTracker::finish(int64_t total) {
  if (!active_) return;
  const bool padding = zeroGap_ && zerosSoFar_;
  if (!padding) ranges_.push_back({start_, total});
  active_ = false;
}

void CPsDamageTracker::addUnreadable(const std::vector<std::pair<int64_t, int64_t>>& unreadable) {
  if (unreadable.empty()) return;
  std::vector<PsDamagedRange> all = ranges_;
  for (const auto& u : unreadable) all.push_back(PsDamagedRange{u.first, u.second});
  std::sort(all.begin(), all.end(), [](const PsDamagedRange& a, const PsDamagedRange& b) { return a.start < b.start; });
  ranges_.clear();
  for (const PsDamagedRange& d : all) {
    if (!ranges_.empty() && d.start <= ranges_.back().end)
      ranges_.back().end = std::max(ranges_.back().end, d.end);
    else
      ranges_.push_back(d);
  }
}
