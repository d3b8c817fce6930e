// The sub-picture outputs of a program-stream index job: the PGS extraction (input +
// ".pgs" with its XML description) and, in DVB work mode, the DVB subtitle output
// (input + ".dvbs") with the title set's IFO languages and palette.
//
// The index writer owns one such object per writer, created by
// createIdxSubtitleOutput(); it receives every sub-picture packet during the scan and
// completes the outputs once the index file has been written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/ZemString.h"
#include "index/PsScanner.h"

// What the end of an index job tells the subtitle outputs.
struct IdxSubtitleJobInfo {
  uint16_t width = 0;          // of the video table head
  uint16_t height = 0;
  uint8_t frameRateCode = 0;   // 1..8 as in the video table head, 0 unknown
  uint32_t videoFrames = 0;    // entries of the video table
  int64_t startPts = -1;       // 90 kHz, -1 none
};

class IIdxSubtitleOutput : public IPsSubpictureSink {
 public:
  // SetInputFile: the input, the work mode, and in DVB mode (bit value 2) the ".dvbs"
  // path and the IFO path derived from the input (both empty otherwise). Reads the IFO
  // in DVB mode.
  virtual void prepare(const CString& inputPath, uint32_t workMode, const CString& dvbsPath,
                       const CString& ifoPath) = 0;
  // The PGS output file and the video file path its description names, in place of
  // input + ".pgs" and the input that prepare derives (the buffer-fed writer has no
  // input file). Called after prepare.
  virtual void setPgsPaths(const CString& pgsPath, const CString& videoPath) = 0;
  // Start of a job: forget the processors of an earlier job.
  virtual void beginJob() = 0;
  // After the index file is written: finish the DVB output (DVB work mode with a DVB
  // writer) and the PGS output (when a sub-picture was met). Each file is written under
  // a temporary name and renamed when complete. False when an output could not be
  // created or written whole, or when a file of another kind has its name (see
  // error()); the files that were written whole are in place.
  virtual bool finishJob(const IdxSubtitleJobInfo& info) = 0;
  // Whether an existing file at an output's path that is not an output of this library
  // may be replaced (off: it is left alone and the job reports it).
  virtual void setReplaceOtherFiles(bool replace) = 0;
  // Why the last job's outputs failed; empty when they did not.
  virtual const std::string& error() const = 0;
};

// The outputs of one index writer; null while no subtitle processing is built in.
std::unique_ptr<IIdxSubtitleOutput> createIdxSubtitleOutput();
