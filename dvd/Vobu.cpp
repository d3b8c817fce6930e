#include "dvd/Vobu.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dvd/SourceRead.h"
#include "mpeg/MpegSyntax.h"
#include "io/ByteReader.h"

using zem::dvd::kSectorBytes;

namespace {

// The PCI packet's start code, stream id (private stream 2), length 980 and substream 0,
// at byte 38 of a NAV pack (after the pack header and the system header).
constexpr uint8_t kPciHead[7] = {0x00, 0x00, 0x01, 0xBF, 0x03, 0xD4, 0x00};
constexpr size_t kPciHeadAt = 38;

// Fields of the NAV pack, as offsets from the sector's first byte.
constexpr size_t kVobuSPtm = 57;      // pci_gi.vobu_s_ptm
constexpr size_t kVobuEPtm = 61;      // pci_gi.vobu_e_ptm
constexpr size_t kVobuEa = 1039;      // dsi_gi.vobu_ea
constexpr size_t kVobuVobIdn = 1055;  // dsi_gi.vobu_vob_idn
constexpr size_t kVobuCIdn = 1058;    // dsi_gi.vobu_c_idn
constexpr size_t kVobVSPtm = 1075;    // sml_pbi.vob_v_s_s_ptm
constexpr size_t kVobVEPtm = 1079;    // sml_pbi.vob_v_e_e_ptm

uint32_t be32At(const uint8_t* pack, size_t at) {
  zem::ByteReader r(pack, kSectorBytes);
  r.seek(at);
  return r.u32();
}

struct PictureParams {
  uint32_t width = 0, height = 0;
  double aspectRatio = 0, frameRate = 0;
};

// Size, aspect ratio and frame rate of the sequence header whose code byte is at k.
bool readSequenceHeader(const uint8_t* buf, uint32_t fill, size_t k, PictureParams& p) {
  if (k + 1 >= fill) return false;
  auto h = zem::parseSequenceHeader(buf + k + 1, fill - k - 1);
  if (!h) return false;
  p.width = h->horizontal_size_value;
  p.height = h->vertical_size_value;
  // Only the three DVD display aspect ratios have a value here; 2.21 is not one.
  p.aspectRatio = h->aspect_ratio_information >= 1 && h->aspect_ratio_information <= 3
                      ? zem::aspectRatioFromCode(h->aspect_ratio_information)
                      : 0.0;
  p.frameRate = zem::frameRateFromCode(h->frame_rate_code);
  return true;
}

}  // namespace

CVobu::CVobu(CMultiFileReader* source) : source_(source) {}

CVobu::~CVobu() = default;

bool CVobu::isNavPack(const uint8_t* pack) { return std::memcmp(pack + kPciHeadAt, kPciHead, sizeof kPciHead) == 0; }

bool CVobu::hasNavPack(uint64_t sector) {
  uint8_t pack[kSectorBytes];
  return source_ && zem::dvd::readSector(*source_, sector, pack) && isNavPack(pack);
}

void CVobu::readVobTimes(uint64_t sector, uint32_t& start, uint32_t& end) {
  start_ = sector;
  start = end = 0;
  uint8_t pack[kSectorBytes];
  if (!source_ || !zem::dvd::readSector(*source_, sector, pack)) return;
  start = be32At(pack, kVobVSPtm);
  end = be32At(pack, kVobVEPtm);
}

void CVobu::load(uint64_t sector) {
  fill_ = 0;
  start_ = end_ = sector;
  loaded_ = false;
  truncated_ = false;
  damaged_ = false;
  frames_.clear();
  info_ = VOBU_INFO{};
  uint8_t pack[kSectorBytes];
  if (!source_ || !zem::dvd::readSector(*source_, sector, pack) || !isNavPack(pack)) return;
  loaded_ = true;
  if (!video_) video_.reset(new uint8_t[kVideoBufferBytes]);

  info_.startSector = uint32_t(sector);
  info_.vobuStartPtm = be32At(pack, kVobuSPtm);
  info_.vobuEndPtm = be32At(pack, kVobuEPtm);
  uint32_t ea = be32At(pack, kVobuEa);
  {
    zem::ByteReader r(pack, kSectorBytes);
    r.seek(kVobuVobIdn);
    info_.vobId = r.u16();
    r.seek(kVobuCIdn);
    info_.cellId = r.u8();
  }
  info_.vobVideoStartPtm = be32At(pack, kVobVSPtm);
  info_.vobVideoEndPtm = be32At(pack, kVobVEPtm);
  end_ = sector + ea;
  info_.endSector = uint32_t(end_);

  // Gather the video: a pack holds one PES packet after its 14-byte pack header. A VOBU_EA
  // that reaches past the source ends at its last sector; a VOBU whose video outgrows the
  // buffer is cut there.
  const uint64_t sectors = uint64_t(source_->length()) / kSectorBytes;
  const uint64_t last = std::min<uint64_t>(end_, sectors ? sectors - 1 : 0);
  for (uint64_t s = sector + 1; s <= last && !truncated_; ++s) {
    if (!zem::dvd::readSector(*source_, s, pack)) {
      damaged_ = true;
      break;
    }
    zem::ByteReader r(pack, kSectorBytes);
    r.seek(14);
    if (r.u24() != 0x000001 || r.u8() != 0xE0) continue;
    uint32_t length = r.u16();
    r.skip(2);
    uint32_t headerLength = r.u8();
    if (!r.ok()) continue;
    // The payload runs from byte 23 + header length to the packet's end (byte 19 +
    // length); a length that claims more than the pack holds is cut at the pack's end.
    size_t from = 23 + size_t(headerLength);
    size_t to = std::min<size_t>(20 + size_t(length), kSectorBytes);
    if (from >= to) continue;
    size_t bytes = to - from;
    if (bytes > kVideoBufferBytes - fill_) {
      bytes = kVideoBufferBytes - fill_;
      truncated_ = true;
    }
    std::memcpy(video_.get() + fill_, pack + from, bytes);
    fill_ += uint32_t(bytes);
  }

  frames_ = indexFrames(video_.get(), fill_);
  if (damaged_) {
    // The frame whose bytes were being gathered when the read failed is not whole; the
    // VOBU's time span cannot be shared out over frames that are not all there, so the
    // ones before keep a time stamp only where their frame rate gives it.
    if (!frames_.empty()) frames_.pop_back();
    if (std::any_of(frames_.begin(), frames_.end(), [](const FRAME_INFO& f) { return !(f.frameRate > 0); }))
      frames_.clear();
  }
  info_.frameCount = uint32_t(frames_.size());
  info_.frameRate = info_.frameCount * 90000.0 / double(uint32_t(info_.vobuEndPtm - info_.vobuStartPtm));
}

std::vector<CVobu::FRAME_INFO> CVobu::indexFrames(const uint8_t* buf, uint32_t fill) {
  std::vector<FRAME_INFO> frames;
  if (fill <= 4) return frames;
  const size_t limit = fill - 4;
  PictureParams current;
  // Frames before the first sequence header (a DVD VOBU begins with one) take the
  // parameters of that first header.
  for (size_t j = zem::findStartCode(buf, 0, limit); j < limit; j = zem::findStartCode(buf, j + 3, limit))
    if (buf[j + 3] == zem::kSequenceHeaderCode && readSequenceHeader(buf, fill, j + 3, current)) break;

  bool sequencePending = false;
  auto setParams = [&](FRAME_INFO& f) {
    f.width = current.width;
    f.height = current.height;
    f.aspectRatio = current.aspectRatio;
    f.frameRate = current.frameRate;
  };
  for (size_t j = zem::findStartCode(buf, 0, limit); j < limit; j = zem::findStartCode(buf, j + 3, limit)) {
    const size_t k = j + 3;  // the code byte
    const uint8_t c = buf[k];
    if (c == zem::kSequenceHeaderCode) {
      readSequenceHeader(buf, fill, k, current);
      if (!frames.empty()) frames.back().end = uint32_t(k - 4);
      FRAME_INFO f;
      f.start = uint32_t(j);
      setParams(f);
      frames.push_back(f);
      sequencePending = true;
    } else if (c == zem::kPictureStartCode) {
      if (!sequencePending) {
        if (!frames.empty()) frames.back().end = uint32_t(k - 4);
        FRAME_INFO f;
        f.start = uint32_t(j);
        frames.push_back(f);
      }
      sequencePending = false;
      FRAME_INFO& f = frames.back();
      f.pictureType = k + 2 < fill ? (buf[k + 2] >> 3) & 7 : 0;
      setParams(f);
    }
  }
  if (!frames.empty()) frames.back().end = fill - 1;
  return frames;
}

int CVobu::getInfo(VOBU_INFO& info) const {
  if (!loaded_) return 0;
  info = info_;
  return 1;
}

int CVobu::getFrame(uint32_t index, QE_DVD_VIDEO_FRAME& frame) const {
  if (!loaded_ || index >= frames_.size()) return 0;
  const FRAME_INFO& r = frames_[index];
  const uint32_t n = uint32_t(frames_.size());
  const uint32_t span = info_.vobuEndPtm - info_.vobuStartPtm;
  frame.data = video_.get() + r.start;
  frame.size = r.end - r.start + 1;
  frame.pictureType = r.pictureType;
  frame.width = r.width;
  frame.height = r.height;
  frame.aspectRatio = r.aspectRatio;
  frame.frameRate = n * 90000.0 / double(span);
  frame.pts = uint64_t(info_.vobuStartPtm) + uint64_t(span / n) * index;
  if (damaged_) {
    frame.frameRate = r.frameRate;
    frame.pts = uint64_t(info_.vobuStartPtm) + uint64_t(std::llround(index * 90000.0 / r.frameRate));
  }
  return 1;
}
