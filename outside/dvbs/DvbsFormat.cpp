/*
 * Converts the subtitle file's records between structs and fixed-size little-endian byte images,
 * independent of struct padding and host byte order. Each decoder reads its fields in the order
 * the encoder wrote them and returns nullopt when the input is too short.
 */
#include "outside/dvbs/DvbsFormat.h"

#include "io/ByteReader.h"

namespace zem::dvbs {

namespace {

// Byte offsets within the description record, shared by its encoder and decoder so that the two
// agree.
constexpr size_t kLanguagesOffset = 68;
constexpr size_t kLanguageSlot = 24;
constexpr size_t kPaletteOffset = 832;

}  // namespace

std::array<uint8_t, kFileHeadSize> encodeFileHead(const FileHead& h) {
  LeWriter w(kFileHeadSize);
  w.u32(h.version);
  return w.image<kFileHeadSize>();
}

std::optional<FileHead> decodeFileHead(const uint8_t* data, size_t size) {
  ByteReader r(data, size);
  FileHead h;
  h.version = r.u32le();
  // One check after the reads covers them all.
  if (!r.ok()) return std::nullopt;
  return h;
}

std::array<uint8_t, kSubtitleHeadSize> encodeSubtitleHead(const SubtitleHead& h) {
  LeWriter w(kSubtitleHeadSize);
  w.i64(h.pts);
  w.u32(h.substreamId);
  w.u32(h.unitSize);
  return w.image<kSubtitleHeadSize>();
}

std::optional<SubtitleHead> decodeSubtitleHead(const uint8_t* data, size_t size) {
  ByteReader r(data, size);
  SubtitleHead h;
  h.pts = int64_t(r.u64le());
  h.substreamId = r.u32le();
  h.unitSize = r.u32le();
  if (!r.ok()) return std::nullopt;
  return h;
}

std::array<uint8_t, kDescriptionSize> encodeDescription(const Description& d) {
  LeWriter w(kDescriptionSize);
  w.u16(0);
  w.u16(d.one);
  w.u32(0);
  w.u32(d.width);
  w.u32(d.height);
  w.u32(d.rateDenominator);
  w.u32(d.rateNumerator);
  w.u32(d.frameCount);
  w.u32(0);
  w.i64(d.firstPts);
  // The fields so far end at byte 40, so this writes 28 zeros. Padding is computed from the
  // current size, so a field added before it shrinks the gap and leaves the language slots in
  // place.
  w.zeros(kLanguagesOffset - w.size());
  // 16 slots of 24 bytes end at 452, inside the record.
  for (const auto& language : d.languages) {
    w.u8(language[0]);
    w.u8(language[1]);
    w.zeros(kLanguageSlot - 2);
  }
  // From 452 this adds 380 zeros; the 64 palette bytes then end at 896, the record size.
  w.zeros(kPaletteOffset - w.size());
  for (uint32_t entry : d.palette) w.u32(entry);
  return w.image<kDescriptionSize>();
}

std::optional<Description> decodeDescription(const uint8_t* data, size_t size) {
  // A longer buffer is accepted, but only its first 896 bytes are read.
  if (!data || size < kDescriptionSize) return std::nullopt;
  ByteReader r(data, kDescriptionSize);
  Description d;
  r.skip(2);
  d.one = r.u16le();
  r.skip(4);
  d.width = r.u32le();
  d.height = r.u32le();
  d.rateDenominator = r.u32le();
  d.rateNumerator = r.u32le();
  d.frameCount = r.u32le();
  r.skip(4);
  d.firstPts = int64_t(r.u64le());
  for (size_t i = 0; i < d.languages.size(); ++i) {
    // Seeks to each slot because only its first two bytes are used: stream 2 starts at 68 + 48 =
    // 116.
    r.seek(kLanguagesOffset + kLanguageSlot * i);
    d.languages[i][0] = r.u8();
    d.languages[i][1] = r.u8();
  }
  r.seek(kPaletteOffset);
  for (auto& entry : d.palette) entry = r.u32le();
  if (!r.ok()) return std::nullopt;
  return d;
}

}  // namespace zem::dvbs
