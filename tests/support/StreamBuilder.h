// Synthetic MPEG streams from named pieces, for exact edge cases.
//
// Elementary-stream pieces are free functions returning bytes; StreamBuilder strings
// program-stream pieces (pack headers, PES packets, private-stream-1 substreams,
// padding) after one another, optionally filling 2048-byte DVD packs.
//
//   using namespace zemtest;
//   Bytes es = cat({sequenceHeader(720, 576, 2, 3), sequenceExtension(), gopHeader(true),
//                   pictureHeader(1), pictureCodingExtension(), slices(300)});
//   StreamBuilder ps;
//   ps.packHeader().pes(0xE0, es, 90000).ac3(0x80, ac3Frame(), 90000).writeTo(path);
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace zemtest {

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts);
Bytes repeat(const Bytes& b, size_t times);
// Bytes from a hex text ("00 00 01 B3 ..."; blanks ignored).
Bytes hex(const std::string& text);

// ---- MPEG-2 video elementary-stream pieces (each starts with its start code) ----
Bytes sequenceHeader(uint32_t width, uint32_t height, uint32_t aspectCode = 2, uint32_t frameRateCode = 3,
                     uint32_t bitRateValue = 20000, uint32_t vbvSize = 112);
Bytes sequenceExtension(uint32_t chromaFormat = 1, bool progressiveSequence = false, uint32_t profileLevel = 0x48,
                        bool lowDelay = false);
Bytes gopHeader(bool closedGop = true, uint32_t timeCode = 0);
Bytes pictureHeader(uint32_t pictureType, uint32_t temporalReference = 0);
// structure: 1 top field, 2 bottom field, 3 frame.
Bytes pictureCodingExtension(uint32_t structure = 3, bool topFieldFirst = true, bool repeatFirstField = false,
                             bool progressiveFrame = false);
// Slice data of about n bytes with no 00 00 01 inside: slice start codes 00 00 01 01..
// followed by filler bytes.
Bytes slices(size_t n);
Bytes sequenceEnd();
// A whole coded frame: picture header, coding extension and slices.
Bytes frame(uint32_t pictureType, size_t sliceBytes = 200, uint32_t structure = 3);

// ---- Audio frames ----
// An AC-3 frame (48 kHz) of the rate code frmsizecod; acmod 2 is stereo. The body is
// filler, so it does not decode to sound, but every header field is valid.
Bytes ac3Frame(uint32_t frmsizecod = 10, uint32_t acmod = 2, bool lfe = false);
// An MPEG-1 layer II frame header with filler body: bitrateIndex 1..14, rateIndex 0..2.
Bytes mp2Frame(uint32_t bitrateIndex = 10, uint32_t rateIndex = 1, bool stereo = true);

// ---- Program-stream pieces ----
class StreamBuilder {
 public:
  // MPEG-2 pack header (14 bytes, no stuffing).
  StreamBuilder& packHeader(uint64_t scr90k = 0, uint32_t muxRate = 25200);
  StreamBuilder& systemHeader();
  // A PES packet with an MPEG-2 header; pts/dts -1 for none; stuffing adds 0xFF bytes
  // to the header. lengthOverride >= 0 forces the PES_packet_length field.
  StreamBuilder& pes(uint8_t streamId, const Bytes& payload, int64_t pts = -1, int64_t dts = -1,
                     size_t stuffing = 0, int lengthOverride = -1);
  // Private stream 1: substream id, then for AC-3 (0x80..) frame count and first access
  // unit pointer, for LPCM (0xA0..) those and the 3 LPCM header bytes, for sub-pictures
  // (0x20..) nothing more; payload follows.
  StreamBuilder& ac3(uint8_t substream, const Bytes& payload, int64_t pts = -1, uint8_t frameCount = 1,
                     uint16_t firstAccessUnit = 1);
  // lpcmInfo is the byte at payload offset 5: bits 7-6 sample width (0 16, 1 20, 2 24),
  // bits 5-4 rate (0 48 kHz), bits 2-0 channels - 1.
  StreamBuilder& lpcm(uint8_t substream, const Bytes& samples, int64_t pts = -1, uint8_t lpcmInfo = 0x01,
                      uint8_t frameCount = 1, uint16_t firstAccessUnit = 1);
  StreamBuilder& subpicture(uint8_t substream, const Bytes& payload, int64_t pts = -1);
  StreamBuilder& privateStream1(const Bytes& payloadWithSubHeader, int64_t pts = -1);
  StreamBuilder& padding(size_t totalBytes);
  StreamBuilder& raw(const Bytes& b);
  // Pads with a padding packet (or zero bytes when fewer than 6 remain) up to the next
  // multiple of 2048 bytes.
  StreamBuilder& padToPack();
  // Cuts video elementary-stream bytes into 2048-byte packs (pack header + one video
  // PES each); the first packet carries pts.
  StreamBuilder& videoPacks(const Bytes& es, int64_t pts = -1, uint8_t streamId = 0xE0);
  StreamBuilder& programEnd();

  const Bytes& bytes() const { return b_; }
  size_t size() const { return b_.size(); }
  void writeTo(const std::string& path) const;

 private:
  Bytes b_;
};

}  // namespace zemtest
