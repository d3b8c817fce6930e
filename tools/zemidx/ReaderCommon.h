// Opening a program stream with its index for the reading commands of zemidx (frame,
// keyframe, info), an elementary stream with its index (es-info, es-frame), and the
// picture reader of an indexed stream (decode, verify).
#pragma once

#include <string>

#include "reader/MpgIdxFileReader.h"
#include "reader/MpgIdxPictureReader.h"

class CMpeg2ESIdxReader;

namespace zemidx {

// Opens an elementary stream with its index, failing with one clear line: a missing
// index names the zemidx es-index command to run.
void openEsReader(CMpeg2ESIdxReader& reader, const std::string& path);

// Opens media with its index in reader, failing with one clear line: a missing index
// names the zemidx index command to run.
void openIndexedStream(QeMpgIdxFileReader& reader, const std::string& media);

// Opens the picture reader of an indexed media file (program stream or elementary
// stream), failing with one clear line.
void openPictureReader(QeMpgIdxPictureReader& reader, const std::string& path);

}  // namespace zemidx
