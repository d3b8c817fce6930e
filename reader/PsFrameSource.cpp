// The coded frames of a program stream through its ".idx" file: the index is loaded once
// and checked against the media (zem::idx::loadIndexFor), the bytes come from the video
// frame reader over its entries (CVideoFrameIdxReader, without the index reader's probe
// and audio side); the entries' packet positions locate the PES headers whose time
// stamps belong to the pictures and let the index be checked against the media.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "index/IdxFormat.h"
#include "index/IndexLocation.h"
#include "index/LoadedIndex.h"
#include "mpeg/MpegSyntax.h"
#include "io/ByteReader.h"
#include "io/MultiFileReader.h"
#include "mpeg/PesHeader.h"
#include "outside/fileaccess/FileAccess.h"
#include "reader/CodedFrameSource.h"
#include "reader/VideoFrameIdxReader.h"

namespace zem {
namespace {

constexpr uint8_t kVideoStreamFirst = 0xE0;
constexpr uint8_t kVideoStreamLast = 0xE1;  // the index takes 0xE1 packets as the same stream

// The PES header of a video packet at a position of the media.
struct VideoPesHeader {
  bool valid = false;
  uint8_t streamId = 0;
  uint32_t payloadBytes = 0;  // PES_packet_length less the header
  int64_t pts = -1;
};

// Positioned reads of the media: one file through a window buffer, a DVD title's VOBs
// joined by "+" through the multi-file reader.
class MediaReads {
 public:
  explicit MediaReads(size_t block) : file_(block) {}
  bool open(const CString& path) {
    const std::vector<CString> parts = joinedMediaPaths(path);
    if (parts.size() == 1) return file_.open(parts[0].toUtf8());
    joined_ = std::make_unique<CMultiFileReader>();
    return joined_->open(parts) > 0;
  }
  int64_t size() const { return joined_ ? joined_->length() : file_.size(); }
  bool seek(int64_t pos) { return joined_ ? joined_->seek(pos) > 0 : file_.seek(pos); }
  int64_t read(void* buf, uint64_t count) {
    return joined_ ? joined_->read(buf, int32_t(std::min<uint64_t>(count, INT32_MAX))) : file_.read(buf, count);
  }

 private:
  BufferedFileReader file_;
  std::unique_ptr<CMultiFileReader> joined_;
};

class CPsFrameSource final : public CCodedFrameSource {
 public:
  bool open(const CString& path, std::string* error, const CString& indexPath) {
    const std::string p = path.toUtf8();
    std::string why;
    const int r = openIndexed(path, indexPath, why);
    if (r <= 0) {
      if (error) *error = !why.empty() ? why : "cannot open the program stream " + p + " with its index (make it with zemidx index)";
      return false;
    }
    frameRateCode_ = image_->video.frameRateCode;
    for (const VideoFrameInfo& e : entries()) types_.push_back(e.pictureType);
    if (!stamps_.open(path)) {
      if (error) *error = "cannot open " + p;
      return false;
    }
    path_ = path;
    return true;
  }

  const std::vector<uint8_t>& pictureTypes() const override { return types_; }

  int readFrame(int32_t i, std::vector<uint8_t>& bytes) override {
    int size = 0;
    unsigned type = 0;
    int r = video_.getFrame(nullptr, i, &size, &type);
    if (r <= 0) return r;
    if (size <= 0 || size > kMaxCodedFrameBytes || size > stamps_.size()) return 0;
    bytes.resize(size_t(size));
    return video_.getFrame(bytes.data(), i, &size, &type);
  }

  int64_t presentationTime(int32_t i) override {
    if (i < 0 || size_t(i) >= entries().size()) return -1;
    // A PES time stamp belongs to the first picture that begins in its packet.
    if (i > 0 && entries()[size_t(i - 1)].packetPos == entries()[size_t(i)].packetPos) return -1;
    const VideoPesHeader h = readPesHeader(stamps_, int64_t(entries()[size_t(i)].packetPos));
    return h.valid ? h.pts : -1;
  }

  uint32_t frameRateCode() const override { return frameRateCode_; }
  bool isProgramStream() const override { return true; }

  std::string checkAgainstMedia(const std::vector<int32_t>& frames) override {
    // The check's reads go through a window of their own, opened for the first check.
    if (!checkOpen_) {
      if (!checkMedia_.open(path_)) return "the media cannot be opened";
      checkOpen_ = true;
    }
    const int64_t size = checkMedia_.size();
    uint64_t previous = 0;
    for (size_t i = 0; i < entries().size(); ++i) {
      const VideoFrameInfo& e = entries()[i];
      const std::string name = "frame " + std::to_string(i);
      if (int64_t(e.packetPos) >= size)
        return name + " lies beyond the end of the media (" + std::to_string(size) + " bytes)";
      if (e.packetPos < previous) return name + " lies before the frame ahead of it";
      previous = e.packetPos;
      const VideoPesHeader h = readPesHeader(checkMedia_, int64_t(e.packetPos));
      if (!h.valid) return name + " does not point at a video packet";
      if (e.offset >= h.payloadBytes) return name + " begins beyond its packet's payload";
    }
    std::vector<int32_t> check = frames;
    if (!entries().empty()) {
      check.push_back(0);
      check.push_back(int32_t(entries().size()) - 1);
    }
    std::vector<uint8_t> bytes;
    for (int32_t f : check) {
      if (f < 0 || size_t(f) >= entries().size()) continue;
      if (readFrame(f, bytes) <= 0) return "frame " + std::to_string(f) + " cannot be read (the media is shorter)";
      std::string why = checkFrameStart(bytes, types_[size_t(f)]);
      if (!why.empty()) return "frame " + std::to_string(f) + " " + why;
    }
    return "";
  }

 private:
  // The media and its index as the index reader opens them: 1, 0 when either is missing
  // or cannot be read, kIndexMismatch with why set when the index does not describe the
  // media.
  int openIndexed(const CString& path, const CString& explicitIndex, std::string& why) {
    if (!joinedMediaExists(path)) return 0;
    const CString indexPath = explicitIndex.IsEmpty() ? indexPathForReader(path) : explicitIndex;
    if (indexPath.IsEmpty() || !ZMCT_FileExists(CComBSTR(indexPath.str()))) return 0;
    const int r = media_->open(joinedMediaPaths(path));
    if (r <= 0) return r;
    const int loaded = idx::loadIndexFor(indexPath, path, *media_, image_, why);
    if (loaded <= 0) return loaded;
    video_.setSources(media_.get(), image_);
    return 1;
  }

  static VideoPesHeader readPesHeader(MediaReads& media, int64_t pos) {
    VideoPesHeader h;
    uint8_t b[14] = {};
    if (!media.seek(pos)) return h;
    const int64_t n = media.read(b, sizeof b);
    PesHeader pes;
    if (n < 0 || !zem::readPesHeader(b, size_t(n), pes)) return h;
    h.streamId = pes.streamId;
    if (h.streamId < kVideoStreamFirst || h.streamId > kVideoStreamLast) return h;
    // Only the MPEG-2 PES header syntax is indexed.
    if (!pes.mpeg2() || !pes.headerFits()) return h;
    h.payloadBytes = pes.payloadLength();
    if (pes.hasPts() && pes.headerDataLength >= 5 && n >= 14) h.pts = decodePesTimeStamp(b + kPesTimeStampOffset);
    h.valid = true;
    return h;
  }

  // The video entries of the loaded index.
  const std::vector<VideoFrameInfo>& entries() const { return image_->videoEntries; }

  // The media the frames are read from and its index, and the frame reader over both.
  std::unique_ptr<CMultiFileReader> media_ = std::make_unique<CMultiFileReader>(0);
  std::shared_ptr<const idx::IdxFileImage> image_ = std::make_shared<const idx::IdxFileImage>();
  CVideoFrameIdxReader video_;
  std::vector<uint8_t> types_;
  uint32_t frameRateCode_ = 0;
  CString path_;
  // The media for checkAgainstMedia (opened by its first call).
  MediaReads checkMedia_{64 * 1024};
  bool checkOpen_ = false;
  // The time stamps of single pictures (the time line reads those of the I pictures
  // when it opens): one small block each, not a 64 KiB window.
  MediaReads stamps_{4096};
};

}  // namespace

std::unique_ptr<CCodedFrameSource> openPsFrameSource(const CString& path, std::string* error,
                                                     const CString& indexPath) {
  auto s = std::make_unique<CPsFrameSource>();
  if (!s->open(path, error, indexPath)) return nullptr;
  return s;
}

}  // namespace zem
