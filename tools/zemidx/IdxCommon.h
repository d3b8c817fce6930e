// Reading a ".idx" file for the index commands of zemidx.
#pragma once

#include <optional>
#include <string>

#include "index/IdxFormat.h"

namespace zemidx {

// The decoded file (zem::idx::LoadedIndex), or nothing with the reason in error (missing,
// unreadable, empty, damaged).
// entries false: the index is checked whole, but only its heads are decoded (the
// entry counts are in them); the file is then read in place where it can be mapped.
std::optional<zem::idx::IdxFileImage> loadIndexFile(const std::string& path, std::string* error,
                                                    bool entries = true);
const char* audioFormatName(uint32_t format);
const char* pictureTypeName(uint8_t type);

}  // namespace zemidx
