// qeMpgIdxReader2: the implementation of ZEM_MpgIdxReader2, owning an index reader for
// video and media information and an audio sample reader in output mode 1.
#pragma once

#include <cstdint>

#include "api/ZemAudioReader.h"
#include "api/ZemMpgIdxReader.h"
#include "api/ZemMpgIdxReader2.h"

class qeMpgIdxReader2 {
 public:
  qeMpgIdxReader2() = default;
  virtual ~qeMpgIdxReader2();
  qeMpgIdxReader2(const qeMpgIdxReader2&) = delete;
  qeMpgIdxReader2& operator=(const qeMpgIdxReader2&) = delete;

  int Initialize();
  int SetInputFile(CComBSTR path);
  int GetInfo(ZEM_MEDIA_INFO2* info);
  int GetVideoFrame(int stream, int frame, unsigned char** data, int& size, int& type);
  int GetAudioSample(int stream, long long start, int count, unsigned char** data, int& size);
  int GetOutputAudioFormat(int stream, WAVEFORMATEX& format);

 private:
  void clear();

  ZEM_MpgIdxFileReader* video_ = nullptr;
  ZEM_MpgIdxAudioReader* audio_ = nullptr;
  unsigned char* videoBuffer_ = nullptr;
  uint32_t videoCapacity_ = 0;
  bool open_ = false;
};
