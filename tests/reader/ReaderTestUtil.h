// Helpers of the index reader tests: a program stream placed in a fresh folder with its
// index beside it (written by the index writer), hand-made index files, the oracles of
// ffmpeg and ffprobe, and a buffer that shows writes past its end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/ZemMpgIdxWriter.h"
#include "index/IdxFormat.h"

namespace readertest {

using Bytes = std::vector<uint8_t>;

// The media file linked into a fresh folder, indexed there by the index writer: the path
// of the media (its index lies beside it). Empty, with a test failure, when it fails.
std::string indexedCopy(const std::string& mediaPath);
// The same for a fixture (inside: the file inside a fixture folder).
std::string indexedFixture(const std::string& fixture, const std::string& inside = "");
// Writes media bytes to a fresh folder, indexes them with the writer; the media path.
std::string indexedBytes(const Bytes& media, const std::string& name = "s.vob");

// An index image: header, video head with the given count, the entries, and audio
// tables of the given entry counts (zero entries).
Bytes indexImage(const std::vector<VideoFrameInfo>& entries, uint32_t countInHead, uint8_t frameRateCode = 3,
                 const std::vector<uint32_t>& audioTableEntries = {});
// media and its index written as name and the beside index in a fresh folder; the media
// path.
std::string writeMediaWithIndex(const Bytes& media, const Bytes& index, const std::string& name = "s.vob");

// The index file beside a media path.
std::string besideIndex(const std::string& mediaPath);

// ffmpeg's video elementary stream of a program stream from its first sequence header.
Bytes ffmpegVideoFromFirstSequenceHeader(const std::string& path);
// ffprobe's picture types in coded order ("IBBP...").
std::string ffprobeCodedOrderTypes(const std::string& path);

// A buffer of size bytes followed by a guard band: intact() is false when anything wrote
// past size.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t size);
  uint8_t* data() { return b_.data(); }
  bool intact() const;

 private:
  static constexpr size_t kGuard = 4096;
  static constexpr uint8_t kFill = 0xA5;
  size_t size_;
  Bytes b_;
};

}  // namespace readertest
