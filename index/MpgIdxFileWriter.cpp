#include "index/MpgIdxFileWriter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "api/ZemDvdReader.h"
#include "dvd/PSFileReader.h"
#include "index/AudioCodecOfFormat.h"
#include "index/IdxFileOutput.h"
#include "index/LoadedIndex.h"
#include "index/IdxSubtitleOutput.h"
#include "index/IndexLocation.h"
#include "index/MpgAudioParser.h"
#include "index/MpgVideoParser.h"
#include "io/MultiFileReader.h"
#include "outside/fileaccess/FileAccess.h"
#include "platform/Event.h"
#include "platform/FileSystem.h"
#include "platform/ReplacingFile.h"
#include "platform/Threading.h"

QeMpgIdxFileWriter::QeMpgIdxFileWriter()
    : indexFile_(std::make_unique<ZMCT_FileEx>()),
      videoParser_(std::make_unique<CMpgVideoParser>()),
      source_(std::make_unique<CMultiFileReader>(0)),
      scanner_(std::make_unique<CPsScanner>()),
      subtitles_(std::make_unique<CIdxSubtitleOutput>()) {}

QeMpgIdxFileWriter::~QeMpgIdxFileWriter() {
  Stop();
  indexFile_->CloseHandle();
}

int QeMpgIdxFileWriter::SetOutputFile(const CString& path) {
  indexPath_ = path;
  return 1;
}

int QeMpgIdxFileWriter::SetWorkMode(int mode) {
  workMode_ = uint32_t(mode);
  return 1;
}

int QeMpgIdxFileWriter::GetInfo(QE_MEDIA_BASE_INFO_ST** out) {
  if (out) *out = mediaInfo_.get();
  return 1;
}

int QeMpgIdxFileWriter::SetInputFile(const CString& path) {
  inputPath_ = path;
  indexPath_ = zem::indexPathForWriter(path);
  unsupported_.clear();
  int r = source_->open(zem::joinedMediaPaths(path));
  if (r <= 0) return r;
  // Streams the scan would misread are named and refused here, before any job.
  unsupported_ = unsupportedProgramStream(*source_);
  if (!unsupported_.empty()) return 0;
  shared_.totalSize.store(source_->length());
  {
    // The title information comes from a DVD reader opened without an IFO: the
    // program-stream probe of the file.
    ZEM_DvdReader dvd;
    if (dvd.Open(path, CString()) <= 0) return 0;
    dvd.GetTitleInfo(title_);
  }
  buildMediaInfo();
  dvbsPath_ = CString();
  ifoPath_ = CString();
  if (workMode_ & ZEM_IDX_WORK_MODE_DVB) {
    dvbsPath_ = path + u".dvbs";
    // VTS_01_1.VOB -> VTS_01_0.ifo; DVD file names are upper case, so VTS_01_0.IFO is
    // tried when the lower-case extension does not exist.
    CString stem = path.Left(std::max(0, path.GetLength() - 5));
    ifoPath_ = stem + u"0.ifo";
    if (!zem::fileExists(ifoPath_.toUtf8()) && zem::fileExists((stem + u"0.IFO").toUtf8()))
      ifoPath_ = stem + u"0.IFO";
  }
  subtitles_->prepare(inputPath_, workMode_, dvbsPath_, ifoPath_);
  return 1;
}

void QeMpgIdxFileWriter::buildMediaInfo() {
  const QE_DVD_TITLE_INFO& t = title_;
  auto m = std::make_unique<QE_MEDIA_BASE_INFO_ST>();
  m->path = CComBSTR(inputPath_.str());
  m->programStream = 1;
  m->reserved0 = 0;
  m->fileSize = uint64_t(std::max<int64_t>(0, shared_.totalSize.load()));
  m->containerCode = ZEM_CONTAINER_MPEG_PS;
  m->videoCodec = ZEM_VIDEO_CODEC_MPEG2;
  m->videoValueA = 1;
  m->videoValueB = 1;
  m->duration = int64_t(t.durationSec) * 10000000;
  m->frameRate = t.frameRate;
  m->frameCount = uint32_t(uint64_t(double(t.durationSec) * t.frameRate));
  m->videoFormat = BITMAPINFOHEADER{};
  m->videoFormat.biSize = 40;
  m->videoFormat.biWidth = t.width;
  m->videoFormat.biHeight = t.height;
  m->videoFormat.biPlanes = 1;
  m->videoFormat.biBitCount = 0;
  m->videoFormat.biCompression = ZEM_FOURCC_MMES;
  if (t.audioCount == 0 || !t.audioInfo) {
    m->hasAudio = 0;
    m->audioCount = 0;
  } else {
    const QE_DVD_AUDIO_INFO& a = t.audioInfo[0];
    m->hasAudio = 1;
    m->audioCount = t.audioCount;
    m->audioCodec = zem::audioCodecOfFormat(a.format);
    m->audioDuration = int64_t(t.durationSec) * 10000000;
    m->audioFormat = a.waveFormat;
    switch (a.format) {
      case 0: m->audioFormat.wFormatTag = 0x2000; break;
      case 2:
      case 3: m->audioFormat.wFormatTag = 0x55; break;
      case 4: m->audioFormat.wFormatTag = 1; break;
      case 1:
      case 5:
      case 6:
      case 7: m->audioFormat.wFormatTag = 0xFFFF; break;
      default: break;
    }
  }
  m->videoFourCC = ZEM_FOURCC_MMES;
  if (t.frameRate == 24000.0 / 1001.0 || t.frameRate == 24.0) m->flags |= ZEM_MEDIA_FLAG_FILM_RATE;
  mediaInfo_ = std::move(m);
}

bool QeMpgIdxFileWriter::prepareStart() {
  if (!finished_.load()) return false;
  // The stop flag is cleared before the finished flag: a Stop that sees the job as
  // running sets the flag again afterwards, so its request cannot be lost.
  shared_.stop.store(false);
  finished_.store(false);
  errorCode_.store(0);
  setDone(std::make_shared<zem::Event>(true, false));
  return true;
}

std::shared_ptr<zem::Event> QeMpgIdxFileWriter::currentDone() const {
  std::lock_guard<std::mutex> lock(doneMutex_);
  return done_;
}

void QeMpgIdxFileWriter::setDone(std::shared_ptr<zem::Event> done) {
  std::lock_guard<std::mutex> lock(doneMutex_);
  done_ = std::move(done);
}

int QeMpgIdxFileWriter::Start() {
  if (!prepareStart()) return 0;
  std::shared_ptr<zem::Event> done = currentDone();
  // The thread holds the done event itself: the host may destroy the writer as soon as
  // the event is signalled, which is the job's last step.
  bool started = zem::startDetachedThread([this, done] { runJobGuarded(done); });
  if (!started) {
    errorCode_.store(kErrorNotProgramStream);
    shared_.scanError.store(true);
    done->Set();
  }
  return 1;
}

int QeMpgIdxFileWriter::StartSync() {
  if (!prepareStart()) return 0;
  // The job holds its own reference: Stop on another thread may drop the writer's.
  std::shared_ptr<zem::Event> done = currentDone();
  return runJobGuarded(done);
}

int QeMpgIdxFileWriter::Stop() {
  shared_.stop.store(true);
  if (finished_.load()) return 1;
  // The job may have been prepared between the store above and the test (StartSync on
  // another thread clears the flag): set it again now that the job is known to run.
  shared_.stop.store(true);
  std::shared_ptr<zem::Event> done = currentDone();
  if (done) {
    done->Wait(-1);
    std::lock_guard<std::mutex> lock(doneMutex_);
    if (done_ == done) done_.reset();
  }
  return 1;
}

int QeMpgIdxFileWriter::WaitForFinished() {
  std::shared_ptr<zem::Event> done = currentDone();
  if (!done) return 0;
  done->Wait(-1);
  return 1;
}

int QeMpgIdxFileWriter::WaitForFinished(int64_t timeoutMs) {
  std::shared_ptr<zem::Event> done = currentDone();
  return !done || done->Wait(timeoutMs) ? 1 : 0;
}

int QeMpgIdxFileWriter::GetProgress(MPG_IDX_PROGRESS_INFO& info) {
  int64_t pos = shared_.scanPosition.load();
  if (pos == -1) {
    info.processedBytes = 0;
    info.videoFrames = 0;
    info.percent = 0;
    info.finished = 0;
  } else {
    int64_t total = shared_.totalSize.load();
    info.processedBytes = uint64_t(pos);
    info.percent = total > 0 ? int32_t(std::floor(double(pos) * 100.0 / double(total))) : 0;
    info.finished = finished_.load() ? 1 : 0;
    info.videoFrames = videoParser_->frameCount();
    if (shared_.scanError.load()) errorCode_.store(kErrorNotProgramStream);
  }
  int err = errorCode_.load();
  if (err < 0) info.percent = err;
  return 1;
}

int QeMpgIdxFileWriter::runJobGuarded(const std::shared_ptr<zem::Event>& done) {
  // The frame lists grow with the input; a stream whose lists outgrow memory fails the
  // job like an input that cannot be indexed, rather than ending the host process.
  try {
    return runJob(done);
  } catch (const std::bad_alloc&) {
    errorCode_.store(kErrorNotProgramStream);
    shared_.scanError.store(true);
    if (indexFile_) indexFile_->CloseHandle();
    if (done) done->Set();
    return kErrorNotProgramStream;
  }
}

int QeMpgIdxFileWriter::runJob(const std::shared_ptr<zem::Event>& done) {
  videoParser_->reset(source_.get());
  audioParsers_.clear();
  std::vector<CMpgAudioParser*> parsers;
  // The header has room for 44 audio tables: further streams are not indexed.
  size_t streams = title_.audioInfo ? std::min<size_t>(title_.audioCount, zem::idx::kMaxAudioTables) : 0;
  for (size_t k = 0; k < streams; ++k) {
    auto p = std::make_unique<CMpgAudioParser>();
    p->reset(source_.get(), title_.audioInfo[k].streamId);
    parsers.push_back(p.get());
    audioParsers_.push_back(std::move(p));
  }
  subtitles_->beginJob();

  // Room in the frame lists for one frame per 4 KiB of input, far more than DVD video
  // and audio hold, so that the lists of a long stream are not copied while they grow
  // (pages not used are never touched).
  const size_t room = size_t(std::min<int64_t>(shared_.totalSize.load() / 4096, int64_t(1) << 20));
  videoParser_->reserve(room);
  for (CMpgAudioParser* p : parsers) p->reserve(room);
  int r = scanner_->scan(*source_, *videoParser_, parsers, shared_, subtitles_.get());
  startPts_ = scanner_->startPts();
  if (r == CPsScanner::kNotProgramStream) {
    errorCode_.store(kErrorNotProgramStream);
    if (done) done->Set();
    return kErrorNotProgramStream;
  }
  if (!shared_.stop.load() && zem::idx::holdsNoFrame(*videoParser_, audioParsers_)) {
    errorCode_.store(kErrorNoFrames);
    finished_.store(true);
    if (done) done->Set();
    return 1;
  }

  // A local index is made anew (an existing one is replaced); a remote one through the
  // file access component. Table offsets are 32 bits: an index that would reach 4 GiB
  // cannot be written correctly, so it counts as one that cannot be created rather than
  // as a file with wrapped offsets.
  auto info = zmctStandardAccessInfo();
  bool created = false;
  zem::ReplacingFile pending;
  indexFile_ = std::make_unique<ZMCT_FileEx>();
  if (!indexPath_.IsEmpty() && indexFileSize() <= UINT32_MAX) {
    if (zem::isRemoteMediaPath(indexPath_)) {
      indexFile_->Initialize(&info);
      created = indexFile_->CreateQEFile(CComBSTR(indexPath_.str()), zem::GENERIC_WRITE, 0, nullptr,
                                         zem::CREATE_ALWAYS, zem::FILE_ATTRIBUTE_HIDDEN,
                                         INVALID_HANDLE_VALUE) != INVALID_HANDLE_VALUE;
    } else {
      created = zem::idx::createLocalIndexFile(*indexFile_, indexPath_, pending);
    }
  }
  if (!created) {
    errorCode_.store(kErrorIndexNotCreatable);
    finished_.store(true);
    if (done) done->Set();
    return 1;
  }

  bool written = writeIndex();

  IdxSubtitleJobInfo si;
  si.width = videoHead_.width;
  si.height = videoHead_.height;
  si.frameRateCode = videoHead_.frameRateCode;
  si.videoFrames = videoHead_.entryCount;
  si.startPts = startPts_;
  const bool subtitlesOk = subtitles_->finishJob(si);

  // The file is closed (and a local one put in place) before the finished flag is
  // set: a host that sees the flag may start the next job at once, and this thread must
  // no longer touch the writer then. A write or close that fails (a full disk) fails
  // the job, and the previous index stays.
  if (zem::isRemoteMediaPath(indexPath_))
    written = indexFile_->CloseHandle() > 0 && written;
  else
    written = zem::idx::finishLocalIndexFile(*indexFile_, pending, written);
  if (!written)
    errorCode_.store(kErrorIndexNotCreatable);
  else if (!subtitlesOk)
    errorCode_.store(kErrorSubtitleOutput);
  finished_.store(true);
  if (done) done->Set();
  return 1;
}

void QeMpgIdxFileWriter::setReplaceOtherFiles(bool replace) {
  subtitles_->setReplaceOtherFiles(replace);
}

std::string QeMpgIdxFileWriter::subtitleError() const { return subtitles_->error(); }

uint64_t QeMpgIdxFileWriter::indexFileSize() const { return zem::idx::indexFileBytes(*videoParser_, audioParsers_); }

bool QeMpgIdxFileWriter::writeIndex() {
  zem::idx::IdxWriteState state;
  const bool ok = zem::idx::writeIndexTables(*indexFile_, title_, *videoParser_, audioParsers_, startPts_, state);
  header_ = state.header;
  videoHead_ = state.videoHead;
  nextAudioOffset_ = state.nextAudioOffset;
  return ok;
}

// ---- The exported facade ----

ZEM_MpgIdxFileWriter::ZEM_MpgIdxFileWriter() : impl_(new QeMpgIdxFileWriter()) {}
ZEM_MpgIdxFileWriter::~ZEM_MpgIdxFileWriter() { delete impl_; }
int ZEM_MpgIdxFileWriter::Initialize() { return impl_->Initialize(); }
int ZEM_MpgIdxFileWriter::SetInputFile(CString path) { return impl_->SetInputFile(path); }
int ZEM_MpgIdxFileWriter::SetOutputFile(CString path) { return impl_->SetOutputFile(path); }
int ZEM_MpgIdxFileWriter::SetWorkMode(int mode) { return impl_->SetWorkMode(mode); }
int ZEM_MpgIdxFileWriter::GetInfo(QE_MEDIA_BASE_INFO_ST** out) { return impl_->GetInfo(out); }
int ZEM_MpgIdxFileWriter::Start() { return impl_->Start(); }
int ZEM_MpgIdxFileWriter::Stop() { return impl_->Stop(); }
int ZEM_MpgIdxFileWriter::WaitForFinished() { return impl_->WaitForFinished(); }
int ZEM_MpgIdxFileWriter::GetProgress(MPG_IDX_PROGRESS_INFO& info) { return impl_->GetProgress(info); }
int ZEM_MpgIdxFileWriter::WaitForFinished(int timeoutMs) { return impl_->WaitForFinished(int64_t(timeoutMs)); }
int ZEM_MpgIdxFileWriter::GetIndexFile(CString& path) {
  path = impl_->indexPath();
  return 1;
}
int ZEM_MpgIdxFileWriter::GetDamagedRangeCount() {
  return impl_->finished() ? int(impl_->damagedRanges().size()) : 0;
}
int ZEM_MpgIdxFileWriter::GetDamagedRange(int range, int64_t& start, int64_t& end) {
  if (!impl_->finished() || range < 0 || size_t(range) >= impl_->damagedRanges().size()) return 0;
  start = impl_->damagedRanges()[size_t(range)].start;
  end = impl_->damagedRanges()[size_t(range)].end;
  return 1;
}
int ZEM_MpgIdxFileWriter::GetIndexTables(ZEM_IDX_TABLE_INFO* tables, int capacity) {
  if (!impl_->finished() || impl_->indexPath().IsEmpty()) return 0;
  // The index the job wrote; only the table heads are decoded: they hold the counts.
  const zem::idx::LoadedIndex loaded = zem::idx::LoadedIndex::load(impl_->indexPath(), false);
  if (!loaded.loaded()) return 0;
  const auto image = loaded.image();
  const int count = 1 + int(image->audio.size());
  for (int i = 0; tables && i < count && i < capacity; ++i) {
    ZEM_IDX_TABLE_INFO t;
    if (i == 0) {
      t.entries = image->video.entryCount;
    } else {
      const auto& head = image->audio[size_t(i - 1)].head;
      t = {head.streamId, head.format, head.entryCount};
    }
    tables[i] = t;
  }
  return count;
}
