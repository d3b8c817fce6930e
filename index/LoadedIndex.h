// A program stream's ".idx" file, read once and decoded whole: what the video, audio and
// picture readers and the tool take their header, table heads and entries from.
//
// The file is read in one go into a buffer that lives only for the decode; what stays is
// the decoded image (every count and offset checked against the file size by
// zem::idx::decodeFile), shared read-only between whoever holds it, so a reader never
// goes back to the file. Index files of 2 GiB or more are not read: their offsets are
// 32 bits and no stream of this library comes near such a table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/ZemString.h"
#include "index/IdxFormat.h"

class CMultiFileReader;

namespace zem::idx {

// The largest index file that is read.
constexpr int64_t kMaxIndexFileBytes = INT32_MAX;

class LoadedIndex {
 public:
  enum class Status {
    Loaded,
    CannotOpen,  // missing, a folder, or not to be opened (error holds the system's reason)
    Unreadable,  // a read failed or came up short
    TooLarge,    // kMaxIndexFileBytes or more
    Empty,       // a file of 0 bytes
    Damaged,     // no well-formed index (error holds the decoder's reason)
  };

  LoadedIndex() = default;

  // Reads and decodes the index file at path. With entries false every count and offset
  // is still checked but only the header and table heads are decoded (the entry vectors
  // stay empty), and the file is read in place when input mapping is enabled.
  static LoadedIndex load(const std::string& utf8Path, bool entries = true);
  static LoadedIndex load(const CString& path, bool entries = true) { return load(path.toUtf8(), entries); }

  bool loaded() const { return status_ == Status::Loaded; }
  Status status() const { return status_; }
  // Whether the file was there to be read but is no index: empty or damaged. The
  // readers refuse such a file as one that does not describe its media.
  bool malformed() const { return status_ == Status::Empty || status_ == Status::Damaged; }
  // Why the load failed (empty when it did not): the system's reason when the file
  // cannot be opened or read, "the index file is empty", or what the decoder found.
  const std::string& error() const { return error_; }
  int64_t fileSize() const { return fileSize_; }

  // The decoded index; null unless loaded.
  std::shared_ptr<const IdxFileImage> image() const { return image_; }
  // The decoded index for a caller that keeps it as its own: moved out when this object
  // is its only holder, else copied. Nothing unless loaded.
  std::optional<IdxFileImage> takeImage() &&;

 private:
  static LoadedIndex failed(Status status, std::string why);

  Status status_ = Status::CannotOpen;
  std::string error_;
  int64_t fileSize_ = 0;
  std::shared_ptr<IdxFileImage> image_;
};

// The index at indexPath loaded for the media the reader has open at mediaPath, and
// checked against it (indexMismatch): 1 with image set; 0 when the file cannot be read
// (missing, unreadable, too large); kIndexMismatch (-3) with error := the one-line
// "does not describe" message when the file is empty, damaged or not this media's.
int loadIndexFor(const CString& indexPath, const CString& mediaPath, CMultiFileReader& media,
                 std::shared_ptr<const IdxFileImage>& image, std::string& error);

// Entry i of the video table of an image; null when i lies outside it.
inline const VideoFrameInfo* videoEntryOf(const IdxFileImage& image, uint32_t i) {
  return i < image.videoEntries.size() ? &image.videoEntries[i] : nullptr;
}
// Audio table k of an image; null when the index has no table k.
inline const IdxAudioTable* audioTableOf(const IdxFileImage& image, uint32_t k) {
  return k < image.audio.size() ? &image.audio[k] : nullptr;
}
// The start time stamp of the image's first video entry; -1 without one.
inline int64_t firstVideoTimeStamp(const IdxFileImage& image) {
  return image.videoEntries.empty() ? -1 : startTimeStamp(image.videoEntries[0]);
}

}  // namespace zem::idx
