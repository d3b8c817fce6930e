// The reference decode of a media file, with no index involved: its first video stream
// (or one audio stream of a program stream) demuxed by libavformat and decoded by
// libavcodec from the first byte to the last, as a player does. A host that checks what
// the index serves (as zemidx verify does) compares with it.
//
//   ZEM_LinearDecoder decoder;
//   int64_t n = decoder.DecodePictures(CString("movie.vob"), onPicture, &state);
//
// Results: the number of pictures (samples) decoded, or -1 with the reason in
// GetLastError.
#pragma once

#include <cstdint>

#include "api/ZemApi.h"
#include "api/ZemPictureReader.h"
#include "api/ZemString.h"

// Called for every picture in display order (picture.frame is its display number; the
// planes stay valid during the call only): nonzero continues, 0 stops the decode.
using ZEM_LINEAR_PICTURE_CALLBACK = int (*)(void* context, const ZEM_DECODED_PICTURE& picture);
// Called with the decoded PCM in order: first is the number of the first sample (0 at the
// stream's first decoded sample), pcm holds frames samples of channels interleaved 16-bit
// channels.
using ZEM_LINEAR_AUDIO_CALLBACK = void (*)(void* context, int64_t first, const int16_t* pcm, int frames,
                                           int channels);

class QeLinearDecoder;

class ZEM_API ZEM_LinearDecoder {
 public:
  ZEM_LinearDecoder();
  ~ZEM_LinearDecoder();
  ZEM_LinearDecoder(const ZEM_LinearDecoder&) = delete;
  ZEM_LinearDecoder& operator=(const ZEM_LinearDecoder&) = delete;

  // Every picture of the first video stream of path, in display order.
  int64_t DecodePictures(const CString& path, ZEM_LINEAR_PICTURE_CALLBACK onPicture, void* context);
  // The audio stream streamId of the program stream path (as the index tables name it:
  // the PES stream id << 8, or 0xBD00 + the substream id of private stream 1).
  int64_t DecodeAudio(const CString& path, uint32_t streamId, ZEM_LINEAR_AUDIO_CALLBACK onSamples, void* context);
  // Why the last decode failed, one line ("" after a success). 1.
  int GetLastError(CString& message);

 private:
  QeLinearDecoder* impl_;
};

// The MD5 of a picture's planes as zemidx decode and ffmpeg's framemd5 hash a raw video
// frame: the Y plane's rows of width bytes, then the Cb rows, then the Cr rows. Written as
// 32 lower-case hexadecimal digits and a terminator into out.
extern "C" ZEM_API void ZEM_PictureMd5(const ZEM_DECODED_PICTURE* picture, char out[33]);

// libavcodec and libavformat report damaged pictures and packets on stderr by default. A
// host that reports errors itself calls this to keep them quiet (unless the environment
// variable ZEM_LOG asks for diagnostics). The setting is process-wide, so the library
// never changes it on its own.
extern "C" ZEM_API void ZEM_QuietDecoderDiagnostics();
