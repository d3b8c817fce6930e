// QeMpgIdxFileWriter: the index writer job behind ZEM_MpgIdxFileWriter. SetInputFile
// probes the program stream for its title information; Start runs the scan and writes
// the ".idx" file on a worker thread that the host polls (GetProgress), may stop
// (Stop: the index of what was scanned is still written) or wait for.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/ZemMediaInfo.h"
#include "api/ZemMpgIdxWriter.h"
#include "api/ZemString.h"
#include "api/ZemTitleInfo.h"
#include "index/IdxFormat.h"
#include "index/PsScanner.h"

class CMultiFileReader;
class CMpgVideoParser;
class CMpgAudioParser;
class ZMCT_FileEx;
class CIdxSubtitleOutput;
namespace zem {
class Event;
}

class QeMpgIdxFileWriter {
 public:
  // Error codes of the progress record and of StartSync.
  static constexpr int kErrorIndexNotCreatable = -32;
  // The index was written, but a sub-picture output (".pgs", ".xml", ".dvbs") could not
  // be created or written whole, or a file of another kind has its name and is left
  // alone: subtitleError() says which.
  static constexpr int kErrorSubtitleOutput = -33;
  static constexpr int kErrorNotProgramStream = -100;
  // The scan ran to the end and found neither a video frame nor an audio frame (packs of
  // padding, a video stream without a picture): no index is written, one there before
  // stays.
  static constexpr int kErrorNoFrames = -101;

  QeMpgIdxFileWriter();
  ~QeMpgIdxFileWriter();
  QeMpgIdxFileWriter(const QeMpgIdxFileWriter&) = delete;
  QeMpgIdxFileWriter& operator=(const QeMpgIdxFileWriter&) = delete;

  int Initialize() { return 1; }
  int SetInputFile(const CString& path);
  int SetOutputFile(const CString& path);
  int SetWorkMode(int mode);
  int GetInfo(QE_MEDIA_BASE_INFO_ST** out);
  int Start();
  // Start's preparation, then the job on the caller's thread: 1, or -100; 0 when a job
  // runs already.
  int StartSync();
  int Stop();
  int WaitForFinished();
  // Waits at most timeoutMs for the job to end: 1 when it has ended (or none was
  // started), 0 on time-out.
  int WaitForFinished(int64_t timeoutMs);
  int GetProgress(MPG_IDX_PROGRESS_INFO& info);

  // The index file, the title information and the derived paths of the last
  // SetInputFile.
  const CString& indexPath() const { return indexPath_; }
  const CString& dvbsPath() const { return dvbsPath_; }
  const CString& ifoPath() const { return ifoPath_; }
  const QE_DVD_TITLE_INFO& titleInfo() const { return title_; }
  int64_t totalSize() const { return shared_.totalSize.load(); }
  // Error code of the last job: 0, -32 (the index cannot be created or written whole)
  // or -100.
  int errorCode() const { return errorCode_.load(); }
  bool finished() const { return finished_.load(); }
  // Why the last SetInputFile refused the input as a stream this library does not
  // handle (an MPEG-1 system stream, video other than MPEG-1/2); empty otherwise.
  const std::string& unsupportedReason() const { return unsupported_; }
  // Damaged byte ranges the last job's scan skipped (read after the job has ended).
  const std::vector<PsDamagedRange>& damagedRanges() const { return scanner_->damaged(); }

  // Whether the sub-picture outputs may replace a file of their name that is not an
  // output of this library (default: no, the job then ends with kErrorSubtitleOutput).
  void setReplaceOtherFiles(bool replace);
  // Why the last job ended with kErrorSubtitleOutput; else empty.
  std::string subtitleError() const;

 private:
  bool prepareStart();
  // The done event is replaced by Start/StartSync and dropped by Stop, which may run on
  // different threads: both go through the lock.
  std::shared_ptr<zem::Event> currentDone() const;
  void setDone(std::shared_ptr<zem::Event> done);
  int runJobGuarded(const std::shared_ptr<zem::Event>& done);
  int runJob(const std::shared_ptr<zem::Event>& done);
  // False when a write fails.
  bool writeIndex();
  // Bytes the index file of the frames found will take (64-bit, unwrapped).
  uint64_t indexFileSize() const;
  void buildMediaInfo();

  CString inputPath_;
  CString indexPath_;
  std::atomic<bool> finished_{true};
  std::unique_ptr<ZMCT_FileEx> indexFile_;
  QE_DVD_TITLE_INFO title_;
  zem::idx::IdxFileHeader header_;
  zem::idx::IdxVideoTableHead videoHead_;
  uint32_t nextAudioOffset_ = 0;
  std::vector<std::unique_ptr<CMpgAudioParser>> audioParsers_;
  std::unique_ptr<CMpgVideoParser> videoParser_;
  std::unique_ptr<CMultiFileReader> source_;
  std::unique_ptr<CPsScanner> scanner_;
  PsScanShared shared_;
  mutable std::mutex doneMutex_;
  std::shared_ptr<zem::Event> done_;
  std::unique_ptr<QE_MEDIA_BASE_INFO_ST> mediaInfo_;
  uint32_t workMode_ = 0;
  CString dvbsPath_;
  std::string unsupported_;
  CString ifoPath_;
  std::unique_ptr<CIdxSubtitleOutput> subtitles_;  // never null
  int64_t startPts_ = -1;
  std::atomic<int> errorCode_{0};
};
