/*
 * Converts the records of an index file between structs and their little-endian bytes, and checks
 * whole files on reading. The encoders lay out fields one at a time through LeWriter, so struct
 * padding and host byte order never reach the file; the decoders read the same offsets back. The
 * single-record decoders check only that enough bytes are there. decodeFile builds on them and
 * adds the checks between records: counts, offsets, file size and overlaps.
 */
#include "index/IdxFormat.h"

#include <algorithm>
#include <cstring>

#include "io/ByteReader.h"

namespace zem::idx {

namespace {

// Copies a record image made field by field into its fixed-size place; bytes the
// record leaves out are 0.
void place(const LeWriter& w, uint8_t* out, size_t size) {
  // The smaller of the two sizes is copied, so a record image longer than its place is cut instead
  // of running over the next entry.
  const size_t n = std::min(w.size(), size);
  std::memcpy(out, w.data().data(), n);
  std::memset(out + n, 0, size - n);
}


}  // namespace

// A pts of 0x123456789 becomes the bytes 89 67 45 23 01. Any negative value becomes 00 00 00 00
// FF, so it reads back as -1 whatever it was. Only bits 0 to 39 are kept, which is ample for the
// 33-bit time stamps of MPEG streams.
void encodeTimeStamp(int64_t pts, uint8_t out[5]) {
  LeWriter w(5);
  if (pts < 0) {
    w.u32(0);
    w.u8(0xFF);
  } else {
    w.u32(uint32_t(pts));
    w.u8(uint8_t(uint64_t(pts) >> 32));
  }
  place(w, out, 5);
}

int64_t decodeTimeStamp(const uint8_t in[5]) {
  if (in[4] == 0xFF) return -1;
  // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not turn
  // the low half negative.
  return int64_t(uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24) +
         (int64_t(in[4]) << 32);
}

// The runs of zeros keep the fixed positions: 8 bytes fill 8 to 15, and 60 bytes fill 20 to 79. A
// field added here must take its bytes from such a run, and decodeHeader must seek past what is
// left.
std::array<uint8_t, kHeaderSize> encodeHeader(const IdxFileHeader& h) {
  LeWriter w(kHeaderSize);
  w.u16(h.headerSize);
  w.u16(h.unnamed);
  w.u16(h.videoTables);
  w.u16(h.audioTables);
  w.zeros(8);
  w.u32(h.videoHeadOffset);  // 16
  w.zeros(60);
  for (size_t i = 0; i < kMaxAudioTables; ++i) w.u32(h.audioTableOffset[i]);  // 80
  return w.image<kHeaderSize>();
}

// Fails only when fewer than 256 bytes are there. The values are returned as read; decodeFile
// judges them.
std::optional<IdxFileHeader> decodeHeader(const uint8_t* data, size_t size) {
  LeReader r(data, size);
  if (!r.has(kHeaderSize)) return std::nullopt;
  IdxFileHeader h;
  h.headerSize = r.u16le();
  h.unnamed = r.u16le();
  h.videoTables = r.u16le();
  h.audioTables = r.u16le();
  r.seek(16);
  h.videoHeadOffset = r.u32le();
  r.seek(80);
  for (size_t i = 0; i < kMaxAudioTables; ++i) h.audioTableOffset[i] = r.u32le();
  if (!r.ok()) return std::nullopt;
  return h;
}

std::array<uint8_t, kTableHeadSize> encodeVideoHead(const IdxVideoTableHead& h) {
  LeWriter w(kTableHeadSize);
  w.u16(h.width);
  w.u16(h.height);
  w.u8(h.aspectCode);
  w.u8(h.frameRateCode);
  // Six bytes are written so far, so ten zeros bring the entry count to offset 16, where
  // decodeVideoHead seeks.
  w.zeros(10);
  w.u32(h.entryCount);  // 16
  w.u16(h.entrySize);
  return w.image<kTableHeadSize>();
}

std::optional<IdxVideoTableHead> decodeVideoHead(const uint8_t* data, size_t size) {
  LeReader r(data, size);
  if (!r.has(kTableHeadSize)) return std::nullopt;
  IdxVideoTableHead h;
  h.width = r.u16le();
  h.height = r.u16le();
  h.aspectCode = r.u8();
  h.frameRateCode = r.u8();
  r.seek(16);
  h.entryCount = r.u32le();
  h.entrySize = r.u16le();
  if (!r.ok()) return std::nullopt;
  return h;
}

std::array<uint8_t, kTableHeadSize> encodeAudioHead(const IdxAudioTableHead& h) {
  LeWriter w(kTableHeadSize);
  w.u16(h.format);
  w.u16(h.streamId);
  w.u16(h.language);
  w.zeros(2);
  w.u32(h.entryCount);  // 8
  // The wave format is written member by member and takes 18 bytes, 12 to 29, whatever the size of
  // the struct in memory.
  const WAVEFORMATEX& f = h.waveFormat;
  w.u16(f.wFormatTag);  // 12
  w.u16(f.nChannels);
  w.u32(f.nSamplesPerSec);
  w.u32(f.nAvgBytesPerSec);
  w.u16(f.nBlockAlign);
  w.u16(f.wBitsPerSample);
  w.u16(f.cbSize);  // 28
  return w.image<kTableHeadSize>();
}

std::optional<IdxAudioTableHead> decodeAudioHead(const uint8_t* data, size_t size) {
  LeReader r(data, size);
  if (!r.has(kTableHeadSize)) return std::nullopt;
  IdxAudioTableHead h;
  h.format = r.u16le();
  h.streamId = r.u16le();
  h.language = r.u16le();
  // Skips the two zero bytes after the language to reach the entry count.
  r.seek(8);
  h.entryCount = r.u32le();
  h.waveFormat.wFormatTag = r.u16le();
  h.waveFormat.nChannels = r.u16le();
  h.waveFormat.nSamplesPerSec = r.u32le();
  h.waveFormat.nAvgBytesPerSec = r.u32le();
  h.waveFormat.nBlockAlign = r.u16le();
  h.waveFormat.wBitsPerSample = r.u16le();
  h.waveFormat.cbSize = r.u16le();
  if (!r.ok()) return std::nullopt;
  return h;
}

// The fixed fields take 17 bytes, so e.reserved starts at byte 17. In the first entry of a table
// its first five bytes hold the start time stamp, which is why they must be copied out as they
// are.
void encodeVideoEntry(const VideoFrameInfo& e, uint8_t out[kEntrySize]) {
  LeWriter w(kEntrySize);
  w.u64(e.packetPos);
  w.u16(e.offset);
  w.u16(e.reserved0);
  w.u32(e.frameSize);
  w.u8(e.pictureType);  // 16
  w.bytes(e.reserved, sizeof e.reserved);
  place(w, out, kEntrySize);
}

VideoFrameInfo decodeVideoEntry(const uint8_t in[kEntrySize]) {
  LeReader r(in, kEntrySize);
  VideoFrameInfo e;
  e.packetPos = r.u64le();
  e.offset = r.u16le();
  e.reserved0 = r.u16le();
  e.frameSize = r.u32le();
  e.pictureType = r.u8();
  r.copy(e.reserved, sizeof e.reserved);
  return e;
}

// Unlike a video entry, each audio entry carries its own time stamp, already in the 5-byte form,
// so it is copied without conversion.
void encodeAudioEntry(const AudioFrameInfo& e, uint8_t out[kEntrySize]) {
  LeWriter w(kEntrySize);
  w.u64(e.packetPos);
  w.u16(e.offset);
  w.u16(e.frameLength);
  w.bytes(e.timeStamp, sizeof e.timeStamp);  // 12
  w.bytes(e.reserved, sizeof e.reserved);    // 17
  place(w, out, kEntrySize);
}

AudioFrameInfo decodeAudioEntry(const uint8_t in[kEntrySize]) {
  LeReader r(in, kEntrySize);
  AudioFrameInfo e;
  e.packetPos = r.u64le();
  e.offset = r.u16le();
  e.frameLength = r.u16le();
  r.copy(e.timeStamp, sizeof e.timeStamp);
  r.copy(e.reserved, sizeof e.reserved);
  return e;
}

uint8_t frameRateCodeOf(double frameRate) {
  if (frameRate == 24000.0 / 1001.0) return 1;
  if (frameRate == 24.0) return 2;
  if (frameRate == 25.0) return 3;
  if (frameRate == 30000.0 / 1001.0) return 4;
  if (frameRate == 30.0) return 5;
  if (frameRate == 50.0) return 6;
  if (frameRate == 60000.0 / 1001.0) return 7;
  if (frameRate == 60.0) return 8;
  return 0;
}

// Exact as well: 16.0 / 9.0 gives 3, a rounded 1.78 gives 0.
uint8_t aspectCodeOf(double aspectRatio) {
  if (aspectRatio == 4.0 / 3.0) return 2;
  if (aspectRatio == 16.0 / 9.0) return 3;
  return 0;
}

// The checks run in file order, and each one makes the next read possible: a head is decoded only
// after its 32 bytes are known to lie in the file, and entries only after their whole table is. On
// success error is left untouched.
std::optional<IdxFileImage> decodeFile(const uint8_t* data, size_t size, std::string* error, bool entries) {
  auto fail = [&](const std::string& why) -> std::optional<IdxFileImage> {
    if (error) *error = why;
    return std::nullopt;
  };
  IdxFileImage img;
  auto h = decodeHeader(data, size);
  if (!h) return fail("file of " + std::to_string(size) + " bytes is shorter than the 256-byte header");
  img.header = *h;
  if (h->headerSize != kHeaderSize) return fail("header size field is " + std::to_string(h->headerSize) + ", not 256");
  if (h->audioTables > kMaxAudioTables)
    return fail("header names " + std::to_string(h->audioTables) + " audio tables; at most 44 fit");
  // Offsets are held in 64 bits so that adding a head and up to 2^32 entries of 32 bytes cannot
  // wrap and slip past the size checks.
  uint64_t vOff = h->videoHeadOffset;
  auto vh = vOff + kTableHeadSize <= size ? decodeVideoHead(data + vOff, size - vOff) : std::nullopt;
  if (!vh) return fail("video table head at " + std::to_string(vOff) + " lies outside the file");
  img.video = *vh;
  // A head at 256 with 10 entries ends at 256 + 32 + 320 = 608, so the file must have at least 608
  // bytes.
  uint64_t vEnd = vOff + kTableHeadSize + uint64_t(vh->entryCount) * kEntrySize;
  if (vEnd > size)
    return fail("video table of " + std::to_string(vh->entryCount) + " entries runs past the end of the file");
  // The tables of an index lie one behind the other, each in bytes of its own: offsets
  // that let tables share their entries would make a file decode to up to 45 times its
  // size, and would give two streams the same frames.
  std::vector<std::pair<uint64_t, uint64_t>> taken = {{0, kHeaderSize}, {vOff, vEnd}};
  // Ranges are half open: a table that starts at 608 does not overlap one that ends there.
  auto overlaps = [&](uint64_t from, uint64_t to) {
    for (const auto& [a, b] : taken)
      if (from < b && a < to) return true;
    return false;
  };
  if (vOff < kHeaderSize) return fail("video table head at " + std::to_string(vOff) + " overlaps the header");
  // The count has been checked against the file size by now, so a false count cannot ask for more
  // memory than the file's own entries account for.
  if (entries) img.videoEntries.reserve(vh->entryCount);
  for (uint32_t i = 0; entries && i < vh->entryCount; ++i)
    img.videoEntries.push_back(decodeVideoEntry(data + vOff + kTableHeadSize + size_t(i) * kEntrySize));
  for (uint16_t t = 0; t < h->audioTables; ++t) {
    IdxAudioTable at;
    at.offset = h->audioTableOffset[t];
    uint64_t aOff = at.offset;
    if (aOff < kHeaderSize || aOff + kTableHeadSize > size)
      return fail("audio table " + std::to_string(t) + " at " + std::to_string(aOff) + " lies outside the file");
    // The result is used without a test because the range check above ensures the 32 bytes, the
    // one thing decodeAudioHead needs.
    at.head = *decodeAudioHead(data + aOff, size - aOff);
    uint64_t aEnd = aOff + kTableHeadSize + uint64_t(at.head.entryCount) * kEntrySize;
    if (aEnd > size)
      return fail("audio table " + std::to_string(t) + " of " + std::to_string(at.head.entryCount) +
                  " entries runs past the end of the file");
    if (overlaps(aOff, aEnd)) return fail("audio table " + std::to_string(t) + " overlaps another table");
    // Added only after its own check, since a table would otherwise overlap itself.
    taken.emplace_back(aOff, aEnd);
    if (entries) at.entries.reserve(at.head.entryCount);
    for (uint32_t i = 0; entries && i < at.head.entryCount; ++i)
      at.entries.push_back(decodeAudioEntry(data + aOff + kTableHeadSize + size_t(i) * kEntrySize));
    img.audio.push_back(std::move(at));
  }
  return img;
}

}  // namespace zem::idx
