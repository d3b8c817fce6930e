// Windows media records with the layouts hosts exchange with the library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/ZemApi.h"

#pragma pack(push, 1)
// 18 bytes, packed.
struct WAVEFORMATEX {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  // For PCM this is nSamplesPerSec x nBlockAlign, and nBlockAlign is nChannels x wBitsPerSample /
  // 8: 16-bit stereo at 48000 Hz gives 4 and 192000.
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};
#pragma pack(pop)
// Without the packing, the 4-byte alignment of the 32-bit fields would round the size up to 20.
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(offsetof(WAVEFORMATEX, nSamplesPerSec) == 4);
static_assert(offsetof(WAVEFORMATEX, nAvgBytesPerSec) == 8);
static_assert(offsetof(WAVEFORMATEX, nBlockAlign) == 12);
static_assert(offsetof(WAVEFORMATEX, cbSize) == 16);

constexpr uint16_t WAVE_FORMAT_PCM = 1;

// Needs no packing: the two 16-bit fields together fill bytes 12 to 16, so every 32-bit field is
// naturally aligned.
struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(offsetof(BITMAPINFOHEADER, biCompression) == 16);

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

// Has no default values and no destructor, so value-initialize it before use; destroying the
// record does not free pbFormat. With 64-bit pointers, formattype ends at 60 and four padding
// bytes precede pUnk.
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  int32_t bFixedSizeSamples;
  int32_t bTemporalCompression;
  uint32_t lSampleSize;
  GUID formattype;
  void* pUnk;
  uint32_t cbFormat;
  uint8_t* pbFormat;  // a WAVEFORMATEX block where the library fills one
};
static_assert(sizeof(AM_MEDIA_TYPE) == 88);
static_assert(offsetof(AM_MEDIA_TYPE, formattype) == 44);
static_assert(offsetof(AM_MEDIA_TYPE, pUnk) == 64);
static_assert(offsetof(AM_MEDIA_TYPE, cbFormat) == 72);
static_assert(offsetof(AM_MEDIA_TYPE, pbFormat) == 80);

// "MMES" as a little-endian 32-bit value: the MPEG-2 video compression tag.
constexpr uint32_t ZEM_FOURCC_MMES = 0x53454D4D;
