#include "reader/MpgIdxPictureReader.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "index/MpegSyntax.h"
#include "io/MultiFileReader.h"
#include "outside/avlib/AvLibrary.h"

namespace {

// Whether the media's first start code (within its first 64 KiB) is a pack header:
// a program stream; anything else is taken as a video elementary stream.
int sniffProgramStream(const CString& path) {
  // A DVD title's VOBs joined by "+": the first of them.
  FILE* f = std::fopen(zem::joinedMediaPaths(path).front().toUtf8().c_str(), "rb");
  if (!f) return -1;
  std::vector<uint8_t> head(65536);
  const size_t n = std::fread(head.data(), 1, head.size(), f);
  std::fclose(f);
  if (n < 4) return 0;
  // A pack header anywhere in the head: a program stream cut inside a pack begins with
  // the rest of a packet, whose payload may hold other start codes.
  for (size_t at = zem::findStartCode(head.data(), 0, n - 3); at < n - 3;
       at = zem::findStartCode(head.data(), at + 3, n - 3))
    if (head[at + 3] == zem::kPackStartCode) return 1;
  return 0;
}

}  // namespace

QeMpgIdxPictureReader::QeMpgIdxPictureReader() = default;
QeMpgIdxPictureReader::~QeMpgIdxPictureReader() = default;

void QeMpgIdxPictureReader::close() {
  decoder_.reset();
  source_.reset();
  order_ = zem::DisplayOrder{};
  closedGop_.clear();
  positioned_ = false;
  drained_ = false;
  nextCoded_ = 0;
  lastDisplay_ = -1;
  lastPts_ = -1;
  haveCurrent_ = false;
  currentFrame_ = -1;
  sent_ = 0;
}

int QeMpgIdxPictureReader::Initialize() {
  close();
  error_.clear();
  return 1;
}

int QeMpgIdxPictureReader::SetInputFile(const CString& path) {
  close();
  error_.clear();
  const int ps = sniffProgramStream(path);
  if (ps < 0) {
    error_ = "cannot open " + path.toUtf8();
    return 0;
  }
  source_ = ps ? zem::openPsFrameSource(path, &error_) : zem::openEsFrameSource(path, &error_);
  if (!source_) return 0;
  const std::vector<uint8_t>& types = source_->pictureTypes();
  const int32_t firstKey = [&types] {
    for (size_t i = 0; i < types.size(); ++i)
      if (types[i] == 1) return int32_t(i);
    return int32_t(-1);
  }();
  order_ = zem::computeDisplayOrder(types, firstKey >= 0 && gopClosedAt(firstKey));
  decoder_ = std::make_unique<zem::CMpeg2VideoDecoder>();
  if (!decoder_->open(threads_)) {
    if (zem::avlib::available()) {
      error_ = "libavcodec has no usable MPEG-2 video decoder";
    } else {
      // The first failure; the log has them all.
      const std::string why = zem::avlib::loadError();
      error_ = "libav cannot be loaded: " + why.substr(0, why.find("; "));
    }
    close();
    return 0;
  }
  // Time stamps missing in the stream are carried on by the coded frame rate of the
  // sequence header: with 3:2 pull-down that is the display rate (30000/1001), not the
  // film rate the media information reports.
  double fps = firstKey >= 0 ? zem::frameRateFromCode(sequenceFrameRateCode(firstKey)) : 0;
  if (fps <= 0) fps = zem::frameRateFromCode(source_->frameRateCode());
  if (fps <= 0) fps = 25;
  framePeriod90k_ = 90000.0 / fps;
  return 1;
}

int QeMpgIdxPictureReader::GetPictureCount() const { return source_ ? int(order_.displayToCoded.size()) : 0; }
int QeMpgIdxPictureReader::GetCodedFrameCount() const { return source_ ? int(order_.codedToDisplay.size()) : 0; }

int QeMpgIdxPictureReader::GetDisplayFrame(int32_t codedFrame) const {
  if (!source_ || codedFrame < 0 || size_t(codedFrame) >= order_.codedToDisplay.size()) return -1;
  return order_.codedToDisplay[size_t(codedFrame)];
}

int QeMpgIdxPictureReader::GetCodedFrame(int32_t frame) const {
  if (!source_ || frame < 0 || size_t(frame) >= order_.displayToCoded.size()) return -1;
  return order_.displayToCoded[size_t(frame)];
}

uint32_t QeMpgIdxPictureReader::sequenceFrameRateCode(int32_t keyFrame) {
  if (source_->readFrame(keyFrame, bytes_) <= 0 || bytes_.size() < 4) return 0;
  const size_t n = bytes_.size(), limit = n - 3;
  for (size_t i = zem::findStartCode(bytes_.data(), 0, limit); i < limit;
       i = zem::findStartCode(bytes_.data(), i + 3, limit)) {
    const uint8_t code = bytes_[i + 3];
    if (code == zem::kPictureStartCode) break;
    if (code == zem::kSequenceHeaderCode) {
      auto sh = zem::parseSequenceHeader(bytes_.data() + i + 4, n - i - 4);
      return sh ? sh->frame_rate_code : 0;
    }
  }
  return 0;
}

bool QeMpgIdxPictureReader::gopClosedAt(int32_t keyFrame) {
  auto it = closedGop_.find(keyFrame);
  if (it != closedGop_.end()) return it->second;
  bool closed = false;
  // The GOP header, when there is one, precedes the I picture's header in its frame.
  if (source_->readFrame(keyFrame, bytes_) > 0 && bytes_.size() >= 4) {
    const size_t n = bytes_.size(), limit = n - 3;
    for (size_t i = zem::findStartCode(bytes_.data(), 0, limit); i < limit;
         i = zem::findStartCode(bytes_.data(), i + 3, limit)) {
      const uint8_t code = bytes_[i + 3];
      if (code == zem::kPictureStartCode) break;
      if (code == zem::kGroupStartCode) {
        auto gop = zem::parseGroupOfPicturesHeader(bytes_.data() + i + 4, n - i - 4);
        closed = gop && gop->closed_gop;
        break;
      }
    }
  }
  closedGop_[keyFrame] = closed;
  return closed;
}

int QeMpgIdxPictureReader::sendNext() {
  const int32_t c = nextCoded_;
  const int r = source_->readFrame(c, bytes_);
  if (r <= 0) {
    error_ = "cannot read coded frame " + std::to_string(c) + " through the index";
    return -1;
  }
  ++nextCoded_;
  ++sent_;
  // A picture the decoder refuses as damaged is lost to it as to a linear decode; the
  // display numbers that follow tell whether the wanted picture came out.
  decoder_->send(bytes_.data(), bytes_.size(), c);
  return 1;
}

int QeMpgIdxPictureReader::decodeTo(int32_t frame) {
  if (haveCurrent_ && currentFrame_ == frame) return 1;
  const std::vector<uint8_t>& types = source_->pictureTypes();
  const int32_t coded = order_.displayToCoded[size_t(frame)];
  const int32_t start = zem::decodeStartFor(types, coded, [this](int32_t k) { return gopClosedAt(k); });
  if (start < 0) {
    error_ = "no I picture precedes coded frame " + std::to_string(coded);
    return -1;
  }
  // Going on from where the decoder stands is never more work than a jump when the
  // picture lies ahead of it and its decode would start at or before that point.
  const bool warm = positioned_ && !drained_ && frame > lastDisplay_ && start <= nextCoded_;
  if (!warm) {
    decoder_->flush();
    nextCoded_ = start;
    lastDisplay_ = -1;
    lastPts_ = -1;
    drained_ = false;
    positioned_ = true;
  }
  haveCurrent_ = false;
  const int32_t count = int32_t(types.size());
  for (;;) {
    zem::DecodedPicture pic;
    const int r = decoder_->receive(pic);
    if (r == 1) {
      if (pic.tag < 0 || pic.tag >= count) continue;
      const int32_t d = order_.codedToDisplay[size_t(pic.tag)];
      if (d < 0) continue;
      if (d <= lastDisplay_) {
        error_ = "the decoder gave picture " + std::to_string(d) + " out of display order";
        positioned_ = false;
        return -1;
      }
      int64_t pts = source_->presentationTime(int32_t(pic.tag));
      if (pts >= 0) {
        anchorPts_ = pts;
        fieldsSinceAnchor_ = 0;
      } else if (lastPts_ >= 0 && d == lastDisplay_ + 1) {
        // Carried on from the last stamped picture in field periods (two per picture,
        // one more per repeated field), rounded down as a demuxer that carries time
        // stamps on does, so no rounding adds up.
        fieldsSinceAnchor_ += 2 + lastRepeat_;
        pts = anchorPts_ + int64_t(std::floor(framePeriod90k_ / 2.0 * double(fieldsSinceAnchor_)));
      }
      lastDisplay_ = d;
      lastPts_ = pts;
      lastRepeat_ = pic.repeatPict;
      if (d == frame) {
        current_ = pic;
        currentFrame_ = frame;
        currentPts_ = pts;
        haveCurrent_ = true;
        return 1;
      }
      if (d > frame) {
        error_ = "picture " + std::to_string(frame) + " was not decodable (damaged or missing data)";
        positioned_ = false;
        return -1;
      }
      continue;
    }
    if (r == 0 && !drained_) {
      if (nextCoded_ >= count) {
        decoder_->drain();
        drained_ = true;
      } else if (sendNext() <= 0) {
        positioned_ = false;
        return -1;
      }
      continue;
    }
    error_ = r < -1 ? "the decoder failed before picture " + std::to_string(frame)
                    : "the stream ended before picture " + std::to_string(frame);
    positioned_ = false;
    return -1;
  }
}

void QeMpgIdxPictureReader::fill(ZEM_DECODED_PICTURE& out) const {
  const zem::DecodedPicture& p = current_;
  for (int i = 0; i < 3; ++i) {
    out.planes[i] = p.plane[i];
    out.strides[i] = p.stride[i];
  }
  out.width = p.width;
  out.height = p.height;
  out.chromaFormat = p.chromaFormat;
  out.chromaWidth = p.chromaWidth;
  out.chromaHeight = p.chromaHeight;
  out.frame = currentFrame_;
  out.codedFrame = int32_t(p.tag);
  out.pictureType = p.pictureType;
  out.repeatFirstField = p.repeatFirstField ? 1 : 0;
  out.topFieldFirst = p.topFieldFirst ? 1 : 0;
  out.progressive = p.progressive ? 1 : 0;
  out.pts = currentPts_;
}

int QeMpgIdxPictureReader::GetPicture(int32_t frame, ZEM_DECODED_PICTURE& picture) {
  if (!source_ || frame < 0 || size_t(frame) >= order_.displayToCoded.size()) return 0;
  error_.clear();
  const int r = decodeTo(frame);
  if (r <= 0) return r;
  fill(picture);
  return 1;
}

int QeMpgIdxPictureReader::GetPictureByCodedFrame(int32_t codedFrame, ZEM_DECODED_PICTURE& picture) {
  const int d = GetDisplayFrame(codedFrame);
  if (d < 0) return 0;
  return GetPicture(d, picture);
}

// ---- ZEM_MpgIdxPictureReader ----

ZEM_MpgIdxPictureReader::ZEM_MpgIdxPictureReader() : impl_(new QeMpgIdxPictureReader) {}
ZEM_MpgIdxPictureReader::~ZEM_MpgIdxPictureReader() { delete impl_; }
int ZEM_MpgIdxPictureReader::Initialize() { return impl_->Initialize(); }
// No exception crosses the public interface: memory running out while a damaged index
// or stream is read ends the call with its failure result.
int ZEM_MpgIdxPictureReader::SetInputFile(const CString& path) {
  try {
    return impl_->SetInputFile(path);
  } catch (const std::exception&) {
    impl_->Initialize();
    return 0;
  }
}
int ZEM_MpgIdxPictureReader::GetPictureCount() { return impl_->GetPictureCount(); }
int ZEM_MpgIdxPictureReader::GetCodedFrameCount() { return impl_->GetCodedFrameCount(); }
int ZEM_MpgIdxPictureReader::GetPicture(int32_t frame, ZEM_DECODED_PICTURE& picture) {
  try {
    return impl_->GetPicture(frame, picture);
  } catch (const std::exception&) {
    return -1;
  }
}
int ZEM_MpgIdxPictureReader::GetPictureByCodedFrame(int32_t codedFrame, ZEM_DECODED_PICTURE& picture) {
  try {
    return impl_->GetPictureByCodedFrame(codedFrame, picture);
  } catch (const std::exception&) {
    return -1;
  }
}
int ZEM_MpgIdxPictureReader::GetDisplayFrame(int32_t codedFrame) { return impl_->GetDisplayFrame(codedFrame); }
int ZEM_MpgIdxPictureReader::GetCodedFrame(int32_t frame) { return impl_->GetCodedFrame(frame); }
