/*
 * Turns a decoded planar YUV picture into a PNG file or into a YUV4MPEG2 header and frames. The
 * PNG path maps the chroma format to a libav pixel format, converts to packed RGB with libswscale,
 * encodes one frame and writes the packet with stdio; its libav objects live for one call. The
 * YUV4MPEG2 path converts nothing: a stream needs the header once, then each picture's planes are
 * packed behind a frame marker.
 */
#include "zemidx/PictureImage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "outside/avlib/AvLibrary.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace zem {

namespace {
AVPixelFormat pixelFormatOf(const DecodedPicture& pic) {
  switch (pic.chromaFormat) {
    case 1: return AV_PIX_FMT_YUV420P;
    case 2: return AV_PIX_FMT_YUV422P;
    case 3: return AV_PIX_FMT_YUV444P;
    default: return AV_PIX_FMT_NONE;
  }
}
}  // namespace

bool writePicturePng(const DecodedPicture& pic, const std::string& path, std::string* error, bool displayAspect) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const AVPixelFormat src = pixelFormatOf(pic);
  // Checked before any library call: an unmapped chroma format gives AV_PIX_FMT_NONE, and a zero
  // or negative size would otherwise reach the scaler and the frame allocation.
  if (src == AV_PIX_FMT_NONE || pic.width <= 0 || pic.height <= 0) return fail("the picture has no known format");
  // libavcodec's PNG encoder, and libswscale for the conversion to RGB.
  using avlib::Library;
  if (!avlib::available({Library::avutil, Library::avcodec, Library::swscale}))
    return fail("libav cannot be loaded: " + avlib::loadError({Library::avutil, Library::avcodec, Library::swscale}));
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!codec) return fail("libavcodec has no PNG encoder");
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVFrame* rgb = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  SwsContext* sws = nullptr;
  bool ok = false;
  std::string why = "cannot encode the PNG image";
  // Runs once; each break leads to the shared cleanup below, with why holding the general message
  // unless a file step replaced it.
  do {
    if (!ctx || !rgb || !pkt) break;
    const bool sar = pic.sarNum > 0 && pic.sarDen > 0;
    // The display-aspect image: width x SAR, rounded to an even number as ffmpeg's
    // scale=iw*sar:ih does; its samples are square.
    int outWidth = pic.width;
    if (displayAspect && sar) {
      // Adding half of sarDen rounds to nearest and w & 1 lifts an odd result: 720 samples at
      // 32:27 give (23040 + 13) / 27 = 853, then 854. The product is taken in 64 bits so that it
      // cannot overflow before the clamp.
      const int64_t w = (int64_t(pic.width) * pic.sarNum + pic.sarDen / 2) / pic.sarDen;
      outWidth = int(std::clamp<int64_t>(w + (w & 1), 2, 16384));
    }
    ctx->width = outWidth;
    ctx->height = pic.height;
    if (displayAspect && sar)
      ctx->sample_aspect_ratio = AVRational{1, 1};
    else if (sar)
      ctx->sample_aspect_ratio = AVRational{pic.sarNum, pic.sarDen};
    ctx->pix_fmt = AV_PIX_FMT_RGB24;
    ctx->time_base = AVRational{1, 25};
    if (avcodec_open2(ctx, codec, nullptr) < 0) break;
    rgb->format = AV_PIX_FMT_RGB24;
    rgb->width = outWidth;
    rgb->height = pic.height;
    if (av_frame_get_buffer(rgb, 0) < 0) break;
    sws = sws_getContext(pic.width, pic.height, src, outWidth, pic.height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr,
                         nullptr, nullptr);
    if (!sws) break;
    const uint8_t* const srcPlanes[4] = {pic.plane[0], pic.plane[1], pic.plane[2], nullptr};
    const int srcStrides[4] = {pic.stride[0], pic.stride[1], pic.stride[2], 0};
    // The scaler returns the number of rows it produced; only the width changes, so a full image
    // has pic.height rows.
    if (sws_scale(sws, srcPlanes, srcStrides, 0, pic.height, rgb->data, rgb->linesize) != pic.height) break;
    if (avcodec_send_frame(ctx, rgb) < 0 || avcodec_receive_packet(ctx, pkt) < 0) break;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
      why = "cannot create " + path;
      break;
    }
    bool wrote = std::fwrite(pkt->data, 1, size_t(pkt->size), f) == size_t(pkt->size);
    // fclose stands first so that the file is closed even after a short fwrite; it also reports
    // buffered data that could not be written.
    wrote = std::fclose(f) == 0 && wrote;
    if (!wrote) {
      why = "cannot write " + path;
      break;
    }
    ok = true;
  } while (false);
  // These free functions accept null, so the cleanup works from whichever step stopped.
  sws_freeContext(sws);
  av_packet_free(&pkt);
  av_frame_free(&rgb);
  avcodec_free_context(&ctx);
  return ok ? true : fail(why);
}

std::string y4mStreamHeader(const DecodedPicture& pic, uint32_t frameRateCode, char interlace) {
  static const char* const kRates[] = {"25:1",       "24000:1001", "24:1", "25:1",       "30000:1001",
                                       "30:1",       "50:1",       "60000:1001", "60:1"};
  // Entry 0 serves the codes outside 1..8; code 4, for example, gives 30000:1001.
  const char* rate = frameRateCode >= 1 && frameRateCode <= 8 ? kRates[frameRateCode] : kRates[0];
  const char* chroma = pic.chromaFormat == 2   ? "422 XYSCSS=422"
                       : pic.chromaFormat == 3 ? "444 XYSCSS=444"
                                               : "420mpeg2 XYSCSS=420MPEG2";
  const std::string aspect = pic.sarNum > 0 && pic.sarDen > 0
                                 ? std::to_string(pic.sarNum) + ":" + std::to_string(pic.sarDen)
                                 : std::string("0:0");
  return "YUV4MPEG2 W" + std::to_string(pic.width) + " H" + std::to_string(pic.height) + " F" + rate + " I" +
         interlace + " A" + aspect + " C" + chroma + " XCOLORRANGE=LIMITED\n";
}

bool writeY4mFrame(const DecodedPicture& pic, FILE* out) {
  // One write per frame: the rows packed behind the frame header.
  thread_local std::vector<uint8_t> frame;
  const size_t luma = size_t(pic.width) * size_t(pic.height);
  const size_t chroma = size_t(pic.chromaWidth) * size_t(pic.chromaHeight);
  // Six bytes of marker plus the planes: 720x576 with 360x288 chroma takes 6 + 414720 + 2 * 103680
  // = 622086 bytes. The buffer keeps its capacity for the thread's next frame.
  frame.resize(6 + luma + 2 * chroma);
  std::memcpy(frame.data(), "FRAME\n", 6);
  uint8_t* dst = frame.data() + 6;
  for (int p = 0; p < 3; ++p) {
    const int w = p == 0 ? pic.width : pic.chromaWidth;
    const int h = p == 0 ? pic.height : pic.chromaHeight;
    const uint8_t* row = pic.plane[p];
    // The source steps by stride and the target by width, which drops the row padding.
    for (int y = 0; y < h; ++y, row += pic.stride[p], dst += w) std::memcpy(dst, row, size_t(w));
  }
  return std::fwrite(frame.data(), 1, frame.size(), out) == frame.size();
}

}  // namespace zem
