// The media information record hosts receive from GetInfo / GetMediaInfo.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/ZemApi.h"
#include "api/ZemMediaTypes.h"
#include "api/ZemString.h"

// Container codes.
constexpr uint32_t ZEM_CONTAINER_DEFAULT = 2049;
constexpr uint32_t ZEM_CONTAINER_MPEG_PS = 2098;
constexpr uint32_t ZEM_CONTAINER_MPEG2_ES = 2097;
// Video coding codes.
constexpr uint32_t ZEM_VIDEO_CODEC_DEFAULT = 1;
constexpr uint32_t ZEM_VIDEO_CODEC_MPEG2 = 92;
// Audio coding codes.
constexpr uint32_t ZEM_AUDIO_CODEC_DEFAULT = 1;
// These three codes also fill audioCodec in QE_AUDIO_STREAM_INFO, so a changed value must change
// for both generations of the record.
constexpr uint32_t ZEM_AUDIO_CODEC_MPEG = 1042;
constexpr uint32_t ZEM_AUDIO_CODEC_LPCM = 1040;
constexpr uint32_t ZEM_AUDIO_CODEC_AC3 = 1048;
// flags: the frame rate is 24000/1001 or exactly 24.
constexpr uint32_t ZEM_MEDIA_FLAG_FILM_RATE = 2;

// 192 bytes, natural alignment, little-endian.
struct ZEM_API QE_MEDIA_BASE_INFO_ST {
  // Takes the first 8 bytes as an object that owns its string, so copy or reset the record by
  // assignment; memcpy or memset over it would bypass that ownership.
  CComBSTR path;
  uint32_t programStream = 0;
  uint32_t reserved0 = 0;
  uint64_t fileSize = 0;
  uint32_t containerCode = ZEM_CONTAINER_DEFAULT;
  uint32_t videoCodec = ZEM_VIDEO_CODEC_DEFAULT;
  uint32_t videoValueA = 0;
  uint32_t videoValueB = 0;
  // Ten million units make one second: 250 frames at 25 frames per second last 10 s, stored as
  // 100000000.
  int64_t duration = 0;  // 100 ns units
  double frameRate = 0;
  uint32_t frameCount = 0;
  // Needs only 4-byte alignment, so it follows frameCount directly at 60, and its 40 bytes end at
  // 100, where audioCodec begins.
  BITMAPINFOHEADER videoFormat{};
  uint32_t audioCodec = ZEM_AUDIO_CODEC_DEFAULT;
  uint32_t hasAudio = 0;
  uint32_t audioCount = 0;
  int64_t audioDuration = 0;  // 100 ns units
  // The packed 18 bytes run from 120 to 138; the compiler then adds two unnamed padding bytes so
  // that gopLength lands on 140.
  WAVEFORMATEX audioFormat{};
  uint32_t gopLength = 0;
  uint32_t gopIFrames = 0;
  // B comes before P here, as in QE_VIDEO_STREAM_INFO but the reverse of ES_INDEX_INFO. Copy these
  // counts from an index header field by field, because a block copy would swap them.
  uint32_t gopBFrames = 0;
  uint32_t gopPFrames = 0;
  uint32_t videoFourCC = 0;
  uint32_t chromaCode = 0;
  uint32_t bitRate = 0;
  uint8_t reserved1[16] = {};
  uint32_t flags = 0;
  uint32_t reserved2 = 0;

  // Declaring the copy operations suppresses the implicit move operations, so a std::move of a
  // record still copies it, path included.
  QE_MEDIA_BASE_INFO_ST() = default;
  QE_MEDIA_BASE_INFO_ST(const QE_MEDIA_BASE_INFO_ST&) = default;
  QE_MEDIA_BASE_INFO_ST& operator=(const QE_MEDIA_BASE_INFO_ST&) = default;
};
// The size and the offsets below hold only where CComBSTR takes 8 bytes, as with 64-bit pointers;
// a build with another layout stops here instead of exchanging shifted fields with hosts.
static_assert(sizeof(QE_MEDIA_BASE_INFO_ST) == 192);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(QE_MEDIA_BASE_INFO_ST, programStream) == 8);
static_assert(offsetof(QE_MEDIA_BASE_INFO_ST, reserved0) == 12);
static_assert(offsetof(QE_MEDIA_BASE_INFO_ST, fileSize) == 16);
static_assert(offsetof(QE_MEDIA_BASE_INFO_ST, containerCode) == 24);
static_assert(offsetof(QE_MEDIA_BASE_INFO_ST, videoCodec) == 28);
static_assert(offsetof(QE_MEDIA_BASE_INFO_ST, videoValueA) == 32);
static_assert(offsetof(QE_MEDIA_BASE_INFO_ST, videoValueB) == 36);
static_assert(offsetof(QE_MEDIA_BASE_INFO_ST, duration) == 40);
static_assert(offsetof(QE_MEDIA_BASE_INFO_ST, frameRate) == 48);
static_assert(offsetof(QE_MEDIA_BASE_INFO_ST, frameCount) == 56);
static_assert(offsetof(QE_MEDIA_BASE_INFO_ST, videoFormat) == 60);
static_assert(offsetof(QE_MEDIA_BASE_INFO_ST, audioCodec) == 100);
static_assert(offsetof(QE_MEDIA_BASE_INFO_ST, hasAudio) == 104);
static_assert(offsetof(QE_MEDIA_BASE_INFO_ST, audioCount) == 108);
static_assert(offsetof(QE_MEDIA_BASE_INFO_ST, audioDuration) == 112);
static_assert(offsetof(QE_MEDIA_BASE_INFO_ST, audioFormat) == 120);
static_assert(offsetof(QE_MEDIA_BASE_INFO_ST, gopLength) == 140);
static_assert(offsetof(QE_MEDIA_BASE_INFO_ST, gopIFrames) == 144);
static_assert(offsetof(QE_MEDIA_BASE_INFO_ST, gopBFrames) == 148);
static_assert(offsetof(QE_MEDIA_BASE_INFO_ST, gopPFrames) == 152);
static_assert(offsetof(QE_MEDIA_BASE_INFO_ST, videoFourCC) == 156);
static_assert(offsetof(QE_MEDIA_BASE_INFO_ST, chromaCode) == 160);
static_assert(offsetof(QE_MEDIA_BASE_INFO_ST, bitRate) == 164);
static_assert(offsetof(QE_MEDIA_BASE_INFO_ST, reserved1) == 168);
static_assert(offsetof(QE_MEDIA_BASE_INFO_ST, flags) == 184);
static_assert(offsetof(QE_MEDIA_BASE_INFO_ST, reserved2) == 188);
#pragma GCC diagnostic pop
