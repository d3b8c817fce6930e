#include "zemidx/IdxCommon.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/MappedFile.h"

namespace zemidx {

std::optional<zem::idx::IdxFileImage> loadIndexFile(const std::string& path, std::string* error, bool entries) {
  if (!entries) {
    struct stat st{};
    zem::MappedFile map;
    if (stat(path.c_str(), &st) == 0 && map.open(path, int64_t(st.st_size)))
      return zem::idx::decodeFile(map.data(), size_t(map.size()), error, false);
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    if (error) *error = std::strerror(errno);
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  size_t n;
  // Offsets are 32 bits: an index file is below 4 GiB.
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() < (uint64_t(1) << 32))
    bytes.insert(bytes.end(), buf, buf + n);
  bool bad = std::ferror(f);
  std::fclose(f);
  if (bad) {
    if (error) *error = "read error";
    return std::nullopt;
  }
  return zem::idx::decodeFile(bytes.data(), bytes.size(), error, entries);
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
