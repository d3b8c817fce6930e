// The sub-picture outputs of a program-stream index job: the PGS extraction of every
// job (input + ".pgs" with its XML description, input + ".xml") and, in DVB work mode,
// the DVB subtitle writer (input + ".dvbs") fed by one CSubtitleProcessor per
// substream, with the languages and palette of the title set's IFO.
//
// Each index writer owns one; it receives every sub-picture packet during the scan and
// completes the outputs once the index file has been written. Every output is written
// under a temporary name in its folder and renamed when complete.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/ZemString.h"
#include "dvd/IfoFileReader.h"
#include "index/PsScanner.h"
#include "subtitle/PgsSubTitleProcessor.h"
#include "subtitle/SubtitleProcessor.h"

// What the end of an index job tells the subtitle outputs.
struct IdxSubtitleJobInfo {
  uint16_t width = 0;          // of the video table head
  uint16_t height = 0;
  uint8_t frameRateCode = 0;   // 1..8 as in the video table head, 0 unknown
  uint32_t videoFrames = 0;    // entries of the video table
  int64_t startPts = -1;       // 90 kHz, -1 none
};

class CIdxSubtitleOutput final : public IPsSubpictureSink {
 public:
  CIdxSubtitleOutput();
  ~CIdxSubtitleOutput() override;
  CIdxSubtitleOutput(const CIdxSubtitleOutput&) = delete;
  CIdxSubtitleOutput& operator=(const CIdxSubtitleOutput&) = delete;

  // SetInputFile: the input, the work mode, and in DVB mode (bit value 2) the ".dvbs"
  // path and the IFO path derived from the input (both empty otherwise). Reads the IFO
  // in DVB mode.
  void prepare(const CString& inputPath, uint32_t workMode, const CString& dvbsPath, const CString& ifoPath);
  // The PGS output file and the video file path its description names, in place of
  // input + ".pgs" and the input that prepare derives (the buffer-fed writer has no
  // input file). Called after prepare.
  void setPgsPaths(const CString& pgsPath, const CString& videoPath);
  // Start of a job: forget the processors of an earlier job.
  void beginJob();
  void onSubpicture(uint8_t substream, const uint8_t* packet, size_t size) override;
  // After the index file is written: finish the DVB output (DVB work mode with a DVB
  // writer) and the PGS output (when a sub-picture was met). False when an output could
  // not be created or written whole, or when a file of another kind has its name (see
  // error()); the files that were written whole are in place.
  bool finishJob(const IdxSubtitleJobInfo& info);
  // Whether an existing file at an output's path that is not an output of this library
  // may be replaced (off: it is left alone and the job reports it).
  void setReplaceOtherFiles(bool replace) { replaceOthers_ = replace; }
  // Why the last job's outputs failed; empty when they did not.
  const std::string& error() const { return error_; }

  bool ifoLoaded() const { return ifoLoaded_; }
  const zem::ifo::SubpictureInfo& ifoInfo() const { return ifo_; }

 private:
  bool dvbMode() const { return (workMode_ & 2) != 0 && !dvbsPath_.IsEmpty(); }
  void reset();
  // False (with error_ set) when path holds a file that is not an output of this kind
  // and replacing other files is not allowed.
  bool mayWrite(const CString& path, bool (*isOurs)(const std::string&));
  void fail(const std::string& why);

  CString inputPath_;
  CString pgsPath_;
  CString videoPath_;
  uint32_t workMode_ = 0;
  CString dvbsPath_;
  bool ifoLoaded_ = false;
  zem::ifo::SubpictureInfo ifo_;
  IDvbsFileWriter* dvbWriter_ = nullptr;
  std::vector<std::unique_ptr<CSubtitleProcessor>> processors_;
  std::unique_ptr<CPgsSubTitleProcessor> pgs_;
  bool pgsRefused_ = false;
  bool dvbRefused_ = false;
  bool replaceOthers_ = false;
  std::string error_;
};
