// Title information: what one program stream or DVD title holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/ZemApi.h"
#include "api/ZemMediaTypes.h"

// Audio formats of QE_DVD_AUDIO_INFO::format.
constexpr uint32_t QE_AUDIO_FORMAT_AC3 = 0;
constexpr uint32_t QE_AUDIO_FORMAT_MPEG = 2;
constexpr uint32_t QE_AUDIO_FORMAT_LPCM = 4;

struct ZEM_API QE_DVD_AUDIO_INFO {
  uint32_t format = 0;
  uint16_t streamId = 0;  // PES stream id << 8, or 0xBD00 + substream id
  uint32_t frameBytes = 0;
  // ISO 639 letters of the stream's language (the first in the high byte, as DVD IFO files
  // hold them) when the DVD reader was opened with the title set's IFO file and that file
  // names one; else 0.
  uint32_t languageCode = 0;
  char16_t languageName[64] = {};
  WAVEFORMATEX waveFormat{};
  uint32_t firstPts = 0;
};

struct ZEM_API QE_DVD_TITLE_INFO {
  uint32_t durationSec = 0;
  double frameRate = 0;
  uint16_t cellCount = 0;
  uint16_t audioCount = 0;
  uint32_t mpegVersion = 0;
  uint32_t videoStandard = 0;
  double aspectRatio = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  QE_DVD_AUDIO_INFO* audioInfo = nullptr;

  QE_DVD_TITLE_INFO() = default;
  ~QE_DVD_TITLE_INFO() { release(); }
  // The record owns its array; copies go through copyFrom.
  QE_DVD_TITLE_INFO(const QE_DVD_TITLE_INFO&) = delete;
  QE_DVD_TITLE_INFO& operator=(const QE_DVD_TITLE_INFO&) = delete;

  void release() {
    delete[] audioInfo;
    audioInfo = nullptr;
  }
  // Deep copy from source: the caller's array is released and a new one of
  // source.audioCount records made (none when the count is 0). Returns 1.
  int copyFrom(const QE_DVD_TITLE_INFO& source);
};

// The public layouts on this ABI.
static_assert(offsetof(QE_DVD_AUDIO_INFO, streamId) == 4);
static_assert(offsetof(QE_DVD_AUDIO_INFO, frameBytes) == 8);
static_assert(offsetof(QE_DVD_AUDIO_INFO, languageCode) == 12);
static_assert(offsetof(QE_DVD_AUDIO_INFO, languageName) == 16);
static_assert(offsetof(QE_DVD_AUDIO_INFO, waveFormat) == 144);
static_assert(offsetof(QE_DVD_AUDIO_INFO, firstPts) == 164);
static_assert(sizeof(QE_DVD_AUDIO_INFO) == 168);
static_assert(offsetof(QE_DVD_TITLE_INFO, frameRate) == 8);
static_assert(offsetof(QE_DVD_TITLE_INFO, cellCount) == 16);
static_assert(offsetof(QE_DVD_TITLE_INFO, audioCount) == 18);
static_assert(offsetof(QE_DVD_TITLE_INFO, mpegVersion) == 20);
static_assert(offsetof(QE_DVD_TITLE_INFO, videoStandard) == 24);
static_assert(offsetof(QE_DVD_TITLE_INFO, aspectRatio) == 32);
static_assert(offsetof(QE_DVD_TITLE_INFO, width) == 40);
static_assert(offsetof(QE_DVD_TITLE_INFO, height) == 42);
static_assert(offsetof(QE_DVD_TITLE_INFO, audioInfo) == 48);
static_assert(sizeof(QE_DVD_TITLE_INFO) == 56);
