// Reading a ".idx" file for the index commands of zemidx.
#pragma once

#include <optional>
#include <string>

#include "index/IdxFormat.h"

namespace zemidx {

// The decoded file, or nothing with the reason in error (missing, unreadable, damaged).
std::optional<zem::idx::IdxFileImage> loadIndexFile(const std::string& path, std::string* error);
const char* audioFormatName(uint32_t format);
const char* pictureTypeName(uint8_t type);

}  // namespace zemidx
