/*
 * Turns private-stream-1 packets into whole sub-picture units for the DVB subtitle writer, and
 * builds the description record that goes with them. Each packet passes through decodePesHeader. A
 * positive time stamp starts a new unit and sends the previous one to the writer, while other
 * packets add to the unit being collected. The last unit leaves only through Flush, so that call
 * must follow the final packet.
 */
#include "subtitle/SubtitleProcessor.h"

#include <algorithm>
#include <cstring>

#include "mpeg/MpegSyntax.h"
#include "mpeg/PesHeader.h"
#include "io/ByteReader.h"
#include "outside/dvbs/DvbsFormat.h"

namespace zem::subtitle {

// Fills a local record and copies it to out only after the last check, so a refused packet leaves
// the caller's fields as they were.
bool decodePesHeader(const uint8_t* packet, uint32_t size, PesFields& out) {
  ByteReader r(packet, size);
  PesHeader pes;
  if (!readPesHeader(r, pes) || pes.streamId != kPrivateStream1) return false;
  PesFields f;
  f.streamId = kPrivateStream1;
  f.pesLength = pes.packetLength;
  // The top two bits of the second flags byte: 0x80 gives 2 (PTS only), 0xC0 gives 3 (PTS and
  // DTS).
  f.ptsFlags = pes.flags2 >> 6;
  f.headerLength = pes.headerDataLength;
  // The time stamps are taken whatever their marker bits say, as demultiplexers do.
  PesTimeStamps stamps;
  if (!readPesTimeStamps(r, pes, stamps)) return false;
  if (stamps.hasPts) f.pts = stamps.pts;
  if (stamps.hasDts) f.dts = stamps.dts;
  // The header data must fit the packet length; the payload holds at least the
  // substream byte and lies inside the bytes handed over.
  f.payloadOffset = f.headerLength + 9;
  // The packet length counts from after its own field, so it includes 3 fixed header bytes. With 5
  // bytes of header data it must be at least 9, which leaves a payload of 1.
  if (f.pesLength < 3 + f.headerLength + 1) return false;
  f.payloadLength = f.pesLength - 3 - f.headerLength;
  // Added in 64 bits so that the sum cannot wrap.
  if (uint64_t(f.payloadOffset) + f.payloadLength > size) return false;
  out = f;
  return true;
}

void frameRatePair(uint32_t code, uint32_t& denominator, uint32_t& numerator) {
  switch (code) {
    case 1: denominator = 1001; numerator = 24000; break;
    case 2: denominator = 1; numerator = 24; break;
    case 3: denominator = 1; numerator = 25; break;
    case 4: denominator = 1001; numerator = 30000; break;
    case 5: denominator = 1; numerator = 30; break;
    default: denominator = 0; numerator = 0; break;
  }
}

std::array<uint8_t, kDvbDescriptionRecordSize> buildDvbDescriptionRecord(
    const VideoFacts& video, const std::vector<CSubtitleProcessor*>& processors, const uint32_t palette[16]) {
  dvbs::Description d;
  frameRatePair(video.frameRateCode, d.rateDenominator, d.rateNumerator);
  d.width = video.width;
  d.height = video.height;
  d.frameCount = video.frameCount;
  d.firstPts = video.firstPts;
  // 16 substreams at most (0x20..0x2F).
  for (size_t i = 0; i < processors.size() && i < d.languages.size(); ++i) {
    // A null entry keeps its place in the list with two zero bytes, so later languages stay at
    // their own index.
    const uint8_t* lang = processors[i] ? processors[i]->GetLanguage() : nullptr;
    d.languages[i] = {lang ? lang[0] : uint8_t(0), lang ? lang[1] : uint8_t(0)};
  }
  for (size_t i = 0; i < d.palette.size(); ++i) d.palette[i] = palette ? palette[i] : kDefaultPalette[i];
  return dvbs::encodeDescription(d);
}

}  // namespace zem::subtitle

CSubtitleProcessor::CSubtitleProcessor() : unit_(new uint8_t[zem::subtitle::kDvbUnitBufferSize]) {}
CSubtitleProcessor::~CSubtitleProcessor() = default;

// Splits the code into two letters and a terminator: 0x656E becomes 'e', 'n', 0.
void CSubtitleProcessor::SetLanguage(uint16_t code) {
  language_[0] = uint8_t(code >> 8);
  language_[1] = uint8_t(code);
  language_[2] = 0;
}

int CSubtitleProcessor::ProcessPacket(const uint8_t* packet, uint32_t size) {
  zem::subtitle::PesFields f;
  if (!zem::subtitle::decodePesHeader(packet, size, f)) return 0;
  // The unit data is the payload without its substream byte.
  const uint8_t* data = packet + f.payloadOffset + 1;
  // Cannot wrap: decodePesHeader accepts only payloads of at least one byte.
  const uint32_t length = f.payloadLength - 1;
  const uint32_t cap = zem::subtitle::kDvbUnitBufferSize;

  if (f.pts < 1) {
    const uint32_t room = cap - collected_;
    // Bytes beyond the buffer are dropped; collected_ never exceeds cap, so room cannot wrap.
    const uint32_t n = std::min(length, room);
    if (n) std::memcpy(unit_.get() + collected_, data, n);
    collected_ += n;
    return 1;
  }
  // The finished unit must go out before pts_ and the buffer are overwritten below. Before the
  // first time stamp there is no unit to send.
  if (collecting_ && writer_) writer_->WriteSubtitle(unit_.get(), collected_, pts_, substreamId_);
  collecting_ = true;
  pts_ = f.pts;
  collected_ = std::min(length, cap);
  if (collected_) std::memcpy(unit_.get(), data, collected_);
  return 1;
}

int CSubtitleProcessor::Flush() {
  if (writer_) writer_->WriteSubtitle(unit_.get(), collected_, pts_, substreamId_);
  return 1;
}
