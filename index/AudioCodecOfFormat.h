// The media-information audio coding code of a title-information audio format, shared
// by the index writer's media information and the index reader's.
#pragma once

#include <cstdint>

#include "api/ZemMediaInfo.h"
#include "api/ZemTitleInfo.h"

namespace zem {

// 2 (MPEG audio) gives ZEM_AUDIO_CODEC_MPEG, 4 (LPCM) ZEM_AUDIO_CODEC_LPCM, every
// other format ZEM_AUDIO_CODEC_AC3.
inline uint32_t audioCodecOfFormat(uint32_t format) {
  switch (format) {
    case QE_AUDIO_FORMAT_MPEG: return ZEM_AUDIO_CODEC_MPEG;
    case QE_AUDIO_FORMAT_LPCM: return ZEM_AUDIO_CODEC_LPCM;
    default: return ZEM_AUDIO_CODEC_AC3;
  }
}

}  // namespace zem
