/*
 * Converts PCM between sample sizes, channel counts and rates, and decodes DVD LPCM frames to
 * little-endian PCM. ReformatLPCM checks both formats, copies the data when they match and
 * otherwise runs it through a libswresample converter kept between calls. The decoder swaps bytes
 * itself for 16-bit samples and leaves 20 and 24-bit ones to libavcodec, behind a rebuilt header.
 * In both classes 24-bit samples pass through the libraries as the top three bytes of 32-bit
 * words. Buffers and library objects live in each class's Impl and are reused, so one object
 * cannot serve two threads at once.
 */
#include "outside/lpcm/PcmBasicProcess.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "outside/avlib/AvLibrary.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace {

// Up to 8, because decode() stores the count less one in three header bits.
bool validChannels(int ch) { return ch >= 1 && ch <= 8; }

}  // namespace

struct ZEM_PCMBasicProcess::Impl {
  // ReformatLPCM returns a pointer into this, valid until the next call or the object's end.
  std::vector<uint8_t> out;
  std::vector<uint8_t> wide;    // 32-bit samples before packing to 24 bits
  std::vector<uint8_t> wideIn;  // 24-bit source samples widened to 32 bits
  SwrContext* swr = nullptr;
  WAVEFORMATEX swrSrc{};
  WAVEFORMATEX swrDst{};
  ~Impl() { swr_free(&swr); }

  static bool sameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
    return a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec && a.wBitsPerSample == b.wBitsPerSample;
  }

  // Reuses the converter while both formats stay the same. outFmt needs no comparison, since the
  // caller derives it from dst's sample size. After a failed setup swr is null, so the next call
  // tries again.
  bool ensureSwr(const WAVEFORMATEX& src, const WAVEFORMATEX& dst, AVSampleFormat outFmt) {
    if (swr && sameFormat(src, swrSrc) && sameFormat(dst, swrDst)) return true;
    if (!zem::avlib::decodersAvailable()) return false;
    const AVSampleFormat inFmt = src.wBitsPerSample == 24 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
    swr_free(&swr);
    AVChannelLayout inLayout, outLayout;
    av_channel_layout_default(&inLayout, src.nChannels);
    av_channel_layout_default(&outLayout, dst.nChannels);
    int rc = swr_alloc_set_opts2(&swr, &outLayout, outFmt, int(dst.nSamplesPerSec), &inLayout, inFmt,
                                 int(src.nSamplesPerSec), 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (rc < 0 || swr_init(swr) < 0) {
      swr_free(&swr);
      return false;
    }
    swrSrc = src;
    swrDst = dst;
    return true;
  }
};

ZEM_PCMBasicProcess::ZEM_PCMBasicProcess(int /*mode*/, int capacity) : impl_(std::make_unique<Impl>()) {
  // Only reserves memory, at most 16 MiB; the buffer still grows when a result needs more.
  impl_->out.reserve(size_t(std::clamp(capacity, 0, 1 << 24)));
}

ZEM_PCMBasicProcess::~ZEM_PCMBasicProcess() = default;

int ZEM_PCMBasicProcess::ReformatLPCM(const WAVEFORMATEX& src, const uint8_t* data, int size, const WAVEFORMATEX& dst,
                                      uint8_t** out, int* outSize, int /*flag*/) {
  // Cleared first, so a failing call leaves null and 0 behind.
  if (out) *out = nullptr;
  if (outSize) *outSize = 0;
  if (!out || !outSize || size < 0 || (size > 0 && !data)) return 0;
  if ((src.wBitsPerSample != 16 && src.wBitsPerSample != 24) || !validChannels(src.nChannels) ||
      src.nSamplesPerSec == 0)
    return 0;
  const int dstBits = dst.wBitsPerSample;
  if ((dstBits != 8 && dstBits != 16 && dstBits != 24 && dstBits != 32) || !validChannels(dst.nChannels) ||
      dst.nSamplesPerSec == 0)
    return 0;
  Impl& m = *impl_;
  const int inWord = src.wBitsPerSample / 8;
  // A trailing partial frame is dropped: 10 bytes of 16-bit stereo make 10 / 4 = 2 frames.
  const int inFrames = size / (inWord * src.nChannels);
  if (inFrames == 0) {
    m.out.clear();
    *out = m.out.data();
    return 1;
  }
  if (Impl::sameFormat(src, dst)) {
    m.out.assign(data, data + size_t(inFrames) * inWord * src.nChannels);
    *out = m.out.data();
    *outSize = int(m.out.size());
    return 1;
  }
  // The library has no packed 24-bit format, so 24-bit output is produced as 32-bit and packed at
  // the end.
  const AVSampleFormat outFmt = dstBits == 8    ? AV_SAMPLE_FMT_U8
                                : dstBits == 16 ? AV_SAMPLE_FMT_S16
                                                : AV_SAMPLE_FMT_S32;
  const int outWord = dstBits == 8 ? 1 : dstBits == 16 ? 2 : 4;
  if (!m.ensureSwr(src, dst, outFmt)) return 0;
  // Each call is a piece of its own: a resampler starts afresh and is drained at the end,
  // so no samples are carried over into the next call.
  if (src.nSamplesPerSec != dst.nSamplesPerSec && swr_init(m.swr) < 0) return 0;
  const int64_t bound = swr_get_out_samples(m.swr, inFrames) + 64;
  // Limits the buffer so that the byte counts below, and the int in outSize, cannot overflow.
  if (bound <= 0 || bound * outWord * dst.nChannels > INT_MAX / 2) return 0;
  m.wide.resize(size_t(bound) * size_t(outWord) * dst.nChannels);
  uint8_t* o = m.wide.data();
  const uint8_t* in = data;
  if (inWord == 3) {
    const size_t samples = size_t(inFrames) * src.nChannels;
    m.wideIn.resize(samples * 4);
    for (size_t i = 0; i < samples; ++i) {
      // The sample goes into the upper three bytes with a zero below: 56 34 12 becomes 00 56 34
      // 12, which is 0x12345600 on a little-endian machine.
      m.wideIn[i * 4] = 0;
      std::memcpy(&m.wideIn[i * 4 + 1], data + i * 3, 3);
    }
    in = m.wideIn.data();
  }
  int got = swr_convert(m.swr, &o, int(bound), &in, inFrames);
  if (got < 0) return 0;
  // A rate converter holds back samples for its filter. The call without input fetches them,
  // placed after the first got frames and within the room left.
  if (src.nSamplesPerSec != dst.nSamplesPerSec) {
    uint8_t* tail = m.wide.data() + size_t(got) * size_t(outWord) * dst.nChannels;
    int more = swr_convert(m.swr, &tail, int(bound) - got, nullptr, 0);
    if (more < 0) return 0;
    got += more;
  }
  const size_t samples = size_t(got) * dst.nChannels;
  if (dstBits == 24) {
    m.out.resize(samples * 3);
    for (size_t i = 0; i < samples; ++i) std::memcpy(&m.out[i * 3], &m.wide[i * 4 + 1], 3);  // top 3 bytes
  } else {
    m.out.assign(m.wide.begin(), m.wide.begin() + ptrdiff_t(samples * size_t(outWord)));
  }
  *out = m.out.data();
  *outSize = int(m.out.size());
  return 1;
}

// ---- CDvdLpcmDecoder ----

struct CDvdLpcmDecoder::Impl {
  AVCodecContext* ctx = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  std::vector<uint8_t> input;
  ~Impl() { close(); }
  void close() {
    if (ctx) avcodec_free_context(&ctx);
    if (packet) av_packet_free(&packet);
    if (frame) av_frame_free(&frame);
  }
  // Opens on first need and keeps the decoder for later calls. If an allocation or the opening
  // fails, everything is closed, so a non-null ctx means a complete set.
  bool open() {
    if (ctx) return true;
    if (!zem::avlib::decodersAvailable()) return false;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PCM_DVD);
    if (!codec) return false;
    ctx = avcodec_alloc_context3(codec);
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (!ctx || !packet || !frame || avcodec_open2(ctx, codec, nullptr) < 0) {
      close();
      return false;
    }
    return true;
  }
};

CDvdLpcmDecoder::CDvdLpcmDecoder() : impl_(std::make_unique<Impl>()) {}
CDvdLpcmDecoder::~CDvdLpcmDecoder() = default;

// 20-bit samples are delivered in 24 bits.
int CDvdLpcmDecoder::outputBits(int bitsPerSample) { return bitsPerSample > 16 ? 24 : 16; }

bool CDvdLpcmDecoder::decode(const uint8_t* frame, size_t size, int bits, int channels, uint32_t rate,
                             std::vector<uint8_t>& out) {
  out.clear();
  if (!frame || !validChannels(channels)) return false;
  if (bits == 16) {
    // An odd last byte is ignored. Each big-endian pair is swapped: 12 34 becomes 34 12.
    const size_t words = size / 2;
    out.resize(words * 2);
    for (size_t i = 0; i < words; ++i) {
      out[2 * i] = frame[2 * i + 1];
      out[2 * i + 1] = frame[2 * i];
    }
    return true;
  }
  if (bits != 20 && bits != 24) return false;
  int rateCode;
  switch (rate) {
    case 48000: rateCode = 0; break;
    case 96000: rateCode = 1; break;
    case 44100: rateCode = 2; break;
    case 32000: rateCode = 3; break;
    default: return false;
  }
  Impl& m = *impl_;
  // The size check keeps header, samples and padding within the int used for the packet size.
  if (!m.open() || size > size_t(INT_MAX) - 3 - AV_INPUT_BUFFER_PADDING_SIZE) return false;
  // libavcodec's decoder reads the three LPCM header bytes in front of the samples (the
  // stream's own header was removed with the substream header): rebuild them from the
  // stream's format.
  m.input.assign(3, 0);
  // For 24 bits, 96000 Hz and 2 channels: 2 << 6 | 1 << 4 | 1 = 0x91.
  m.input[1] = uint8_t(((bits - 16) / 4) << 6 | rateCode << 4 | (channels - 1));
  m.input[2] = 0x80;
  m.input.insert(m.input.end(), frame, frame + size);
  // libavcodec may read past the packet's end, so zeroed padding must follow; it isn't counted in
  // the packet size.
  m.input.resize(size + 3 + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  av_packet_unref(m.packet);
  m.packet->data = m.input.data();
  m.packet->size = int(size + 3);
  int rc = avcodec_send_packet(m.ctx, m.packet);
  // The packet only borrowed m.input, so the pointer is taken back before the buffer changes.
  m.packet->data = nullptr;
  m.packet->size = 0;
  if (rc < 0 && rc != AVERROR(EAGAIN)) return false;
  for (;;) {
    rc = avcodec_receive_frame(m.ctx, m.frame);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
    if (rc < 0) return false;
    // The copy below relies on interleaved 32-bit samples and the expected channel count, so a
    // frame of another shape fails the call.
    const bool ok = m.frame->format == AV_SAMPLE_FMT_S32 && m.frame->ch_layout.nb_channels == channels;
    if (ok) {
      const size_t samples = size_t(m.frame->nb_samples) * size_t(channels);
      const uint8_t* s = m.frame->extended_data[0];
      const size_t base = out.size();
      out.resize(base + samples * 3);
      // Drops the low byte of each 32-bit word; base makes the samples of several frames follow
      // one another.
      for (size_t i = 0; i < samples; ++i) std::memcpy(&out[base + i * 3], s + i * 4 + 1, 3);
    }
    av_frame_unref(m.frame);
    if (!ok) return false;
  }
  return true;
}
