// CMultiFileReader: an ordered list of files read as one continuous byte range, with
// one file open at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "api/ZemString.h"
#include "io/FileStream.h"
#include "platform/MappedFile.h"

class CMultiFileReader {
 public:
  explicit CMultiFileReader(uint32_t largeBlocks = 0);
  ~CMultiFileReader();
  CMultiFileReader(const CMultiFileReader&) = delete;
  CMultiFileReader& operator=(const CMultiFileReader&) = delete;

  // 1 when the first file could be opened, else 0.
  int open(const std::vector<CString>& paths);
  int64_t length() const;
  const std::vector<CString>& paths() const { return paths_; }
  int64_t position() const { return position_; }
  // 1, or 0 when offset is outside [0, length) (the position is then unchanged).
  int seek(int64_t offset);
  // Bytes delivered, or 0 or less on failure (-1 at or beyond the end). In a
  // front-to-back pass (beginSequential) a read never fails before the end: bytes that
  // cannot be read (a read error, retried once, or a file that has become shorter than
  // it was at open) are delivered as zeros, at least up to the end of their 2048-byte
  // sector, and recorded in unreadable().
  int read(void* buffer, int32_t count);
  // The positioned read every reader of the joined source uses: up to count bytes at
  // offset, read on across file boundaries until count bytes are in or the source ends.
  // Returns the count read (0 when offset is outside [0, length)); the position is left
  // after the last byte read.
  uint32_t readAt(int64_t offset, void* buffer, uint32_t count);
  // The count bytes at offset, read in place from a memory mapping of the file that
  // holds them; null when they do not lie in one file, when the file is no plain local
  // file, or when mapping is off. A null answer means: read them. The pointer stays
  // valid until the reader is opened again or destroyed. The position is unchanged.
  const uint8_t* view(int64_t offset, int64_t count);

  // One front-to-back pass of views (an index scan): mappings made from now on stream
  // (see zem::MappedFile), and release(offset) says that no view before offset is asked
  // for again, so the bytes well behind it may be unmapped. endSequential drops every
  // mapping, so that later views map the files afresh.
  void beginSequential();
  void release(int64_t offset);
  void endSequential();
  // The byte ranges [first, second) that front-to-back passes since open could not read
  // (merged, in order).
  const std::vector<std::pair<int64_t, int64_t>>& unreadable() const { return unreadable_; }
  static constexpr int64_t kSectorBytes = 2048;

 private:
  int fileAt(int64_t offset) const;
  // Reads from the file that holds the position, never past its end: bytes read, 0 when
  // the file ends early, -1 on a read error.
  int readInFile(uint8_t* out, int32_t count);
  void noteUnreadable(int64_t from, int64_t to);
  bool makeCurrent(int index);
  int64_t fileStart(int index) const;

  std::vector<CString> paths_;
  // Per file: its mapping, made on the first view into it (tried once).
  std::vector<std::unique_ptr<zem::MappedFile>> maps_;
  std::vector<bool> mapTried_;
  std::vector<int64_t> endOffsets_;
  std::unique_ptr<CFileStream> current_;
  int64_t position_ = 0;
  int32_t currentIndex_ = -1;
  uint32_t largeBlocks_ = 0;
  bool sequential_ = false;
  std::vector<std::pair<int64_t, int64_t>> unreadable_;
};

namespace zem {

// The files of a media path: one file when the path names an existing file (whatever
// "+" it holds), else the paths joined by "+" where an absolute path follows the "+"
// (a drive letter and ":" two places on, or "/" right after it). A DVD title's VOBs are
// handed over this way: "/d/VTS_01_1.VOB+/d/VTS_01_2.VOB".
std::vector<CString> joinedMediaPaths(const CString& mediaPath);
// True when every file of the media path exists.
bool joinedMediaExists(const CString& mediaPath);

}  // namespace zem
