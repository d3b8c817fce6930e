// ZEM_LinearDecoder, ZEM_PictureMd5 and ZEM_QuietDecoderDiagnostics: the reference decodes of outside/ behind the
// public interface.
#include "api/ZemLinearDecoder.h"

#include <exception>
#include <string>

#include "outside/linearaudio/LinearAudioDecode.h"
#include "outside/mpeg2dec/LinearVideoDecode.h"
#include "outside/mpeg2dec/Mpeg2VideoDecoder.h"

// Holds no decoder, only the text of the last failure. Each decode clears it on entry, so
// GetLastError speaks of the latest decode alone.
class QeLinearDecoder {
 public:
  std::string error;
};

namespace {

// Copies plane pointers, not samples, so the caller's picture memory must outlive the result. Only
// planes and geometry are carried over.
zem::DecodedPicture fromPublic(const ZEM_DECODED_PICTURE& p) {
  zem::DecodedPicture d;
  for (int i = 0; i < 3; ++i) {
    d.plane[i] = p.planes[i];
    d.stride[i] = p.strides[i];
  }
  d.width = p.width;
  d.height = p.height;
  d.chromaWidth = p.chromaWidth;
  d.chromaHeight = p.chromaHeight;
  d.chromaFormat = p.chromaFormat;
  return d;
}

// The public picture borrows the decoder's planes; a callback that wants to keep the samples has
// to copy them.
ZEM_DECODED_PICTURE toPublic(const zem::DecodedPicture& d) {
  ZEM_DECODED_PICTURE p{};
  for (int i = 0; i < 3; ++i) {
    p.planes[i] = d.plane[i];
    p.strides[i] = d.stride[i];
  }
  p.width = d.width;
  p.height = d.height;
  p.chromaFormat = d.chromaFormat;
  p.chromaWidth = d.chromaWidth;
  p.chromaHeight = d.chromaHeight;
  p.frame = int32_t(d.tag);
  // -1 marks what is not supplied here, the coded frame number and, below, the time stamp. The
  // decoder's tag serves as the frame number instead.
  p.codedFrame = -1;
  p.pictureType = d.pictureType;
  p.repeatFirstField = d.repeatFirstField ? 1 : 0;
  p.topFieldFirst = d.topFieldFirst ? 1 : 0;
  p.progressive = d.progressive ? 1 : 0;
  p.pts = -1;
  return p;
}

}  // namespace

ZEM_LinearDecoder::ZEM_LinearDecoder() : impl_(new QeLinearDecoder) {}
ZEM_LinearDecoder::~ZEM_LinearDecoder() { delete impl_; }

// No exception crosses the public interface.
int64_t ZEM_LinearDecoder::DecodePictures(const CString& path, ZEM_LINEAR_PICTURE_CALLBACK onPicture, void* context) {
  impl_->error.clear();
  if (!onPicture) {
    impl_->error = "no picture callback";
    return -1;
  }
  try {
    return zem::decodeLinearly(
        path.toUtf8(), [&](const zem::DecodedPicture& pic) { return onPicture(context, toPublic(pic)) != 0; },
        [](int) {}, &impl_->error);
  } catch (const std::exception& e) {
    // Exceptions thrown by the callback land here too, and their text replaces whatever the decode
    // had written.
    impl_->error = e.what();
    return -1;
  }
}

int64_t ZEM_LinearDecoder::DecodeAudio(const CString& path, uint32_t streamId, ZEM_LINEAR_AUDIO_CALLBACK onSamples,
                                       void* context) {
  impl_->error.clear();
  if (!onSamples) {
    impl_->error = "no sample callback";
    return -1;
  }
  try {
    // streamId packs two bytes: 0xBD80 is passed on as 0xBD and 0x80, and bits above the low 16
    // are dropped.
    return zem::decodeAudioLinearly(
        path.toUtf8(), uint8_t(streamId >> 8), uint8_t(streamId & 0xFF),
        [&](int64_t first, const int16_t* pcm, int frames, int channels) {
          onSamples(context, first, pcm, frames, channels);
        },
        &impl_->error);
  } catch (const std::exception& e) {
    impl_->error = e.what();
    return -1;
  }
}

int ZEM_LinearDecoder::GetLastError(CString& message) {
  // The result is 1 even when nothing failed; an empty message tells that case.
  message = CString(impl_->error);
  return 1;
}

extern "C" void ZEM_QuietDecoderDiagnostics() { zem::quietDecoderDiagnostics(); }

// out needs room for 33 characters, terminator included. A null picture gives an empty string.
extern "C" void ZEM_PictureMd5(const ZEM_DECODED_PICTURE* picture, char out[33]) {
  if (!out) return;
  if (!picture) {
    out[0] = 0;
    return;
  }
  zem::pictureMd5(fromPublic(*picture), out);
}
