#include "index/MpgIdxFileWriter2.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "dvd/PSFileReader.h"
#include "index/BufferScanSource.h"
#include "index/IdxFileOutput.h"
#include "index/IdxSubtitleOutput.h"
#include "index/MpgAudioParser.h"
#include "index/MpgVideoParser.h"
#include "outside/fileaccess/FileAccess.h"
#include "platform/ReplacingFile.h"

QeMpgIdxFileWriter2::QeMpgIdxFileWriter2()
    : videoParser_(std::make_unique<CMpgVideoParser>()),
      scanner_(std::make_unique<CPsScanner>()),
      indexFile_(std::make_unique<ZMCT_FileEx>()),
      subtitles_(std::make_unique<CIdxSubtitleOutput>()) {
  resetInput();
}

QeMpgIdxFileWriter2::~QeMpgIdxFileWriter2() {
  abortJob();
  indexFile_->CloseHandle();
}

void QeMpgIdxFileWriter2::resetInput() {
  stream_ = std::make_unique<CBufferSimpleStream>(limits_);
  started_ = false;
  stopped_ = false;
  stopResult_ = 1;
  inputEnded_.store(false);
  pushed_.store(0);
  jobEnded_.store(false);
  errorCode_.store(0);
  shared_.stop.store(false);
  shared_.scanError.store(false);
  shared_.scanPosition.store(-1);
}

int QeMpgIdxFileWriter2::SetIdxFile(const CString& path) {
  // The worker reads the paths: they stay as they are while a job runs.
  if (path.IsEmpty() || (started_ && !stopped_)) return 0;
  indexPath_ = path;
  return 1;
}

int QeMpgIdxFileWriter2::SetSubtFile(const CString& path) {
  if (path.IsEmpty() || (started_ && !stopped_)) return 0;
  subtPath_ = path;
  return 1;
}

int QeMpgIdxFileWriter2::SetStreamLimits(const CBufferSimpleStream::Limits& limits) {
  if (started_ && !stopped_) return 0;
  limits_ = limits;
  if (stream_) stream_->SetLimits(limits_);
  return 1;
}

int QeMpgIdxFileWriter2::Start() {
  if (started_ && !stopped_) return 0;
  resetInput();
  return 1;
}

bool QeMpgIdxFileWriter2::acceptInput(int size) {
  if (size < 1 || stopped_ || inputEnded_.load() || !stream_) return false;
  // A job that failed takes no more data; the host learns of it here.
  if (jobEnded_.load()) return false;
  if (!started_) {
    // The worker runs before the first Write, which a queue bound of one would hold.
    started_ = true;
    try {
      worker_ = std::thread([this] { worker(); });
    } catch (const std::system_error&) {
      errorCode_.store(kErrorNotProgramStream);
      jobEnded_.store(true);
      return false;
    }
  }
  return true;
}

int QeMpgIdxFileWriter2::InputBuffer(const uint8_t* data, int size) {
  if (!data || !acceptInput(size)) return -1;
  if (stream_->Write(data, uint32_t(size)) < 0) return -1;
  pushed_.fetch_add(size);
  return 1;
}

std::unique_ptr<uint8_t[]> QeMpgIdxFileWriter2::NewInputBlock(uint32_t capacity) {
  return stream_ ? stream_->NewBlock(capacity) : std::unique_ptr<uint8_t[]>(new uint8_t[capacity + 64]);
}

int QeMpgIdxFileWriter2::InputBlock(std::unique_ptr<uint8_t[]> block, uint32_t capacity, int size) {
  if (!block || uint32_t(size) > capacity || !acceptInput(size)) return -1;
  if (stream_->WriteBlock(std::move(block), capacity, uint32_t(size)) < 0) return -1;
  pushed_.fetch_add(size);
  return 1;
}

int QeMpgIdxFileWriter2::Stop(bool) {
  if (stopped_) return stopResult_;
  if (!started_) {
    // Nothing was pushed: there is no job and no index.
    stopped_ = true;
    stopResult_ = 1;
    return 1;
  }
  inputEnded_.store(true);
  // Finish waits until the worker has taken every pushed buffer, then ends the stream;
  // the worker then scans to the end and writes the index.
  if (stream_->Finish() != 1) return -1;
  if (worker_.joinable()) worker_.join();
  stopped_ = true;
  const int err = errorCode_.load();
  stopResult_ = err < 0 ? err : 1;
  stream_.reset();
  return stopResult_;
}

void QeMpgIdxFileWriter2::abortJob() {
  if (!worker_.joinable()) return;
  // The scan ends after the window it is working on; the stream's waits end at once.
  shared_.stop.store(true);
  if (stream_) stream_->Close();
  worker_.join();
  stopped_ = true;
}

int64_t QeMpgIdxFileWriter2::scannedBytes() const { return std::max<int64_t>(0, shared_.scanPosition.load()); }

uint32_t QeMpgIdxFileWriter2::videoFrames() const { return videoParser_->frameCount(); }

void QeMpgIdxFileWriter2::worker() {
  int r = kErrorNotProgramStream;
  // The frame lists grow with the input; a stream whose lists outgrow memory fails the
  // job like an input that cannot be indexed.
  try {
    r = runJob();
  } catch (const std::bad_alloc&) {
    r = kErrorNotProgramStream;
    indexFile_->CloseHandle();
  }
  if (r < 0) errorCode_.store(r);
  // The consumer is gone: a host waiting on a full queue is released, and its next
  // InputBuffer reports the failure.
  stream_->Close();
  jobEnded_.store(true);
}

int QeMpgIdxFileWriter2::runJob() {
  // Stream discovery from the first 2 MiB, peeked so that the scan reads them again.
  {
    std::vector<uint8_t> head(kDiscoveryBytes);
    int n = stream_->Peek(head.data(), kDiscoveryBytes);
    if (n < 0) return kErrorNotProgramStream;
    QePSFileReader probe;
    probe.probeBuffer(head.data(), uint32_t(n));
    title_.release();
    probe.copyTitleInfo(title_);
    title_.cellCount = 0xFFFF;
  }

  // Every payload reaches the parsers whole through the scan: they need no source.
  videoParser_->reset(nullptr);
  audioParsers_.clear();
  std::vector<CMpgAudioParser*> parsers;
  // The header has room for 44 audio tables: further streams are not indexed.
  size_t streams = title_.audioInfo ? std::min<size_t>(title_.audioCount, zem::idx::kMaxAudioTables) : 0;
  for (size_t k = 0; k < streams; ++k) {
    auto p = std::make_unique<CMpgAudioParser>();
    p->reset(nullptr, title_.audioInfo[k].streamId);
    parsers.push_back(p.get());
    audioParsers_.push_back(std::move(p));
  }
  // Sub-pictures go to the PGS output only: the subtitle path, with the index path
  // without its extension as the video file the description names.
  const CString videoPath = indexPath_.Left(std::max(0, indexPath_.GetLength() - 4));
  subtitles_->prepare(videoPath, 0, CString(), CString());
  subtitles_->setPgsPaths(subtPath_, videoPath);
  subtitles_->beginJob();

  CBufferScanSource source(*stream_);
  int r = scanner_->scan(source, *videoParser_, parsers, shared_, subtitles_.get());
  if (r == CPsScanner::kNotProgramStream) return kErrorNotProgramStream;
  if (!shared_.stop.load() && zem::idx::holdsNoFrame(*videoParser_, audioParsers_)) return kErrorNoFrames;

  // Table offsets are 32 bits: an index that would reach 4 GiB cannot be written.
  indexFile_ = std::make_unique<ZMCT_FileEx>();
  zem::ReplacingFile pending;
  if (indexPath_.IsEmpty() || zem::idx::indexFileBytes(*videoParser_, audioParsers_) > UINT32_MAX ||
      !zem::idx::createLocalIndexFile(*indexFile_, indexPath_, pending))
    return kErrorIndexNotCreatable;

  zem::idx::IdxWriteState state;
  bool written =
      zem::idx::writeIndexTables(*indexFile_, title_, *videoParser_, audioParsers_, scanner_->startPts(), state);
  IdxSubtitleJobInfo si;
  si.width = state.videoHead.width;
  si.height = state.videoHead.height;
  si.frameRateCode = state.videoHead.frameRateCode;
  si.videoFrames = state.videoHead.entryCount;
  si.startPts = scanner_->startPts();
  const bool subtitlesOk = subtitles_->finishJob(si);
  // A write or close that fails (a full disk) fails the job; the previous index stays.
  if (!zem::idx::finishLocalIndexFile(*indexFile_, pending, written)) return kErrorIndexNotCreatable;
  return subtitlesOk ? 1 : kErrorSubtitleOutput;
}

void QeMpgIdxFileWriter2::setReplaceOtherFiles(bool replace) {
  subtitles_->setReplaceOtherFiles(replace);
}

std::string QeMpgIdxFileWriter2::subtitleError() const { return subtitles_->error(); }

// ---- The exported facade ----

ZEM_MpgIdxFileWriter2::ZEM_MpgIdxFileWriter2() : impl_(new QeMpgIdxFileWriter2()) {}
ZEM_MpgIdxFileWriter2::~ZEM_MpgIdxFileWriter2() { delete impl_; }
int ZEM_MpgIdxFileWriter2::SetIdxFile(CComBSTR path) { return impl_->SetIdxFile(CString(path.view())); }
int ZEM_MpgIdxFileWriter2::SetSubtFile(CComBSTR path) { return impl_->SetSubtFile(CString(path.view())); }
int ZEM_MpgIdxFileWriter2::Start() { return impl_->Start(); }
int ZEM_MpgIdxFileWriter2::InputBuffer(unsigned char* data, int size) { return impl_->InputBuffer(data, size); }
int ZEM_MpgIdxFileWriter2::Stop(bool unused) { return impl_->Stop(unused); }
int ZEM_MpgIdxFileWriter2::ConfigureObj(int a, void* b, int c) { return impl_->ConfigureObj(a, b, c); }
int ZEM_MpgIdxFileWriter2::SetWaitLimits(const MPG_IDX_WAIT_LIMITS& l) {
  CBufferSimpleStream::Limits limits;
  limits.maxQueued = l.maxQueuedBuffers;
  limits.readPollMs = l.readPollMs;
  limits.readPolls = l.readPolls;
  limits.finishPollMs = l.finishPollMs;
  limits.finishPolls = l.finishPolls;
  return impl_->SetStreamLimits(limits);
}
