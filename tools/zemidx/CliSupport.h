// Pieces the zemidx subcommands share: Ctrl-C as a flag while a job runs, the progress
// bar on stderr, and the JSON form of the library's records.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "api/ZemMediaInfo.h"
#include "api/ZemMediaTypes.h"
#include "api/ZemTitleInfo.h"

namespace zemidx {

// While it lives, SIGINT only raises a flag (the handler does nothing else), which the
// polling loop turns into the job's Stop so that the index of what was scanned is
// written. The previous handler comes back on destruction.
class InterruptFlag {
 public:
  InterruptFlag();
  ~InterruptFlag();
  InterruptFlag(const InterruptFlag&) = delete;
  InterruptFlag& operator=(const InterruptFlag&) = delete;
  bool raised() const;
};

// "\r[#####     ]  42%  <detail>" on stderr, redrawn in place.
void drawProgressBar(int percent, const std::string& detail);
// Ends the bar's line.
void endProgressBar();

// A WAVEFORMATEX with the record's field names.
nlohmann::json waveFormatJson(const WAVEFORMATEX& w);
// The title information record with its field names (audio entries under "audio").
nlohmann::json titleInfoJson(const QE_DVD_TITLE_INFO& t);
// The media information record of an indexed stream (info and es-info): file, sizes,
// codes, frames, picture, bit rate, audio count and GOP structure.
nlohmann::json mediaInfoJson(const std::string& file, const QE_MEDIA_BASE_INFO_ST& info);
// The same as text lines on stdout.
void printMediaInfo(const std::string& file, const QE_MEDIA_BASE_INFO_ST& info);
// The letter of a picture_coding_type a frame access reports: "I", "P", "B", "D" (an
// MPEG-1 DC picture), "?" for any other value.
const char* codingTypeName(int64_t pictureCodingType);

}  // namespace zemidx
