/*
 * Converts decoded audio frames through a cached libswresample context, kept in the object until
 * the input's format, channel count or rate changes or set-up fails.
 */
#include "outside/avpcm/S16Interleaver.h"

#include "outside/avlib/AvLibrary.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

CS16Interleaver::~CS16Interleaver() { swr_free(&swr_); }

bool CS16Interleaver::append(AVFrame* frame, std::vector<uint8_t>& pcm) {
  const int n = frame->nb_samples;
  const int ch = frame->ch_layout.nb_channels;
  if (n <= 0 || ch <= 0 || ch > 8) return false;
  if (!swr_ || format_ != frame->format || channels_ != ch || rate_ != frame->sample_rate) {
    swr_free(&swr_);
    // Both sides get the same layout and rate, so only the sample type and packing change.
    if (!zem::avlib::decodersAvailable() ||
        swr_alloc_set_opts2(&swr_, &frame->ch_layout, AV_SAMPLE_FMT_S16, frame->sample_rate, &frame->ch_layout,
                            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
        swr_init(swr_) < 0) {
      swr_free(&swr_);
      format_ = -1;
      return false;
    }
    format_ = frame->format;
    channels_ = ch;
    rate_ = frame->sample_rate;
  }
  const size_t base = pcm.size();
  // Two bytes per sample: 1152 stereo samples add 1152 * 2 * 2 = 4608 bytes.
  pcm.resize(base + size_t(n) * size_t(ch) * 2);
  uint8_t* out = pcm.data() + base;
  // Without resampling n samples in must give n out; any other result takes the added bytes back.
  if (swr_convert(swr_, &out, n, const_cast<const uint8_t**>(frame->extended_data), n) != n) {
    pcm.resize(base);
    return false;
  }
  return true;
}
