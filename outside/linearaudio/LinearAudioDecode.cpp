/*
 * Decodes one audio stream of a file from start to end and hands the samples to a callback as
 * 16-bit interleaved PCM. It opens the file, picks the stream by id, opens a decoder, then passes
 * that stream's packets to the decoder and collects the finished frames after each. Frames go
 * through a converter into a shared buffer and on to onSamples, numbered by a running total. After
 * the last packet the decoder is drained, and the total is returned.
 */
#include "outside/linearaudio/LinearAudioDecode.h"

#include <vector>

#include "outside/avlib/AvLibrary.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace zem {
namespace {

struct Resources {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* ctx = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  SwrContext* swr = nullptr;
  // Runs on each return path below. The free functions accept null pointers, so it doesn't matter
  // how far the setup got.
  ~Resources() {
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
  }
};

}  // namespace

int64_t decodeAudioLinearly(const std::string& path, uint8_t pesStreamId, uint8_t subStreamId,
                            const std::function<void(int64_t, const int16_t*, int, int)>& onSamples,
                            std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return int64_t(-1);
  };
  // The file is read by libavformat and decoded by the decoders' libraries.
  using avlib::Library;
  if (!avlib::available({Library::avutil, Library::swresample, Library::avcodec, Library::avformat}))
    return fail("libav cannot be loaded: " +
                avlib::loadError({Library::avutil, Library::swresample, Library::avcodec, Library::avformat}));
  // Declared after the library check because its destructor calls into those libraries.
  Resources r;
  if (avformat_open_input(&r.fmt, path.c_str(), nullptr, nullptr) < 0) return fail("cannot open " + path);
  if (avformat_find_stream_info(r.fmt, nullptr) < 0) return fail("cannot read the streams of " + path);
  // libavformat's program-stream demuxer names a stream by its PES id with 0x100 added,
  // a private stream 1 substream by the substream id alone.
  const int wanted = pesStreamId == 0xBD ? int(subStreamId) : 0x100 | pesStreamId;
  // Id 0xC0 is looked up as 0x1C0 (448), substream 0x80 as 0x80 (128). The loop runs on after a
  // match, so the last matching stream is used.
  int as = -1;
  for (unsigned i = 0; i < r.fmt->nb_streams; ++i)
    if (r.fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && r.fmt->streams[i]->id == wanted) as = int(i);
  if (as < 0) return fail(path + " has no audio stream of id " + std::to_string(wanted));
  const AVCodecParameters* par = r.fmt->streams[as]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return fail("no decoder for audio stream " + std::to_string(wanted));
  r.ctx = avcodec_alloc_context3(codec);
  // A failed allocation is skipped over here and reported by the next check.
  if (r.ctx && (par->codec_id == AV_CODEC_ID_AC3 || par->codec_id == AV_CODEC_ID_EAC3)) {
    // Decoded as the reading side decodes AC-3: dither seeded from each frame's own bytes,
    // bit-exact arithmetic, so a frame's samples do not depend on where the decode began.
    r.ctx->flags |= AV_CODEC_FLAG_BITEXACT;
    av_opt_set_int(r.ctx->priv_data, "cons_noisegen", 1, 0);
  }
  if (!r.ctx || avcodec_parameters_to_context(r.ctx, par) < 0 || avcodec_open2(r.ctx, codec, nullptr) < 0)
    return fail("cannot open the audio decoder");
  r.pkt = av_packet_alloc();
  r.frame = av_frame_alloc();
  if (!r.pkt || !r.frame) return fail("out of memory");
  int64_t total = 0;
  // Reused from frame to frame, so the pointer given to onSamples holds good only during the call.
  std::vector<int16_t> pcm;
  // Takes frames until the decoder asks for more input or is finished, both of which count as
  // success; a packet may yield none or several.
  auto receiveAll = [&]() -> bool {
    for (;;) {
      const int rr = avcodec_receive_frame(r.ctx, r.frame);
      if (rr == AVERROR(EAGAIN) || rr == AVERROR_EOF) return true;
      if (rr < 0) return false;
      AVFrame* f = r.frame;
      // Built from the first frame, since the decoder's real format is known by then. Layout and
      // rate are the same on both sides; only the sample format changes.
      if (!r.swr) {
        if (swr_alloc_set_opts2(&r.swr, &f->ch_layout, AV_SAMPLE_FMT_S16, f->sample_rate, &f->ch_layout,
                                AVSampleFormat(f->format), f->sample_rate, 0, nullptr) < 0 ||
            swr_init(r.swr) < 0)
          return false;
      }
      const int channels = f->ch_layout.nb_channels;
      pcm.resize(size_t(f->nb_samples) * size_t(channels));
      uint8_t* out = reinterpret_cast<uint8_t*>(pcm.data());
      const int got =
          swr_convert(r.swr, &out, f->nb_samples, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
      av_frame_unref(f);
      if (got < 0) return false;
      if (onSamples && got > 0) onSamples(total, pcm.data(), got, channels);
      // Counts samples per channel: a stereo frame of 1152 adds 1152, not 2304.
      total += got;
    }
  };
  while (av_read_frame(r.fmt, r.pkt) >= 0) {
    if (r.pkt->stream_index == as) {
      avcodec_send_packet(r.ctx, r.pkt);  // a damaged frame is lost as it is to any player
      if (!receiveAll()) {
        av_packet_unref(r.pkt);
        return fail("the audio decoder failed");
      }
    }
    av_packet_unref(r.pkt);
  }
  // A null packet tells the decoder that input has ended, so that it releases frames it still
  // holds.
  avcodec_send_packet(r.ctx, nullptr);
  if (!receiveAll()) return fail("the audio decoder failed");
  return total;
}

}  // namespace zem
