// Shared by the DVD reader tests: the libdvdread oracle, ffmpeg's elementary streams and
// the reading of whole titles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/ZemDvdReader.h"
#include "support/Fixtures.h"

namespace dvdtest {

using Bytes = std::vector<uint8_t>;

// One row of the NAV pack oracle.
struct NavRow {
  uint32_t index = 0, start = 0, end = 0, sPtm = 0, ePtm = 0, vobVS = 0, vobVE = 0, vobId = 0, cellId = 0;
};
// Every VOBU of title set 1 of the DVD folder as libdvdread reads it; empty when the
// oracle cannot be built or run.
std::vector<NavRow> navOracle(const std::string& dvdFolder);

// ffmpeg's copy of one stream of a program stream: map is an ffmpeg stream specifier
// ("0:v:0", "0:#0x80"), format the raw muxer ("mpeg2video", "ac3", "mp2").
Bytes ffmpegStream(const std::string& input, const std::string& map, const std::string& format);
// Picture types (1 I, 2 P, 3 B) in coded order, from ffprobe.
std::vector<uint32_t> ffprobeCodedTypes(const std::string& input);

struct VideoFrame {
  Bytes data;
  uint32_t pictureType = 0, width = 0, height = 0;
  double aspectRatio = 0, frameRate = 0;
  uint64_t pts = 0, timelinePts = 0;
};
std::vector<VideoFrame> readAllVideo(ZEM_DvdReader& reader, size_t limit = 100000);

struct AudioFrame {
  Bytes data;
  uint64_t pts = 0, timelinePts = 0;
};
// Every frame of audio entry index; the last buffer is deleted here.
std::vector<AudioFrame> readAllAudio(ZEM_DvdReader& reader, int index, size_t limit = 100000);

Bytes joined(const std::vector<VideoFrame>& frames);
Bytes joined(const std::vector<AudioFrame>& frames);

}  // namespace dvdtest
