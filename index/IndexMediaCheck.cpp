/*
 * Compares a decoded index with the open media and returns the first contradiction as text, an
 * empty string meaning none was found. The tests on the tables in memory come first: there must be
 * entries, and each must start inside the media. Only then are a few entries per table followed
 * into the media, where the PES header at the listed position gives the payload bounds and the
 * entry's offset leads to the frame's first bytes. The two helpers that judge frame bytes take
 * plain buffers, so they also work without a media reader.
 */
#include "index/IndexMediaCheck.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "mpeg/MpegSyntax.h"
#include "mpeg/PesPacket.h"
#include "io/ByteReader.h"
#include "io/MultiFileReader.h"

namespace zem::idx {

namespace {

// The PES packet at pos as far as the checks need it.
struct Packet {
  uint8_t id = 0;
  int64_t payloadStart = 0;
  int64_t payloadEnd = 0;
};

// The range test keeps a request that crosses either end of the media from reaching the reader; a
// short read counts as failure, so out is complete whenever this returns true.
bool readAt(CMultiFileReader& media, int64_t pos, uint8_t* out, uint32_t n) {
  return pos >= 0 && pos + int64_t(n) <= media.length() && zem::readSourceAt(media, pos, out, n) == n;
}

// The MPEG-2 PES packet at pos; why says what is not one.
bool readPacket(CMultiFileReader& media, int64_t pos, Packet& p, std::string& why) {
  uint8_t h[9];
  if (!readAt(media, pos, h, sizeof h)) {
    why = "the packet at byte " + std::to_string(pos) + " cannot be read";
    return false;
  }
  zem::ByteReader r(h, sizeof h);
  const uint32_t code = r.u24();
  p.id = r.u8();
  const uint32_t length = r.u16();
  const uint8_t flags = r.u8();
  r.skip(1);
  const uint32_t headerData = r.u8();
  // The top two flag bits must be 10, which marks an MPEG-2 PES header. The length counts what
  // follows its own field, so it has to cover the 3 fixed bytes and the header data; a length of 0
  // is therefore refused.
  if (code != 1 || (flags & 0xC0) != 0x80 || length < 3 + headerData) {
    why = "no PES packet at byte " + std::to_string(pos);
    return false;
  }
  // With pos 1000, 5 bytes of header data and a length of 2028, the payload runs from 1014 up to,
  // but not including, 3034.
  p.payloadStart = pos + 9 + headerData;
  p.payloadEnd = pos + 6 + length;
  return true;
}

// Relies on indexMismatch having found packetPos below the media length before the cast to a
// signed position.
bool checkVideo(CMultiFileReader& media, const VideoFrameInfo& e, size_t k, std::string& why) {
  Packet p;
  if (!readPacket(media, int64_t(e.packetPos), p, why)) return false;
  const std::string which = "video frame " + std::to_string(k);
  if (p.id < 0xE0 || p.id > 0xEF) {
    why = which + ": no video packet at byte " + std::to_string(e.packetPos);
    return false;
  }
  const int64_t start = p.payloadStart + e.offset;
  if (start >= p.payloadEnd) {
    why = which + ": its offset lies outside its packet";
    return false;
  }
  // The frame's first start code is checked where it lies wholly in this packet.
  uint8_t b[6];
  const int64_t here = std::min<int64_t>(6, p.payloadEnd - start);
  // With fewer than 4 bytes left, the start code continues in a later packet, so the entry passes
  // unjudged.
  if (here < 4 || !readAt(media, start, b, uint32_t(here))) return true;
  if (!beginsLikeVideoFrame(b, size_t(here))) {
    why = which + " does not begin with a start code";
    return false;
  }
  if (b[3] == zem::kSequenceHeaderCode && e.pictureType != 1) {
    why = which + " begins with a sequence header but is listed as no I frame";
    return false;
  }
  // The picture type is bits 5 to 3 of the sixth byte: 0x50 gives 2, a P picture. With only 4 or 5
  // bytes here it is not compared.
  if (b[3] == zem::kPictureStartCode && here >= 6 && ((b[5] >> 3) & 7) != e.pictureType) {
    why = which + " has another picture type than the index lists";
    return false;
  }
  return true;
}

bool checkAudio(CMultiFileReader& media, const IdxAudioTable& t, size_t k, std::string& why) {
  const AudioFrameInfo& e = t.entries[k];
  Packet p;
  if (!readPacket(media, int64_t(e.packetPos), p, why)) return false;
  const std::string which = "audio frame " + std::to_string(k) + " of stream 0x" + [&] {
    char s[8];
    std::snprintf(s, sizeof s, "%04X", unsigned(t.head.streamId));
    return std::string(s);
  }();
  // The high byte of the stream id is the PES id, the low byte the substream: 0xBD80 means
  // substream 0x80 in private stream 1.
  const uint8_t pesId = uint8_t(t.head.streamId >> 8);
  if (p.id != pesId) {
    why = which + ": no packet of its stream at byte " + std::to_string(e.packetPos);
    return false;
  }
  int64_t start = p.payloadStart;
  uint8_t sub = 0;
  if (pesId == zem::kPrivateStream1) {
    if (!readAt(media, p.payloadStart, &sub, 1) || sub != uint8_t(t.head.streamId & 0xFF)) {
      why = which + ": no packet of its substream at byte " + std::to_string(e.packetPos);
      return false;
    }
    // Offsets count from behind the substream header, whose size, id byte included, depends on the
    // substream's range.
    start += (sub >= 0x80 && sub <= 0x8F) ? 4 : (sub >= 0xA0 && sub <= 0xAF) ? 7 : 1;
  }
  start += e.offset;
  if (start >= p.payloadEnd) {
    why = which + ": its offset lies outside its packet";
    return false;
  }
  uint8_t b[2];
  if (p.payloadEnd - start < 2 || !readAt(media, start, b, 2)) return true;
  const bool mpeg = pesId >= 0xC0 && pesId <= 0xDF;
  // Other private substreams, and AC-3 ids with another format value, pass without a sync word
  // test.
  const bool ac3 = pesId == zem::kPrivateStream1 && sub >= 0x80 && sub <= 0x87 && t.head.format == 0;
  if ((mpeg && !(b[0] == 0xFF && (b[1] & 0xE0) == 0xE0)) || (ac3 && !(b[0] == 0x0B && b[1] == 0x77))) {
    why = which + " does not begin with a sync word";
    return false;
  }
  return true;
}

// The entries checked in a table of n: the first three, the middle one, the last.
std::vector<size_t> sampled(size_t n) {
  std::vector<size_t> k;
  for (size_t i = 0; i < std::min<size_t>(n, 3); ++i) k.push_back(i);
  if (n > 3) k.push_back(n / 2);
  if (n > 4) k.push_back(n - 1);
  return k;
}

}  // namespace

bool beginsLikeVideoFrame(const uint8_t* b, size_t size) {
  if (size < 4 || b[0] != 0 || b[1] != 0 || b[2] != 1) return false;
  return b[3] == zem::kPictureStartCode || b[3] == zem::kSequenceHeaderCode || b[3] == zem::kGroupStartCode;
}

bool pictureTypeMatches(const uint8_t* b, size_t size, uint8_t listedType) {
  if (size >= 4 && b[3] == zem::kSequenceHeaderCode) return listedType == 1;
  const size_t limit = std::min<size_t>(size, 4096);
  // The type sits in the sixth byte of a picture header, so a start code too close to the limit is
  // not considered.
  for (size_t j = 0; j + 6 <= limit; ++j)
    if (b[j] == 0 && b[j + 1] == 0 && b[j + 2] == 1 && b[j + 3] == zem::kPictureStartCode)
      return ((b[j + 5] >> 3) & 7) == listedType;
  return true;  // no picture header within reach: nothing to compare
}

std::string indexMismatch(const IdxFileImage& image, CMultiFileReader& media) {
  const int64_t size = media.length();
  size_t audioEntries = 0;
  for (const IdxAudioTable& t : image.audio) audioEntries += t.entries.size();
  if (image.videoEntries.empty() && audioEntries == 0) return "it lists no frames";
  // Entries are in stream order; any one past the end means a shorter file.
  for (const VideoFrameInfo& e : image.videoEntries)
    if (e.packetPos >= uint64_t(size))
      return "it lists video at byte " + std::to_string(e.packetPos) + ", the file has " + std::to_string(size);
  for (const IdxAudioTable& t : image.audio)
    for (const AudioFrameInfo& e : t.entries)
      if (e.packetPos >= uint64_t(size))
        return "it lists audio at byte " + std::to_string(e.packetPos) + ", the file has " + std::to_string(size);
  std::string why;
  for (size_t k : sampled(image.videoEntries.size()))
    if (!checkVideo(media, image.videoEntries[k], k, why)) return why;
  for (const IdxAudioTable& t : image.audio)
    for (size_t k : sampled(t.entries.size()))
      if (!checkAudio(media, t, k, why)) return why;
  return std::string();
}

std::string notDescribedMessage(const CString& indexPath, const CString& mediaPath, const std::string& why) {
  return "the index " + indexPath.toUtf8() + " does not describe " + mediaPath.toUtf8() + " (" + why +
         "): index it again";
}

}  // namespace zem::idx
