// Still images of decoded pictures: PNG (RGB, 8 bits per sample, through libswscale and
// libavcodec's PNG encoder) and YUV4MPEG2 frames.
#pragma once

#include <cstdio>
#include <string>

#include "outside/mpeg2dec/Mpeg2VideoDecoder.h"

namespace zem {

// Writes the picture as a PNG file; false with the reason in error. The image has the
// coded size and its pHYs chunk carries the sample aspect ratio (as ffmpeg writes it),
// or with displayAspect it is scaled horizontally to the display aspect ratio (width
// times the sample aspect, height unchanged) with square samples.
bool writePicturePng(const DecodedPicture& pic, const std::string& path, std::string* error,
                     bool displayAspect = false);

// The YUV4MPEG2 stream header for pictures like pic: "YUV4MPEG2 W H F Ix A C...\n",
// with the sample aspect ratio in A (0:0 when unknown) and XCOLORRANGE=LIMITED, as the
// MPEG-2 decoder's samples are of the limited (studio) range.
// frameRateCode gives F (frame_rate_code; 25:1 when unknown), interlace the I field
// ('p', 't' or 'b').
std::string y4mStreamHeader(const DecodedPicture& pic, uint32_t frameRateCode, char interlace);
// "FRAME\n" and the three planes without padding; false on a write error.
bool writeY4mFrame(const DecodedPicture& pic, FILE* out);

}  // namespace zem
