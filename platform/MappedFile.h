// A read-only memory mapping of a whole regular file, so that scans read the page
// cache in place instead of copying it into buffers.
//
// The mapping is made only for a regular file whose size is the one expected; a file
// that is cut short by another process while mapped would fault on access, so the
// library maps only its inputs, never files it writes. Setting ZEM_NO_MMAP in the
// environment turns mapping off (the readers then copy through their buffers), which
// the benchmarks use to compare the two read paths.
#pragma once

#include <cstdint>
#include <string>

namespace zem {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the file at utf8Path when it is a regular file of exactly expectedSize bytes
  // (more than 0); false otherwise, and then nothing is mapped.
  bool open(const std::string& utf8Path, int64_t expectedSize);
  void close();
  bool isOpen() const { return data_ != nullptr; }
  const uint8_t* data() const { return data_; }
  int64_t size() const { return size_; }

  // Whether mapping is allowed in this process (ZEM_NO_MMAP unset).
  static bool enabled();

 private:
  const uint8_t* data_ = nullptr;
  int64_t size_ = 0;
};

}  // namespace zem
