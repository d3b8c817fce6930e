// libavcodec's MPEG-2 video decoder behind CMpeg2VideoDecoder.
//
// The tag travels as the packet's pts: libavcodec stamps a picture with the properties
// of the packet in which it began to be decoded and keeps them when it gives a held
// reference picture out later, so the tag names the coded picture even though the
// output is in display order.
#include "outside/mpeg2dec/Mpeg2VideoDecoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "outside/avlib/AvLibrary.h"
#include "outside/mpeg2dec/FramePicture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/md5.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

namespace zem {

// Hashes the three planes row by row, width bytes from each, so the padding between width and
// stride does not affect the result. A 720x576 4:2:0 picture contributes 414720 + 2 x 103680 =
// 622080 bytes. A null plane is skipped, and if the MD5 context cannot be allocated the text is 32
// zeros.
void pictureMd5(const DecodedPicture& pic, char out[33]) {
  AVMD5* md5 = av_md5_alloc();
  uint8_t digest[16] = {};
  if (md5) {
    av_md5_init(md5);
    for (int p = 0; p < 3; ++p) {
      const int w = p == 0 ? pic.width : pic.chromaWidth;
      const int h = p == 0 ? pic.height : pic.chromaHeight;
      const uint8_t* row = pic.plane[p];
      if (!row) continue;
      for (int y = 0; y < h; ++y, row += pic.stride[p]) av_md5_update(md5, row, size_t(w));
    }
    av_md5_final(md5, digest);
    av_free(md5);
  }
  // Each call also writes a terminator, which the next pair of digits overwrites; this is why out
  // needs 33 bytes.
  for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
  out[32] = 0;
}

void quietDecoderDiagnostics() {
  // The log level is global to libavutil, so this affects every user of it in the process.
  if (std::getenv("ZEM_LOG") == nullptr) av_log_set_level(AV_LOG_QUIET);
}

// A non-null ctx is what the other methods take as open.
struct CMpeg2VideoDecoder::Impl {
  AVCodecContext* ctx = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;

  ~Impl() {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
  }
};

CMpeg2VideoDecoder::CMpeg2VideoDecoder() : impl_(std::make_unique<Impl>()) {}
CMpeg2VideoDecoder::~CMpeg2VideoDecoder() = default;

bool CMpeg2VideoDecoder::isOpen() const { return impl_->ctx != nullptr; }

bool CMpeg2VideoDecoder::open(int threads) {
  // An open decoder is kept as it is, whatever thread count is asked for now.
  if (impl_->ctx) return true;
  if (!avlib::decodersAvailable()) return false;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
  if (!codec) return false;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return false;
  // A negative count means one thread; 0 lets libavcodec choose.
  ctx->thread_count = threads < 0 ? 1 : threads;
  // Frame threads would hold pictures back by the thread count and make every seek
  // decode further; slice threads cost no delay.
  ctx->thread_type = FF_THREAD_SLICE;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return false;
  }
  impl_->pkt = av_packet_alloc();
  impl_->frame = av_frame_alloc();
  if (!impl_->pkt || !impl_->frame) {
    avcodec_free_context(&ctx);
    return false;
  }
  // Stored last, so isOpen stays false after any failure above.
  impl_->ctx = ctx;
  return true;
}

// Discards held pictures, as needed before a seek, and also ends the drained state so that send is
// accepted again after drain.
void CMpeg2VideoDecoder::flush() {
  if (!impl_->ctx) return;
  av_frame_unref(impl_->frame);
  avcodec_flush_buffers(impl_->ctx);
}

// Returns 1 when the data was taken, 0 when the decoder is full and -2 on an error. After 0 the
// data was not consumed: call receive, then send the same data again. The data is copied into a
// packet, so the caller may reuse its buffer on return.
int CMpeg2VideoDecoder::send(const uint8_t* data, size_t size, int64_t tag) {
  // The upper bound leaves room for the padding av_new_packet adds to an int size.
  if (!impl_->ctx || !data || size == 0 || size > size_t(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return -2;
  AVPacket* pkt = impl_->pkt;
  av_packet_unref(pkt);
  if (av_new_packet(pkt, int(size)) < 0) return -2;
  std::memcpy(pkt->data, data, size);
  pkt->pts = tag;
  pkt->dts = AV_NOPTS_VALUE;
  const int r = avcodec_send_packet(impl_->ctx, pkt);
  av_packet_unref(pkt);
  if (r == AVERROR(EAGAIN)) return 0;
  // A damaged picture is reported and dropped; the context goes on with the next one.
  return r < 0 ? -2 : 1;
}

int CMpeg2VideoDecoder::drain() {
  if (!impl_->ctx) return -2;
  const int r = avcodec_send_packet(impl_->ctx, nullptr);
  // AVERROR_EOF means draining had already begun, so a repeated call still succeeds. Afterwards
  // receive gives out the held pictures until it returns -1.
  return (r < 0 && r != AVERROR_EOF) ? -2 : 1;
}

// Copies plane pointers, not pixels, so pic is valid only as long as the frame's buffers are.
bool pictureOfFrame(const AVFrame* f, DecodedPicture& pic) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(f->format));
  if (!desc || desc->nb_components < 3 || (desc->flags & AV_PIX_FMT_FLAG_PLANAR) == 0) return false;
  pic = DecodedPicture{};
  for (int p = 0; p < 3; ++p) {
    pic.plane[p] = f->data[p];
    pic.stride[p] = f->linesize[p];
  }
  pic.width = f->width;
  pic.height = f->height;
  // Negating around the shift rounds up: a width of 721 halves to 361, where a plain shift would
  // give 360 and lose the last chroma column.
  pic.chromaWidth = -((-f->width) >> desc->log2_chroma_w);
  pic.chromaHeight = -((-f->height) >> desc->log2_chroma_h);
  if (desc->log2_chroma_w == 1 && desc->log2_chroma_h == 1)
    pic.chromaFormat = 1;
  else if (desc->log2_chroma_w == 1 && desc->log2_chroma_h == 0)
    pic.chromaFormat = 2;
  else if (desc->log2_chroma_w == 0 && desc->log2_chroma_h == 0)
    pic.chromaFormat = 3;
  else
    return false;
  switch (f->pict_type) {
    // The numbers are those of MPEG-2's picture_coding_type; 0 stands for any other type.
    case AV_PICTURE_TYPE_I: pic.pictureType = 1; break;
    case AV_PICTURE_TYPE_P: pic.pictureType = 2; break;
    case AV_PICTURE_TYPE_B: pic.pictureType = 3; break;
    default: pic.pictureType = 0; break;
  }
  pic.repeatPict = f->repeat_pict;
  // An unknown ratio leaves the defaults of DecodedPicture in place.
  if (f->sample_aspect_ratio.num > 0 && f->sample_aspect_ratio.den > 0) {
    pic.sarNum = f->sample_aspect_ratio.num;
    pic.sarDen = f->sample_aspect_ratio.den;
  }
  pic.repeatFirstField = f->repeat_pict > 0;
  pic.topFieldFirst = f->top_field_first != 0;
  pic.progressive = f->interlaced_frame == 0;
  return true;
}

// Returns 1 with a picture, 0 when more input is needed, -1 at the end of a drain and -2 on an
// error. The picture points into the decoder's single frame, which the next receive or flush
// releases.
int CMpeg2VideoDecoder::receive(DecodedPicture& pic) {
  if (!impl_->ctx) return -2;
  AVFrame* f = impl_->frame;
  av_frame_unref(f);
  const int r = avcodec_receive_frame(impl_->ctx, f);
  if (r == AVERROR(EAGAIN)) return 0;
  if (r == AVERROR_EOF) return -1;
  if (r < 0) return -2;
  if (!pictureOfFrame(f, pic)) return -2;
  pic.tag = f->pts == AV_NOPTS_VALUE ? -1 : f->pts;
  return 1;
}

}  // namespace zem
