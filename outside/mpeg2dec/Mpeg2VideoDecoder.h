// CMpeg2VideoDecoder: decodes MPEG-1/MPEG-2 video pictures through libavcodec's MPEG-2
// video decoder, one coded picture (as the index delimits it) per call. Nothing outside
// this folder sees a libavcodec type: a decoded picture comes out as plain planes and
// the picture coding flags.
//
// One decoder context lives from open() to destruction; a jump in the stream is flush(),
// never a new context. Pictures come out in display order (a B picture at once, an I or
// P picture when the next I or P picture has been given, the last one at drain()), each
// carrying the tag that was given with its coded bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zem {

// A decoded picture. The planes stay valid until the next receive(), flush() or the
// decoder's destruction.
struct DecodedPicture {
  const uint8_t* plane[3] = {nullptr, nullptr, nullptr};  // Y, Cb, Cr
  int stride[3] = {0, 0, 0};
  int width = 0;          // horizontal_size of the sequence (luma samples)
  int height = 0;         // vertical_size
  int chromaWidth = 0;    // samples of a Cb or Cr row
  int chromaHeight = 0;   // rows of the Cb and Cr planes
  int chromaFormat = 0;   // 1 4:2:0, 2 4:2:2, 3 4:4:4 (chroma_format)
  int64_t tag = -1;       // the tag given with the picture's coded bytes
  int pictureType = 0;    // 1 I, 2 P, 3 B (as the decoder saw it)
  bool repeatFirstField = false;
  bool topFieldFirst = false;  // the field shown first (also for field pictures)
  bool progressive = false;    // progressive_frame
  int repeatPict = 0;          // extra field periods of display (libavcodec's repeat count)
  // Sample (pixel) aspect ratio from the sequence header and its display extension;
  // 0:0 when unknown.
  int sarNum = 0, sarDen = 0;
};

// MD5 of the picture's planes as ffmpeg's framemd5 hashes a raw video frame: the Y
// plane's rows of width bytes, then the Cb rows, then the Cr rows, without padding.
// Written as 32 lower-case hexadecimal digits into out (33 bytes with the terminator).
void pictureMd5(const DecodedPicture& pic, char out[33]);

// libavcodec and libavformat report damaged pictures and packets on stderr by default.
// A command-line host that reports errors itself calls this once to keep them quiet
// (unless the environment variable ZEM_LOG asks for diagnostics). The setting is
// process-wide, so the library itself never changes it.
void quietDecoderDiagnostics();

class CMpeg2VideoDecoder {
 public:
  CMpeg2VideoDecoder();
  ~CMpeg2VideoDecoder();
  CMpeg2VideoDecoder(const CMpeg2VideoDecoder&) = delete;
  CMpeg2VideoDecoder& operator=(const CMpeg2VideoDecoder&) = delete;

  // Creates the decoder context (once). threads 0 lets libavcodec pick a slice-thread
  // count; slice threads add no picture delay and give bit-identical output. false
  // when libavcodec has no MPEG-2 video decoder or the context cannot be opened.
  bool open(int threads = 0);
  bool isOpen() const;
  // Forgets every reference and held picture: the next picture given must be one the
  // decoder can start at (an I picture, or what follows may be dropped by the decoder).
  void flush();
  // Gives one coded picture (sequence and GOP headers before it included). 1 when
  // taken; 0 when the decoder first wants receive() to be called; negative on a
  // decoder error (the picture is then lost, the decoder stays usable).
  int send(const uint8_t* data, size_t size, int64_t tag);
  // Tells the decoder that no more pictures follow, so that it gives out the picture
  // it holds back. Call flush() before sending again.
  int drain();
  // 1: pic holds the next picture in display order. 0: the decoder needs more input.
  // -1: drained, nothing more. Below -1: a decoder error.
  int receive(DecodedPicture& pic);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zem
