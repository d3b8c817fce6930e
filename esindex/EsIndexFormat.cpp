/*
 * Converts the index header and frame records field by field, so the stored layout does not depend
 * on struct padding; each decoder must read the same widths in the same order as its encoder
 * writes.
 */
#include "esindex/EsIndexFormat.h"

namespace zem {

void encodeEsIndexInfo(LeWriter& w, const ES_INDEX_INFO& info) {
  w.u32(info.frameCount);
  w.u32(info.width);
  w.u32(info.height);
  w.u32(info.aspectRatioCode);
  w.u32(info.frameRateCode);
  w.u32(info.bitRate);
  w.u32(info.chromaFormat);
  w.u32(info.closedGop);
  w.u32(info.gopLength);
  w.u32(info.gopIFrames);
  w.u32(info.gopPFrames);
  w.u32(info.gopBFrames);
}

void encodeEsFrameInfo(LeWriter& w, const ES_FRAME_INFO& frame) {
  w.i64(frame.offset);
  w.u32(frame.size);
  w.u32(frame.pictureType);
}

bool decodeEsIndexInfo(std::span<const uint8_t> bytes, ES_INDEX_INFO& info) {
  if (bytes.size() < kEsIndexInfoBytes) return false;
  LeReader r(bytes.first(kEsIndexInfoBytes));
  // Filled apart from the caller's struct, so info keeps its old values on failure.
  ES_INDEX_INFO v;
  v.frameCount = r.u32le();
  v.width = r.u32le();
  v.height = r.u32le();
  v.aspectRatioCode = r.u32le();
  v.frameRateCode = r.u32le();
  v.bitRate = r.u32le();
  v.chromaFormat = r.u32le();
  v.closedGop = r.u32le();
  v.gopLength = r.u32le();
  v.gopIFrames = r.u32le();
  v.gopPFrames = r.u32le();
  v.gopBFrames = r.u32le();
  if (!r.ok()) return false;
  info = v;
  return true;
}

bool decodeEsFrameInfo(std::span<const uint8_t> bytes, ES_FRAME_INFO& frame) {
  if (bytes.size() < kEsFrameInfoBytes) return false;
  LeReader r(bytes.first(kEsFrameInfoBytes));
  ES_FRAME_INFO v;
  // The cast restores the sign: eight FF bytes give -1. Offsets are not range-checked here, so a
  // negative one still decodes successfully.
  v.offset = int64_t(r.u64le());
  v.size = r.u32le();
  v.pictureType = r.u32le();
  if (!r.ok()) return false;
  frame = v;
  return true;
}

}  // namespace zem
