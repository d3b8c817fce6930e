#include "dvd/AudioParser.h"

#include <cstring>

#include "dvd/SourceRead.h"
#include "mpeg/MpegSyntax.h"
#include "mpeg/PesHeader.h"
#include "io/ByteReader.h"

using zem::dvd::kSectorBytes;

bool CAc3Pack::read(CMultiFileReader& source, uint64_t at) {
  sector = at;
  valid = false;
  if (!zem::dvd::readSector(source, at, bytes)) return false;
  decode();
  return true;
}

void CAc3Pack::decode() {
  valid = false;
  zem::ByteReader r(bytes, kSectorBytes);
  r.seek(14);  // the PES packet after the 14-byte MPEG-2 pack header
  zem::PesHeader pes;
  if (!zem::readPesHeader(r, pes) || pes.streamId != zem::kPrivateStream1) return;
  const uint32_t length = pes.packetLength;
  hasPts = pes.hasPts();
  const uint32_t headerLength = pes.headerDataLength;
  pts = hasPts && r.has(5) ? uint32_t(zem::decodePesTimeStamp(bytes + r.pos())) : 0;
  if (!r.seek(23 + headerLength)) return;
  substream = r.u8();
  frameHeaders = r.u8();
  const uint32_t pointer = r.u16();
  if (!r.ok() || substream < 0x80 || substream > 0x87) return;
  dataOffset = 27 + headerLength;
  // The packet's last byte is 19 + length; a length that claims more than the pack
  // holds is cut at the pack's end.
  const uint32_t end = std::min<uint32_t>(20 + length, kSectorBytes);
  dataBytes = end > dataOffset ? end - dataOffset : 0;
  firstAccessUnit = uint16_t(pointer - 1);
  valid = true;
}

CAudioParser::CAudioParser(CMultiFileReader* source) : source_(source), assembly_(kAssemblyBytes) {}

void CAudioParser::seek(uint64_t sector) {
  current_ = sector;
  a_.sector = sector;
  started_ = false;
  ended_ = false;
  haveB_ = false;
  lastPts_ = 0;
  ptsKnown_ = true;
}

bool CAudioParser::findNext(CAc3Pack& x, uint8_t s, bool inclusive) {
  if (!source_) return false;
  const uint64_t sectors = uint64_t(source_->length()) / kSectorBytes;
  bool gap = false;
  for (uint64_t sector = inclusive ? x.sector : x.sector + 1; sector < sectors; ++sector) {
    // An unreadable sector is passed over: the stream goes on behind it, but nothing
    // is joined across it.
    if (!x.read(*source_, sector)) {
      gap = true;
      continue;
    }
    if (x.valid && x.substream == s) {
      x.afterGap = gap;
      return true;
    }
  }
  x.sector = sectors;
  return false;
}

bool CAudioParser::advance(uint8_t s) {
  // Packs without a frame header continue the frame before; the next frame begins at
  // the first access unit of the next pack that has one.
  while (haveB_ && b_.frameHeaders == 0) {
    a_ = b_;
    haveB_ = findNext(b_, s);
  }
  if (!haveB_) return false;
  a_ = b_;
  haveB_ = findNext(b_, s);
  readOffset_ = a_.firstAccessUnit;
  counter_ = 0;
  return true;
}

int CAudioParser::getNextFrame(uint8_t s, QE_DVD_AUDIO_FRAME& frame) {
  delete[] frame.data;
  frame.data = nullptr;
  if (!source_ || ended_) return 0;
  if (!started_) {
    // The pack at the seek position is tested too: in a program stream without NAV
    // packs the first audio pack may lie there.
    if (!findNext(a_, s, true)) {
      ended_ = true;
      return 0;
    }
    current_ = a_.sector;
    counter_ = 0;
    readOffset_ = a_.firstAccessUnit;
    started_ = true;
    b_.sector = a_.sector;
    haveB_ = findNext(b_, s);
  }
  for (;;) {
    current_ = a_.sector;
    // A's AC-3 bytes, then B's (none after the substream's last pack).
    uint32_t fill = a_.dataBytes;
    std::memcpy(assembly_.data(), a_.bytes + a_.dataOffset, fill);
    // After unreadable sectors the time stamps go on only from a pack that has one.
    if (a_.afterGap) ptsKnown_ = false;
    if (a_.hasPts) ptsKnown_ = true;
    if (haveB_ && !b_.afterGap) {
      std::memcpy(assembly_.data() + fill, b_.bytes + b_.dataOffset, b_.dataBytes);
      fill += b_.dataBytes;
    }
    std::optional<zem::Ac3SyncInfo> sync;
    if (readOffset_ < fill) sync = zem::parseA52SyncInfo(assembly_.data() + readOffset_, fill - readOffset_);
    // Bytes that are not a sync frame, or a frame that reaches beyond the two packs the
    // assembly holds: the reader moves on to the next pack with a frame header.
    if (!sync || sync->frameBytes == 0 || sync->frameBytes > fill - readOffset_ || !ptsKnown_) {
      if (!advance(s)) {
        ended_ = true;
        return 0;
      }
      continue;
    }
    const uint32_t size = sync->frameBytes;
    const uint32_t kbps = sync->bitRate / 1000;
    // One frame's duration in 90 kHz units, as (bytes / kbit/s) x 8 x 90: 2880 for every
    // 48 kHz rate.
    const int32_t step = kbps ? int32_t((size / kbps) * 8 * 90) : 0;
    frame.size = size;
    // A pack without a PTS (DVD packs that begin a frame carry one) goes on from the
    // last pack that had one, rather than reading its header bytes as a time stamp.
    if (a_.hasPts) lastPts_ = a_.pts;
    frame.pts = lastPts_ + uint64_t(int64_t(counter_) * step);
    frame.data = new uint8_t[size];
    std::memcpy(frame.data, assembly_.data() + readOffset_, size);
    if (readOffset_ + size < a_.dataBytes) {
      readOffset_ += size;
      ++counter_;
      return 1;
    }
    // The frame ended in or at the end of A. After the substream's last pack the frame
    // is still served; the next call ends.
    if (!advance(s)) ended_ = true;
    return 1;
  }
}
