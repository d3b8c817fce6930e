#include "reader/MpgIdxPictureReader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <thread>

#include "io/MultiFileReader.h"
#include "mpeg/MpegSyntax.h"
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

// Slice threads of the decoder when the caller names none: libavcodec's own choice (one
// per core and one more), but at most 4. A standard-definition MPEG-2 picture has 36 or
// 30 slice rows; more threads do not decode a picture faster, and starting them and
// waking them for every picture made the first picture after an open several
// milliseconds later on a machine of many cores.
int defaultDecoderThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores <= 1) return 1;
  return int(std::min(cores + 1, 4u));
}

}  // namespace

QeMpgIdxPictureReader::QeMpgIdxPictureReader() = default;
QeMpgIdxPictureReader::~QeMpgIdxPictureReader() = default;

void QeMpgIdxPictureReader::close() {
  decoder_.reset();
  source_.reset();
  order_ = zem::DisplayOrder{};
  slotToDisplay_.clear();
  displayToSlot_.clear();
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
  source_ = ps ? zem::openPsFrameSource(path, &error_, explicitIndex_)
               : zem::openEsFrameSource(path, &error_, explicitIndex_);
  if (!source_) return 0;
  const std::vector<uint8_t>& types = source_->pictureTypes();
  const int32_t firstKey = [&types] {
    for (size_t i = 0; i < types.size(); ++i)
      if (types[i] == 1) return int32_t(i);
    return int32_t(-1);
  }();
  order_ = zem::computeDisplayOrder(types, firstKey >= 0 && gopClosedAt(firstKey));
  decoder_ = std::make_unique<zem::CMpeg2VideoDecoder>();
  if (!decoder_->open(threads_ != 0 ? threads_ : defaultDecoderThreads())) {
    if (zem::avlib::decodersAvailable()) {
      error_ = "libavcodec has no usable MPEG-2 video decoder";
    } else {
      // The first failure; the log has them all.
      using zem::avlib::Library;
      const std::string why = zem::avlib::loadError({Library::avutil, Library::swresample, Library::avcodec});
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
  buildTimeline();
  return 1;
}

// The time line of a program stream comes from the PES time stamps of its I pictures
// (one read of a packet header each). Between two of them the stamps give the time
// elapsed; the pictures between them in the index should fill it. How many frame
// periods one picture takes is the median over the stream's GOPs (1 for plain video,
// 1.25 for 3:2 pull-down of film, where four pictures show ten fields), so no picture
// flags need to be read. Where the stamps give room for k >= 1 more pictures than the
// index has, k pictures were lost in a damaged stretch: the time line repeats the last
// good picture k times before the GOP that follows the damage. A stamp is taken only
// when the stamp after it agrees with it: a stamp that goes back or claims a gap that
// the next one does not confirm is taken as damaged and skipped, and a jump the next
// stamp confirms without a gap (a new time base) starts the count afresh. An
// elementary stream has no time stamps: its time line is the display order.
void QeMpgIdxPictureReader::buildTimeline() {
  const int32_t count = int32_t(order_.displayToCoded.size());
  slotToDisplay_.resize(size_t(count));
  displayToSlot_.resize(size_t(count));
  for (int32_t d = 0; d < count; ++d) slotToDisplay_[size_t(d)] = displayToSlot_[size_t(d)] = d;
  if (!source_->isProgramStream() || count < 2) return;
  const std::vector<uint8_t>& types = source_->pictureTypes();
  struct Anchor {
    int32_t display;
    int32_t coded;
    double pts;
  };
  std::vector<Anchor> anchors;
  for (int32_t d = 0; d < count; ++d) {
    const int32_t c = order_.displayToCoded[size_t(d)];
    if (types[size_t(c)] != 1) continue;
    const int64_t pts = source_->presentationTime(c);
    if (pts >= 0) anchors.push_back({d, c, double(pts)});
  }
  if (anchors.size() < 3) return;
  const double period = framePeriod90k_;
  std::vector<double> ratios;
  for (size_t k = 1; k < anchors.size(); ++k) {
    const double periods = (anchors[k].pts - anchors[k - 1].pts) / period;
    const int32_t pictures = anchors[k].display - anchors[k - 1].display;
    if (periods > 0 && pictures > 0) ratios.push_back(periods / double(pictures));
  }
  if (ratios.empty()) return;
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  const double perPicture = ratios[ratios.size() / 2];
  if (perPicture < 0.9 || perPicture > 1.6) return;  // no regular picture rate to go by
  // The pictures missing between anchors a and b (negative: more pictures than time).
  auto missing = [&](const Anchor& a, const Anchor& b) {
    return int64_t(std::llround((b.pts - a.pts) / period / perPicture)) - int64_t(b.display - a.display);
  };
  const int64_t maxMissing = int64_t(3600.0 * 90000.0 / period);  // more than an hour: a damaged stamp
  struct Gap {
    size_t a, b;      // the anchors on either side
    int32_t resume;   // the first coded frame after the lost stretch
  };
  std::vector<Gap> gaps;
  size_t a = 0;
  for (size_t b = 1; b < anchors.size(); ++b) {
    const int64_t lost = missing(anchors[a], anchors[b]);
    if (lost == 0) {
      a = b;
      continue;
    }
    const bool confirmed = b + 1 >= anchors.size() || missing(anchors[b], anchors[b + 1]) == 0;
    if (!confirmed) continue;  // b's stamp is damaged: measure from a to the next one
    if (lost > 0 && lost <= maxMissing) gaps.push_back({a, b, resumeAfterGap(anchors[a].coded, anchors[b].coded, perPicture)});
    a = b;  // a confirmed new position (after a gap or a new time base)
  }
  if (gaps.empty()) return;

  // The coded frames between a gap and the next I picture predict from pictures the
  // damage took (as do the leading B pictures of that I picture's GOP when it is open):
  // a decode gives no true picture for them, so the time line shows the last good
  // picture in their place as well.
  const int32_t coded = int32_t(types.size());
  std::vector<bool> dropped(size_t(coded), false);
  for (const Gap& g : gaps) {
    const int32_t key = anchors[g.b].coded;
    for (int32_t c = g.resume; c < key; ++c) dropped[size_t(c)] = true;
    if (!gopClosedAt(key))
      for (int32_t c = key + 1; c < coded && types[size_t(c)] == 3; ++c) dropped[size_t(c)] = true;
  }
  zem::DisplayOrder kept;
  kept.codedToDisplay.assign(size_t(coded), -1);
  for (int32_t c : order_.displayToCoded) {
    if (dropped[size_t(c)]) continue;
    kept.codedToDisplay[size_t(c)] = int32_t(kept.displayToCoded.size());
    kept.displayToCoded.push_back(c);
  }
  order_ = std::move(kept);

  // Slots: the pictures in display order, and before the first picture after each gap
  // as many repeats of the picture before it as put the gap's I picture at the slot its
  // time stamp gives.
  const int32_t shown = int32_t(order_.displayToCoded.size());
  slotToDisplay_.clear();
  displayToSlot_.assign(size_t(shown), -1);
  size_t gi = 0;
  for (int32_t d = 0; d < shown; ++d) {
    const int32_t c = order_.displayToCoded[size_t(d)];
    while (gi < gaps.size() && c >= gaps[gi].resume) {
      const Gap& g = gaps[gi++];
      const int32_t dA = order_.codedToDisplay[size_t(anchors[g.a].coded)];
      const int32_t dB = order_.codedToDisplay[size_t(anchors[g.b].coded)];
      if (dA < 0 || dB < d || d == 0) continue;
      const int64_t steps = int64_t(std::llround((anchors[g.b].pts - anchors[g.a].pts) / period / perPicture));
      const int64_t target = int64_t(displayToSlot_[size_t(dA)]) + steps - int64_t(dB - d);
      for (int64_t k = int64_t(slotToDisplay_.size()); k < target; ++k) slotToDisplay_.push_back(d - 1);
    }
    displayToSlot_[size_t(d)] = int32_t(slotToDisplay_.size());
    slotToDisplay_.push_back(d);
  }
}

// The first coded frame after the stretch lost between I pictures at coded frames
// first and next, from the PES time stamps of the frames between them: the first
// reference picture whose stamp lies further from the reference before it than the
// pictures between them account for, or the first B picture shown later than the last
// reference (a B picture before the gap shows before it). next when none is found.
int32_t QeMpgIdxPictureReader::resumeAfterGap(int32_t first, int32_t next, double perPicture) {
  const std::vector<uint8_t>& types = source_->pictureTypes();
  const double step = framePeriod90k_ * perPicture;
  int64_t lastRef = source_->presentationTime(first);
  int32_t lastRefAt = first;
  for (int32_t c = first + 1; c < next; ++c) {
    const int64_t pts = source_->presentationTime(c);
    if (types[size_t(c)] == 3) {
      if (pts >= 0 && lastRef >= 0 && double(pts) > double(lastRef) + step / 2) return c;
      continue;
    }
    if (pts >= 0 && lastRef >= 0 && double(pts - lastRef) > step * double(c - lastRefAt) + step / 2) return c;
    // A reference without a stamp of its own (it shares its packet with the picture
    // before it) shows where the pictures since the last one put it.
    if (pts >= 0) {
      lastRef = pts;
    } else if (lastRef >= 0) {
      lastRef += int64_t(step * double(c - lastRefAt));
    }
    lastRefAt = c;
  }
  return next;
}

int QeMpgIdxPictureReader::GetPictureCount() const { return source_ ? slotCount() : 0; }
int QeMpgIdxPictureReader::GetCodedFrameCount() const { return source_ ? int(order_.codedToDisplay.size()) : 0; }

int QeMpgIdxPictureReader::GetDisplayFrame(int32_t codedFrame) const {
  if (!source_ || codedFrame < 0 || size_t(codedFrame) >= order_.codedToDisplay.size()) return -1;
  const int32_t d = order_.codedToDisplay[size_t(codedFrame)];
  return d < 0 ? -1 : displayToSlot_[size_t(d)];
}

int QeMpgIdxPictureReader::GetCodedFrame(int32_t frame) const {
  if (!source_ || frame < 0 || frame >= slotCount()) return -1;
  return order_.displayToCoded[size_t(slotToDisplay_[size_t(frame)])];
}

int QeMpgIdxPictureReader::IsRepeat(int32_t frame) const {
  if (!source_ || frame < 0 || frame >= slotCount()) return -1;
  const int32_t d = slotToDisplay_[size_t(frame)];
  return displayToSlot_[size_t(d)] != frame ? 1 : 0;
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

void QeMpgIdxPictureReader::fill(ZEM_DECODED_PICTURE& out, int32_t slot) const {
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
  out.frame = slot;
  out.codedFrame = int32_t(p.tag);
  out.pictureType = p.pictureType;
  out.repeatFirstField = p.repeatFirstField ? 1 : 0;
  out.topFieldFirst = p.topFieldFirst ? 1 : 0;
  out.progressive = p.progressive ? 1 : 0;
  out.pts = currentPts_;
  // A repeat shows at its own slot's time, one frame period a slot after the picture.
  const int32_t own = displayToSlot_[size_t(currentFrame_)];
  if (out.pts >= 0 && slot != own) out.pts += int64_t(std::floor(framePeriod90k_ * double(slot - own)));
}

int QeMpgIdxPictureReader::GetPicture(int32_t frame, ZEM_DECODED_PICTURE& picture) {
  if (!source_ || frame < 0 || frame >= slotCount()) return 0;
  error_.clear();
  const int r = decodeTo(slotToDisplay_[size_t(frame)]);
  if (r <= 0) return r;
  fill(picture, frame);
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
int ZEM_MpgIdxPictureReader::SetIndexFile(const CString& indexPath) {
  impl_->setIndexPath(indexPath);
  return 1;
}
int ZEM_MpgIdxPictureReader::GetLastError(CString& message) {
  message = CString(impl_->lastError());
  return 1;
}
int ZEM_MpgIdxPictureReader::CheckIndex(const int32_t* codedFrames, int count, CString& reason) {
  if (!impl_->source()) {
    reason = CString("the reader is not open");
    return 0;
  }
  try {
    std::vector<int32_t> frames;
    if (codedFrames && count > 0) frames.assign(codedFrames, codedFrames + count);
    const std::string why = impl_->source()->checkAgainstMedia(frames);
    reason = CString(why);
    return why.empty() ? 1 : 0;
  } catch (const std::exception& e) {
    reason = CString(std::string(e.what()));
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
int ZEM_MpgIdxPictureReader::IsRepeat(int32_t frame) { return impl_->IsRepeat(frame); }
