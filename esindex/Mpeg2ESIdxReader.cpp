#include "esindex/Mpeg2ESIdxReader.h"

#include "mpeg/MpegSyntax.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "esindex/EsIndexFormat.h"
#include "index/IndexLocation.h"
#include "index/IndexMediaCheck.h"

namespace {
constexpr uint32_t kFourCcMMES = 0x53454D4D;  // "MMES"
constexpr const char* kSourceTag = ".\\Mpeg2ESIdxReader";
}  // namespace

CMpeg2ESIdxReader::CMpeg2ESIdxReader() = default;
CMpeg2ESIdxReader::~CMpeg2ESIdxReader() = default;

int CMpeg2ESIdxReader::Initialize() {
  input_.reset();
  index_.reset();
  open_ = false;
  return 1;
}

int CMpeg2ESIdxReader::SetInputFile(const CString& path) {
  open_ = false;
  input_ = std::make_unique<ZMCT_FileAccess>();
  int r = input_->Initialize(32);
  if (r <= 0) return r;
  r = input_->OpenFile(CComBSTR(path.str()), 1);
  if (r <= 0) {
    log_ << "CMpeg2ESIdxReader SetInputFile error " << r << kSourceTag << __LINE__ << zem::endl;
    return r;
  }

  CString idxPath = explicitIndex_.IsEmpty() ? zem::esIndexPathForReader(path) : explicitIndex_;
  idxPath_ = idxPath;
  indexError_.clear();
  index_ = std::make_unique<ZMCT_FileAccess>();
  r = index_->Initialize(32);
  if (r <= 0) return r;
  r = index_->OpenFile(CComBSTR(idxPath.str()), 1);
  if (r <= 0) {
    log_ << "m_pIdxReader->OpenFile error " << r << kSourceTag << __LINE__ << zem::endl;
    return r;
  }

  inPath_ = path;
  idxPath_ = idxPath;
  indexError_.clear();
  if (ReadInfo() <= 0) return 0;
  if (ReadIndex() <= 0) return 0;
  // Before anything is served, the index must describe this stream.
  std::string why = mismatch(frames_, *input_, int64_t(input_->GetLength()));
  if (!why.empty()) {
    indexError_ = zem::idx::notDescribedMessage(idxPath_, inPath_, why);
    frames_.clear();
    return zem::idx::kIndexMismatch;
  }
  open_ = true;
  return 1;
}

namespace {

bool isStartCode(const uint8_t* b) { return b[0] == 0 && b[1] == 0 && b[2] == 1; }

// Up to n bytes at pos: the count read, -1 on a failed read.
int readAt(ZMCT_FileAccess& media, int64_t pos, uint8_t* out, int n) {
  if (media.SetPosition(pos) < 1) return -1;
  int got = 0;
  while (got < n) {
    const int r = media.Read(out + got, n - got);
    if (r < 0) return -1;
    if (r == 0) break;
    got += r;
  }
  return got;
}

}  // namespace

bool CMpeg2ESIdxReader::frameBytesMatch(const uint8_t* b, size_t size, uint32_t pictureType) {
  if (size < 4 || !isStartCode(b)) return false;
  if (b[3] == zem::kSequenceHeaderCode) return pictureType == 1;
  if (b[3] != zem::kPictureStartCode) return false;
  // A picture header cut off by the end of the stream was listed with type 0.
  if (size < 6) return true;
  return ((b[5] >> 3) & 7) == pictureType;
}

std::string CMpeg2ESIdxReader::mismatch(const std::vector<ES_FRAME_INFO>& frames, ZMCT_FileAccess& media,
                                        int64_t length) {
  if (frames.empty()) return "it lists no frame";
  int64_t end = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const ES_FRAME_INFO& f = frames[i];
    if (f.offset < end || f.size < 4)
      return "its frame " + std::to_string(i) + " overlaps the one before or is not a frame";
    // Compared before it is added: a hostile offset near the top of the range must not
    // overflow the sum.
    if (f.offset > length || int64_t(f.size) > length - f.offset)
      return "its frame " + std::to_string(i) + " at byte " + std::to_string(f.offset) + " runs past the end of the " +
             std::to_string(length) + "-byte stream";
    end = f.offset + int64_t(f.size);
  }
  // The stream may go on past the last frame: the index of a stopped job lists the
  // frames before the stop. The last frame must still end where a frame ends.
  uint8_t b[6];
  const size_t n = frames.size();
  const size_t sample[] = {0, 1, 2, n / 2, n - 1};
  for (size_t i : sample) {
    if (i >= n) continue;
    const ES_FRAME_INFO& f = frames[i];
    const int want = int(std::min<uint64_t>(sizeof b, f.size));
    if (readAt(media, f.offset, b, want) != want || !frameBytesMatch(b, size_t(want), f.pictureType) ||
        (i == 0 && b[3] != zem::kSequenceHeaderCode))
      return "frame " + std::to_string(i) + " is not where it lists it";
    // A frame ends where the start code of the next one (a picture or a sequence
    // header) or a sequence end code begins, or with the stream.
    const int64_t next = f.offset + int64_t(f.size);
    if (next + 4 <= length) {
      if (readAt(media, next, b, 4) != 4 || !isStartCode(b) ||
          (b[3] != zem::kPictureStartCode && b[3] != zem::kSequenceHeaderCode && b[3] != zem::kSequenceEndCode))
        return "frame " + std::to_string(i) + " does not end where it lists it";
    }
  }
  return {};
}

int CMpeg2ESIdxReader::ReadInfo() {
  uint8_t bytes[zem::kEsIndexInfoBytes];
  int r = index_->SetPosition(0);
  if (r >= 1) r = index_->Read(bytes, int(sizeof bytes));
  if (r > 0 && r < int(sizeof bytes)) r = 0;  // an index shorter than its header
  if (r <= 0 || !zem::decodeEsIndexInfo(bytes, header_)) {
    log_ << "ReadInfo error " << r << kSourceTag << __LINE__ << zem::endl;
    return 0;
  }
  return 1;
}

int CMpeg2ESIdxReader::ReadIndex() {
  frames_.clear();
  // The index must hold every record its header counts; checking the length first
  // keeps a damaged count from driving the loop (or the allocation) any further.
  uint64_t need = header_.frameCount == 0
                      ? 0
                      : uint64_t(ES_INDEX_RECORDS_OFFSET) + uint64_t(header_.frameCount) * zem::kEsFrameInfoBytes;
  int r = index_->SetPosition(ES_INDEX_RECORDS_OFFSET);
  if (r >= 1 && index_->GetLength() < need) r = 0;
  if (r >= 1) {
    frames_.reserve(header_.frameCount);
    uint8_t bytes[zem::kEsFrameInfoBytes];
    for (uint32_t i = 0; i < header_.frameCount; ++i) {
      r = index_->Read(bytes, int(sizeof bytes));
      ES_FRAME_INFO f;
      if (r < int(sizeof bytes) || !zem::decodeEsFrameInfo(bytes, f)) {
        if (r > 0) r = 0;
        break;
      }
      frames_.push_back(f);
    }
  }
  if (r < 1) {
    frames_.clear();
    log_ << "ReadIndex error " << r << kSourceTag << __LINE__ << zem::endl;
    return 0;
  }
  return 1;
}

double CMpeg2ESIdxReader::FrameRateFromCode(uint32_t code) {
  // The reserved and forbidden codes read as 25 frames per second.
  const double rate = zem::frameRateFromCode(code);
  return rate > 0 ? rate : 25.0;
}

int CMpeg2ESIdxReader::GetMediaInfo(QE_MEDIA_BASE_INFO_ST& info) {
  if (!open_ || !input_) return 0;
  info.fileSize = input_->GetLength();
  info.containerCode = ZEM_CONTAINER_MPEG2_ES;
  info.videoCodec = ZEM_VIDEO_CODEC_MPEG2;
  info.videoValueA = 1;
  info.videoValueB = 1;
  info.frameCount = header_.frameCount;
  info.frameRate = FrameRateFromCode(header_.frameRateCode);
  info.duration = int64_t(std::trunc(double(int64_t(header_.frameCount) * 10000000) / info.frameRate));
  info.videoFormat.biWidth = int32_t(header_.width);
  info.videoFormat.biHeight = int32_t(header_.height);
  info.videoFormat.biBitCount = header_.chromaFormat == 1 ? 12 : header_.chromaFormat == 3 ? 24 : 16;
  info.videoFormat.biCompression = kFourCcMMES;
  info.hasAudio = 0;
  info.audioCount = 0;
  info.gopLength = header_.gopLength;
  info.gopIFrames = header_.gopIFrames;
  info.gopBFrames = header_.gopBFrames;
  info.gopPFrames = header_.gopPFrames;
  info.videoFourCC = kFourCcMMES;
  info.chromaCode = header_.chromaFormat == 1 ? 1 : header_.chromaFormat == 3 ? 4 : 2;
  info.bitRate = header_.bitRate;
  return 1;
}

int CMpeg2ESIdxReader::GetMediaInfo(ZEM_MEDIA_INFO2& info) {
  QE_MEDIA_BASE_INFO_ST base;
  if (GetMediaInfo(base) <= 0) return -11;
  ZEM_MediaInfoTransformer transformer;
  int r = transformer.Info1TransToInfo2(&base, &info);
  return r > 0 ? 1 : r;
}

int CMpeg2ESIdxReader::GetFrame(int32_t frame, uint8_t* buffer, int32_t& size, int32_t& pictureType) {
  if (frame < 0 || uint32_t(frame) >= header_.frameCount || size_t(frame) >= frames_.size()) return 0;
  const ES_FRAME_INFO& f = frames_[size_t(frame)];
  // A record's size must fit the signed count of the out parameter and of the read.
  if (f.size > uint32_t(std::numeric_limits<int32_t>::max()) || f.offset < 0) return 0;
  size = int32_t(f.size);
  pictureType = int32_t(f.pictureType);
  if (!buffer) return 1;
  if (!input_) return 0;
  if (f.size == 0) return 1;
  const int r = readAt(*input_, f.offset, buffer, int32_t(f.size));
  if (r < 0) return 0;
  // A frame cut short by the end of the file, or whose bytes are not what its record
  // promises: the stream changed since it was indexed.
  if (r < int32_t(f.size) || !frameBytesMatch(buffer, f.size, f.pictureType)) {
    indexError_ = zem::idx::notDescribedMessage(idxPath_, inPath_,
                                                "frame " + std::to_string(frame) + " is not where it lists it");
    return zem::idx::kIndexMismatch;
  }
  return 1;
}

// ---- ZEM_ESFileIdxReader ----

ZEM_ESFileIdxReader::ZEM_ESFileIdxReader() : impl_(new CMpeg2ESIdxReader) {}
ZEM_ESFileIdxReader::~ZEM_ESFileIdxReader() { delete impl_; }
int ZEM_ESFileIdxReader::Initialize() { return impl_->Initialize(); }
int ZEM_ESFileIdxReader::SetInputFile(const CString& path) { return impl_->SetInputFile(path); }
int ZEM_ESFileIdxReader::GetMediaInfo(QE_MEDIA_BASE_INFO_ST& info) { return impl_->GetMediaInfo(info); }
int ZEM_ESFileIdxReader::GetFrame(int32_t frame, uint8_t* buffer, int32_t& size, int32_t& pictureType) {
  return impl_->GetFrame(frame, buffer, size, pictureType);
}
