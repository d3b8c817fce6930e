// The coded frames of an MPEG video elementary stream through its ES index. An
// elementary stream carries no time stamps, so no frame has a presentation time.
#include <sys/stat.h>

#include <cstdio>

#include "esindex/Mpeg2ESIdxReader.h"
#include "index/MpegSyntax.h"
#include "reader/CodedFrameSource.h"

namespace zem {

std::string checkFrameStart(const std::vector<uint8_t>& bytes, uint8_t type) {
  const size_t n = bytes.size();
  if (n < 4 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1) return "does not begin with a start code";
  const uint8_t first = bytes[3];
  if (first != kSequenceHeaderCode && first != kGroupStartCode && first != kPictureStartCode)
    return "does not begin with a sequence, GOP or picture header";
  // The first picture header of the frame: start codes from the first one on, each
  // followed by its code byte.
  const size_t limit = n - 2;
  size_t i = 0;
  while (bytes[i + 3] != kPictureStartCode) {
    if (i + 3 >= limit) return "holds no picture header";
    i = findStartCode(bytes.data(), i + 3, limit);
    if (i >= limit || i + 3 >= n) return "holds no picture header";
  }
  auto ph = parsePictureHeader(bytes.data() + i + 4, n - i - 4);
  if (!ph) return "has a picture header cut short";
  if (first != kSequenceHeaderCode && ph->picture_coding_type != type)
    return "is a picture of type " + std::to_string(ph->picture_coding_type) + " where the index says " +
           std::to_string(type);
  return "";
}

namespace {

class CEsFrameSource final : public CCodedFrameSource {
 public:
  bool open(const CString& path, std::string* error, const CString& indexPath) {
    reader_.setIndexPath(indexPath);
    if (reader_.SetInputFile(path) <= 0) {
      if (error)
        *error = "cannot open the elementary stream or its index " +
                 (indexPath.IsEmpty() ? path.toUtf8() + ".idx" : indexPath.toUtf8());
      return false;
    }
    struct stat st {};
    if (::stat(path.toUtf8().c_str(), &st) != 0) {
      if (error) *error = "cannot read " + path.toUtf8();
      return false;
    }
    mediaSize_ = int64_t(st.st_size);
    path_ = path.toUtf8();
    for (const ES_FRAME_INFO& f : reader_.frames()) types_.push_back(uint8_t(f.pictureType));
    return true;
  }

  const std::vector<uint8_t>& pictureTypes() const override { return types_; }

  int readFrame(int32_t i, std::vector<uint8_t>& bytes) override {
    int32_t size = 0, type = 0;
    int r = reader_.GetFrame(i, nullptr, size, type);
    if (r <= 0) return r;
    if (size <= 0 || size > kMaxCodedFrameBytes || size > mediaSize_) return 0;
    bytes.resize(size_t(size));
    return reader_.GetFrame(i, bytes.data(), size, type);
  }

  int64_t presentationTime(int32_t) override { return -1; }

  // The index's last frame ends before a sequence_end_code and zero stuffing; nothing
  // else may follow it.
  bool tailIsStreamEnd(int64_t end) const {
    const int64_t rest = mediaSize_ - end;
    if (rest == 0) return true;
    if (rest < 0 || rest > 64) return false;
    std::vector<uint8_t> tail(static_cast<size_t>(rest));
    FILE* f = std::fopen(path_.c_str(), "rb");
    if (!f) return false;
    const bool got = std::fseek(f, long(end), SEEK_SET) == 0 && std::fread(tail.data(), 1, tail.size(), f) == tail.size();
    std::fclose(f);
    if (!got) return false;
    size_t i = 0;
    while (i < tail.size() && tail[i] == 0) ++i;
    if (i == tail.size()) return true;
    // 00 00 01 B7, its zero prefix counted above.
    if (i < 2 || i + 2 > tail.size() || tail[i] != 1 || tail[i + 1] != kSequenceEndCode) return false;
    for (i += 2; i < tail.size(); ++i)
      if (tail[i] != 0) return false;
    return true;
  }
  uint32_t frameRateCode() const override { return reader_.header().frameRateCode; }
  bool isProgramStream() const override { return false; }

  std::string checkAgainstMedia(const std::vector<int32_t>& frames) override {
    const auto& recs = reader_.frames();
    if (recs.empty()) return "";
    // Frames follow one another without a gap, and the last one ends the file.
    for (size_t i = 0; i < recs.size(); ++i) {
      const int64_t end = recs[i].offset + int64_t(recs[i].size);
      if (recs[i].offset < 0 || end > mediaSize_)
        return "frame " + std::to_string(i) + " lies beyond the end of the media (" + std::to_string(mediaSize_) +
               " bytes)";
      if (i + 1 < recs.size() && end != recs[i + 1].offset)
        return "frame " + std::to_string(i) + " does not end where frame " + std::to_string(i + 1) + " begins";
    }
    const int64_t last = recs.back().offset + int64_t(recs.back().size);
    if (!tailIsStreamEnd(last))
      return "the last frame ends at byte " + std::to_string(last) + " but the media has " +
             std::to_string(mediaSize_) + " bytes";
    std::vector<int32_t> check = frames;
    check.push_back(0);
    check.push_back(int32_t(recs.size()) - 1);
    std::vector<uint8_t> bytes;
    for (int32_t f : check) {
      if (f < 0 || size_t(f) >= recs.size()) continue;
      if (readFrame(f, bytes) <= 0) return "frame " + std::to_string(f) + " cannot be read";
      std::string why = checkFrameStart(bytes, types_[size_t(f)]);
      if (!why.empty()) return "frame " + std::to_string(f) + " " + why;
    }
    return "";
  }

 private:
  CMpeg2ESIdxReader reader_;
  std::vector<uint8_t> types_;
  int64_t mediaSize_ = 0;
  std::string path_;
};

}  // namespace

std::unique_ptr<CCodedFrameSource> openEsFrameSource(const CString& path, std::string* error,
                                                     const CString& indexPath) {
  auto s = std::make_unique<CEsFrameSource>();
  if (!s->open(path, error, indexPath)) return nullptr;
  return s;
}

}  // namespace zem
