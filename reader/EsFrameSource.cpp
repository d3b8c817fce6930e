// The coded frames of an MPEG video elementary stream through its ES index. An
// elementary stream carries no time stamps, so no frame has a presentation time.
//
// The ES index holds one record per picture header, so a frame coded as two field
// pictures has two records. The decoder takes a frame as a unit: the two field records
// of one frame are served as one coded frame (their bytes joined, the picture type of
// the first field), as the program-stream index stores them. Which records are fields
// comes from their picture coding extensions: the first records are looked at when the
// source opens, and only when one of them is a field picture are all of them (their
// first bytes) read, so a stream of frame pictures costs nothing more to open.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "esindex/Mpeg2ESIdxReader.h"
#include "mpeg/MpegSyntax.h"
#include "outside/fileaccess/FileAccess.h"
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
        *error = !reader_.indexError().empty()
                     ? reader_.indexError()
                     : "cannot open the elementary stream or its index " + reader_.indexPath().toUtf8();
      return false;
    }
    struct stat st {};
    if (::stat(path.toUtf8().c_str(), &st) != 0) {
      if (error) *error = "cannot read " + path.toUtf8();
      return false;
    }
    mediaSize_ = int64_t(st.st_size);
    path_ = path.toUtf8();
    pairFields();
    return true;
  }

  const std::vector<uint8_t>& pictureTypes() const override { return types_; }

  int readFrame(int32_t i, std::vector<uint8_t>& bytes) override {
    if (i < 0 || size_t(i) >= types_.size()) return 0;
    if (firstRecord_.empty()) return readRecord(i, bytes, 0);
    const int32_t first = firstRecord_[size_t(i)];
    const int32_t end = size_t(i) + 1 < firstRecord_.size() ? firstRecord_[size_t(i) + 1] : recordCount();
    bytes.clear();
    for (int32_t r = first; r < end; ++r) {
      const int got = readRecord(r, bytes, bytes.size());
      if (got <= 0) return got;
      if (int64_t(bytes.size()) > kMaxCodedFrameBytes) return 0;
    }
    return 1;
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
    check.push_back(int32_t(types_.size()) - 1);
    std::vector<uint8_t> bytes;
    for (int32_t f : check) {
      if (f < 0 || size_t(f) >= types_.size()) continue;
      if (readFrame(f, bytes) <= 0) return "frame " + std::to_string(f) + " cannot be read";
      std::string why = checkFrameStart(bytes, types_[size_t(f)]);
      if (!why.empty()) return "frame " + std::to_string(f) + " " + why;
    }
    return "";
  }

 private:
  int32_t recordCount() const { return int32_t(reader_.frames().size()); }

  // Record r's bytes into bytes from at on (the vector grows to hold them).
  int readRecord(int32_t r, std::vector<uint8_t>& bytes, size_t at) {
    int32_t size = 0, type = 0;
    int got = reader_.GetFrame(r, nullptr, size, type);
    if (got <= 0) return got;
    if (size <= 0 || size > kMaxCodedFrameBytes || size > mediaSize_) return 0;
    bytes.resize(at + size_t(size));
    return reader_.GetFrame(r, bytes.data() + at, size, type);
  }

  struct PictureHead {
    uint32_t structure = 3;  // picture_structure: 1 top field, 2 bottom field, 3 frame
    int32_t temporalReference = -1;
  };
  // picture_structure and temporal_reference of record r's first picture; a frame
  // picture when it has no picture coding extension (MPEG-1) or cannot be read.
  PictureHead recordHead(BufferedFileReader& media, int32_t r) {
    PictureHead h;
    const ES_FRAME_INFO& rec = reader_.frames()[size_t(r)];
    // The picture header and its coding extension follow whatever sequence and GOP
    // headers begin the record; a few KiB hold them unless long user data comes first.
    for (size_t want : {size_t(4096), size_t(rec.size)}) {
      const size_t n = std::min<size_t>(want, rec.size);
      head_.resize(n);
      if (n < 8 || !media.seek(rec.offset) || media.read(head_.data(), n) != int64_t(n)) return h;
      const size_t limit = n - 3;
      bool picture = false;
      for (size_t i = findStartCode(head_.data(), 0, limit); i < limit; i = findStartCode(head_.data(), i + 3, limit)) {
        const uint8_t code = head_[i + 3];
        if (code == kPictureStartCode) {
          if (picture) return h;  // a second picture header before an extension: MPEG-1
          picture = true;
          auto ph = parsePictureHeader(head_.data() + i + 4, n - i - 4);
          if (!ph) return h;
          h.temporalReference = int32_t(ph->temporal_reference);
        } else if (picture && code == kExtensionStartCode && i + 4 < n &&
                   (head_[i + 4] >> 4) == kPictureCodingExtensionId) {
          auto pce = parsePictureCodingExtension(head_.data() + i + 4, n - i - 4);
          if (pce && pce->picture_structure >= 1 && pce->picture_structure <= 3) h.structure = pce->picture_structure;
          return h;
        } else if (picture && code >= 0x01 && code <= 0xAF) {
          return h;  // slices without a coding extension: MPEG-1
        }
      }
      if (n == rec.size) break;
    }
    return h;
  }

  // Builds the coded frames from the records: a field record followed by a record of
  // the other field with the same temporal_reference is one frame; every other record
  // (also a field whose partner was lost) is a frame of its own.
  void pairFields() {
    const auto& recs = reader_.frames();
    types_.clear();
    firstRecord_.clear();
    for (const ES_FRAME_INFO& f : recs) types_.push_back(uint8_t(f.pictureType));
    BufferedFileReader media(4096);
    if (recs.empty() || !media.open(path_)) return;
    constexpr int32_t kProbe = 16;
    bool fields = false;
    for (int32_t r = 0; r < std::min<int32_t>(kProbe, recordCount()) && !fields; ++r)
      fields = recordHead(media, r).structure != 3;
    if (!fields) return;
    std::vector<uint8_t> types;
    PictureHead next = recordHead(media, 0);
    for (int32_t r = 0; r < recordCount(); ++r) {
      const PictureHead h = next;
      if (r + 1 < recordCount()) next = recordHead(media, r + 1);
      firstRecord_.push_back(r);
      types.push_back(uint8_t(recs[size_t(r)].pictureType));
      if (h.structure != 3 && r + 1 < recordCount() && next.structure != 3 && next.structure != h.structure &&
          next.temporalReference == h.temporalReference) {
        ++r;  // the other field of the same frame
        if (r + 1 < recordCount()) next = recordHead(media, r + 1);
      }
    }
    types_ = std::move(types);
    head_.clear();
    head_.shrink_to_fit();
  }

  CMpeg2ESIdxReader reader_;
  std::vector<uint8_t> types_;
  // The first record of every coded frame, when the stream holds field pictures (empty:
  // one record per frame).
  std::vector<int32_t> firstRecord_;
  std::vector<uint8_t> head_;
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
