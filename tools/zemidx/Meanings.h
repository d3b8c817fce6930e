// What the codes and markers of the library's records mean, for zemidx's output. The
// records keep their values; the tool prints names beside codes, "unknown" or null
// for markers, sample and display aspect ratios, and seconds as decimals.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace zemidx {

// The cell count of a title record: 0xFFFF is the "not known" marker of a program
// stream read without a title set's tables.
constexpr uint16_t kCellCountUnknown = 0xFFFF;
// bit_rate_value all ones (0x3FFFF x 400 bit/s): the variable-bit-rate marker of an
// MPEG-2 sequence header, no bit rate.
constexpr uint32_t kVariableBitRateMarker = 0x3FFFF * 400u;

// Sample (pixel) and display aspect ratios of a picture, from the aspect value of a
// title record (1.0: square samples; 4/3, 16/9: display aspect; 0: none).
struct AspectRatios {
  uint32_t sarNum = 0, sarDen = 0;  // 0: unknown
  uint32_t darNum = 0, darDen = 0;
  bool known() const { return sarNum && darNum; }
  std::string sar() const;  // "1:1", "16:15", or "unknown"
  std::string dar() const;  // "4:3", "5:4", or "unknown"
};
AspectRatios aspectRatios(double recordAspect, uint32_t width, uint32_t height);

const char* containerName(uint32_t code);
const char* videoCodecName(uint32_t code);
const char* audioCodecName(uint32_t code);  // the media record's codes (1042, 1040, 1048)
const char* chromaName(uint32_t code);      // "4:2:0", "4:2:2", "4:4:4" or "unknown"
const char* videoStandardName(double frameRate);  // "PAL" (25), "NTSC" (29.97, 23.976), or "unknown"

// null for the marker values, else the number.
nlohmann::json cellCountJson(uint16_t cells);
nlohmann::json bitRateJson(uint32_t bitRate);
std::string bitRateText(uint32_t bitRate);

}  // namespace zemidx
