#include "esindex/Mpeg2ESIdxReader.h"

#include "mpeg/MpegSyntax.h"

#include <cmath>
#include <limits>

#include "esindex/EsIndexFormat.h"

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

  CString idxPath = explicitIndex_.IsEmpty() ? path + u".idx" : explicitIndex_;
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
  if (ReadInfo() <= 0) return 0;
  if (ReadIndex() <= 0) return 0;
  open_ = true;
  return 1;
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
  int r = input_->SetPosition(f.offset);
  if (r < 1) return r;
  if (f.size == 0) return 1;
  r = input_->Read(buffer, int32_t(f.size));
  if (r <= 0) return r;
  // A frame cut short by the end of the file (the stream changed since it was indexed)
  // is not a frame.
  if (r < int32_t(f.size)) return 0;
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
