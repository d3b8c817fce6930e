/*
 * Reads a program stream through its index file. SetInputFile opens the media, loads the index and
 * hands both to the video reader; GetFrame and GetNearestKeyFrame return 0 until that has
 * succeeded. SetUserDefineData chooses whether GetFrame serves video frames or the audio belonging
 * to them. Title and media information are built on demand by ensureMediaInfo, which audio reads
 * and the information calls go through. The exported class at the end forwards to this reader.
 */
#include "reader/MpgIdxFileReader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "index/IdxFormat.h"
#include "index/IndexLocation.h"
#include "index/IndexMediaCheck.h"
#include "index/LoadedIndex.h"
#include "io/MultiFileReader.h"
#include "outside/fileaccess/FileAccess.h"

QeMpgIdxFileReader::QeMpgIdxFileReader() : media_(std::make_unique<CMultiFileReader>(0)) { dvd_.Initialize(); }

// streamArrays_ is declared after mediaInfo2_ and so destroyed before it, which would leave the
// record with dangling pointers.
QeMpgIdxFileReader::~QeMpgIdxFileReader() {
  // The second-generation record points at the reader's arrays: detach them first.
  mediaInfo2_.m_pInfo->Clear();
}

// Only marks the reader closed: the mode, the chosen index path and the loaded data are kept.
int QeMpgIdxFileReader::Initialize() {
  open_ = 0;
  return 1;
}

int QeMpgIdxFileReader::readTitleInfo() {
  if (dvd_.Open(mediaPath_, CString()) > 0 && dvd_.GetTitleInfo(title_) > 0) return 1;
  // No title information: no picture parameters, no frame rate, no audio streams.
  const QE_DVD_TITLE_INFO empty;
  // Overwrites what an earlier file left in title_, so a failed probe does not pass on that file's
  // values.
  title_.copyFrom(empty);
  return 0;
}

// The reader is closed first and marked open only at the end, so every early return leaves it
// closed.
int QeMpgIdxFileReader::SetInputFile(const CString& path) {
  open_ = 0;
  indexError_.clear();
  if (!zem::joinedMediaExists(path)) return 0;
  mediaPath_ = path;
  // A path set by the caller wins over the location rule and stays in force for later opens until
  // it is set empty.
  indexPath_ = explicitIndex_.IsEmpty() ? zem::indexPathForReader(path) : explicitIndex_;
  if (indexPath_.IsEmpty() || !ZMCT_FileExists(CComBSTR(indexPath_.str()))) return 0;

  video_.dropWindow();
  int r = media_->open(zem::joinedMediaPaths(path));
  if (r <= 0) return r;

  const int loaded = zem::idx::loadIndexFor(indexPath_, mediaPath_, *media_, image_, indexError_);
  if (loaded <= 0) return loaded;

  open_ = 1;
  // The information of the previous file is out of date from here on; the next call that needs it
  // rebuilds it.
  infoBuilt_ = false;
  video_.setSources(media_.get(), image_);
  return 1;
}

void QeMpgIdxFileReader::ensureMediaInfo() {
  if (!open_ || infoBuilt_) return;
  // Set before the work, so a failed probe is not repeated on every call; the record is then built
  // from an empty title.
  infoBuilt_ = true;
  readTitleInfo();
  zem::buildIndexedMediaInfo(mediaPath_, title_, *media_, video_, streamArrays_, mediaInfo2_, mediaInfo_);
}

int QeMpgIdxFileReader::SetUserDefineData(const void* data, int /*size*/) {
  if (!data) return 1;
  IDX_USER_DEFINE_DATA d;
  // Copied rather than cast, so data needs no alignment. It must hold a whole
  // IDX_USER_DEFINE_DATA, as size is not consulted.
  std::memcpy(&d, data, sizeof d);
  if (d.flags & IDX_USER_DEFINE_FRAME_MODE) {
    // A mode change ignores the other settings in the same call: audio settings need a further
    // call once audio mode is on.
    frameMode_ = (d.flags & IDX_USER_DEFINE_AUDIO_MODE) ? 0 : 1;
    return 1;
  }
  // In video mode audio settings are dropped, though the result is still 1.
  if (frameMode_ != 0) return 1;
  if (d.flags & IDX_USER_DEFINE_FRAME_RATE) audio_.setFrameRate(d.frameRate);
  if (d.flags & IDX_USER_DEFINE_STREAM) audio_.setStream(d.audioStream);
  if (d.flags & IDX_USER_DEFINE_MEDIA_TYPE) audio_.setMediaType(d.mediaType);
  return 1;
}

int QeMpgIdxFileReader::GetUserDefineData(void** /*data*/, int& /*size*/) { return 1; }

int QeMpgIdxFileReader::GetInfo(QE_MEDIA_BASE_INFO_ST** info) {
  if (!info) return 0;
  // When the reader is not open this builds nothing, and the caller gets null or the record of the
  // last build. The reader keeps ownership.
  ensureMediaInfo();
  *info = mediaInfo_.get();
  return 1;
}

int QeMpgIdxFileReader::GetFrame(unsigned char* buffer, int frame, int* size, int& type) {
  if (!open_) return 0;
  unsigned t = unsigned(type);
  int r;
  if (frameMode_ != 0) {
    // The video table's sources and heads were read at open; they hold until the next.
    r = video_.getFrame(buffer, frame, size, &t);
    if (r == zem::idx::kIndexMismatch)
      indexError_ = zem::idx::notDescribedMessage(indexPath_, mediaPath_,
                                                  "video frame " + std::to_string(frame) + " is not where it lists it");
  } else {
    // Audio needs the wave format found by the probe, so the first audio read after an open pays
    // for it.
    ensureMediaInfo();
    const uint32_t stream = audio_.settings().audioStream;
    if (!title_.audioInfo || stream >= title_.audioCount) return 0;
    // Repeated on each call because the chosen stream may have changed since the last one.
    audio_.setSources(media_.get(), image_, &title_.audioInfo[stream].waveFormat);
    r = audio_.getFrame(buffer, frame, size, &t);
  }
  type = int(t);
  return r;
}

int QeMpgIdxFileReader::GetNearestKeyFrame(int frame, int direction) {
  if (!open_) return 0;
  // The search runs on the video table in audio mode too.
  return video_.GetNearestKeyFrame(frame, direction);
}

// ---- The exported facade ----

IZEM_MediaFileReader::~IZEM_MediaFileReader() = default;
int IZEM_MediaFileReader::SetUserDefineData(void*, int) { return 0; }
int IZEM_MediaFileReader::GetUserDefineData(void**, int&) { return 0; }

ZEM_MpgIdxFileReader::ZEM_MpgIdxFileReader() : impl_(new QeMpgIdxFileReader()) {}
ZEM_MpgIdxFileReader::~ZEM_MpgIdxFileReader() { delete impl_; }
int ZEM_MpgIdxFileReader::Initialize() { return impl_->Initialize(); }
int ZEM_MpgIdxFileReader::SetInputFile(CComBSTR path) { return impl_->SetInputFile(CString(path.view())); }
int ZEM_MpgIdxFileReader::SetIndexFile(const CString& indexPath) {
  impl_->setIndexPath(indexPath);
  return 1;
}
// Gives the path SetInputFile last settled on, not one set since by SetIndexFile.
int ZEM_MpgIdxFileReader::GetIndexFile(CString& indexPath) {
  indexPath = impl_->indexPath();
  return 1;
}
int ZEM_MpgIdxFileReader::GetInfo2(ZEM_MEDIA_INFO2* info) {
  if (!info || !impl_->isOpen()) return 0;
  return info->Clone(impl_->mediaInfo2());
}
// Nothing is counted: Release does not destroy the reader, so its owner has to delete it.
int ZEM_MpgIdxFileReader::AddRef() { return impl_->AddRef(); }
int ZEM_MpgIdxFileReader::GetRef() { return impl_->GetRef(); }
int ZEM_MpgIdxFileReader::Release() { return impl_->Release(); }
int ZEM_MpgIdxFileReader::SetUserDefineData(void* data, int size) { return impl_->SetUserDefineData(data, size); }
int ZEM_MpgIdxFileReader::GetUserDefineData(void** data, int& size) { return impl_->GetUserDefineData(data, size); }
int ZEM_MpgIdxFileReader::GetInfo(QE_MEDIA_BASE_INFO_ST** info) { return impl_->GetInfo(info); }
int ZEM_MpgIdxFileReader::GetFrame(unsigned char* buffer, int frame, int* size, int& type) {
  return impl_->GetFrame(buffer, frame, size, type);
}
int ZEM_MpgIdxFileReader::GetNearestKeyFrame(int frame, int direction) {
  return impl_->GetNearestKeyFrame(frame, direction);
}
// The reader stays open after this call.
int ZEM_MpgIdxFileReader::Uninitialize() { return impl_->Uninitialize(); }
