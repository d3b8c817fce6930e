#include "plugin/PsPluginReaderClass.h"

#include <new>

#include "api/ZemMediaInfo2.h"
#include "index/IndexLocation.h"
#include "index/MpgIdxFileWriter.h"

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

void qePsPluginReaderClass::closeAll() {
  writer_.reset();
  kind_ = kNone;
  path_.Empty();
}

int32_t qePsPluginReaderClass::OpenFile(CComBSTR path, uint32_t mode) {
  try {
    int32_t r = openFile(CString(path.view()), mode);
    // A file that did not open leaves nothing open: every operation then returns 0
    // instead of working on a half-made reader or a writer of another file.
    if (r != 1) closeAll();
    return r;
  } catch (const std::bad_alloc&) {
    closeAll();
    return 0;
  }
}

int32_t qePsPluginReaderClass::openFile(const CString& path, uint32_t mode) {
  path_ = path;
  if (mode & PLUGIN_OPEN_AUDIO)
    kind_ = kAudio;
  else if (mode & (PLUGIN_OPEN_VIDEO | PLUGIN_OPEN_INDEX_READER))
    kind_ = kVideo;

  if (mode & (PLUGIN_OPEN_AUDIO | PLUGIN_OPEN_VIDEO | PLUGIN_OPEN_INDEX_READER)) {
    if (kind_ == kVideo && mode == PLUGIN_OPEN_INDEX_READER && !zem::indexExists(path))
      return PLUGIN_OPEN_NO_INDEX;
    // The index reader and the audio sample reader are not part of this build yet.
    return 0;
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
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 0;
}

int32_t qePsPluginReaderClass::GetVideoFrame(int32_t, uint32_t, uint8_t**, uint32_t* size, uint32_t* pictureType) {
  if (kind_ != kVideo || !size || !pictureType) return 0;
  return 0;
}

int32_t qePsPluginReaderClass::GetAudioSamples(uint32_t, int64_t, uint32_t, uint8_t** data, int32_t* size) {
  if (kind_ != kAudio || !data || !size) return 0;
  return 0;
}

int32_t qePsPluginReaderClass::ConfigureReader(uint32_t item, uint32_t* value, uint32_t valueSize) {
  // Without an audio reader, item 0 is remembered as the output mode of the next audio
  // open; the call itself configures nothing and returns 0.
  if (item == 0 && value && valueSize == sizeof(uint32_t)) outputMode_ = *value;
  return 0;
}
