// File-system services: platform file handles with the creation dispositions the
// library uses, existence and creation time.
#pragma once

#include <cstdint>
#include <string>

namespace zem {

// Access rights, sharing, dispositions and attributes with their platform values, so
// that callers pass what their formats document. Sharing and the hidden attribute
// have no meaning here and are accepted and ignored.
constexpr uint32_t GENERIC_READ = 0x80000000u;
constexpr uint32_t GENERIC_WRITE = 0x40000000u;
constexpr uint32_t FILE_SHARE_READ = 1;
constexpr uint32_t CREATE_NEW = 1;
constexpr uint32_t CREATE_ALWAYS = 2;
constexpr uint32_t OPEN_EXISTING = 3;
constexpr uint32_t OPEN_ALWAYS = 4;
constexpr uint32_t TRUNCATE_EXISTING = 5;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 2;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

// A platform file handle; -1 is the invalid handle.
using FileHandle = intptr_t;
constexpr FileHandle kInvalidFileHandle = -1;

// True for the remote path forms (http://, https://, ftp://, oss://), which this
// library's file access does not serve.
bool isRemotePath(const std::string& utf8Path);

FileHandle createFile(const std::string& utf8Path, uint32_t access, uint32_t share, uint32_t disposition,
                      uint32_t attributes);
// Bytes read/written, or -1.
int64_t readFile(FileHandle h, void* buf, uint64_t count);
int64_t writeFile(FileHandle h, const void* buf, uint64_t count);
// New absolute position, or -1. origin: 0 start, 1 current, 2 end.
int64_t seekFile(FileHandle h, int64_t offset, int origin);
bool closeFile(FileHandle h);

bool fileExists(const std::string& utf8Path);
// Size in bytes, or -1.
int64_t fileSize(const std::string& utf8Path);
// Creation time in 100 ns units since 1601-01-01 (birth time where the file system
// keeps it, else the modification time); 0 when the file is missing.
uint64_t fileCreationTime(const std::string& utf8Path);

}  // namespace zem
