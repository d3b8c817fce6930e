/*
 * Builds MPEG video, audio and program-stream bytes field by field, so that a test controls exact
 * header values and lengths. Free functions write their header fields through a bit writer, pad to
 * a whole byte and return the bytes; these become payloads for the builder. The builder's methods
 * assemble one packet each and append it through raw(), which returns the builder for chaining.
 * Padding and pack cutting depend on how many bytes the builder already holds, so the order of
 * calls decides the layout.
 */
#include "support/StreamBuilder.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>

namespace zemtest {
namespace {

class BitWriter {
 public:
  // Appends the low bits of v, highest first; anything above the given width is dropped, so
  // callers may pass a shifted value without masking it. put(5, 3) adds 1, 0, 1. A byte reaches
  // out_ only once its eighth bit is in.
  void put(uint64_t v, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
      cur_ = uint8_t((cur_ << 1) | ((v >> i) & 1));
      if (++n_ == 8) {
        out_.push_back(cur_);
        cur_ = 0;
        n_ = 0;
      }
    }
  }
  // Fills the last partial byte with zero bits; without this its fields would be missing from
  // out_.
  Bytes finish() {
    while (n_ != 0) put(0, 1);
    return out_;
  }

 private:
  Bytes out_;
  uint8_t cur_ = 0;
  unsigned n_ = 0;
};

Bytes startCode(uint8_t code) { return {0x00, 0x00, 0x01, code}; }

// Writes the 33-bit time as 3, 15 and 15 bits, each group followed by a marker bit 1, in five
// bytes. Negative times wrap into 33 bits. With prefix 2 and ts 90000 the bytes are 21 00 05 BF
// 21.
void putTimeStamp(Bytes& b, uint8_t prefix, int64_t ts) {
  uint64_t v = uint64_t(ts) & ((1ull << 33) - 1);
  b.push_back(uint8_t((prefix << 4) | ((v >> 29) & 0x0E) | 1));
  b.push_back(uint8_t(v >> 22));
  b.push_back(uint8_t(((v >> 14) & 0xFE) | 1));
  b.push_back(uint8_t(v >> 7));
  b.push_back(uint8_t(((v << 1) & 0xFE) | 1));
}

}  // namespace

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes repeat(const Bytes& b, size_t times) {
  Bytes out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Digits pair up across blanks, so "1 2" gives the one byte 0x12; a last digit without a partner
// adds nothing.
Bytes hex(const std::string& text) {
  Bytes out;
  int hi = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (v < 0 || v > 15) throw std::invalid_argument("bad hex text");
    if (hi < 0) hi = v;
    else {
      out.push_back(uint8_t(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

// Only the low 12 bits of each dimension fit here. The fields fill 64 bits, so with the start code
// the header is 12 bytes long and needs no padding.
Bytes sequenceHeader(uint32_t width, uint32_t height, uint32_t aspectCode, uint32_t frameRateCode,
                     uint32_t bitRateValue, uint32_t vbvSize) {
  BitWriter w;
  w.put(width & 0xFFF, 12);
  w.put(height & 0xFFF, 12);
  w.put(aspectCode, 4);
  w.put(frameRateCode, 4);
  w.put(bitRateValue & 0x3FFFF, 18);
  w.put(1, 1);  // marker
  w.put(vbvSize, 10);
  w.put(0, 1);  // constrained_parameters_flag
  w.put(0, 1);  // load_intra_quantiser_matrix
  w.put(0, 1);  // load_non_intra_quantiser_matrix
  return cat({startCode(0xB3), w.finish()});
}

Bytes sequenceExtension(uint32_t chromaFormat, bool progressiveSequence, uint32_t profileLevel, bool lowDelay) {
  BitWriter w;
  w.put(1, 4);
  w.put(profileLevel, 8);
  w.put(progressiveSequence, 1);
  w.put(chromaFormat, 2);
  // The high bits of width, height, bit rate and buffer size stay zero, so the sequence header's
  // values stand alone.
  w.put(0, 2);
  w.put(0, 2);
  w.put(0, 12);
  w.put(1, 1);
  w.put(0, 8);
  w.put(lowDelay, 1);
  w.put(0, 2);
  w.put(0, 5);
  return cat({startCode(0xB5), w.finish()});
}

Bytes gopHeader(bool closedGop, uint32_t timeCode) {
  BitWriter w;
  w.put(timeCode & 0x1FFFFFF, 25);
  w.put(closedGop, 1);
  w.put(0, 1);  // broken_link
  w.put(0, 5);
  return cat({startCode(0xB8), w.finish()});
}

Bytes pictureHeader(uint32_t pictureType, uint32_t temporalReference) {
  BitWriter w;
  w.put(temporalReference & 0x3FF, 10);
  w.put(pictureType & 7, 3);
  w.put(0xFFFF, 16);  // vbv_delay
  // P and B pictures carry a forward vector flag and code, B pictures a backward pair as well.
  // MPEG-2 fixes these at 0 and 7, as the real codes are in the picture coding extension.
  if (pictureType == 2 || pictureType == 3) {
    w.put(0, 1);
    w.put(7, 3);
  }
  if (pictureType == 3) {
    w.put(0, 1);
    w.put(7, 3);
  }
  w.put(0, 1);  // extra_bit_picture
  return cat({startCode(0x00), w.finish()});
}

Bytes pictureCodingExtension(uint32_t structure, bool topFieldFirst, bool repeatFirstField, bool progressiveFrame) {
  BitWriter w;
  w.put(8, 4);
  w.put(0xFFFF, 16);  // f_codes
  w.put(0, 2);        // intra_dc_precision
  w.put(structure, 2);
  w.put(topFieldFirst, 1);
  w.put(1, 1);  // frame_pred_frame_dct
  w.put(0, 1);
  w.put(0, 1);
  w.put(0, 1);
  w.put(0, 1);
  w.put(repeatFirstField, 1);
  w.put(1, 1);  // chroma_420_type
  w.put(progressiveFrame, 1);
  w.put(0, 1);  // composite_display_flag
  return cat({startCode(0xB5), w.finish()});
}

// Makes slices of up to 100 bytes: a start code and 96 filler bytes, 0x11 to 0x70. The start code
// goes in whole, so the result can pass n by up to 3 bytes: n = 101 gives 104.
Bytes slices(size_t n) {
  Bytes out;
  uint8_t row = 1;
  while (out.size() < n) {
    Bytes s = startCode(row);
    out.insert(out.end(), s.begin(), s.end());
    // Filler with no zero bytes, so it never forms a start code.
    for (size_t i = 0; i < 96 && out.size() < n; ++i) out.push_back(uint8_t(0x11 + (i % 200)));
    // Runs from 1 to 0xAF and back to 1, as slice start codes end at 0xAF.
    row = uint8_t(row % 0xAF + 1);
  }
  return out;
}

Bytes sequenceEnd() { return startCode(0xB7); }

// The temporal reference stays 0; a test that needs display order must join the pieces itself.
Bytes frame(uint32_t pictureType, size_t sliceBytes, uint32_t structure) {
  return cat({pictureHeader(pictureType), pictureCodingExtension(structure), slices(sliceBytes)});
}

Bytes ac3Frame(uint32_t frmsizecod, uint32_t acmod, bool lfe) {
  static const uint32_t kRates[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160,
                                      192, 224, 256, 320, 384, 448, 512, 576, 640};
  // Two neighbouring codes share a rate: 10 and 11 both pick 80 kbit/s, which makes 320 bytes.
  size_t bytes = size_t(kRates[(frmsizecod >> 1) % 19]) * 4;  // 48 kHz: 2 words per kbit/s
  BitWriter w;
  w.put(0x0B77, 16);
  w.put(0, 16);  // crc1
  w.put(0, 2);   // fscod 48 kHz
  w.put(frmsizecod, 6);
  w.put(8, 5);  // bsid
  w.put(0, 3);  // bsmod
  w.put(acmod, 3);
  // These mix fields exist only for some channel modes and shift the lfe bit behind them: acmod 2
  // has just the last one, acmod 7 the first two.
  if ((acmod & 1) && acmod != 1) w.put(0, 2);
  if (acmod & 4) w.put(0, 2);
  if (acmod == 2) w.put(0, 2);
  w.put(lfe, 1);
  Bytes out = w.finish();
  while (out.size() < bytes) out.push_back(uint8_t(0x20 + out.size() % 64));
  return out;
}

Bytes mp2Frame(uint32_t bitrateIndex, uint32_t rateIndex, bool stereo) {
  static const uint32_t kLayer2[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
  static const uint32_t kRates[3] = {44100, 48000, 32000};
  // Rounds down, in line with the padding bit of 0 below: index 10 at 48 kHz gives 576 bytes, at
  // 44.1 kHz 626.
  size_t len = size_t(144000ull * kLayer2[bitrateIndex % 15] / kRates[rateIndex % 3]);
  BitWriter w;
  w.put(0x7FF, 11);
  w.put(3, 2);  // MPEG-1
  w.put(2, 2);  // layer II
  w.put(1, 1);  // no CRC
  w.put(bitrateIndex, 4);
  w.put(rateIndex, 2);
  w.put(0, 1);  // padding
  w.put(0, 1);
  w.put(stereo ? 0 : 3, 2);
  w.put(0, 2);
  w.put(0, 1);
  w.put(1, 1);
  w.put(0, 2);
  Bytes out = w.finish();
  while (out.size() < len) out.push_back(uint8_t(0x33));
  return out;
}

StreamBuilder& StreamBuilder::packHeader(uint64_t scr, uint32_t muxRate) {
  Bytes h = startCode(0xBA);
  uint64_t base = scr & ((1ull << 33) - 1);
  BitWriter w;
  w.put(1, 2);  // '01'
  // The 33-bit clock goes out as 3, 15 and 15 bits with a marker after each; put() cuts off the
  // higher bits.
  w.put(base >> 30, 3);
  w.put(1, 1);
  w.put(base >> 15, 15);
  w.put(1, 1);
  w.put(base, 15);
  w.put(1, 1);
  w.put(0, 9);  // scr extension
  w.put(1, 1);
  w.put(muxRate, 22);
  w.put(3, 2);
  w.put(0x1F, 5);  // reserved
  w.put(0, 3);     // pack_stuffing_length
  Bytes body = w.finish();
  h.insert(h.end(), body.begin(), body.end());
  return raw(h);
}

StreamBuilder& StreamBuilder::systemHeader() {
  Bytes h = startCode(0xBB);
  Bytes body = hex("80 C4 E1 04 E1 FF B9 E0 E8 B8 C0 20 BD E0 3A BF E0 02");
  // The length counts only what follows it, 18 bytes here.
  h.push_back(uint8_t(body.size() >> 8));
  h.push_back(uint8_t(body.size()));
  h.insert(h.end(), body.begin(), body.end());
  return raw(h);
}

StreamBuilder& StreamBuilder::pes(uint8_t streamId, const Bytes& payload, int64_t pts, int64_t dts, size_t stuffing,
                                  int lengthOverride) {
  Bytes hdr;
  uint8_t flags = 0;
  if (pts >= 0) {
    flags = 0x80;
    if (dts >= 0) flags = 0xC0;
  }
  Bytes data;
  // The prefix tells a lone PTS (2) from one with a DTS after it (3); a DTS without a PTS is left
  // out.
  if (pts >= 0) putTimeStamp(data, dts >= 0 ? 3 : 2, pts);
  if (pts >= 0 && dts >= 0) putTimeStamp(data, 1, dts);
  data.insert(data.end(), stuffing, 0xFF);
  // The 3 covers two flag bytes and the header length byte: a PTS and 100 payload bytes give 3 + 5
  // + 100 = 108. Time stamps and stuffing together must stay within 255, as their length has one
  // byte.
  size_t len = 3 + data.size() + payload.size();
  if (len > 0xFFFF) throw std::length_error("PES packet too long");
  Bytes p = startCode(streamId);
  // An override changes this field alone; the bytes written and the size check above keep the real
  // length.
  uint16_t field = lengthOverride >= 0 ? uint16_t(lengthOverride) : uint16_t(len);
  p.push_back(uint8_t(field >> 8));
  p.push_back(uint8_t(field));
  p.push_back(0x81);  // '10', original
  p.push_back(flags);
  p.push_back(uint8_t(data.size()));
  p.insert(p.end(), data.begin(), data.end());
  p.insert(p.end(), payload.begin(), payload.end());
  return raw(p);
}

StreamBuilder& StreamBuilder::privateStream1(const Bytes& payload, int64_t pts) { return pes(0xBD, payload, pts); }

StreamBuilder& StreamBuilder::ac3(uint8_t substream, const Bytes& payload, int64_t pts, uint8_t frameCount,
                                  uint16_t firstAccessUnit) {
  Bytes p = {substream, frameCount, uint8_t(firstAccessUnit >> 8), uint8_t(firstAccessUnit)};
  p.insert(p.end(), payload.begin(), payload.end());
  return pes(0xBD, p, pts);
}

StreamBuilder& StreamBuilder::lpcm(uint8_t substream, const Bytes& samples, int64_t pts, uint8_t lpcmInfo,
                                   uint8_t frameCount, uint16_t firstAccessUnit) {
  Bytes p = {substream, frameCount, uint8_t(firstAccessUnit >> 8), uint8_t(firstAccessUnit), 0x00, lpcmInfo, 0x80};
  p.insert(p.end(), samples.begin(), samples.end());
  return pes(0xBD, p, pts);
}

StreamBuilder& StreamBuilder::subpicture(uint8_t substream, const Bytes& payload, int64_t pts) {
  Bytes p = {substream};
  p.insert(p.end(), payload.begin(), payload.end());
  return pes(0xBD, p, pts);
}

// total includes the 6 bytes of start code and length, so 100 gives a length field of 94. Fewer
// than 6 cannot hold a packet and become plain 0xFF bytes.
StreamBuilder& StreamBuilder::padding(size_t total) {
  if (total < 6) return raw(Bytes(total, 0xFF));
  Bytes p = startCode(0xBE);
  size_t len = total - 6;
  p.push_back(uint8_t(len >> 8));
  p.push_back(uint8_t(len));
  p.insert(p.end(), len, 0xFF);
  return raw(p);
}

StreamBuilder& StreamBuilder::raw(const Bytes& b) {
  b_.insert(b_.end(), b.begin(), b.end());
  return *this;
}

StreamBuilder& StreamBuilder::padToPack() {
  // The outer modulo turns a full 2048 into 0, so an aligned or empty stream gains nothing; 5000
  // bytes get 1144 more.
  size_t rem = (2048 - b_.size() % 2048) % 2048;
  if (rem == 0) return *this;
  if (rem < 6) return raw(Bytes(rem, 0x00));
  return padding(rem);
}

// Cuts by size alone, so a start code may straddle two packets. With a PTS, 3000 bytes split into
// 2020 and 980, and the second pack is padded by 1045. Empty input only aligns the stream.
StreamBuilder& StreamBuilder::videoPacks(const Bytes& es, int64_t pts, uint8_t streamId) {
  size_t pos = 0;
  bool first = true;
  while (pos < es.size()) {
    padToPack();
    packHeader(0);
    // 2048 - 14 pack header - 9 PES header - 5 PTS (first packet only).
    size_t room = 2048 - 14 - 9 - (first && pts >= 0 ? 5 : 0);
    size_t n = std::min(room, es.size() - pos);
    pes(streamId, Bytes(es.begin() + long(pos), es.begin() + long(pos + n)), first ? pts : -1);
    pos += n;
    first = false;
  }
  return padToPack();
}

StreamBuilder& StreamBuilder::programEnd() { return raw(startCode(0xB9)); }

void StreamBuilder::writeTo(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b_.data()), std::streamsize(b_.size()));
  // A path that could not be opened also ends here, since the stream is already in a failed state.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace zemtest
