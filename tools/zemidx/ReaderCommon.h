// Opening a program stream with its index for the reading commands of zemidx (frame,
// keyframe, info).
#pragma once

#include <string>

#include "reader/MpgIdxFileReader.h"

namespace zemidx {

// Opens media with its index in reader, failing with one clear line: a missing index
// names the zemidx index command to run.
void openIndexedStream(QeMpgIdxFileReader& reader, const std::string& media);

}  // namespace zemidx
