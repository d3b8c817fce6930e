// ZEM_MpgIdxAudioReader: the exported facade of qeMpgIdxAudioReader, with output mode 0
// (a 16-bit stereo pair of channels counted over all streams) built on mode 1 requests.
#include <cstdlib>
#include <cstring>
#include <new>

#include "api/ZemAudioReader.h"
#include "audio/MpgIdxAudioReader.h"

namespace {

// One channel of a decoded sample frame as a 16-bit sample: the top two bytes of a
// little-endian sample of 2 or 3 bytes.
inline void copySample16(uint8_t* dst, const uint8_t* sample, uint32_t bytesPerSample) {
  // With 2 bytes the offset is 0 and the sample is copied whole; with 3 it is 1, so the bytes 56
  // 34 12 become 34 12: 0x123456 is cut to 0x1234 without rounding.
  std::memcpy(dst, sample + (bytesPerSample - 2), 2);
}

constexpr int64_t kMaxStereoBytes = int64_t(1) << 30;

}  // namespace

ZEM_MpgIdxAudioReader::ZEM_MpgIdxAudioReader() = default;

ZEM_MpgIdxAudioReader::~ZEM_MpgIdxAudioReader() { Release(); }

int ZEM_MpgIdxAudioReader::Initialize() {
  // A second call keeps the object with its open file and mode; the defaults are set only for a
  // new one.
  if (impl_) return 1;
  impl_ = new (std::nothrow) qeMpgIdxAudioReader();
  if (!impl_) return 0;
  mode_ = 0;
  setting_ = 0;
  return 1;
}

int ZEM_MpgIdxAudioReader::AddRef() { return 1; }
int ZEM_MpgIdxAudioReader::GetRef() { return 1; }

// No references are counted, so one Release frees everything however often AddRef was called. The
// pointers are cleared, which lets the destructor call this again and Initialize start over.
int ZEM_MpgIdxAudioReader::Release() {
  delete impl_;
  impl_ = nullptr;
  std::free(stereo_);
  stereo_ = nullptr;
  stereoCapacity_ = 0;
  return 1;
}

int ZEM_MpgIdxAudioReader::SetInputFile(CComBSTR path) { return impl_ ? impl_->SetInputFile(path) : 0; }

int ZEM_MpgIdxAudioReader::GetItemInfo(void* info) {
  if (!impl_) return 0;
  if (!info) return 1;
  lastInfo_ = impl_->info();
  // Mode 0 hands out pairs whatever the stream holds, so the copy reports 2 channels; the reader's
  // own info is not changed.
  if (mode_ == 0 && lastInfo_.hasAudio) lastInfo_.audioFormat.nChannels = 2;
  *static_cast<QE_MEDIA_BASE_INFO_ST*>(info) = lastInfo_;
  return 1;
}

int ZEM_MpgIdxAudioReader::SetIndexFile(const CString& indexPath) {
  if (!impl_) return 0;
  impl_->setIndexPath(indexPath);
  return 1;
}

int ZEM_MpgIdxAudioReader::GetStreamCount() { return impl_ ? int(impl_->streamCount()) : 0; }

int ZEM_MpgIdxAudioReader::GetStreamSpan(int stream, int64_t& first, int64_t& end) {
  return impl_ && stream >= 0 && impl_->streamSpan(uint32_t(stream), first, end) ? 1 : 0;
}

int ZEM_MpgIdxAudioReader::GetStreamId(int stream) {
  return impl_ && stream >= 0 ? int(impl_->streamId(uint32_t(stream))) : 0;
}

int ZEM_MpgIdxAudioReader::GetStreamFormat(int stream, WAVEFORMATEX& format) {
  return impl_ && stream >= 0 && impl_->outputFormat(uint32_t(stream), format) ? 1 : 0;
}

int ZEM_MpgIdxAudioReader::GetCodedFrameLayout(int stream, int64_t& frameCount, int32_t& samplesPerFrame,
                                               int64_t& firstSample) {
  try {
    return impl_ && stream >= 0 && impl_->codedLayout(uint32_t(stream), frameCount, samplesPerFrame, firstSample) ? 1
                                                                                                                 : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

int ZEM_MpgIdxAudioReader::GetCodedFrame(int stream, int64_t frame, unsigned char** data, int& size) {
  size = 0;
  if (data) *data = nullptr;
  try {
    return impl_ && stream >= 0 && impl_->codedFrame(uint32_t(stream), frame, data, size) ? 1 : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// Item 0 sets the mode, item 1 the setting. The mode's value is not checked here: GetSamples
// returns 0 for a mode other than 0 and 1.
int ZEM_MpgIdxAudioReader::ConfigureObj(int, void*, int item, void* value, int size) {
  if (!value || size != 4 || (item != 0 && item != 1)) return 0;
  int32_t v;
  std::memcpy(&v, value, 4);
  (item == 0 ? mode_ : setting_) = v;
  return 1;
}

int ZEM_MpgIdxAudioReader::GetSamples(AudioReaderDataIn request, unsigned char** data, int& size,
                                      unsigned long* /*reserved*/) {
  if (data) *data = nullptr;
  size = 0;
  if (!impl_) return 0;
  // Mode 1 takes request.stream as a stream number, mode 0 as a channel number.
  if (mode_ == 1) return impl_->GetSamples(request.start, request.count, uint32_t(request.stream), data, size);
  if (mode_ != 0) return 0;

  // The channel pair: c counted over the channels of all streams in table order.
  const uint32_t streams = impl_->streamCount();
  struct Where { uint32_t stream; uint32_t channel; uint32_t channels; uint32_t bytes; };
  // Takes off each stream's channels until ch falls inside one: with streams of 6 and 2 channels,
  // 7 becomes 7 - 6 = 1, channel 1 of stream 1.
  auto locate = [&](int64_t ch, Where& w) {
    for (uint32_t k = 0; k < streams; ++k) {
      WAVEFORMATEX f{};
      impl_->outputFormat(k, f);
      if (ch < f.nChannels) {
        w = {k, uint32_t(ch), f.nChannels, uint32_t(f.wBitsPerSample / 8)};
        return true;
      }
      ch -= f.nChannels;
    }
    return false;
  };
  const int64_t c = request.stream;
  Where left{}, right{};
  if (c < 0 || !locate(c, left)) return 0;
  // Clearing the lowest bit makes both channels of a pair select the same pair: 6 and 7 both give
  // 6. L is at most c, which was found, so the next locate succeeds; the right channel is missing
  // when c is the last of an odd total.
  const int64_t L = c & ~int64_t(1);
  locate(L, left);
  const bool haveRight = locate(L + 1, right);
  const int64_t n = request.count;
  if (n < 0 || n * 4 > kMaxStereoBytes) return 0;
  const uint32_t bytes = uint32_t(n * 4);
  if (stereoCapacity_ < bytes) {
    void* grown = std::realloc(stereo_, bytes);
    if (!grown) return 0;
    stereo_ = static_cast<unsigned char*>(grown);
    stereoCapacity_ = bytes;
  }
  // Zeros are silence, which is what a missing right channel leaves in its half of the output.
  if (bytes) std::memset(stereo_, 0, bytes);

  auto copyChannel = [&](const Where& w, uint32_t outOffset) {
    uint8_t* pcm = nullptr;
    int got = 0;
    // Each request reuses the reader's one output buffer, so a channel must be copied into stereo_
    // before the next one is asked for.
    const int r = impl_->GetSamples(request.start, int32_t(n), w.stream, &pcm, got);
    if (r < 1) return r;
    if (w.bytes < 2 || w.bytes > 4) return 0;
    const uint32_t frame = w.channels * w.bytes;
    for (int64_t i = 0; i < n && uint64_t(i + 1) * frame <= uint64_t(got); ++i)
      copySample16(stereo_ + i * 4 + outOffset, pcm + i * frame + w.channel * w.bytes, w.bytes);
    return r;
  };
  int r;
  // One request serves both channels when they share a stream. With 6 channels of 2 bytes a frame
  // is 12 bytes, so channel 4 of sample 2 lies at 2 x 12 + 4 x 2 = 32.
  if (haveRight && right.stream == left.stream) {
    uint8_t* pcm = nullptr;
    int got = 0;
    r = impl_->GetSamples(request.start, int32_t(n), left.stream, &pcm, got);
    if (r < 1) return 0;
    const uint32_t frame = left.channels * left.bytes;
    for (int64_t i = 0; i < n && uint64_t(i + 1) * frame <= uint64_t(got); ++i) {
      copySample16(stereo_ + i * 4, pcm + i * frame + left.channel * left.bytes, left.bytes);
      copySample16(stereo_ + i * 4 + 2, pcm + i * frame + right.channel * right.bytes, right.bytes);
    }
  } else {
    r = copyChannel(left, 0);
    if (r < 1) return 0;
    if (haveRight) {
      r = copyChannel(right, 2);
      if (r < 1) return 0;
    }
  }
  // The buffer stays owned here; a later mode 0 request overwrites or moves it and Release frees
  // it.
  if (data) *data = stereo_;
  size = int(bytes);
  return r;
}
