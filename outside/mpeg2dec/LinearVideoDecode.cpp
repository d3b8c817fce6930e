/*
 * Decodes the best video stream of a file from start to end and passes each picture to a callback,
 * numbered in output order. Packets go from the demuxer to the decoder one at a time, and after
 * each one the finished pictures are drawn out before the next is read. When the packets run out
 * the decoder is drained in the same way. The libraries must be found available before any libav
 * call, and one object owns all libav state, so each return releases it.
 */
#include "outside/mpeg2dec/LinearVideoDecode.h"

#include "outside/avlib/AvLibrary.h"
#include "outside/mpeg2dec/FramePicture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace zem {
namespace {

// The free functions accept null, so an early return releases whatever had been set up by then.
struct Resources {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* ctx = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  ~Resources() {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
  }
};

// The adapter's mapping of a frame, tagged with its number in display order.
bool toPicture(const AVFrame* f, int64_t number, DecodedPicture& pic) {
  if (!pictureOfFrame(f, pic)) return false;
  pic.tag = number;
  return true;
}

}  // namespace

int64_t decodeLinearly(const std::string& path, const std::function<bool(const DecodedPicture&)>& onPicture,
                       const std::function<void(int)>& onProgress, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return int64_t(-1);
  };
  // The file is read by libavformat and decoded by the decoders' libraries.
  using avlib::Library;
  if (!avlib::available({Library::avutil, Library::swresample, Library::avcodec, Library::avformat}))
    return fail("libav cannot be loaded: " +
                avlib::loadError({Library::avutil, Library::swresample, Library::avcodec, Library::avformat}));
  Resources r;
  if (avformat_open_input(&r.fmt, path.c_str(), nullptr, nullptr) < 0) return fail("cannot open " + path);
  if (avformat_find_stream_info(r.fmt, nullptr) < 0) return fail("cannot read the streams of " + path);
  const int vs = av_find_best_stream(r.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (vs < 0) return fail(path + " has no video stream");
  const AVCodecParameters* par = r.fmt->streams[vs]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return fail("no decoder for the video of " + path);
  r.ctx = avcodec_alloc_context3(codec);
  if (!r.ctx || avcodec_parameters_to_context(r.ctx, par) < 0) return fail("cannot set up the video decoder");
  // 0 lets libavcodec choose the number of threads.
  r.ctx->thread_count = 0;
  r.ctx->thread_type = FF_THREAD_SLICE;
  if (avcodec_open2(r.ctx, codec, nullptr) < 0) return fail("cannot open the video decoder");
  r.pkt = av_packet_alloc();
  r.frame = av_frame_alloc();
  if (!r.pkt || !r.frame) return fail("out of memory");
  // Stays negative when the size is unknown, which turns off the per-packet progress below.
  const int64_t size = r.fmt->pb ? avio_size(r.fmt->pb) : -1;
  int64_t count = 0;
  int lastPct = -1;
  bool stopped = false;
  // Draws out pictures until the decoder wants more input, has ended or onPicture asks to stop,
  // all of which return true. False means a decoder error or a pixel format pictureOfFrame
  // refuses.
  auto receiveAll = [&]() -> bool {
    for (;;) {
      const int rr = avcodec_receive_frame(r.ctx, r.frame);
      if (rr == AVERROR(EAGAIN) || rr == AVERROR_EOF) return true;
      if (rr < 0) return false;
      DecodedPicture pic;
      const bool ok = toPicture(r.frame, count, pic);
      if (ok) {
        ++count;
        if (onPicture && !onPicture(pic)) stopped = true;
      }
      // The picture's planes point into this frame, so onPicture must copy any pixels it wants to
      // keep.
      av_frame_unref(r.frame);
      if (!ok) return false;
      if (stopped) return true;
    }
  };
  for (;;) {
    const int rr = av_read_frame(r.fmt, r.pkt);
    if (rr < 0) break;
    if (r.pkt->stream_index == vs) {
      // A packet the decoder rejects is lost as it is to any player; decoding goes on.
      avcodec_send_packet(r.ctx, r.pkt);
      if (!receiveAll()) {
        av_packet_unref(r.pkt);
        return fail("the video decoder failed");
      }
    }
    if (onProgress && size > 0 && r.pkt->pos >= 0) {
      // Byte 524288 of 1048576 gives 50. The callback runs only when the whole number changes.
      const int pct = int(r.pkt->pos * 100 / size);
      if (pct != lastPct) onProgress(lastPct = pct);
    }
    av_packet_unref(r.pkt);
    // The count includes the picture at which onPicture returned false.
    if (stopped) return count;
  }
  // A null packet starts the drain: without it the pictures still held for reordering would never
  // come out.
  avcodec_send_packet(r.ctx, nullptr);
  if (!receiveAll()) return fail("the video decoder failed");
  if (onProgress) onProgress(100);
  return count;
}

}  // namespace zem
