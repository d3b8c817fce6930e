// CMpeg2ESIdxWriter: scans an MPEG video elementary stream once and writes its index
// (input path + ".idx", or in the index folder when the stream's folder cannot take it,
// see zem::esIndexPathForWriter). The job runs on the thread that calls Start; GetProgress and
// Stop come from another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/ZemEsIndex.h"
#include "api/ZemString.h"
#include "outside/fileaccess/FileAccess.h"
#include "platform/Event.h"

class CMpeg2ESIdxWriter {
 public:
  CMpeg2ESIdxWriter();
  ~CMpeg2ESIdxWriter();
  CMpeg2ESIdxWriter(const CMpeg2ESIdxWriter&) = delete;
  CMpeg2ESIdxWriter& operator=(const CMpeg2ESIdxWriter&) = delete;

  int Initialize();
  // 0 also for a file with no MPEG-1/2 video sequence header in its first 4 MiB (then
  // notVideo() is true): random bytes or another codec are not indexed.
  int SetInputFile(const CString& path);
  bool notVideo() const { return notVideo_; }
  // 0 and ES_STATUS_FAILED, writing no index, also when the scan reached the end of
  // the stream and no picture followed its first sequence header (then noFrames() is
  // true): there is no frame to index.
  int Start();
  bool noFrames() const { return noFrames_; }
  int GetProgress(ES_PROGRESS_INFO& progress);
  int Stop();

  // The records and header of the last job (for the tool's summary and the tests).
  const std::vector<ES_FRAME_INFO>& frames() const { return frames_; }
  const ES_INDEX_INFO& header() const { return header_; }
  const CString& indexPath() const { return idxPath_; }

  // Size of the window through which the scan reads the input (at least
  // kMinScanWindow, so that every header read fits in it). Small windows let the tests
  // put start codes across every window boundary.
  static constexpr size_t kDefaultScanWindow = size_t(1) << 20;
  static constexpr size_t kMinScanWindow = 16;
  void SetScanWindow(size_t bytes) { window_ = bytes; }

  // Fills the GOP fields of info from the records (the first GOP's structure).
  static void ComputeGopFields(const std::vector<ES_FRAME_INFO>& frames, ES_INDEX_INFO& info);

 private:
  class Source;

  int Scan();
  int WriteIndexFile();
  // Append a record; CloseFrame also updates the progress (pos: the scan position).
  // False when the record cannot be represented.
  bool AppendFrame(int64_t start, int64_t end, uint32_t type);
  bool CloseFrame(int64_t start, int64_t end, uint32_t type, int64_t pos);

  std::unique_ptr<ZMCT_FileAccess> input_;
  CString inPath_;
  CString idxPath_;
  bool notVideo_ = false;
  bool noFrames_ = false;
  bool pictureSeen_ = false;  // a picture start code after the first sequence header
  int64_t inLength_ = 0;
  std::vector<ES_FRAME_INFO> frames_;
  ES_INDEX_INFO header_;
  std::atomic<bool> idle_{true};
  zem::Event done_{false, false};
  std::atomic<uint32_t> percent_{0};
  std::atomic<uint32_t> frameCount_{0};
  std::atomic<uint32_t> status_{ES_STATUS_RUNNING};
  size_t window_ = kDefaultScanWindow;
};
