#include "plugin/PsPluginReaderClass.h"

#include <new>

#include "api/ZemAudioReader.h"
#include "api/ZemMediaInfo2.h"
#include "index/IndexLocation.h"
#include "index/MpgIdxFileWriter.h"
#include "reader/MpgIdxFileReader.h"

namespace {
// GetMediaInfo: the writer's media information could not be converted.
constexpr int32_t kMediaInfoConversionFailed = -11;
}  // namespace

qePsPluginReaderClass::qePsPluginReaderClass() : info_(zem::plugin::psClassInfo()) {}

qePsPluginReaderClass::~qePsPluginReaderClass() {
  jobs_.closeAndWait([this] {
    if (writer_) writer_->Stop();
  });
}

int32_t qePsPluginReaderClass::GetClassInfo(PLUGIN_CLASS_INFO* info) {
  if (!info) return 0;
  *info = info_;
  return 1;
}

void qePsPluginReaderClass::closeAll(bool keepPath) {
  reader_.reset();
  audio_.reset();
  writer_.reset();
  kind_ = kNone;
  if (!keepPath) path_.Empty();
}

int32_t qePsPluginReaderClass::OpenFile(CComBSTR path, uint32_t mode) {
  try {
    int32_t r = openFile(CString(path.view()), mode);
    // A file that did not open leaves nothing open: every operation then returns 0
    // instead of working on a half-made reader, or on a reader or writer of the file
    // opened before. A file without its index keeps its path, so that its media
    // information can still be asked for before it is indexed.
    if (r != 1) closeAll(r == PLUGIN_OPEN_NO_INDEX);
    return r;
  } catch (const std::bad_alloc&) {
    closeAll(false);
    return 0;
  }
}

int32_t qePsPluginReaderClass::openFile(const CString& path, uint32_t mode) {
  path_ = path;
  if (mode & PLUGIN_OPEN_AUDIO)
    kind_ = kAudio;
  else if (mode & (PLUGIN_OPEN_VIDEO | PLUGIN_OPEN_INDEX_READER))
    kind_ = kVideo;

  if (mode & PLUGIN_OPEN_AUDIO) {
    audio_.reset();
    audio_ = std::make_unique<ZEM_MpgIdxAudioReader>();
    if (audio_->Initialize() < 1) return 0;
    if (outputMode_ != 0) {
      uint32_t value = outputMode_;
      audio_->ConfigureObj(0, nullptr, 0, &value, sizeof value);
    }
    if (audio_->SetInputFile(CComBSTR(path.str())) < 1) return 0;
  } else if (mode & (PLUGIN_OPEN_VIDEO | PLUGIN_OPEN_INDEX_READER)) {
    if (mode == PLUGIN_OPEN_INDEX_READER && !zem::indexExists(path)) return PLUGIN_OPEN_NO_INDEX;
    reader_.reset();
    reader_ = std::make_unique<QeMpgIdxFileReader>();
    if (reader_->Initialize() < 1) return 0;
    if (reader_->SetInputFile(path) < 1) return 0;
  }

  if (mode & PLUGIN_OPEN_INDEX_WRITER) {
    writer_.reset();
    writer_ = std::make_unique<QeMpgIdxFileWriter>();
    writer_->Initialize();
    if (writer_->SetInputFile(path) < 1) return 0;
  }
  return 1;
}

int32_t qePsPluginReaderClass::StartIndex() {
  zem::plugin::IndexJobScope scope(jobs_);
  if (!scope.entered() || !writer_) return 0;
  int r = writer_->StartSync();
  // An index file that could not be created ends the job "finished" with -32: no
  // index exists, so that is no success.
  if (r > 0 && writer_->errorCode() < 0) return 0;
  return r > 0 ? 1 : 0;
}

int32_t qePsPluginReaderClass::GetIndexProgress(uint32_t kind, PLUGIN_INDEX_PROGRESS* progress) {
  if (!writer_ || !progress || kind != PLUGIN_RECORD_KIND) return 0;
  MPG_IDX_PROGRESS_INFO p;
  writer_->GetProgress(p);
  *progress = PLUGIN_INDEX_PROGRESS{};
  progress->frameCount = p.videoFrames;
  progress->percent = p.percent;
  if (p.percent < 0) {
    // -100 (not a program stream) or -32 (index not creatable; the writer counts that
    // job as finished): a failure, never "finished, 100 per cent".
    progress->status = PLUGIN_INDEX_FAILED;
  } else if (p.finished) {
    progress->status = PLUGIN_INDEX_FINISHED;
    progress->percent = 100;
  } else {
    progress->status = PLUGIN_INDEX_RUNNING;
  }
  return 1;
}

int32_t qePsPluginReaderClass::StopIndex() { return writer_ ? writer_->Stop() : 0; }

int32_t qePsPluginReaderClass::mediaInfoWithoutIndex(ZEM_MEDIA_INFO2* info) {
  QeMpgIdxFileWriter probe;
  int r = probe.SetInputFile(path_);
  if (r < 1) return r;
  QE_MEDIA_BASE_INFO_ST* base = nullptr;
  probe.GetInfo(&base);
  ZEM_MEDIA_INFO2 converted;
  ZEM_MediaInfoTransformer transformer;
  if (!base || transformer.Info1TransToInfo2(base, &converted) <= 0) return kMediaInfoConversionFailed;
  return info->Clone(&converted) > 0 ? 1 : 0;
}

int32_t qePsPluginReaderClass::GetMediaInfo(uint32_t kind, ZEM_MEDIA_INFO2* info) {
  if (!info || kind != PLUGIN_RECORD_KIND || path_.IsEmpty()) return 0;
  try {
    if (!zem::indexExists(path_)) return mediaInfoWithoutIndex(info);
    if (kind_ == kAudio && audio_) {
      if (audio_->GetItemInfo(&audioInfo_) <= 0) return 0;
      ZEM_MediaInfoTransformer transformer;
      return transformer.Info1TransToInfo2(&audioInfo_, info) > 0 ? 1 : 0;
    }
    if (kind_ == kVideo && reader_ && reader_->isOpen()) return info->Clone(reader_->mediaInfo2()) > 0 ? 1 : 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 0;
}

int32_t qePsPluginReaderClass::GetVideoFrame(int32_t, uint32_t frame, uint8_t** data, uint32_t* size,
                                             uint32_t* pictureType) {
  if (kind_ != kVideo || !reader_ || !size || !pictureType) return 0;
  // Frame numbers beyond the signed range of the reader are out of range.
  if (frame > uint32_t(INT32_MAX)) return 0;
  int bytes = 0, type = 0;
  if (reader_->GetFrame(nullptr, int(frame), &bytes, type) < 1 || bytes < 0) return 0;
  *size = uint32_t(bytes);
  *pictureType = uint32_t(type);
  if (!data) return 1;
  uint8_t* buffer = frame_.reserve(uint32_t(bytes));
  if (!buffer) return 0;
  if (reader_->GetFrame(buffer, int(frame), &bytes, type) < 1) return 0;
  *data = buffer;
  return 1;
}

int32_t qePsPluginReaderClass::GetAudioSamples(uint32_t streamOrChannel, int64_t start, uint32_t count,
                                               uint8_t** data, int32_t* size) {
  if (kind_ != kAudio || !audio_ || !data || !size) return 0;
  // The request's count is signed 32-bit.
  if (count > uint32_t(INT32_MAX)) return 0;
  AudioReaderDataIn request;
  request.stream = int32_t(streamOrChannel);
  request.start = start;
  request.count = int32_t(count);
  unsigned char* samples = nullptr;
  int bytes = 0;
  if (audio_->GetSamples(request, &samples, bytes, nullptr) <= 0) return 0;
  *data = samples;
  *size = bytes;
  return 1;
}

int32_t qePsPluginReaderClass::ConfigureReader(uint32_t item, uint32_t* value, uint32_t valueSize) {
  if (kind_ == kAudio && audio_) {
    if (item != 0 && item != 1) return 0;
    return audio_->ConfigureObj(0, nullptr, int(item), value, valueSize > uint32_t(INT32_MAX) ? -1 : int(valueSize));
  }
  // Without an audio reader, item 0 is remembered as the output mode of the next audio
  // open; the call itself configures nothing and returns 0.
  if (item == 0 && value && valueSize == sizeof(uint32_t)) outputMode_ = *value;
  return 0;
}
