/*
 * Converts three record kinds of the ".pgs" file to and from fixed-size little-endian images. An
 * encoder and its decoder go through the same fields in the same order, so a change to one must be
 * made in the other and in the size constant.
 */
#include "subtitle/PgsFormat.h"

#include "io/ByteReader.h"

namespace zem::pgs {

std::array<uint8_t, kVideoInfoSize> encodeVideoInfo(const PGS_VIDEO_INFO& v) {
  LeWriter w(kVideoInfoSize);
  w.u32(v.width);
  w.u32(v.height);
  w.u32(v.frameCount);
  w.u32(v.firstTimestamp);
  // The denominator precedes the numerator on file: 30000/1001 is stored as 1001, then 30000.
  w.u32(v.rateDenominator);
  w.u32(v.rateNumerator);
  return w.image<kVideoInfoSize>();
}

std::optional<PGS_VIDEO_INFO> decodeVideoInfo(const uint8_t* data, size_t size) {
  ByteReader r(data, size);
  PGS_VIDEO_INFO v;
  v.width = r.u32le();
  v.height = r.u32le();
  v.frameCount = r.u32le();
  v.firstTimestamp = r.u32le();
  v.rateDenominator = r.u32le();
  v.rateNumerator = r.u32le();
  // Tested once after the last read; a failure yields nullopt instead of a partly filled record.
  if (!r.ok()) return std::nullopt;
  return v;
}

std::array<uint8_t, kStreamRecordSize> encodeStreamRecord(const StreamRecord& s) {
  LeWriter w(kStreamRecordSize);
  w.u32(s.substreamId);
  w.u32(s.one);
  w.u32(s.language);
  w.u32(s.groupCount);
  return w.image<kStreamRecordSize>();
}

std::optional<StreamRecord> decodeStreamRecord(const uint8_t* data, size_t size) {
  ByteReader r(data, size);
  StreamRecord s;
  s.substreamId = r.u32le();
  // Taken as stored: a value other than 1 is not rejected here.
  s.one = r.u32le();
  s.language = r.u32le();
  s.groupCount = r.u32le();
  if (!r.ok()) return std::nullopt;
  return s;
}

std::array<uint8_t, kGroupRecordSize> encodeGroup(const stPGSIdxData& g) {
  LeWriter w(kGroupRecordSize);
  w.u32(g.timestamp);
  w.u32(g.duration);
  w.u32(g.offset);
  w.u32(g.size);
  return w.image<kGroupRecordSize>();
}

std::optional<stPGSIdxData> decodeGroup(const uint8_t* data, size_t size) {
  ByteReader r(data, size);
  stPGSIdxData g;
  g.timestamp = r.u32le();
  g.duration = r.u32le();
  g.offset = r.u32le();
  g.size = r.u32le();
  if (!r.ok()) return std::nullopt;
  return g;
}

}  // namespace zem::pgs
