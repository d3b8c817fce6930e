// ZEM_MpgIdxReader2: one object for the video frames, the decoded audio and the
// second-generation media information of an indexed MPEG program stream. It combines an
// index reader (ZEM_MpgIdxFileReader, video mode) and an audio sample reader
// (ZEM_MpgIdxAudioReader, output mode 1).
//
//   ZEM_MpgIdxReader2 reader;
//   reader.Initialize();
//   reader.SetInputFile(CComBSTR("movie.vob"));
//   unsigned char* frame; int size, type;
//   reader.GetVideoFrame(0, 100, &frame, size, type);       // coded bytes of frame 100
//   unsigned char* pcm; int bytes;
//   reader.GetAudioSample(1, 48000, 4800, &pcm, bytes);     // 0.1 s of stream 1 from 1 s
//
// Data pointers stay owned by the reader until its next call of the same kind.
#pragma once

#include <cstdint>

#include "api/ZemApi.h"
#include "api/ZemMediaInfo2.h"
#include "api/ZemMediaTypes.h"
#include "api/ZemString.h"

class qeMpgIdxReader2;

class ZEM_API ZEM_MpgIdxReader2 {
 public:
  ZEM_MpgIdxReader2();
  virtual ~ZEM_MpgIdxReader2();
  ZEM_MpgIdxReader2(const ZEM_MpgIdxReader2&) = delete;
  ZEM_MpgIdxReader2& operator=(const ZEM_MpgIdxReader2&) = delete;

  // (Re)creates both readers (an open file is discarded): the index reader's Initialize
  // result, or the audio reader's when that one ran.
  int Initialize();
  // Opens path in the index reader and then in the audio reader: the audio reader's
  // result, or the index reader's when that one failed.
  int SetInputFile(CComBSTR path);
  // The media information in the second-generation form: 1; 0 for a null info or a
  // reader that is not open.
  int GetInfo(ZEM_MEDIA_INFO2* info);
  // Video frame number frame of stream 0: *data (null for a size query), size and type
  // (1 I, 2 P, 3 B). The index reader's result; 0 for any other stream.
  int GetVideoFrame(int stream, int frame, unsigned char** data, int& size, int& type);
  // count samples of audio stream stream from sample start (0 at the first video frame),
  // in the stream's decoded format (GetOutputAudioFormat). The audio reader's result.
  int GetAudioSample(int stream, long long start, int count, unsigned char** data, int& size);
  // The format GetAudioSample delivers for stream: the stream's decoded PCM format once a
  // file with that stream is open, else 16-bit stereo at 48 kHz. 1.
  int GetOutputAudioFormat(int stream, WAVEFORMATEX& format);
  // No effect; 1.
  int SetOutputAudioFormat(int stream, WAVEFORMATEX& format);
  // No effect; 1.
  int ConfigureObj(int, void*, int);

 private:
  qeMpgIdxReader2* impl_ = nullptr;
};
