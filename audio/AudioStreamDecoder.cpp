#include "audio/AudioStreamDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "api/ZemMediaInfo.h"
#include "api/ZemTitleInfo.h"
#include "audio/AudioFrameSource.h"
#include "mpeg/MpegSyntax.h"
#include "outside/ac3dec/Ac3Decoder.h"
#include "outside/audbufdec/AudioBufDecoder.h"
#include "outside/log/LogManager.h"
#include "outside/lpcm/PcmBasicProcess.h"
#include "outside/mpga/MpegAudioDecoder.h"

namespace {

// Frames decoded ahead of a jump target of MPEG audio: the synthesis filter needs one,
// the layer III bit reservoir up to three more.
constexpr int64_t kMpegPriming = 4;

// One log object per line: decoders on different threads never share one.
ZEM_LogManagerU logger() { return ZEM_LogManagerU("zemAudioDecoder"); }

}  // namespace

CAudioStreamDecoder::CAudioStreamDecoder() = default;

CAudioStreamDecoder::~CAudioStreamDecoder() {
  if (mpeg_) mpeg_->StopDecode();
}

void CAudioStreamDecoder::configure(const zem::idx::IdxAudioTableHead& head, const IAudioEntryTable* entries,
                                    CAudioFrameSource* frames, int64_t videoPts) {
  if (mpeg_) mpeg_->StopDecode();
  mpeg_.reset();
  ac3_.reset();
  ac3Started_ = false;
  lpcm_.reset();
  cache_.clear();
  cacheFrame_ = -1;
  next_ = -1;
  startResolved_ = false;
  firstPts_ = -1;
  head_ = head;
  entries_ = entries;
  frames_ = frames;
  videoPts_ = videoPts;
  if (bufDecoder_) bufDecoder_->Reset();
  const WAVEFORMATEX& w = head.waveFormat;
  int bits = 16;
  switch (head.format) {
    case QE_AUDIO_FORMAT_AC3: codec_ = ZEM_AUDIO_CODEC_AC3; F_ = 1536; break;
    case QE_AUDIO_FORMAT_MPEG:
      codec_ = ZEM_AUDIO_CODEC_MPEG;
      // The samples per frame come from the first frame's header: layer I has 384, layer
      // II 1152, layer III 1152 or 576 (a stored block align of 384 may just as well be a
      // 384-byte layer II frame).
      F_ = w.nBlockAlign == 384 ? 384 : 1152;
      if (frameCount() > 0 && readFrame(0))
        if (uint32_t f = zem::mpegAudioSamplesPerFrame(frame_.data(), frame_.size())) F_ = f;
      break;
    case QE_AUDIO_FORMAT_LPCM:
      codec_ = ZEM_AUDIO_CODEC_LPCM;
      F_ = 1920;
      bits = CDvdLpcmDecoder::outputBits(w.wBitsPerSample);
      break;
    default: codec_ = 0; F_ = 0; break;
  }
  out_ = WAVEFORMATEX{};
  out_.wFormatTag = WAVE_FORMAT_PCM;
  out_.nChannels = w.nChannels;
  out_.nSamplesPerSec = w.nSamplesPerSec;
  out_.wBitsPerSample = uint16_t(bits);
  out_.nBlockAlign = uint16_t(bits / 8 * w.nChannels);
  out_.nAvgBytesPerSec = out_.nSamplesPerSec * out_.nBlockAlign;
  BA_ = out_.nBlockAlign;
  const bool lpcmBitsOk = head.format != QE_AUDIO_FORMAT_LPCM || w.wBitsPerSample == 16 || w.wBitsPerSample == 20 ||
                          w.wBitsPerSample == 24;
  usable_ = entries_ && frames_ && F_ > 0 && w.nChannels >= 1 && w.nChannels <= 8 && w.nSamplesPerSec >= 8000 &&
            w.nSamplesPerSec <= 192000 && lpcmBitsOk;
}

void CAudioStreamDecoder::useBufferDecoder(IZEM_AudioBufDecoder* decoder) {
  bufDecoder_ = decoder;
  next_ = -1;
  cacheFrame_ = -1;
}

int64_t CAudioStreamDecoder::frameCount() const { return entries_ ? entries_->frameCount() : 0; }

bool CAudioStreamDecoder::readFrame(int64_t i) {
  AudioFrameInfo e;
  if (!entries_ || !frames_ || i < 0 || i >= frameCount() || !entries_->entry(i, e)) return false;
  return frames_->readFrame(head_.streamId, e, frame_);
}

bool CAudioStreamDecoder::codedFrame(int64_t i, std::vector<uint8_t>& out) {
  AudioFrameInfo e;
  if (!entries_ || !frames_ || i < 0 || i >= frameCount() || !entries_->entry(i, e)) return false;
  return frames_->readFrame(head_.streamId, e, out);
}

void CAudioStreamDecoder::resolveStart() {
  if (startResolved_) return;
  startResolved_ = true;
  buildTimeline();
  AudioFrameInfo e0;
  if (frameCount() <= 0 || !entries_->entry(0, e0)) return;
  firstPts_ = zem::idx::decodeTimeStamp(e0.timeStamp);
  if (codec_ == ZEM_AUDIO_CODEC_LPCM && frames_) {
    // The index gives an LPCM frame the time stamp of the packet in which it is
    // completed; the first sample's time is that of the packet where the frame begins,
    // less the samples before the frame's first byte in it.
    const int64_t pts = frames_->packetTimeStamp(int64_t(e0.packetPos));
    const WAVEFORMATEX& w = head_.waveFormat;
    const uint32_t coded = uint32_t(w.wBitsPerSample) * w.nChannels / 8;
    if (pts >= 0) {
      firstPts_ = pts;
      if (coded > 0 && w.nSamplesPerSec > 0) firstPts_ -= int64_t(e0.offset / coded) * 90000 / w.nSamplesPerSec;
    }
  }
}

void CAudioStreamDecoder::buildTimeline() {
  segments_.assign(1, Segment{0, 0});
  const int64_t n = frameCount();
  slots_ = n;
  const WAVEFORMATEX& w = head_.waveFormat;
  if (n < 2 || F_ == 0 || w.nSamplesPerSec == 0) return;
  // One frame's duration in 90 kHz ticks (exact for AC-3 and MPEG audio at 32, 48 kHz).
  const double period = double(F_) * 90000.0 / double(w.nSamplesPerSec);
  const bool lpcm = codec_ == ZEM_AUDIO_CODEC_LPCM;
  // The time stamps that belong to their frame. A packet's PTS is that of the first
  // frame that begins in it, and the index gives every frame beginning in a packet
  // that packet's stamp; a frame whose header was split over two packets carries the
  // stamp of the second, which then also stands at the next frame. LPCM entries carry
  // the stamp of the packet in which the frame is completed, somewhere inside the
  // frame: its time is taken half a frame earlier, which the grid rounds away.
  struct Stamp {
    int64_t entry;
    double time;
  };
  std::vector<Stamp> stamps;
  AudioFrameInfo prev{}, cur{}, next{};
  bool havePrev = false;
  if (!entries_->entry(0, cur)) return;
  for (int64_t i = 0; i < n; ++i) {
    const bool haveNext = i + 1 < n && entries_->entry(i + 1, next);
    const int64_t pts = zem::idx::decodeTimeStamp(cur.timeStamp);
    if (pts >= 0) {
      if (lpcm) {
        if (!havePrev || zem::idx::decodeTimeStamp(prev.timeStamp) != pts) stamps.push_back({i, double(pts) - period / 2});
      } else {
        const bool firstInPacket = !havePrev || prev.packetPos != cur.packetPos;
        const bool split = haveNext && next.packetPos != cur.packetPos && zem::idx::decodeTimeStamp(next.timeStamp) == pts;
        if (firstInPacket && !split) stamps.push_back({i, double(pts)});
      }
    }
    prev = cur;
    havePrev = true;
    if (!haveNext) break;
    cur = next;
  }
  if (stamps.size() < 2) return;
  // Each stamp against the one before it: a stamp later than the frames between them
  // account for by k >= 1 frames (within the slack: LPCM stamps lie anywhere inside
  // their frame) opens a gap of k frames when the stamp after it agrees with it. Slow
  // drift of the stamps against the sample count (muxers that round) never adds up to
  // a gap, as only neighbouring stamps are compared. A gap longer than an hour is taken
  // as a damaged time stamp, as is a stamp earlier than its prediction.
  const double maxGap = 3600.0 * 90000.0 / period;
  const double slack = lpcm ? 0.75 : 0.5;
  auto excess = [&](const Stamp& a, const Stamp& b) {
    return (b.time - a.time) / period - double(b.entry - a.entry);
  };
  int64_t added = 0;  // silent frames so far
  size_t a = 0;
  for (size_t k = 1; k < stamps.size(); ++k) {
    const double lead = excess(stamps[a], stamps[k]);
    if (lead < slack && lead > -slack) {
      a = k;  // in step
      continue;
    }
    // Out of step: taken only when the next stamp is in step with this one; else this
    // stamp is damaged and skipped.
    if (k + 1 < stamps.size() && std::abs(excess(stamps[k], stamps[k + 1])) >= slack) continue;
    a = k;
    // Behind its prediction, or too far ahead: a new time base, no frames lost.
    if (lead <= -slack || lead > maxGap) continue;
    const int64_t gap = int64_t(std::llround(lead));
    added += gap;
    segments_.push_back(Segment{stamps[k].entry + added, stamps[k].entry});
  }
  slots_ = n + added;
}

int64_t CAudioStreamDecoder::entryAtSlot(int64_t c) const {
  if (c < 0 || c >= slots_ || segments_.empty()) return -1;
  auto it = std::upper_bound(segments_.begin(), segments_.end(), c,
                             [](int64_t v, const Segment& s) { return v < s.slot; });
  const Segment& seg = *(it - 1);
  const int64_t e = seg.entry + (c - seg.slot);
  if (it != segments_.end() && e >= it->entry) return -1;  // a silent frame of the gap before the next segment
  return e < frameCount() ? e : -1;
}

int64_t CAudioStreamDecoder::timelineFrames() {
  resolveStart();
  return slots_;
}

int64_t CAudioStreamDecoder::shift() {
  resolveStart();
  if (videoPts_ < 0 || firstPts_ < 0) return 0;
  return (videoPts_ - firstPts_) * int64_t(out_.nSamplesPerSec) / 90000;
}

void CAudioStreamDecoder::span(int64_t& first, int64_t& end) {
  const int64_t s = shift();
  first = -s;
  end = int64_t(F_) * slots_ - s;
}

int CAudioStreamDecoder::read(int64_t start, int64_t n, uint8_t* out) {
  if (!usable_ || n < 0 || (n > 0 && !out)) return 0;
  const int64_t s = start + shift();
  const int64_t total = int64_t(F_) * slots_;
  // Far outside the stream (also keeps the sums below from overflowing): all silence.
  int64_t inStart = 0, inEnd = 0;
  if (s > -(int64_t(1) << 40) && s < (int64_t(1) << 40)) {
    inStart = std::max<int64_t>(s, 0);
    inEnd = std::min<int64_t>(s + n, total);
  }
  const size_t wanted = size_t(n) * BA_;
  if (inEnd > inStart) {
    const int64_t pre = inStart - s;  // samples of silence before the stream's first
    std::memset(out, 0, size_t(pre) * BA_);
    if (decodeRange(inStart, inEnd - inStart, out + pre * BA_) < 1) return 0;
    const size_t done = size_t(pre + inEnd - inStart) * BA_;
    std::memset(out + done, 0, wanted - done);
  } else if (wanted > 0) {
    std::memset(out, 0, wanted);
  }
  return 1;
}

int CAudioStreamDecoder::decodeRange(int64_t s, int64_t n, uint8_t* out) {
  const int64_t F = F_;
  const size_t frameBytes = size_t(F_) * BA_;
  int64_t c = s / F;  // frame slot of the time line
  size_t skip = size_t(s - c * F) * BA_;
  const size_t wanted = size_t(n) * BA_;
  size_t produced = 0;
  int rejected = 0;
  while (produced < wanted && c < slots_) {
    const size_t take = std::min(frameBytes - skip, wanted - produced);
    const int64_t e = entryAtSlot(c);
    if (e < 0) {
      std::memset(out + produced, 0, take);  // a frame lost in a gap: silence
    } else {
      if (cacheFrame_ != e) {
        if (next_ != e) seekTo(e);
        const FrameResult r = decodeFrame(e);
        if (r == FrameResult::Failed) return 0;
        if (r == FrameResult::Rejected && ++rejected >= 2) break;
      }
      if (cacheFrame_ == e) {
        std::memcpy(out + produced, cache_.data() + skip, take);
      } else {
        // Only the frame whose bytes cannot be read is silent; the decoder starts
        // afresh at the next frame, as after a jump.
        std::memset(out + produced, 0, take);
      }
    }
    produced += take;
    skip = 0;
    ++c;
  }
  std::memset(out + produced, 0, wanted - produced);
  return 1;
}

void CAudioStreamDecoder::ensureMpeg() {
  if (mpeg_) return;
  mpeg_ = std::make_unique<ZEM_MPGABufferDecode>();
  mpeg_->Initialize();
  mpeg_->StartDecode();
}

bool CAudioStreamDecoder::startAc3() {
  if (bufDecoder_ || ac3Started_) return true;
  if (!ac3_) {
    ac3_ = std::make_unique<zemddpDec>();
    ac3_->Initialize();
  }
  InStreamInfo info;  // preset 0, 2, 48000, 0
  if (ac3_->GetInputStreamInfo(frame_.data(), int(frame_.size()), info) < 1) return false;
  ac3_->SetOutMode(1);
  DDPDecParam param;
  param.streamType = info.streamType;
  param.channels = info.channels;
  param.bitRate = info.bitRate;
  ac3_->SetDecParam(param);
  WAVEFORMATEX format;
  ac3_->GetOutputFormat(format);
  if (ac3_->StartDec() < 1) return false;
  ac3Started_ = true;
  return true;
}

// The frame in frame_ through the buffer decoder object or the own decoder: 1 with the
// PCM and its channel count, else 0.
int CAudioStreamDecoder::decodeAc3(uint8_t** pcm, int* length, int* channels) {
  *pcm = nullptr;
  *length = 0;
  *channels = 0;
  if (bufDecoder_) {
    WAVEFORMATEX* f = nullptr;
    if (bufDecoder_->Decode(frame_.data(), int(frame_.size()), pcm, length, &f) < 1 || *length <= 0) return 0;
    *channels = f ? f->nChannels : 0;
    return 1;
  }
  int inLength = int(frame_.size());
  if (ac3_->DecodeBuffer(frame_.data(), inLength, pcm, *length) < 1 || *length <= 0) return 0;
  *channels = ac3_->LastChannels();
  return 1;
}

void CAudioStreamDecoder::seekTo(int64_t c) {
  cacheFrame_ = -1;
  next_ = c;
  if (codec_ == ZEM_AUDIO_CODEC_MPEG) {
    ensureMpeg();
    mpeg_->Flush();
    for (int64_t i = std::max<int64_t>(c - kMpegPriming, 0); i < c; ++i)
      if (readFrame(i)) mpeg_->SetInputBuffer(frame_.data(), int(frame_.size()), nullptr);
  } else if (codec_ == ZEM_AUDIO_CODEC_AC3) {
    // The first block of frame c overlaps the last block of frame c - 1.
    if (bufDecoder_) {
      bufDecoder_->Reset();
    } else if (ac3Started_) {
      ac3_->Flush();
    }
    if (c > 0 && readFrame(c - 1) && startAc3()) {
      uint8_t* pcm = nullptr;
      int length = 0, channels = 0;
      decodeAc3(&pcm, &length, &channels);
    }
  }
}

CAudioStreamDecoder::FrameResult CAudioStreamDecoder::decodeFrame(int64_t i) {
  cacheFrame_ = -1;
  if (!readFrame(i)) {
    next_ = -1;  // the decoder has not seen this frame: the next request is a jump
    return FrameResult::ReadFailed;
  }
  const size_t frameBytes = size_t(F_) * BA_;
  cache_.assign(frameBytes, 0);
  const uint8_t* pcm = nullptr;
  size_t length = 0;
  FrameResult result = FrameResult::Ok;
  switch (codec_) {
    case ZEM_AUDIO_CODEC_MPEG: {
      ensureMpeg();
      mpeg_->SetInputBuffer(frame_.data(), int(frame_.size()), nullptr);
      uint8_t* p = nullptr;
      int n = 0;
      if (mpeg_->GetOutputBuffer(&p, &n) < 1) {
        logger() < "MPEG audio frame " < int32_t(i) < " cannot be decoded" < zem::endl;
        next_ = -1;
        return FrameResult::Failed;
      }
      WAVEFORMATEX f{};
      int fs = 0;
      mpeg_->GetOutputBufferFormat(&fs, &f);
      if (f.nChannels == out_.nChannels) {
        pcm = p;
        length = size_t(n);
      }
      break;
    }
    case ZEM_AUDIO_CODEC_AC3: {
      if (!startAc3()) {
        logger() < "AC-3 decoder cannot be set up for frame " < int32_t(i) < zem::endl;
        next_ = -1;
        return FrameResult::Failed;
      }
      uint8_t* p = nullptr;
      int n = 0, channels = 0;
      if (decodeAc3(&p, &n, &channels) < 1) {
        logger() < "AC-3 frame " < int32_t(i) < " rejected by the decoder" < zem::endl;
        result = FrameResult::Rejected;  // its span stays silent, so the rest stays in place
      } else if (channels == out_.nChannels) {
        pcm = p;
        length = size_t(n);
      }
      break;
    }
    case ZEM_AUDIO_CODEC_LPCM: {
      if (!lpcm_) lpcm_ = std::make_unique<CDvdLpcmDecoder>();
      const WAVEFORMATEX& w = head_.waveFormat;
      if (!lpcm_->decode(frame_.data(), frame_.size(), w.wBitsPerSample, w.nChannels, w.nSamplesPerSec, pcm_)) {
        logger() < "LPCM frame " < int32_t(i) < " cannot be decoded" < zem::endl;
        next_ = -1;
        return FrameResult::Failed;
      }
      pcm = pcm_.data();
      length = pcm_.size();
      break;
    }
    default:
      return FrameResult::Failed;
  }
  // Exactly F samples per frame keep every later frame at its place; a frame that
  // decodes to another length or channel count is cut or filled with silence.
  if (pcm && length > 0) std::memcpy(cache_.data(), pcm, std::min(length, frameBytes));
  cacheFrame_ = i;
  next_ = i + 1;
  return result;
}
