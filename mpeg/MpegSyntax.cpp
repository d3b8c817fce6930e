#include "mpeg/MpegSyntax.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "io/ByteReader.h"

namespace zem {

namespace {

// The byte-by-byte tail of every search: positions j .. limit - 1.
inline size_t findStartCodeTail(const uint8_t* buf, size_t j, size_t limit) {
  for (; j < limit; ++j)
    if (buf[j] == 0 && buf[j + 1] == 0 && buf[j + 2] == 1) return j;
  return limit;
}

#if defined(__x86_64__) || defined(__i386__)
// Thirty-two candidate positions at a time: j + k starts 00 00 01 when byte j + k is 0,
// byte j + k + 1 is 0 and byte j + k + 2 is 1. The three loads end at j + 33, inside
// the limit + 2 bytes the caller guarantees while j + 32 <= limit.
__attribute__((target("avx2"))) size_t findStartCodeAvx2(const uint8_t* buf, size_t j, size_t limit) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi8(1);
  // No branch but the loop's: coded data holds 00 and 01 bytes at random, which would
  // defeat a branch predictor on any partial test.
  while (j + 32 <= limit) {
    __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + j));
    __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + j + 1));
    __m256i b2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + j + 2));
    __m256i hit = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(b0, zero), _mm256_cmpeq_epi8(b1, zero)),
                                   _mm256_cmpeq_epi8(b2, one));
    unsigned mask = unsigned(_mm256_movemask_epi8(hit));
    if (mask) return j + size_t(__builtin_ctz(mask));
    j += 32;
  }
  return findStartCodeTail(buf, j, limit);
}
#endif

// Start codes other than slices: the value byte is 0x00 or 0xB0 and up.
inline bool notSlice(uint8_t v) { return v == 0 || v >= 0xB0; }

inline size_t findNonSliceTail(const uint8_t* buf, size_t j, size_t limit) {
  for (; j < limit; ++j)
    if (buf[j] == 0 && buf[j + 1] == 0 && buf[j + 2] == 1 && notSlice(buf[j + 3])) return j;
  return limit;
}

#if defined(__x86_64__) || defined(__i386__)
// As above, with the value byte tested in the same pass: slice start codes, most of
// the start codes of coded video, do not end the search. Loads end at j + 34.
__attribute__((target("avx2"))) size_t findNonSliceAvx2(const uint8_t* buf, size_t j, size_t limit) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi8(1);
  const __m256i b0code = _mm256_set1_epi8(char(0xB0));
  while (j + 32 <= limit) {
    __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + j));
    __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + j + 1));
    __m256i b2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + j + 2));
    __m256i b3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + j + 3));
    __m256i code = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(b0, zero), _mm256_cmpeq_epi8(b1, zero)),
                                    _mm256_cmpeq_epi8(b2, one));
    __m256i value = _mm256_or_si256(_mm256_cmpeq_epi8(b3, zero),
                                    _mm256_cmpeq_epi8(_mm256_max_epu8(b3, b0code), b3));
    unsigned mask = unsigned(_mm256_movemask_epi8(_mm256_and_si256(code, value)));
    if (mask) return j + size_t(__builtin_ctz(mask));
    j += 32;
  }
  return findNonSliceTail(buf, j, limit);
}
#endif

#if defined(__SSE2__)
size_t findNonSliceSse2(const uint8_t* buf, size_t j, size_t limit) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  const __m128i b0code = _mm_set1_epi8(char(0xB0));
  while (j + 16 <= limit) {
    __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + j));
    __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + j + 1));
    __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + j + 2));
    __m128i b3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + j + 3));
    __m128i code = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(b0, zero), _mm_cmpeq_epi8(b1, zero)),
                                 _mm_cmpeq_epi8(b2, one));
    __m128i value = _mm_or_si128(_mm_cmpeq_epi8(b3, zero), _mm_cmpeq_epi8(_mm_max_epu8(b3, b0code), b3));
    unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(code, value)));
    if (mask) return j + size_t(__builtin_ctz(mask));
    j += 16;
  }
  return findNonSliceTail(buf, j, limit);
}
#endif

#if defined(__SSE2__)
// The same, sixteen positions at a time.
size_t findStartCodeSse2(const uint8_t* buf, size_t j, size_t limit) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  while (j + 16 <= limit) {
    __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + j));
    __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + j + 1));
    __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + j + 2));
    __m128i hit = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(b0, zero), _mm_cmpeq_epi8(b1, zero)),
                                _mm_cmpeq_epi8(b2, one));
    unsigned mask = unsigned(_mm_movemask_epi8(hit));
    if (mask) return j + size_t(__builtin_ctz(mask));
    j += 16;
  }
  return findStartCodeTail(buf, j, limit);
}
#endif

using FindFn = size_t (*)(const uint8_t*, size_t, size_t);

// Elsewhere: look for the 01 of 00 00 01, two bytes after the start code's position.
[[maybe_unused]] size_t findStartCodeMemchr(const uint8_t* buf, size_t j, size_t limit) {
  while (j < limit) {
    const void* hit = std::memchr(buf + j + 2, 0x01, limit - j);
    if (!hit) return limit;
    size_t one = size_t(static_cast<const uint8_t*>(hit) - buf);
    size_t cand = one - 2;
    if (buf[cand] == 0 && buf[cand + 1] == 0) return cand;
    j = cand + 1;
  }
  return limit;
}

[[maybe_unused]] size_t findNonSliceGeneric(const uint8_t* buf, size_t j, size_t limit) {
  while (j < limit) {
    j = findStartCodeMemchr(buf, j, limit);
    if (j >= limit || notSlice(buf[j + 3])) return j;
    j += 3;
  }
  return limit;
}

struct Finders {
  FindFn all;
  FindFn nonSlice;
};

bool haveAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

Finders pickFinders() {
#if defined(__x86_64__) || defined(__i386__)
  if (haveAvx2()) return {findStartCodeAvx2, findNonSliceAvx2};
#endif
#if defined(__SSE2__)
  return {findStartCodeSse2, findNonSliceSse2};
#else
  return {findStartCodeMemchr, findNonSliceGeneric};
#endif
}

const Finders& finders() {
  // Picked once, on first use (also when called during another file's static set-up).
  static const Finders f = pickFinders();
  return f;
}

}  // namespace

std::vector<StartCodeFinder> startCodeFinders() {
  std::vector<StartCodeFinder> out;
#if defined(__x86_64__) || defined(__i386__)
  if (haveAvx2()) out.push_back({"avx2", findStartCodeAvx2, findNonSliceAvx2});
#endif
#if defined(__SSE2__)
  out.push_back({"sse2", findStartCodeSse2, findNonSliceSse2});
#endif
  out.push_back({"memchr", findStartCodeMemchr, findNonSliceGeneric});
  return out;
}

size_t findNonSliceStartCode(const uint8_t* buf, size_t from, size_t limit) {
  return finders().nonSlice(buf, from, limit);
}

size_t findStartCode(const uint8_t* buf, size_t from, size_t limit) {
  // A start code right at from is common (packets follow each other): no search.
  if (from < limit && buf[from] == 0 && buf[from + 1] == 0 && buf[from + 2] == 1) return from;
  return finders().all(buf, from, limit);
}

namespace {

constexpr uint32_t kAcmodChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

// The nominal rate in kbit/s of an A/52 frmsizecod (below 38).
uint32_t a52NominalKbps(uint32_t frmsizecod) {
  static constexpr uint32_t kRates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                          192, 224, 256, 320, 384, 448, 512, 576, 640};
  return kRates[frmsizecod >> 1];
}

// Frame size in bytes of fscod (below 3) and frmsizecod (below 38), from the size in
// 16-bit words: 2 x rate at 48 kHz, 320 x rate / 147 (+1 for odd codes) at 44.1 kHz,
// 3 x rate at 32 kHz; the rates are the nominal ones, also for the reduced-rate bsid
// values.
uint32_t a52FrameBytesOf(uint32_t fscod, uint32_t frmsizecod) {
  const uint32_t kbps = a52NominalKbps(frmsizecod);
  const uint32_t words = fscod == 0 ? kbps * 2 : fscod == 1 ? 320 * kbps / 147 + (frmsizecod & 1) : kbps * 3;
  return words * 2;
}

// The A/52 sync information and the start of the bit-stream information (bsid known
// and below 12).
std::optional<Ac3SyncInfo> parseA52Fields(const uint8_t* data, size_t size, uint32_t bsid) {
  Ac3SyncInfo s;
  s.bsid = bsid;
  BitReader b(data + 2, size - 2);
  b.skip(16);  // crc1
  s.fscod = b.bits(2);
  s.frmsizecod = b.bits(6);
  if (!b.ok() || s.fscod == 3 || s.frmsizecod > 37) return std::nullopt;
  static constexpr uint32_t kSampleRates[3] = {48000, 44100, 32000};
  uint32_t kbps = a52NominalKbps(s.frmsizecod);
  uint32_t shift = bsid > 8 ? bsid - 8 : 0;
  s.nominalKbps = kbps;
  s.sampleRate = kSampleRates[s.fscod] >> shift;
  s.bitRate = (kbps >> shift) * 1000;
  s.frameBytes = a52FrameBytesOf(s.fscod, s.frmsizecod);
  b.skip(5);  // bsid
  s.bsmod = b.bits(3);
  s.acmod = b.bits(3);
  if ((s.acmod & 1) && s.acmod != 1) b.skip(2);  // cmixlev
  if (s.acmod & 4) b.skip(2);                      // surmixlev
  if (s.acmod == 2) b.skip(2);                     // dsurmod
  s.lfeon = b.flag();
  if (!b.ok()) return std::nullopt;
  s.channels = kAcmodChannels[s.acmod] + (s.lfeon ? 1 : 0);
  return s;
}

}  // namespace

uint32_t a52FrameBytes(const uint8_t* data, size_t size) {
  ByteReader r(data, size);
  const uint16_t sync = r.u16();
  r.skip(2);  // crc1
  const uint8_t code = r.u8();
  const uint8_t bsidByte = r.u8();
  if (!r.ok() || sync != 0x0B77) return 0;
  const uint32_t fscod = code >> 6, frmsizecod = code & 0x3F;
  if (fscod == 3 || frmsizecod > 37 || (bsidByte >> 3) >= 12) return 0;
  return a52FrameBytesOf(fscod, frmsizecod);
}

std::optional<Ac3SyncInfo> parseA52SyncInfo(const uint8_t* data, size_t size) {
  if (!data || size < 8) return std::nullopt;
  if (data[0] != 0x0B || data[1] != 0x77) return std::nullopt;
  uint32_t bsid = data[5] >> 3;
  if (bsid >= 12) return std::nullopt;
  return parseA52Fields(data, size, bsid);
}

std::optional<Ac3SyncInfo> parseAc3SyncInfo(const uint8_t* data, size_t size) {
  ByteReader r(data, size);
  if (r.u16() != 0x0B77 || !r.ok()) return std::nullopt;
  if (size < 8) return std::nullopt;
  // bsid sits in the top five bits of byte 5 in both AC-3 and E-AC-3.
  uint32_t bsid = data[5] >> 3;
  if (bsid <= 10) return parseA52Fields(data, size, bsid);
  if (bsid > 16) return std::nullopt;
  Ac3SyncInfo s;
  s.bsid = bsid;
  BitReader b(data + 2, size - 2);
  b.skip(2);  // strmtyp
  b.skip(3);  // substreamid
  uint32_t frmsiz = b.bits(11);
  uint32_t fscod = b.bits(2);
  uint32_t numblks = 6;
  if (fscod == 3) {
    uint32_t fscod2 = b.bits(2);
    if (fscod2 == 3) return std::nullopt;
    static constexpr uint32_t kHalf[3] = {24000, 22050, 16000};
    s.sampleRate = kHalf[fscod2];
  } else {
    static constexpr uint32_t kBlocks[4] = {1, 2, 3, 6};
    numblks = kBlocks[b.bits(2)];
    static constexpr uint32_t kSampleRates[3] = {48000, 44100, 32000};
    s.sampleRate = kSampleRates[fscod];
  }
  s.fscod = fscod;
  s.acmod = b.bits(3);
  s.lfeon = b.flag();
  if (!b.ok()) return std::nullopt;
  s.frameBytes = (frmsiz + 1) * 2;
  s.samplesPerFrame = 256 * numblks;
  s.bitRate = uint32_t(uint64_t(s.frameBytes) * 8 * s.sampleRate / s.samplesPerFrame);
  s.channels = kAcmodChannels[s.acmod] + (s.lfeon ? 1 : 0);
  return s;
}

std::optional<SequenceHeader> decodeSequenceHeaderFields(const uint8_t* data, size_t size) {
  if (!data || size < kSequenceHeaderFixedBytes) return std::nullopt;
  BitReader b(data, kSequenceHeaderFixedBytes);
  SequenceHeader h;
  h.horizontal_size_value = b.bits(12);
  h.vertical_size_value = b.bits(12);
  h.aspect_ratio_information = b.bits(4);
  h.frame_rate_code = b.bits(4);
  h.bit_rate_value = b.bits(18);
  h.marker_bit = b.flag();
  h.vbv_buffer_size_value = b.bits(10);
  h.constrained_parameters_flag = b.flag();
  h.load_intra_quantiser_matrix = b.flag();
  return h;
}

std::optional<SequenceHeader> parseSequenceHeader(const uint8_t* data, size_t size) {
  auto h = decodeSequenceHeaderFields(data, size);
  if (!h || !h->marker_bit) return std::nullopt;
  // The matrices and the second flag follow the first flag, bit 62 of the fixed part.
  BitReader b(data, size);
  b.skip(kSequenceHeaderFlagsBits);
  if (h->load_intra_quantiser_matrix) b.skip(64 * 8);
  h->load_non_intra_quantiser_matrix = b.flag();
  if (h->load_non_intra_quantiser_matrix) b.skip(64 * 8);
  if (!b.ok()) return std::nullopt;
  h->byteLength = (b.bitPos() + 7) / 8;
  return h;
}

std::optional<SequenceExtension> decodeSequenceExtensionFields(const uint8_t* data, size_t size) {
  if (!data || size < kSequenceExtensionBytes) return std::nullopt;
  BitReader b(data, kSequenceExtensionBytes);
  if (b.bits(4) != kSequenceExtensionId) return std::nullopt;
  SequenceExtension e;
  e.profile_and_level_indication = b.bits(8);
  e.progressive_sequence = b.flag();
  e.chroma_format = b.bits(2);
  e.horizontal_size_extension = b.bits(2);
  e.vertical_size_extension = b.bits(2);
  e.bit_rate_extension = b.bits(12);
  e.marker_bit = b.flag();
  e.vbv_buffer_size_extension = b.bits(8);
  e.low_delay = b.flag();
  e.frame_rate_extension_n = b.bits(2);
  e.frame_rate_extension_d = b.bits(5);
  return e;
}

std::optional<SequenceExtension> parseSequenceExtension(const uint8_t* data, size_t size) {
  auto e = decodeSequenceExtensionFields(data, size);
  if (!e || !e->marker_bit) return std::nullopt;
  return e;
}

std::optional<PictureHeader> parsePictureHeader(const uint8_t* data, size_t size) {
  BitReader b(data, size);
  PictureHeader p;
  p.temporal_reference = b.bits(10);
  p.picture_coding_type = b.bits(3);
  p.vbv_delay = b.bits(16);
  if (!b.ok()) return std::nullopt;
  return p;
}

std::optional<GroupOfPicturesHeader> parseGroupOfPicturesHeader(const uint8_t* data, size_t size) {
  BitReader b(data, size);
  GroupOfPicturesHeader g;
  g.time_code = b.bits(25);
  g.closed_gop = b.flag();
  g.broken_link = b.flag();
  // The marker bit inside time_code is not checked: encoders that clear it still mean
  // closed_gop and broken_link as written.
  if (!b.ok()) return std::nullopt;
  return g;
}

std::optional<PictureCodingExtension> parsePictureCodingExtension(const uint8_t* data, size_t size) {
  BitReader b(data, size);
  if (b.bits(4) != kPictureCodingExtensionId) return std::nullopt;
  PictureCodingExtension e;
  for (auto& fs : e.f_code)
    for (auto& f : fs) f = b.bits(4);
  e.intra_dc_precision = b.bits(2);
  e.picture_structure = b.bits(2);
  e.top_field_first = b.flag();
  e.frame_pred_frame_dct = b.flag();
  e.concealment_motion_vectors = b.flag();
  e.q_scale_type = b.flag();
  e.intra_vlc_format = b.flag();
  e.alternate_scan = b.flag();
  e.repeat_first_field = b.flag();
  e.chroma_420_type = b.flag();
  e.progressive_frame = b.flag();
  if (!b.ok()) return std::nullopt;
  return e;
}

double frameRateFromCode(uint32_t code) {
  switch (code) {
    case 1: return 24000.0 / 1001.0;
    case 2: return 24.0;
    case 3: return 25.0;
    case 4: return 30000.0 / 1001.0;
    case 5: return 30.0;
    case 6: return 50.0;
    case 7: return 60000.0 / 1001.0;
    case 8: return 60.0;
    default: return 0.0;
  }
}

double aspectRatioFromCode(uint32_t code) {
  switch (code) {
    case 1: return 1.0;
    case 2: return 4.0 / 3.0;
    case 3: return 16.0 / 9.0;
    case 4: return 2.21;
    default: return 0.0;
  }
}

namespace {

// Bit rates in kbit/s by bitrate index 0..14 (index 0 is free format: no rate).
constexpr uint16_t kBitRateV1L1[15] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
constexpr uint16_t kBitRateV1L2[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr uint16_t kBitRateV1L3[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr uint16_t kBitRateV2L1[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
constexpr uint16_t kBitRateV2L23[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr uint32_t kSampleRateV1[3] = {44100, 48000, 32000};

}  // namespace

std::optional<MpegAudioHeader> parseMpegAudioHeader(const uint8_t* data, size_t size) {
  ByteReader r(data, size);
  const uint32_t word = r.u32();
  if (!r.ok()) return std::nullopt;
  if ((word >> 21) != 0x7FF) return std::nullopt;  // 11-bit frame sync
  const int versionBits = (word >> 19) & 3;  // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
  const int layerBits = (word >> 17) & 3;    // 0 reserved, 1 III, 2 II, 3 I
  const int bitRateIndex = (word >> 12) & 15;
  const int sampleRateIndex = (word >> 10) & 3;
  const int padding = (word >> 9) & 1;
  const int mode = (word >> 6) & 3;  // 3 single channel
  if (versionBits == 1 || layerBits == 0) return std::nullopt;
  if (bitRateIndex == 15 || sampleRateIndex == 3) return std::nullopt;  // reserved

  MpegAudioHeader h;
  h.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
  h.layer = 4 - layerBits;
  h.sampleRate = kSampleRateV1[sampleRateIndex] >> (h.version == 1 ? 0 : h.version == 2 ? 1 : 2);
  h.channels = mode == 3 ? 1 : 2;
  h.samplesPerFrame = h.layer == 1 ? 384 : h.layer == 2 || h.version == 1 ? 1152 : 576;
  if (bitRateIndex == 0) {
    h.freeFormat = true;
    return h;
  }
  const uint16_t* table;
  if (h.version == 1) {
    table = h.layer == 1 ? kBitRateV1L1 : h.layer == 2 ? kBitRateV1L2 : kBitRateV1L3;
  } else {
    table = h.layer == 1 ? kBitRateV2L1 : kBitRateV2L23;
  }
  h.bitRate = uint32_t(table[bitRateIndex]) * 1000;
  // Bytes per frame: samples / 8 x bit rate / sampling rate, layer I in 4-byte slots.
  if (h.layer == 1)
    h.frameLength = (12 * h.bitRate / h.sampleRate + padding) * 4;
  else if (h.samplesPerFrame == 1152)
    h.frameLength = 144 * h.bitRate / h.sampleRate + padding;
  else
    h.frameLength = 72 * h.bitRate / h.sampleRate + padding;
  return h;
}

}  // namespace zem
