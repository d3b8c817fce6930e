// The reference decode of a media file: its first video stream demuxed by libavformat
// and decoded by libavcodec from the first byte to the last, as a player does, with no
// index involved. The frame-accuracy check compares what the index serves with it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "outside/mpeg2dec/Mpeg2VideoDecoder.h"

namespace zem {

// Calls onPicture for every picture in display order (the picture's tag is its display
// number) and onProgress now and then with the per-cent of the file read. onPicture may
// return false to stop. The number of pictures, or -1 with the reason in error.
int64_t decodeLinearly(const std::string& path, const std::function<bool(const DecodedPicture&)>& onPicture,
                       const std::function<void(int)>& onProgress, std::string* error);

}  // namespace zem
