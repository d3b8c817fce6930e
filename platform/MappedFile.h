// A read-only memory mapping of a whole regular file, so that scans read the page
// cache in place instead of copying it into buffers.
//
// Mapping is off unless the environment sets ZEM_MMAP=1 (and not ZEM_NO_MMAP): a read
// error of the medium under a mapping (a scratched disc, a failing USB stick) or a file
// cut short by another process while mapped raises SIGBUS in whatever thread touches
// the page, which would end the host process. The default read path copies through
// page-aligned buffers, where the same faults come back as failed reads. The mapping
// is made only for a regular file whose size is the one expected, and only of inputs,
// never of files the library writes.
//
// A reader that goes front to back once (an index scan) can stream the mapping: a
// helper thread maps the pages a few chunks ahead of the reader, so the reader does not
// stop on a page fault every few pages, and unmaps the chunks the reader has left, so
// neither the reader nor the close tears down a gigabyte of page tables at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace zem {

class MappedFile {
 public:
  static constexpr int64_t kStreamChunk = 8 << 20;
  static constexpr int kStreamAhead = 4;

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

  // Streams the mapping in chunks of chunkBytes (a multiple of the page size), keeping
  // ahead chunks mapped in front of the released offset. From then on the bytes of a
  // chunk that lies wholly more than one chunk before the released offset may be
  // unmapped: the reader must not read them again. False when the mapping is not open,
  // streams already, or the helper thread cannot start (the mapping then stays whole).
  // chunkBytes 0: the process's stream chunk (kStreamChunk unless set).
  bool startStreaming(int64_t chunkBytes = 0, int ahead = kStreamAhead);
  // The stream chunk of later startStreaming calls that name none; 0 restores
  // kStreamChunk. The tests make it small, so that small inputs stream too.
  static void setStreamChunk(int64_t bytes);
  // The reader reads nothing before offset from now on.
  void release(int64_t offset);
  // Whether the byte at offset stays mapped whatever the helper thread does: always
  // without streaming, else from one chunk before the released offset on.
  bool keeps(int64_t offset) const;
  // Whether the byte at offset is mapped now (for the tests of streaming).
  bool mapped(int64_t offset) const;

  // Whether mapping is allowed in this process (ZEM_MMAP=1, ZEM_NO_MMAP unset).
  static bool enabled();
  // Overrides the environment (the tests of the mapped path turn it on).
  static void setEnabled(bool on);

 private:
  void stream();
  void stopStreaming();

  const uint8_t* data_ = nullptr;
  int64_t size_ = 0;

  std::thread streamer_;
  int64_t chunk_ = 0;
  int ahead_ = 0;
  std::atomic<int64_t> released_{0};
  // Bytes [0, unmapped_) are unmapped; written by the helper thread while it runs.
  std::atomic<int64_t> unmapped_{0};
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
};

}  // namespace zem
