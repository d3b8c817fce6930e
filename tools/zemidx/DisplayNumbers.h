// Coded and display numbering of an indexed program stream for frame and keyframe. The
// library serves frames in coded (stream) order; the decoder shows pictures in display
// order (a B picture before the P picture coded ahead of it). The map between the two
// comes from the index's picture types and the first GOP's closed_gop flag, without
// decoding anything.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "reader/DisplayOrder.h"
#include "reader/MpgIdxFileReader.h"

namespace zemidx {

zem::DisplayOrder displayOrderOf(QeMpgIdxFileReader& reader);

// The display number of coded frame c as JSON: null when a decode from the start of
// the stream does not show it.
nlohmann::json displayNumberJson(const zem::DisplayOrder& order, int64_t c);

// The coded frame of display number n of the indexed media (--display), or Failure.
long long codedFrameOfPicture(const std::string& media, long long n);

}  // namespace zemidx
