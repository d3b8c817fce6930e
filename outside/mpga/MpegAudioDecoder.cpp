// ZEM_MPGABufferDecode: our own MPEG audio frame header parser (MPEG-1, MPEG-2 and
// MPEG-2.5, layers I to III) and frame-by-frame decoding through libavcodec's mp1, mp2
// and mp3 decoders, converted to 16-bit interleaved PCM.
//
// The seventh field of _MPEG_AUDIO_FRAME_INFO (blockBytes) is frameLength x channels x
// bitsPerSample/8. The program-stream probe derives the WAVEFORMATEX block align of an
// MPEG audio stream (format tag 80) as (blockBytes / channels) / (bitsPerSample / 8),
// which therefore comes out as the frame length in bytes: the same block align the
// buffer-fed writer reports for MPEG audio, and the usual meaning of nBlockAlign for a
// compressed format whose natural unit is one frame.
//
// Decoding: the codec context lives from the first frame to StopDecode (or the
// destructor), so the layer III bit reservoir and the synthesis filter state carry
// over from frame to frame. libavcodec's MPEG audio decoders return exactly one frame
// of samples for each frame they are given (no frame of output delay), so the PCM
// handed out after SetInputBuffer belongs to that frame; for the first frame of a
// stream it is that frame's samples (whose start is the encoder's own delay). A layer
// III frame whose main data begins in earlier frames that the decoder has not seen
// (after a start or a jump into the middle of a stream) still gives its full frame of
// samples, silent where the bit reservoir was missing: typically the first two or three
// frames after a jump are silence. Feeding frames ahead of a seek target, as the audio
// decoding does, refills the reservoir before the target. Layer I and II frames depend
// on earlier frames only through the synthesis filter (one frame of overlap) and the
// fixed-point decoder's rounding-noise state (within 1 LSB).
//
// libavcodec writes its own diagnostics about damaged frames through av_log; the
// library leaves the process-wide av_log settings to the host.
#include "outside/mpga/MpegAudioDecoder.h"

#include "mpeg/MpegSyntax.h"
#include "outside/avlib/AvLibrary.h"
#include "outside/avpcm/S16Interleaver.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace {

using zem::MpegAudioHeader;

// The header at data when it is one this decoder takes: free-format frames (bit-rate
// index 0) give no frame length, so they are not.
std::optional<MpegAudioHeader> decodableHeader(const uint8_t* data, int size) {
  if (!data || size < 4) return std::nullopt;
  auto h = zem::parseMpegAudioHeader(data, size_t(size));
  if (!h || h->freeFormat) return std::nullopt;
  return h;
}

bool frameMatches(const AVFrame* f, const MpegAudioHeader& h) {
  return f->ch_layout.nb_channels == h.channels && uint32_t(f->sample_rate) == h.sampleRate;
}

}  // namespace

struct ZEM_MPGABufferDecode::Impl {
  AVCodecContext* ctx = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int layer = 0;                 // stream parameters the open decoder was made for
  uint32_t openRate = 0;
  int openChannels = 0;
  std::vector<uint8_t> input;    // the frame with libavcodec's zeroed padding after it
  std::vector<uint8_t> pcm;      // 16-bit interleaved output of the last frame
  bool havePcm = false;
  int channels = 0;              // of the last decoded frame, else of the last header
  uint32_t sampleRate = 0;
  CS16Interleaver interleaver;   // decoder sample format -> 16-bit interleaved

  ~Impl() { close(); }

  void close() {
    if (ctx != nullptr) avcodec_free_context(&ctx);
    if (packet != nullptr) av_packet_free(&packet);
    if (frame != nullptr) av_frame_free(&frame);
    layer = 0;
    openRate = 0;
    openChannels = 0;
  }

  bool open(int forLayer) {
    close();
    if (!zem::avlib::decodersAvailable()) return false;
    const AVCodecID id = forLayer == 1 ? AV_CODEC_ID_MP1 : forLayer == 2 ? AV_CODEC_ID_MP2 : AV_CODEC_ID_MP3;
    const AVCodec* codec = avcodec_find_decoder(id);
    if (codec == nullptr) return false;
    ctx = avcodec_alloc_context3(codec);
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (ctx == nullptr || packet == nullptr || frame == nullptr || avcodec_open2(ctx, codec, nullptr) < 0) {
      close();
      return false;
    }
    layer = forLayer;
    return true;
  }

  // Appends the samples of frame, converted to 16-bit interleaved, to pcm; it never
  // resamples, so it holds no samples back.
  bool appendFrame() {
    if (!interleaver.append(frame, pcm)) return false;
    const int ch = frame->ch_layout.nb_channels;
    channels = ch;
    sampleRate = uint32_t(frame->sample_rate);
    return true;
  }
};

ZEM_MPGABufferDecode::ZEM_MPGABufferDecode() : impl_(std::make_unique<Impl>()) {}

ZEM_MPGABufferDecode::~ZEM_MPGABufferDecode() = default;

int ZEM_MPGABufferDecode::Initialize() { return 1; }

int ZEM_MPGABufferDecode::StartDecode() {
  // The decoder is opened on the first frame, once its layer is known.
  impl_->pcm.clear();
  impl_->havePcm = false;
  return 1;
}

int ZEM_MPGABufferDecode::StopDecode() {
  impl_->close();
  impl_->pcm.clear();
  impl_->havePcm = false;
  return 1;
}

int ZEM_MPGABufferDecode::GetAudioFrameInfo(const uint8_t* bytes, int count, _MPEG_AUDIO_FRAME_INFO& info) {
  info = _MPEG_AUDIO_FRAME_INFO{};
  const auto header = decodableHeader(bytes, count);
  if (!header) return 0;
  const MpegAudioHeader& h = *header;
  info.recognised = 1;
  info.frameLength = h.frameLength;
  info.bitRate = h.bitRate;
  info.sampleRate = h.sampleRate;
  info.stereo = h.channels == 2 ? 1 : 0;
  info.bitsPerSample = 16;
  info.blockBytes = h.frameLength * uint32_t(h.channels) * (info.bitsPerSample / 8);
  return 1;
}

int ZEM_MPGABufferDecode::SetInputBuffer(const uint8_t* data, int size, int64_t* /*pts*/) {
  Impl& m = *impl_;
  m.pcm.clear();
  m.havePcm = false;
  const auto header = decodableHeader(data, size);
  if (!header) return 0;
  const MpegAudioHeader& h = *header;
  if (uint32_t(size) < h.frameLength) return 0;  // a cut frame would be read past its end
  m.channels = h.channels;
  m.sampleRate = h.sampleRate;
  // A change of layer, sampling rate or channel count starts a new stream: libavcodec's
  // decoders keep the first frame's parameters in their context, so they get a new one.
  if (m.ctx == nullptr || m.layer != h.layer || m.openRate != h.sampleRate || m.openChannels != h.channels) {
    if (!m.open(h.layer)) return 0;
    m.openRate = h.sampleRate;
    m.openChannels = h.channels;
  }
  // Exactly the frame the header delimits: bytes after it (junk, or the start of the
  // next frame) would otherwise be decoded as further frames of this call.
  const size_t length = h.frameLength;
  m.input.assign(data, data + length);
  m.input.resize(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  av_packet_unref(m.packet);
  m.packet->data = m.input.data();
  m.packet->size = int(length);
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
    // The PCM must be of the format the header announced (the format callers were told).
    if (!frameMatches(m.frame, h) || !m.appendFrame()) ok = false;
    av_frame_unref(m.frame);
  }
  m.havePcm = ok && !m.pcm.empty();
  if (!m.havePcm) m.pcm.clear();
  return m.havePcm ? 1 : 0;
}

int ZEM_MPGABufferDecode::GetOutputBufferFormat(int* size, WAVEFORMATEX* format) {
  const Impl& m = *impl_;
  if (m.channels <= 0 || m.sampleRate == 0) {
    if (size != nullptr) *size = 0;
    return 0;
  }
  if (format != nullptr) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = uint16_t(m.channels);
    f.nSamplesPerSec = m.sampleRate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = uint16_t(m.channels * 2);
    f.nAvgBytesPerSec = m.sampleRate * f.nBlockAlign;
    f.cbSize = 0;
    *format = f;
  }
  if (size != nullptr) *size = int(sizeof(WAVEFORMATEX));
  return 1;
}

int ZEM_MPGABufferDecode::GetOutputBuffer(uint8_t** data, int* size) {
  Impl& m = *impl_;
  if (!m.havePcm) {
    if (data != nullptr) *data = nullptr;
    if (size != nullptr) *size = 0;
    return 0;
  }
  if (data != nullptr) *data = m.pcm.data();
  if (size != nullptr) *size = int(m.pcm.size());
  return 1;
}

int ZEM_MPGABufferDecode::Flush() {
  if (impl_->ctx != nullptr) avcodec_flush_buffers(impl_->ctx);
  impl_->pcm.clear();
  impl_->havePcm = false;
  return 1;
}
