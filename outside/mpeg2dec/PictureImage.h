// Still images of decoded pictures: PNG (RGB, 8 bits per sample, through libswscale and
// libavcodec's PNG encoder) and YUV4MPEG2 frames.
#pragma once

#include <cstdio>
#include <string>

#include "outside/mpeg2dec/Mpeg2VideoDecoder.h"

namespace zem {

// Writes the picture at its coded size as a PNG file; false with the reason in error.
bool writePicturePng(const DecodedPicture& pic, const std::string& path, std::string* error);

// The YUV4MPEG2 stream header for pictures like pic: "YUV4MPEG2 W H F Ix A C...\n".
// frameRateCode gives F (frame_rate_code; 25:1 when unknown), interlace the I field
// ('p', 't' or 'b').
std::string y4mStreamHeader(const DecodedPicture& pic, uint32_t frameRateCode, char interlace);
// "FRAME\n" and the three planes without padding; false on a write error.
bool writeY4mFrame(const DecodedPicture& pic, FILE* out);

}  // namespace zem
