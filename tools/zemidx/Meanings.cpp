/*
 * Turns codes and markers from media records into names, JSON values and aspect ratios for output.
 * The functions keep no state, and a value they do not recognise becomes "unknown" or, in JSON for
 * a marker, null, instead of an error.
 */
#include "zemidx/Meanings.h"

#include <cmath>
#include <numeric>

#include "api/ZemMediaInfo.h"

namespace zemidx {

namespace {

std::string ratioText(uint32_t n, uint32_t d) {
  if (!n || !d) return "unknown";
  return std::to_string(n) + ":" + std::to_string(d);
}

void reduce(uint64_t& n, uint64_t& d) {
  // The divisor is 0 only when both numbers are 0; the pair is then left alone.
  const uint64_t g = std::gcd(n, d);
  if (g) {
    n /= g;
    d /= g;
  }
}

}  // namespace

std::string AspectRatios::sar() const { return ratioText(sarNum, sarDen); }
std::string AspectRatios::dar() const { return ratioText(darNum, darDen); }

AspectRatios aspectRatios(double recordAspect, uint32_t width, uint32_t height) {
  AspectRatios a;
  if (!width || !height) return a;
  uint64_t dn = 0, dd = 0;
  // The ratios are compared with a tolerance because they are floating point; an aspect that
  // matches none of the three leaves all fields 0, so known() is false.
  if (std::fabs(recordAspect - 1.0) < 1e-6) {
    dn = width;
    dd = height;
  } else if (std::fabs(recordAspect - 4.0 / 3.0) < 1e-6) {
    dn = 4;
    dd = 3;
  } else if (std::fabs(recordAspect - 16.0 / 9.0) < 1e-6) {
    dn = 16;
    dd = 9;
  } else {
    return a;
  }
  reduce(dn, dd);
  // SAR = DAR x height / width.
  uint64_t sn = dn * height, sd = dd * width;
  // For 720x576 at 4:3 this reduces 2304:2160 to 16:15. The products are 64-bit, so 32-bit picture
  // sizes cannot overflow them.
  reduce(sn, sd);
  a.darNum = uint32_t(dn);
  a.darDen = uint32_t(dd);
  a.sarNum = uint32_t(sn);
  a.sarDen = uint32_t(sd);
  return a;
}

const char* containerName(uint32_t code) {
  switch (code) {
    case ZEM_CONTAINER_MPEG_PS: return "MPEG program stream";
    case ZEM_CONTAINER_MPEG2_ES: return "MPEG-2 video elementary stream";
    default: return "unknown";
  }
}

const char* videoCodecName(uint32_t code) { return code == ZEM_VIDEO_CODEC_MPEG2 ? "MPEG-2" : "unknown"; }

const char* audioCodecName(uint32_t code) {
  switch (code) {
    case ZEM_AUDIO_CODEC_MPEG: return "MPEG audio";
    case ZEM_AUDIO_CODEC_LPCM: return "LPCM";
    case ZEM_AUDIO_CODEC_AC3: return "AC-3";
    default: return "unknown";
  }
}

const char* chromaName(uint32_t code) {
  switch (code) {
    case 1: return "4:2:0";
    case 2: return "4:2:2";
    case 3:
    case 4: return "4:4:4";
    default: return "unknown";
  }
}

const char* videoStandardName(double frameRate) {
  if (std::fabs(frameRate - 25.0) < 0.01) return "PAL";
  // The tolerance admits rounded rates such as 29.97 and 23.976, yet exact 30 and 24 fall outside
  // it and give "unknown".
  if (std::fabs(frameRate - 30000.0 / 1001.0) < 0.01 || std::fabs(frameRate - 24000.0 / 1001.0) < 0.01) return "NTSC";
  return "unknown";
}

nlohmann::json cellCountJson(uint16_t cells) {
  return cells == kCellCountUnknown ? nlohmann::json(nullptr) : nlohmann::json(cells);
}

nlohmann::json bitRateJson(uint32_t bitRate) {
  // JSON gives null for both the marker and 0; bitRateText keeps the two apart.
  return bitRate == kVariableBitRateMarker || bitRate == 0 ? nlohmann::json(nullptr) : nlohmann::json(bitRate);
}

std::string bitRateText(uint32_t bitRate) {
  if (bitRate == kVariableBitRateMarker) return "variable (the sequence header gives none)";
  if (bitRate == 0) return "unknown";
  return std::to_string(bitRate) + " bit/s";
}

}  // namespace zemidx
