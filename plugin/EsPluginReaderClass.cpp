/*
 * Adapts the elementary stream index reader and writer to the plug-in interface. OpenFile creates
 * whichever of the two the mode bits ask for, and later calls answer 0 while the object they need
 * is absent. StartIndex holds a jobs_ scope for as long as the writer's Start runs, and the
 * destructor waits on that same guard.
 */
#include "plugin/EsPluginReaderClass.h"

#include <new>

#include "esindex/Mpeg2ESIdxReader.h"
#include "esindex/Mpeg2ESIdxWriter.h"
#include "index/IndexLocation.h"
#include "outside/fileaccess/FileAccess.h"

namespace {
constexpr const char* kSourceTag = ".\\qePsPluginReaderModule";
constexpr uint32_t kReadBits = PLUGIN_OPEN_INDEX_READER | PLUGIN_OPEN_VIDEO | PLUGIN_OPEN_AUDIO;
}  // namespace

qeEsPluginReaderClass::qeEsPluginReaderClass() : info_(zem::plugin::esClassInfo()) {}

qeEsPluginReaderClass::~qeEsPluginReaderClass() {
  // Has to finish before the members are destroyed, because a StartIndex call still in progress is
  // using writer_.
  jobs_.closeAndWait([this] {
    if (writer_) writer_->Stop();
  });
}

int32_t qeEsPluginReaderClass::GetClassInfo(PLUGIN_CLASS_INFO* info) {
  if (!info) return 0;
  *info = info_;
  return 1;
}

// Leaves frame_ alone, so a frame pointer already handed out survives a failed open.
void qeEsPluginReaderClass::closeAll() {
  reader_.reset();
  writer_.reset();
}

int32_t qeEsPluginReaderClass::OpenFile(CComBSTR path, uint32_t mode) {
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

int32_t qeEsPluginReaderClass::openFile(const CString& path, uint32_t mode) {
  path_ = path;
  if (mode & kReadBits) {
    // Only a mode of exactly PLUGIN_OPEN_INDEX_READER reports a missing index by its own code;
    // with further bits set, the open goes on to SetInputFile.
    if (ZMCT_FileExists(CComBSTR(zem::esIndexPathForReader(path).str())) <= 0 && mode == PLUGIN_OPEN_INDEX_READER)
      return PLUGIN_OPEN_NO_INDEX;
    reader_.reset();
    reader_ = std::make_unique<CMpeg2ESIdxReader>();
    if (reader_->Initialize() < 1) return 0;
    int r = reader_->SetInputFile(path);
    if (r < 1) {
      log_ << "CMpeg2ESIdxReader SetInputFile error " << path << " Ret " << r << kSourceTag << __LINE__
           << zem::endl;
      return 0;
    }
  }
  if (mode & PLUGIN_OPEN_INDEX_WRITER) {
    writer_.reset();
    writer_ = std::make_unique<CMpeg2ESIdxWriter>();
    writer_->Initialize();
    if (writer_->SetInputFile(path) < 1) return 0;
  }
  return 1;
}

int32_t qeEsPluginReaderClass::StartIndex() {
  zem::plugin::IndexJobScope scope(jobs_);
  // The guard is checked before writer_, so a call that arrives after closing returns without
  // touching the writer.
  if (!scope.entered() || !writer_) return 0;
  return writer_->Start() > 0 ? 1 : 0;
}

int32_t qeEsPluginReaderClass::GetIndexProgress(uint32_t kind, PLUGIN_INDEX_PROGRESS* progress) {
  if (!writer_ || !progress || kind != PLUGIN_RECORD_KIND) return 0;
  ES_PROGRESS_INFO p;
  writer_->GetProgress(p);
  *progress = PLUGIN_INDEX_PROGRESS{};
  progress->percent = int32_t(p.percent);
  progress->frameCount = p.frameCount;
  progress->status = p.status;
  return 1;
}

int32_t qeEsPluginReaderClass::StopIndex() { return writer_ ? writer_->Stop() : 0; }

int32_t qeEsPluginReaderClass::GetMediaInfo(uint32_t kind, ZEM_MEDIA_INFO2* info) {
  if (!reader_ || !info || kind != PLUGIN_RECORD_KIND) return 0;
  return reader_->GetMediaInfo(*info) > 0 ? 1 : 0;
}

int32_t qeEsPluginReaderClass::GetVideoFrame(int32_t, uint32_t frame, uint8_t** data, uint32_t* size,
                                             uint32_t* pictureType) {
  if (!reader_ || !size || !pictureType) return 0;
  // Frame numbers beyond the signed range of the reader are out of range.
  if (frame > uint32_t(INT32_MAX)) return 0;
  int32_t bytes = 0, type = 0;
  // This first pass has no buffer and only yields the size and picture type; a caller that passes
  // null data gets just these.
  if (reader_->GetFrame(int32_t(frame), nullptr, bytes, type) < 1 || bytes < 0) return 0;
  *size = uint32_t(bytes);
  *pictureType = uint32_t(type);
  if (!data) return 1;
  // The second pass fills this buffer. It stays owned by frame_, so the host's pointer holds only
  // until a later call needs a larger block or this object ends.
  uint8_t* buffer = frame_.reserve(uint32_t(bytes));
  if (!buffer) return 0;
  if (reader_->GetFrame(int32_t(frame), buffer, bytes, type) < 1) return 0;
  *data = buffer;
  return 1;
}

// No samples are served here, although the audio bit in kReadBits does open the reader.
int32_t qeEsPluginReaderClass::GetAudioSamples(uint32_t, int64_t, uint32_t, uint8_t**, int32_t*) { return 0; }

int32_t qeEsPluginReaderClass::ConfigureReader(uint32_t, uint32_t*, uint32_t) { return 0; }
