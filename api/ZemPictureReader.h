// Decoded pictures of an indexed MPEG-2 stream by frame number, in display order.
//
// ZEM_MpgIdxPictureReader opens a program stream with its ".idx" file, or a video
// elementary stream with its ES index (path + ".idx"), and serves picture N as a linear
// decode from the start of the stream shows it: display number N is the N-th picture
// such a decode gives out. In a program stream with damaged stretches the numbers
// follow the PES time stamps: picture N is the picture a decode of the undamaged stream
// shows N-th, and each picture the damage cost is served as a repeat of the last good
// picture before it (IsRepeat), so the pictures after the damage keep their numbers and
// stay in step with the audio. The reader seeks through the index to the I picture that
// makes the picture decodable (for a B picture of an open GOP the I picture of the GOP
// before), decodes forward with libavcodec's MPEG-2 video decoder, and keeps the decoder
// where it stopped, so a host that walks forward decodes every picture once.
//
// Results: 1 success; 0 when the reader is not open or the number is out of range;
// -1 when the media or the index cannot give the picture (a failed read, a decoder
// error, an index that does not fit the media).
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/ZemApi.h"
#include "api/ZemString.h"

// One decoded picture. The planes belong to the reader and stay valid until its next
// GetPicture call, Initialize, SetInputFile or destruction.
struct ZEM_DECODED_PICTURE {
  const uint8_t* planes[3];  // Y, Cb, Cr
  int32_t strides[3];        // bytes from one row to the next, per plane
  int32_t width;             // luma samples per row (horizontal_size)
  int32_t height;            // luma rows (vertical_size)
  int32_t chromaFormat;      // chroma_format: 1 4:2:0, 2 4:2:2, 3 4:4:4
  int32_t chromaWidth;       // samples per Cb / Cr row
  int32_t chromaHeight;      // Cb / Cr rows
  int32_t frame;             // display number
  int32_t codedFrame;        // frame number in coded (stream and index) order
  int32_t pictureType;       // 1 I, 2 P, 3 B
  int32_t repeatFirstField;  // repeat_first_field
  int32_t topFieldFirst;     // 1 when the top field is shown first (field pictures too)
  int32_t progressive;       // progressive_frame
  int64_t pts;               // 90 kHz presentation time; -1 when the stream gives none
};
static_assert(sizeof(ZEM_DECODED_PICTURE) == 88);
static_assert(offsetof(ZEM_DECODED_PICTURE, planes) == 0);
static_assert(offsetof(ZEM_DECODED_PICTURE, strides) == 24);
static_assert(offsetof(ZEM_DECODED_PICTURE, width) == 36);
static_assert(offsetof(ZEM_DECODED_PICTURE, height) == 40);
static_assert(offsetof(ZEM_DECODED_PICTURE, chromaFormat) == 44);
static_assert(offsetof(ZEM_DECODED_PICTURE, chromaWidth) == 48);
static_assert(offsetof(ZEM_DECODED_PICTURE, chromaHeight) == 52);
static_assert(offsetof(ZEM_DECODED_PICTURE, frame) == 56);
static_assert(offsetof(ZEM_DECODED_PICTURE, codedFrame) == 60);
static_assert(offsetof(ZEM_DECODED_PICTURE, pictureType) == 64);
static_assert(offsetof(ZEM_DECODED_PICTURE, repeatFirstField) == 68);
static_assert(offsetof(ZEM_DECODED_PICTURE, topFieldFirst) == 72);
static_assert(offsetof(ZEM_DECODED_PICTURE, progressive) == 76);
static_assert(offsetof(ZEM_DECODED_PICTURE, pts) == 80);

class QeMpgIdxPictureReader;

class ZEM_API ZEM_MpgIdxPictureReader {
 public:
  ZEM_MpgIdxPictureReader();
  ~ZEM_MpgIdxPictureReader();
  ZEM_MpgIdxPictureReader(const ZEM_MpgIdxPictureReader&) = delete;
  ZEM_MpgIdxPictureReader& operator=(const ZEM_MpgIdxPictureReader&) = delete;

  // Closes the reader; returns 1.
  int Initialize();
  // Opens a program stream (its first start code is a pack header) with its ".idx", or
  // an elementary stream with path + ".idx". 1, or 0 when the media, its index or the
  // decoder cannot be opened.
  int SetInputFile(const CString& path);
  // The index file the next SetInputFile opens instead of the one the location rule
  // (program stream) or path + ".idx" (elementary stream) gives; empty: the rule. 1.
  int SetIndexFile(const CString& indexPath);
  // Why the last SetInputFile or GetPicture failed, one line ("" after a success). 1.
  int GetLastError(CString& message);
  // Whether the open index describes this media file, from the entries' positions and
  // the media's length, without decoding; the entries of the coded frames listed (and
  // the first and last) are checked in full. 1 when it does; 0 with the reason in
  // reason when it does not (another or a changed file) or the reader is not open.
  int CheckIndex(const int32_t* codedFrames, int count, CString& reason);
  // Pictures in display order (0 when not open).
  int GetPictureCount();
  // Coded frames of the index (0 when not open).
  int GetCodedFrameCount();
  // Picture frame in display order.
  int GetPicture(int32_t frame, ZEM_DECODED_PICTURE& picture);
  // The picture that is coded frame codedFrame; 0 also for a frame a linear decode does
  // not show (a B picture before the first GOP's references).
  int GetPictureByCodedFrame(int32_t codedFrame, ZEM_DECODED_PICTURE& picture);
  // Display number of a coded frame, coded frame of a display number; -1 for none.
  int GetDisplayFrame(int32_t codedFrame);
  int GetCodedFrame(int32_t frame);
  // 1 when picture frame is served as a repeat of the last good picture before it,
  // standing in for a picture lost in a damaged stretch of a program stream; 0 for a
  // picture of its own; -1 when not open or out of range.
  int IsRepeat(int32_t frame);

 private:
  QeMpgIdxPictureReader* impl_;
};
