/*
 * Loads an index file through zem::idx::LoadedIndex, passing on either its image or its error
 * text, and turns format and picture type codes into printable names.
 */
#include "zemidx/IdxCommon.h"

#include <utility>

#include "index/LoadedIndex.h"

namespace zemidx {

std::optional<zem::idx::IdxFileImage> loadIndexFile(const std::string& path, std::string* error, bool entries) {
  zem::idx::LoadedIndex index = zem::idx::LoadedIndex::load(path, entries);
  if (!index.loaded()) {
    if (error) *error = index.error();
    return std::nullopt;
  }
  // The image is taken out of the local index, which is not used again.
  return std::move(index).takeImage();
}

const char* audioFormatName(uint32_t format) {
  switch (format) {
    case 0: return "AC-3";
    case 2: return "MPEG";
    case 4: return "LPCM";
    default: return "other";
  }
}

const char* pictureTypeName(uint8_t type) {
  switch (type) {
    case 1: return "I";
    case 2: return "P";
    case 3: return "B";
    default: return "?";
  }
}

}  // namespace zemidx
