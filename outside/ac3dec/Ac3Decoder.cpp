// zemddpDec through libavcodec's ac3 and eac3 decoders. Their planar float output is
// converted to 16-bit interleaved PCM by libswresample without resampling (no samples
// held back), so every coded frame gives exactly its 1536 samples.
//
// Repeatable decoding: the AC-3 decoder dithers empty mantissas with a pseudo-random
// sequence. By default that sequence runs on from frame to frame, so the samples of a
// frame would depend on every frame decoded before it; the context is opened with
// consistent noise generation (the sequence seeded from each frame's own bytes) and with
// the bit-exact flag (the plain C float routines), and Flush rebuilds the context, so the
// samples of a frame depend only on the frame and the one decoded before it.
#include "outside/ac3dec/Ac3Decoder.h"

#include <vector>

#include "mpeg/MpegSyntax.h"
#include "outside/avlib/AvLibrary.h"
#include "outside/avpcm/S16Interleaver.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

struct zemddpDec::Impl {
  AVCodecContext* ctx = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  CS16Interleaver interleaver;
  DDPDecParam param;
  bool haveParam = false;
  int outMode = 1;
  std::vector<uint8_t> input;
  std::vector<uint8_t> pcm;
  int lastChannels = 0;
  int lastRate = 0;

  ~Impl() { close(); }
  bool open();
  void close() {
    if (ctx) avcodec_free_context(&ctx);
    if (packet) av_packet_free(&packet);
    if (frame) av_frame_free(&frame);
  }

  bool convert() {
    if (!interleaver.append(frame, pcm)) return false;
    const int ch = frame->ch_layout.nb_channels;
    lastChannels = ch;
    lastRate = frame->sample_rate;
    return true;
  }
};

zemddpDec::zemddpDec() : impl_(std::make_unique<Impl>()) {}
zemddpDec::~zemddpDec() = default;

int zemddpDec::Initialize() { return 1; }

int zemddpDec::GetInputStreamInfo(const uint8_t* frame, int size, InStreamInfo& info) {
  if (!frame || size <= 0) return 0;
  auto sync = zem::parseAc3SyncInfo(frame, size_t(size));
  if (!sync) return 0;
  info.streamType = sync->bsid > 10 ? 1 : 0;
  info.channels = int32_t(sync->channels);
  info.sampleRate = int32_t(sync->sampleRate);
  info.bitRate = int32_t(sync->bitRate);
  return 1;
}

int zemddpDec::SetOutMode(int mode) {
  if (mode != 1) return 0;
  impl_->outMode = mode;
  return 1;
}

int zemddpDec::SetDecParam(DDPDecParam param) {
  impl_->param = param;
  impl_->haveParam = true;
  return 1;
}

int zemddpDec::GetOutputFormat(WAVEFORMATEX& format) {
  const Impl& m = *impl_;
  const int ch = m.lastChannels > 0 ? m.lastChannels : m.param.channels;
  const int rate = m.lastRate > 0 ? m.lastRate : 48000;
  format = WAVEFORMATEX{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = uint16_t(ch);
  format.nSamplesPerSec = uint32_t(rate);
  format.wBitsPerSample = 16;
  format.nBlockAlign = uint16_t(ch * 2);
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  return 1;
}

// Opens the codec context for the stream type of the parameters: consistent noise
// generation and bit-exact arithmetic, one thread.
bool zemddpDec::Impl::open() {
  const AVCodec* codec = avcodec_find_decoder(param.streamType == 1 ? AV_CODEC_ID_EAC3 : AV_CODEC_ID_AC3);
  if (!codec) return false;
  ctx = avcodec_alloc_context3(codec);
  if (!packet) packet = av_packet_alloc();
  if (!frame) frame = av_frame_alloc();
  if (!ctx || !packet || !frame) {
    close();
    return false;
  }
  ctx->thread_count = 1;
  ctx->flags |= AV_CODEC_FLAG_BITEXACT;
  if (av_opt_set_int(ctx->priv_data, "cons_noisegen", 1, 0) < 0 || avcodec_open2(ctx, codec, nullptr) < 0) {
    close();
    return false;
  }
  return true;
}

int zemddpDec::StartDec() {
  Impl& m = *impl_;
  if (m.ctx) return 1;
  if (!zem::avlib::decodersAvailable()) return 0;
  return m.open() ? 1 : 0;
}

int zemddpDec::DecodeBuffer(const uint8_t* in, int& inLength, uint8_t** out, int& outLength) {
  Impl& m = *impl_;
  outLength = 0;
  if (out) *out = nullptr;
  m.pcm.clear();
  if (!m.ctx || !in || inLength <= 0) return 0;
  m.input.assign(in, in + inLength);
  m.input.resize(size_t(inLength) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  av_packet_unref(m.packet);
  m.packet->data = m.input.data();
  m.packet->size = inLength;
  int rc = avcodec_send_packet(m.ctx, m.packet);
  m.packet->data = nullptr;
  m.packet->size = 0;
  if (rc < 0 && rc != AVERROR(EAGAIN)) return 0;
  bool ok = true;
  for (;;) {
    rc = avcodec_receive_frame(m.ctx, m.frame);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
    if (rc < 0) {
      ok = false;
      break;
    }
    if (!m.convert()) ok = false;
    av_frame_unref(m.frame);
  }
  if (!ok || m.pcm.empty()) {
    m.pcm.clear();
    return 0;
  }
  if (out) *out = m.pcm.data();
  outLength = int(m.pcm.size());
  return 1;
}

int zemddpDec::LastChannels() const { return impl_->lastChannels; }

int zemddpDec::Flush() {
  // A new context rather than avcodec_flush_buffers: nothing of the frames decoded before
  // the jump (overlap, coupling and exponent state, dither) can survive it.
  Impl& m = *impl_;
  if (!m.ctx) return 1;
  avcodec_free_context(&m.ctx);
  return m.open() ? 1 : 0;
}
