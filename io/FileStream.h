// CFileStream: the byte source over one file, read through the file access component,
// or created for reading and writing, or loaded whole into memory.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "api/ZemString.h"
#include "outside/fileaccess/FileAccess.h"
#include "platform/FileSystem.h"

class CFileStream {
 public:
  // The mode every reader passes; 65535 creates the file for reading and writing.
  static constexpr uint16_t kReadMode = 64;
  static constexpr uint16_t kCreateMode = 65535;

  CFileStream(const CString& path, uint16_t mode, uint32_t largeBlocks);
  ~CFileStream();
  CFileStream(const CFileStream&) = delete;
  CFileStream& operator=(const CFileStream&) = delete;

  bool isOpen() const;
  // Copies the whole file into memory; returns the count read.
  int loadIntoMemory();
  // Bytes delivered, or -1.
  int read(void* buffer, uint32_t count);
  // Bytes written, or -1 (always -1 for a stream opened for reading).
  int write(const void* buffer, uint32_t count);
  // origin 0 from the start, 1 from the position, 2 from the end.
  int64_t seek(int64_t offset, uint32_t origin);
  int64_t getSize();

 private:
  zem::FileHandle handle_ = zem::kInvalidFileHandle;
  std::unique_ptr<ZEM_EasyFile> file_;
  uint32_t largeBlocks_ = 0;
  bool memory_ = false;
  std::vector<uint8_t> mem_;
  uint32_t memCapacity_ = 0;
  int64_t memPos_ = 0;
  bool open_ = false;
};
