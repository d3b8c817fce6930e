// QeMpgIdxFileWriter2: the buffer-fed index writer behind ZEM_MpgIdxFileWriter2. The
// host's buffers go into a buffer stream; the first one starts a worker thread that
// discovers the streams from the first 2 MiB (taken with Peek, so the scan reads them
// again), runs the same scan as the file-fed writer over the stream, and writes the
// same index file and PGS output once the input has ended.
//
// Stop is the end of the input: the scan runs to the stream's end and finishes the
// video parser as it does for a file, so the index equals the file-fed writer's for the
// same bytes, apart from what discovery from the first 2 MiB gives (no duration, the
// MPEG audio block align, streams first met later). Destroying a writer whose input
// has not been stopped aborts the job: the index of what was scanned is written.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/ZemMpgIdxWriter2.h"
#include "api/ZemString.h"
#include "api/ZemTitleInfo.h"
#include "index/PsScanner.h"
#include "io/BufferSimpleStream.h"

class CMpgVideoParser;
class CMpgAudioParser;
class CPsScanner;
class ZMCT_FileEx;
class CIdxSubtitleOutput;

class QeMpgIdxFileWriter2 {
 public:
  static constexpr uint32_t kDiscoveryBytes = 2097152;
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

  QeMpgIdxFileWriter2();
  ~QeMpgIdxFileWriter2();
  QeMpgIdxFileWriter2(const QeMpgIdxFileWriter2&) = delete;
  QeMpgIdxFileWriter2& operator=(const QeMpgIdxFileWriter2&) = delete;

  int SetIdxFile(const CString& path);
  int SetSubtFile(const CString& path);
  int Start();
  int InputBuffer(const uint8_t* data, int size);
  // InputBuffer without the copy, for a host that reads into the stream's own blocks:
  // NewInputBlock gives a block with room for capacity bytes; InputBlock pushes its
  // first size bytes (results as InputBuffer).
  std::unique_ptr<uint8_t[]> NewInputBlock(uint32_t capacity);
  int InputBlock(std::unique_ptr<uint8_t[]> block, uint32_t capacity, int size);
  int Stop(bool unused = false);
  int ConfigureObj(int, void*, int) { return 1; }
  // The buffer stream's waiting limits for the next job; 0 while a job runs.
  int SetStreamLimits(const CBufferSimpleStream::Limits& limits);

  const CString& indexPath() const { return indexPath_; }
  // After Stop: the discovered streams and the job's error code (0, -32 or -100).
  const QE_DVD_TITLE_INFO& titleInfo() const { return title_; }
  int errorCode() const { return errorCode_.load(); }
  // After Stop: the damaged byte ranges the scan skipped.
  const std::vector<PsDamagedRange>& damagedRanges() const { return scanner_->damaged(); }
  // While the job runs: bytes pushed, bytes scanned, video frames found so far.
  int64_t pushedBytes() const { return pushed_.load(); }
  int64_t scannedBytes() const;
  uint32_t videoFrames() const;
  // The job has ended (after Stop, or on its own when it failed).
  bool jobEnded() const { return jobEnded_.load(); }

  // Whether the sub-picture outputs may replace a file of their name that is not an
  // output of this library (default: no, the job then ends with kErrorSubtitleOutput).
  void setReplaceOtherFiles(bool replace);
  // Why the last job ended with kErrorSubtitleOutput; else empty.
  std::string subtitleError() const;

 private:
  void resetInput();
  // The checks of InputBuffer, and the worker's start with the first buffer.
  bool acceptInput(int size);
  void worker();
  int runJob();
  // Ends the job at once: aborts the scan and waits for the worker.
  void abortJob();

  CString indexPath_;
  CString subtPath_;
  CBufferSimpleStream::Limits limits_;
  std::unique_ptr<CBufferSimpleStream> stream_;
  std::thread worker_;
  bool started_ = false;
  bool stopped_ = false;
  int stopResult_ = 1;
  std::atomic<bool> inputEnded_{false};
  std::atomic<int64_t> pushed_{0};
  std::atomic<bool> jobEnded_{false};
  std::atomic<int> errorCode_{0};

  QE_DVD_TITLE_INFO title_;
  std::unique_ptr<CMpgVideoParser> videoParser_;
  std::vector<std::unique_ptr<CMpgAudioParser>> audioParsers_;
  std::unique_ptr<CPsScanner> scanner_;
  // scanPosition for the progress; stop is the abort flag.
  PsScanShared shared_;
  std::unique_ptr<ZMCT_FileEx> indexFile_;
  std::unique_ptr<CIdxSubtitleOutput> subtitles_;  // never null
};
