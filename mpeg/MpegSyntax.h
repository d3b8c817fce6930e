// MPEG-2 system and video syntax shared by every parser of the library: the start-code
// finder, PES time stamps, the AC-3 sync information and the MPEG-2 video sequence
// header, sequence extension, picture header and picture coding extension.
//
// This file depends on nothing but io/ByteReader.h, so the elementary-stream analyser
// module compiles it as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>
#include <optional>

namespace zem {

// ---- Start codes ----

constexpr uint8_t kPictureStartCode = 0x00;
constexpr uint8_t kSequenceHeaderCode = 0xB3;
constexpr uint8_t kExtensionStartCode = 0xB5;
constexpr uint8_t kSequenceEndCode = 0xB7;
constexpr uint8_t kGroupStartCode = 0xB8;
constexpr uint8_t kProgramEndCode = 0xB9;
constexpr uint8_t kPackStartCode = 0xBA;
constexpr uint8_t kSystemHeaderCode = 0xBB;
constexpr uint8_t kPrivateStream1 = 0xBD;
constexpr uint8_t kPaddingStream = 0xBE;
constexpr uint8_t kPrivateStream2 = 0xBF;

// One step of the byte-stepping start-code finder at buf[i] (the reference semantics;
// buf must hold i+2). Returns the index to continue at; sets found when 00 00 01 starts
// at i, the returned index then being that of the byte after 01.
inline size_t startCodeStep(const uint8_t* buf, size_t i, bool& found) {
  found = false;
  if (buf[i] != 0) return i + 1;
  if (buf[i + 1] != 0) return i + 2;
  if (buf[i + 2] == 0) return i + 1;
  if (buf[i + 2] == 1) {
    found = true;
    return i + 3;
  }
  return i + 3;
}

// The first j in [from, limit) where buf[j..j+2] is 00 00 01, or limit when there is
// none. The caller guarantees that buf holds limit + 2 bytes. Finds exactly the start
// codes that the byte-stepping finder finds from the same position, but tests sixteen
// positions at a time (SSE2; memchr for the 01 byte elsewhere), so it runs at memory
// speed on coded data.
size_t findStartCode(const uint8_t* buf, size_t from, size_t limit);

// The same for the start codes other than slices (value 0x00, or 0xB0 and up: picture,
// sequence, extension, GOP and the system codes): the first j in [from, limit) where
// buf[j..j+2] is 00 00 01 and buf[j+3] is such a value. The caller guarantees limit + 3
// bytes. Since no start code begins in the two bytes after another's 00 00, it finds
// exactly the non-slice start codes that stepping through every start code finds.
size_t findNonSliceStartCode(const uint8_t* buf, size_t from, size_t limit);

// The implementations this processor can run, fastest first (for the tests and the
// benchmarks; the functions above use the first).
struct StartCodeFinder {
  const char* name;
  size_t (*all)(const uint8_t* buf, size_t from, size_t limit);
  size_t (*nonSlice)(const uint8_t* buf, size_t from, size_t limit);
};
std::vector<StartCodeFinder> startCodeFinders();

// ---- PES time stamps ----

// The 33-bit time stamp in the five bytes at p (PTS or DTS field layout: bits 32..30 in
// bits 3..1 of the first byte, then 15 and 15 bits around marker bits).
inline int64_t decodePesTimeStamp(const uint8_t* p) {
  return (int64_t(p[0] & 0x0E) << 29) | (int64_t(p[1]) << 22) | (int64_t(p[2] & 0xFE) << 14) |
         (int64_t(p[3]) << 7) | (int64_t(p[4]) >> 1);
}

// Whether the three marker bits of the time-stamp field at p (bit 0 of its first, third
// and fifth byte) are set, as the syntax fixes them. The decode above does not look at
// them: demultiplexers take the value either way, and real discs carry packets whose
// markers are cleared.
inline bool pesTimeStampMarkersSet(const uint8_t* p) { return (p[0] & p[2] & p[4] & 1) != 0; }

// ---- AC-3 / E-AC-3 sync information ----

struct Ac3SyncInfo {
  uint32_t sampleRate = 0;  // Hz
  uint32_t bitRate = 0;     // bits per second (0 for E-AC-3, which has no rate code)
  uint32_t frameBytes = 0;  // whole sync frame, sync word included
  uint32_t bsid = 0;        // 8 and below AC-3, 11 to 16 E-AC-3
  uint32_t bsmod = 0;
  uint32_t acmod = 0;
  bool lfeon = false;
  uint32_t channels = 0;    // full-range channels plus the LFE channel
  uint32_t fscod = 0;
  uint32_t frmsizecod = 0;
  uint32_t samplesPerFrame = 1536;
  // AC-3 only: the nominal rate of frmsizecod in kbit/s before the reduced-rate shift
  // (0 for E-AC-3). bitRate and sampleRate are that rate and fscod's rate shifted right
  // by bsid - 8 for the reduced-rate bsid values 9 and up; frameBytes is not shifted.
  uint32_t nominalKbps = 0;
};

// Parses the sync information and bit-stream information at data (0B 77 first).
// Nothing when the bytes do not start a valid AC-3 or E-AC-3 frame header.
std::optional<Ac3SyncInfo> parseAc3SyncInfo(const uint8_t* data, size_t size);

// The AC-3 (A/52) sync and bit-stream information read with the A/52 field layout for
// every bsid below 12 (bsid 11 included, which parseAc3SyncInfo reads as E-AC-3). This
// is how the program-stream probe reads a DVD AC-3 substream header. Nothing unless the
// sync word is 0B 77, fscod is not 3, frmsizecod is below 38 and bsid below 12.
std::optional<Ac3SyncInfo> parseA52SyncInfo(const uint8_t* data, size_t size);

// The length in bytes of the AC-3 sync frame whose sync information is at data: the
// sync word, crc1, fscod and frmsizecod, and bsid in the byte after them, six bytes in
// all (what a walker over the frames needs; parseA52SyncInfo reads the same frame size
// from a longer header). 0 unless the sync word is 0B 77, fscod is not 3, frmsizecod
// is below 38 and bsid below 12.
uint32_t a52FrameBytes(const uint8_t* data, size_t size);

// ---- MPEG audio frame header ----

// The parsed fields of one 4-byte MPEG audio frame header.
struct MpegAudioHeader {
  int version = 0;  // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
  int layer = 0;    // 1..3
  // Bit-rate index 0: the stream's bit rate is not in the header, so bitRate and
  // frameLength are 0. Whether such a frame is taken is the caller's rule.
  bool freeFormat = false;
  uint32_t bitRate = 0;
  uint32_t sampleRate = 0;
  int channels = 0;
  uint32_t frameLength = 0;
  uint32_t samplesPerFrame = 0;  // 384 layer I, 1152 layer II and MPEG-1 layer III, else 576
};

// Parses the 4-byte frame header at data (size bytes there). Nothing unless the sync
// word, version, layer, bit-rate index (15 is reserved) and sampling-rate index are
// valid; a free-format header is returned with freeFormat set.
std::optional<MpegAudioHeader> parseMpegAudioHeader(const uint8_t* data, size_t size);

// Samples per frame of the MPEG audio frame header at data, free format included; 0
// when the bytes do not start a valid header.
inline uint32_t mpegAudioSamplesPerFrame(const uint8_t* data, size_t size) {
  const auto h = parseMpegAudioHeader(data, size);
  return h ? h->samplesPerFrame : 0;
}

// ---- DVD LPCM audio ----

// The stream parameters in the audio format byte of a DVD LPCM substream header (the
// fifth byte after the substream id): quantisation in the top two bits (16, 20, 24
// bits), the sampling frequency in the next two (48, 96, 44.1, 32 kHz), the channel
// count less one in the low three.
struct DvdLpcmFormat {
  uint32_t sampleRate = 0;
  uint32_t bitsPerSample = 0;
  uint32_t channels = 0;
};
inline DvdLpcmFormat dvdLpcmFormat(uint8_t b) {
  static constexpr uint32_t kRates[4] = {48000, 96000, 44100, 32000};
  DvdLpcmFormat f;
  f.sampleRate = kRates[(b >> 4) & 3];
  f.bitsPerSample = (b >> 6) * 4 + 16;
  f.channels = (b & 7) + 1;
  return f;
}

// ---- MPEG-2 video headers ----

struct SequenceHeader {
  uint32_t horizontal_size_value = 0;
  uint32_t vertical_size_value = 0;
  uint32_t aspect_ratio_information = 0;
  uint32_t frame_rate_code = 0;
  uint32_t bit_rate_value = 0;  // 18 bits, units of 400 bit/s
  uint32_t vbv_buffer_size_value = 0;
  bool constrained_parameters_flag = false;
  bool marker_bit = false;      // as written (the syntax fixes it at 1)
  bool load_intra_quantiser_matrix = false;
  bool load_non_intra_quantiser_matrix = false;  // set by the parse only
  size_t byteLength = 0;        // bytes after the start code, quantiser matrices included
};

// The fixed part of a sequence header: the eight bytes after the start code, whose
// first 63 bits run from horizontal_size_value to load_intra_quantiser_matrix (the
// last bit is load_non_intra_quantiser_matrix or the intra matrix's first bit).
constexpr size_t kSequenceHeaderFixedBytes = 8;
constexpr size_t kSequenceHeaderFlagsBits = 63;

struct SequenceExtension {
  uint32_t profile_and_level_indication = 0;
  bool progressive_sequence = false;
  uint32_t chroma_format = 0;
  uint32_t horizontal_size_extension = 0;
  uint32_t vertical_size_extension = 0;
  uint32_t bit_rate_extension = 0;
  uint32_t vbv_buffer_size_extension = 0;
  bool low_delay = false;
  uint32_t frame_rate_extension_n = 0;
  uint32_t frame_rate_extension_d = 0;
  bool marker_bit = false;  // as written (the syntax fixes it at 1)
};

// A sequence extension's bytes from its identifier nibble on.
constexpr size_t kSequenceExtensionBytes = 6;

struct PictureHeader {
  uint32_t temporal_reference = 0;
  uint32_t picture_coding_type = 0;  // 1 I, 2 P, 3 B, 4 D
  uint32_t vbv_delay = 0;
};

struct GroupOfPicturesHeader {
  uint32_t time_code = 0;  // 25 bits: drop flag, hours, minutes, marker, seconds, pictures
  bool closed_gop = false;
  bool broken_link = false;
};

struct PictureCodingExtension {
  uint32_t f_code[2][2] = {};
  uint32_t intra_dc_precision = 0;
  uint32_t picture_structure = 0;  // 1 top field, 2 bottom field, 3 frame
  bool top_field_first = false;
  bool frame_pred_frame_dct = false;
  bool concealment_motion_vectors = false;
  bool q_scale_type = false;
  bool intra_vlc_format = false;
  bool alternate_scan = false;
  bool repeat_first_field = false;
  bool chroma_420_type = false;
  bool progressive_frame = false;
};

// The fields of a sequence header's fixed part read as written, for a scan that takes
// what a stream says without judging it: the marker bit is reported, not checked, and
// the quantiser matrices are not looked at (byteLength stays 0). Nothing only when
// fewer than kSequenceHeaderFixedBytes bytes are there.
std::optional<SequenceHeader> decodeSequenceHeaderFields(const uint8_t* data, size_t size);
// The same for a sequence extension: nothing when fewer than kSequenceExtensionBytes
// bytes are there or the identifier is not that of a sequence extension.
std::optional<SequenceExtension> decodeSequenceExtensionFields(const uint8_t* data, size_t size);

// Each parser takes the bytes that follow the start code (and, for extensions, starts
// at the extension_start_code_identifier nibble). Nothing when the bytes are too few
// or a marker bit is wrong. The sequence header and extension parsers are the decodes
// above with those checks, the header's also with its quantiser matrices.
std::optional<SequenceHeader> parseSequenceHeader(const uint8_t* data, size_t size);
std::optional<SequenceExtension> parseSequenceExtension(const uint8_t* data, size_t size);
std::optional<PictureHeader> parsePictureHeader(const uint8_t* data, size_t size);
std::optional<GroupOfPicturesHeader> parseGroupOfPicturesHeader(const uint8_t* data, size_t size);
std::optional<PictureCodingExtension> parsePictureCodingExtension(const uint8_t* data, size_t size);

// Extension identifiers (the high nibble after 00 00 01 B5).
constexpr uint32_t kSequenceExtensionId = 1;
constexpr uint32_t kSequenceDisplayExtensionId = 2;
constexpr uint32_t kPictureCodingExtensionId = 8;

// Frames per second of an MPEG-2 frame_rate_code (0 for the forbidden and reserved
// codes), as the exact doubles the library compares against.
double frameRateFromCode(uint32_t frame_rate_code);
// Display aspect ratio of aspect_ratio_information: 1 -> 1.0, 2 -> 4/3, 3 -> 16/9,
// 4 -> 2.21; 0 for the other codes.
double aspectRatioFromCode(uint32_t aspect_ratio_information);

}  // namespace zem
