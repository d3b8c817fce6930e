// Definitions of exactly the libav functions that the library, zemidx and the tests
// call, each forwarding to the function of the same name in the libraries AvLibrary
// loads. The libav headers declare every one of them, so the compiler holds each
// definition to libav's own signature. The build's hidden visibility keeps them inside
// the binary that links the core: libzemmpgidx.so exports none of them, and a host that
// links libav itself keeps its own.
//
// A function called while its library is missing does not jump: it returns
// AVERROR(ENOSYS) for an integer result, null for a pointer, and does nothing otherwise.
// A function added here goes into ZEM_AV_FUNCTIONS too, under the library that holds it.
#include <cerrno>
#include <type_traits>

#include "outside/avlib/AvLibrary.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/md5.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// The functions by the library that holds them; their order is the slot order.
#define ZEM_AV_FUNCTIONS(X)                 \
  X(avutil, av_channel_layout_default)      \
  X(avutil, av_channel_layout_uninit)       \
  X(avutil, av_frame_alloc)                 \
  X(avutil, av_frame_free)                  \
  X(avutil, av_frame_get_buffer)            \
  X(avutil, av_frame_unref)                 \
  X(avutil, av_free)                        \
  X(avutil, av_log_set_level)               \
  X(avutil, av_md5_alloc)                   \
  X(avutil, av_md5_final)                   \
  X(avutil, av_md5_init)                    \
  X(avutil, av_md5_update)                  \
  X(avutil, av_opt_set_int)                 \
  X(avutil, av_pix_fmt_desc_get)            \
  X(swresample, swr_alloc_set_opts2)        \
  X(swresample, swr_convert)                \
  X(swresample, swr_free)                   \
  X(swresample, swr_get_out_samples)        \
  X(swresample, swr_init)                   \
  X(avcodec, av_new_packet)                 \
  X(avcodec, av_packet_alloc)               \
  X(avcodec, av_packet_free)                \
  X(avcodec, av_packet_unref)               \
  X(avcodec, avcodec_alloc_context3)        \
  X(avcodec, avcodec_find_decoder)          \
  X(avcodec, avcodec_find_encoder)          \
  X(avcodec, avcodec_flush_buffers)         \
  X(avcodec, avcodec_free_context)          \
  X(avcodec, avcodec_open2)                 \
  X(avcodec, avcodec_parameters_to_context) \
  X(avcodec, avcodec_receive_frame)         \
  X(avcodec, avcodec_receive_packet)        \
  X(avcodec, avcodec_send_frame)            \
  X(avcodec, avcodec_send_packet)           \
  X(avformat, av_find_best_stream)          \
  X(avformat, av_read_frame)                \
  X(avformat, avformat_close_input)         \
  X(avformat, avformat_find_stream_info)    \
  X(avformat, avformat_open_input)          \
  X(avformat, avio_size)                    \
  X(swscale, sws_freeContext)               \
  X(swscale, sws_getContext)                \
  X(swscale, sws_scale)

namespace zem::avlib::detail {

namespace {
enum Slot : size_t {
#define ZEM_AV_SLOT(library, name) slot_##name,
  ZEM_AV_FUNCTIONS(ZEM_AV_SLOT)
#undef ZEM_AV_SLOT
      slotCount
};
}  // namespace

const Function kFunctions[] = {
#define ZEM_AV_ENTRY(library, name) {Library::library, #name},
    ZEM_AV_FUNCTIONS(ZEM_AV_ENTRY)
#undef ZEM_AV_ENTRY
};
const size_t kFunctionCount = slotCount;
void* functionAddresses[slotCount] = {};
static_assert(sizeof(kFunctions) / sizeof(kFunctions[0]) == slotCount);

namespace {

template <typename R>
R unavailable() {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else {
    static_assert(std::is_integral_v<R>, "a libav result that is neither void, a pointer nor an integer");
    return R(AVERROR(ENOSYS));
  }
}

// F is the type of a pointer to the libav function in slot S.
template <size_t S, typename F>
struct Forward;

template <size_t S, typename R, typename... A>
struct Forward<S, R (*)(A...)> {
  static R call(A... args) {
    void* address = functionAddress(S);
    if (!address) return unavailable<R>();
    return reinterpret_cast<R (*)(A...)>(address)(args...);
  }
};

}  // namespace
}  // namespace zem::avlib::detail

// The body of the stub of name: forward the arguments to the loaded function.
#define ZEM_AV_FORWARD(name, ...) \
  return zem::avlib::detail::Forward<zem::avlib::detail::slot_##name, decltype(&::name)>::call(__VA_ARGS__)

// libav's freeing functions do nothing for a null object. Their stubs return before the
// libraries are loaded: every decoder's destructor frees its libav objects, also in the
// index writer's readers that never opened one.
#define ZEM_AV_NOTHING_TO_FREE(something) \
  if (!(something)) return

extern "C" {

// ---- libavutil

void av_channel_layout_default(AVChannelLayout* ch_layout, int nb_channels) {
  ZEM_AV_FORWARD(av_channel_layout_default, ch_layout, nb_channels);
}
void av_channel_layout_uninit(AVChannelLayout* channel_layout) {
  ZEM_AV_FORWARD(av_channel_layout_uninit, channel_layout);
}
AVFrame* av_frame_alloc(void) { ZEM_AV_FORWARD(av_frame_alloc); }
void av_frame_free(AVFrame** frame) {
  ZEM_AV_NOTHING_TO_FREE(frame && *frame);
  ZEM_AV_FORWARD(av_frame_free, frame);
}
int av_frame_get_buffer(AVFrame* frame, int align) { ZEM_AV_FORWARD(av_frame_get_buffer, frame, align); }
void av_frame_unref(AVFrame* frame) { ZEM_AV_FORWARD(av_frame_unref, frame); }
void av_free(void* ptr) {
  ZEM_AV_NOTHING_TO_FREE(ptr);
  ZEM_AV_FORWARD(av_free, ptr);
}
void av_log_set_level(int level) { ZEM_AV_FORWARD(av_log_set_level, level); }
struct AVMD5* av_md5_alloc(void) {
  ZEM_AV_FORWARD(av_md5_alloc);
}
void av_md5_final(struct AVMD5* ctx, uint8_t* dst) { ZEM_AV_FORWARD(av_md5_final, ctx, dst); }
void av_md5_init(struct AVMD5* ctx) { ZEM_AV_FORWARD(av_md5_init, ctx); }
void av_md5_update(struct AVMD5* ctx, const uint8_t* src, size_t len) { ZEM_AV_FORWARD(av_md5_update, ctx, src, len); }
int av_opt_set_int(void* obj, const char* name, int64_t val, int search_flags) {
  ZEM_AV_FORWARD(av_opt_set_int, obj, name, val, search_flags);
}
const AVPixFmtDescriptor* av_pix_fmt_desc_get(enum AVPixelFormat pix_fmt) {
  ZEM_AV_FORWARD(av_pix_fmt_desc_get, pix_fmt);
}

// ---- libswresample

int swr_alloc_set_opts2(struct SwrContext** ps, AVChannelLayout* out_ch_layout, enum AVSampleFormat out_sample_fmt,
                        int out_sample_rate, AVChannelLayout* in_ch_layout, enum AVSampleFormat in_sample_fmt,
                        int in_sample_rate, int log_offset, void* log_ctx) {
  ZEM_AV_FORWARD(swr_alloc_set_opts2, ps, out_ch_layout, out_sample_fmt, out_sample_rate, in_ch_layout, in_sample_fmt,
                 in_sample_rate, log_offset, log_ctx);
}
int swr_convert(struct SwrContext* s, uint8_t** out, int out_count, const uint8_t** in, int in_count) {
  ZEM_AV_FORWARD(swr_convert, s, out, out_count, in, in_count);
}
void swr_free(struct SwrContext** s) {
  ZEM_AV_NOTHING_TO_FREE(s && *s);
  ZEM_AV_FORWARD(swr_free, s);
}
int swr_get_out_samples(struct SwrContext* s, int in_samples) { ZEM_AV_FORWARD(swr_get_out_samples, s, in_samples); }
int swr_init(struct SwrContext* s) { ZEM_AV_FORWARD(swr_init, s); }

// ---- libavcodec

int av_new_packet(AVPacket* pkt, int size) { ZEM_AV_FORWARD(av_new_packet, pkt, size); }
AVPacket* av_packet_alloc(void) { ZEM_AV_FORWARD(av_packet_alloc); }
void av_packet_free(AVPacket** pkt) {
  ZEM_AV_NOTHING_TO_FREE(pkt && *pkt);
  ZEM_AV_FORWARD(av_packet_free, pkt);
}
void av_packet_unref(AVPacket* pkt) { ZEM_AV_FORWARD(av_packet_unref, pkt); }
AVCodecContext* avcodec_alloc_context3(const AVCodec* codec) { ZEM_AV_FORWARD(avcodec_alloc_context3, codec); }
const AVCodec* avcodec_find_decoder(enum AVCodecID id) { ZEM_AV_FORWARD(avcodec_find_decoder, id); }
const AVCodec* avcodec_find_encoder(enum AVCodecID id) { ZEM_AV_FORWARD(avcodec_find_encoder, id); }
void avcodec_flush_buffers(AVCodecContext* avctx) { ZEM_AV_FORWARD(avcodec_flush_buffers, avctx); }
void avcodec_free_context(AVCodecContext** avctx) {
  ZEM_AV_NOTHING_TO_FREE(avctx && *avctx);
  ZEM_AV_FORWARD(avcodec_free_context, avctx);
}
int avcodec_open2(AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options) {
  ZEM_AV_FORWARD(avcodec_open2, avctx, codec, options);
}
int avcodec_parameters_to_context(AVCodecContext* codec, const AVCodecParameters* par) {
  ZEM_AV_FORWARD(avcodec_parameters_to_context, codec, par);
}
int avcodec_receive_frame(AVCodecContext* avctx, AVFrame* frame) {
  ZEM_AV_FORWARD(avcodec_receive_frame, avctx, frame);
}
int avcodec_receive_packet(AVCodecContext* avctx, AVPacket* avpkt) {
  ZEM_AV_FORWARD(avcodec_receive_packet, avctx, avpkt);
}
int avcodec_send_frame(AVCodecContext* avctx, const AVFrame* frame) {
  ZEM_AV_FORWARD(avcodec_send_frame, avctx, frame);
}
int avcodec_send_packet(AVCodecContext* avctx, const AVPacket* avpkt) {
  ZEM_AV_FORWARD(avcodec_send_packet, avctx, avpkt);
}

// ---- libavformat

int av_find_best_stream(AVFormatContext* ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,
                        const AVCodec** decoder_ret, int flags) {
  ZEM_AV_FORWARD(av_find_best_stream, ic, type, wanted_stream_nb, related_stream, decoder_ret, flags);
}
int av_read_frame(AVFormatContext* s, AVPacket* pkt) { ZEM_AV_FORWARD(av_read_frame, s, pkt); }
void avformat_close_input(AVFormatContext** s) {
  ZEM_AV_NOTHING_TO_FREE(s && *s);
  ZEM_AV_FORWARD(avformat_close_input, s);
}
int avformat_find_stream_info(AVFormatContext* ic, AVDictionary** options) {
  ZEM_AV_FORWARD(avformat_find_stream_info, ic, options);
}
int avformat_open_input(AVFormatContext** ps, const char* url, const AVInputFormat* fmt, AVDictionary** options) {
  ZEM_AV_FORWARD(avformat_open_input, ps, url, fmt, options);
}
int64_t avio_size(AVIOContext* s) { ZEM_AV_FORWARD(avio_size, s); }

// ---- libswscale

void sws_freeContext(struct SwsContext* swsContext) {
  ZEM_AV_NOTHING_TO_FREE(swsContext);
  ZEM_AV_FORWARD(sws_freeContext, swsContext);
}
struct SwsContext* sws_getContext(int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH,
                                  enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter,
                                  const double* param) {
  ZEM_AV_FORWARD(sws_getContext, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param);
}
int sws_scale(struct SwsContext* c, const uint8_t* const srcSlice[], const int srcStride[], int srcSliceY,
              int srcSliceH, uint8_t* const dst[], const int dstStride[]) {
  ZEM_AV_FORWARD(sws_scale, c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride);
}

}  // extern "C"
