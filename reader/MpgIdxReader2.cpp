/*
 * Serves video frames, audio samples and media information of one indexed stream by forwarding to
 * a video reader and an audio reader opened on the same path. Initialize must come first, since it
 * creates both readers, then SetInputFile. The facade at the end holds the implementation object
 * and answers 0 until Initialize has created it.
 */
#include "reader/MpgIdxReader2.h"

#include <cstdlib>
#include <new>


qeMpgIdxReader2::~qeMpgIdxReader2() { clear(); }

// Pointers and capacity are reset along with the memory, so Initialize can run again on a used
// object and the destructor can follow at any point.
void qeMpgIdxReader2::clear() {
  delete video_;
  video_ = nullptr;
  delete audio_;
  audio_ = nullptr;
  std::free(videoBuffer_);
  videoBuffer_ = nullptr;
  videoCapacity_ = 0;
  open_ = false;
}

int qeMpgIdxReader2::Initialize() {
  clear();
  video_ = new (std::nothrow) ZEM_MpgIdxFileReader();
  if (!video_) return 0;
  int r = video_->Initialize();
  if (r > 0) {
    audio_ = new (std::nothrow) ZEM_MpgIdxAudioReader();
    if (!audio_) return 0;
    r = audio_->Initialize();
    int mode = 1;
    audio_->ConfigureObj(0, nullptr, 0, &mode, 4);
  }
  return r;
}

int qeMpgIdxReader2::SetInputFile(CComBSTR path) {
  open_ = false;
  if (!video_) return 0;
  const int r = video_->SetInputFile(path);
  // A failed video open ends here with open_ still false, so the audio reader keeps whatever it
  // had before.
  if (r <= 0 || !audio_) return r;
  const int a = audio_->SetInputFile(path);
  open_ = a > 0;
  return a;
}

int qeMpgIdxReader2::GetInfo(ZEM_MEDIA_INFO2* info) {
  if (!info || !video_) return 0;
  QE_MEDIA_BASE_INFO_ST* record = nullptr;
  const int r = video_->GetInfo(&record);
  if (r <= 0) return r;
  if (!record) return 0;
  ZEM_MediaInfoTransformer transformer;
  const int t = transformer.Info1TransToInfo2(record, info);
  return t > 0 ? 1 : t;
}

// Works in two passes: a call without a buffer yields size and type, then the frame is copied into
// videoBuffer_. A null data stops after the first. The returned pointer stays owned by this
// object, and the next frame fetched overwrites it or may move it.
int qeMpgIdxReader2::GetVideoFrame(int stream, int frame, unsigned char** data, int& size, int& type) {
  if (stream != 0 || !video_) return 0;
  int r = video_->GetFrame(nullptr, frame, &size, type);
  if (r < 1 || !data) return r;
  // At least one byte is requested, because realloc with size 0 may free the block.
  const uint32_t need = uint32_t(size > 0 ? size : 1);
  if (videoCapacity_ < need) {
    void* grown = std::realloc(videoBuffer_, need);
    // On failure realloc leaves the old block intact, so videoBuffer_ and videoCapacity_ still
    // match.
    if (!grown) return 0;
    videoBuffer_ = static_cast<unsigned char*>(grown);
    videoCapacity_ = need;
  }
  r = video_->GetFrame(videoBuffer_, frame, &size, type);
  if (r > 0) *data = videoBuffer_;
  return r;
}

int qeMpgIdxReader2::GetAudioSample(int stream, long long start, int count, unsigned char** data, int& size) {
  if (!audio_) return 0;
  AudioReaderDataIn request;
  request.stream = stream;
  request.start = start;
  request.count = count;
  return audio_->GetSamples(request, data, size, nullptr);
}

int qeMpgIdxReader2::GetOutputAudioFormat(int stream, WAVEFORMATEX& format) {
  // The fallback is 16-bit stereo PCM: 2 channels * 2 bytes = 4 bytes per block, and 48000 * 4 =
  // 192000 bytes per second.
  format = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
  // The samples come in the stream's own decoded format: report that one when known.
  WAVEFORMATEX own{};
  // open_ is true only while audio_ exists, so testing it first also guards the pointer.
  if (open_ && audio_->GetStreamFormat(stream, own) > 0) format = own;
  return 1;
}

// ---- The facade ----

ZEM_MpgIdxReader2::ZEM_MpgIdxReader2() = default;
ZEM_MpgIdxReader2::~ZEM_MpgIdxReader2() { delete impl_; }

int ZEM_MpgIdxReader2::Initialize() {
  if (!impl_) impl_ = new (std::nothrow) qeMpgIdxReader2();
  return impl_ ? impl_->Initialize() : 0;
}
int ZEM_MpgIdxReader2::SetInputFile(CComBSTR path) { return impl_ ? impl_->SetInputFile(path) : 0; }
int ZEM_MpgIdxReader2::GetInfo(ZEM_MEDIA_INFO2* info) { return impl_ ? impl_->GetInfo(info) : 0; }
int ZEM_MpgIdxReader2::GetVideoFrame(int stream, int frame, unsigned char** data, int& size, int& type) {
  return impl_ ? impl_->GetVideoFrame(stream, frame, data, size, type) : 0;
}
int ZEM_MpgIdxReader2::GetAudioSample(int stream, long long start, int count, unsigned char** data, int& size) {
  return impl_ ? impl_->GetAudioSample(stream, start, count, data, size) : 0;
}
int ZEM_MpgIdxReader2::GetOutputAudioFormat(int stream, WAVEFORMATEX& format) {
  return impl_ ? impl_->GetOutputAudioFormat(stream, format) : 0;
}
int ZEM_MpgIdxReader2::SetOutputAudioFormat(int, WAVEFORMATEX&) { return impl_ ? 1 : 0; }
int ZEM_MpgIdxReader2::ConfigureObj(int, void*, int) { return impl_ ? 1 : 0; }
