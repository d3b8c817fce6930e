// QePSFileReader: the program-stream probe. It reads the first and the last 7 MiB of a
// joined source as an MPEG-2 program stream and gives its title information: the audio
// streams in the order they first appear, with their formats, the picture size, aspect
// ratio and frame rate of the first sequence header, and the duration from the last
// video time stamp.
#pragma once

#include <cstdint>
#include <string>
#include <memory>
#include <vector>

#include "api/ZemString.h"
#include "api/ZemTitleInfo.h"
#include "io/MultiFileReader.h"
#include "outside/esanalyzer/EsAnalyzer.h"
#include "platform/PageBuffer.h"

class ZEM_MPGABufferDecode;

class QePSFileReader {
 public:
  // Bytes of each window the probe reads, and of its video buffer.
  static constexpr uint32_t kWindowBytes = 0x700000;

  QePSFileReader();
  ~QePSFileReader();
  QePSFileReader(const QePSFileReader&) = delete;
  QePSFileReader& operator=(const QePSFileReader&) = delete;

  // Remembers the source (not owned) and probes it; returns the probe's result (1).
  int open(CMultiFileReader* source);
  // Deep copy of the title information; returns 1.
  int copyTitleInfo(QE_DVD_TITLE_INFO& out) const;
  const QE_DVD_TITLE_INFO& titleInfo() const { return info_; }

  // The stream discovery of a program stream that arrives in buffers: the probe's
  // stream and picture steps on its first n bytes, with the video collected into a
  // buffer of n bytes at most. There is no duration step (durationSec 0), and an MPEG
  // audio stream's block align is its frame length. Returns 1.
  int probeBuffer(const uint8_t* data, uint32_t n);

  // The picture fields of the title information from an analyser report: size, aspect
  // ratio, frame rate (code 4 of 3:2 pull-down film gives 24000/1001), MPEG version
  // and video standard.
  static void applyVideoReport(const ES_ANALYZER_REPORT& report, QE_DVD_TITLE_INFO& info);

 private:
  int probe();
  // Reads up to count bytes from offset into the scan buffer; returns the count read.
  uint32_t readWindow(int64_t offset, uint32_t count);
  void scanStreams(const uint8_t* buf, uint32_t n, zem::PageBuffer& video, uint32_t& videoFill,
                   std::vector<QE_DVD_AUDIO_INFO>& audio, bool blockAlignIsFrameLength);
  // Steps 1, 3 to 5 of the probe on buf[0, n): audio records and picture fields.
  void probeStreams(const uint8_t* buf, uint32_t n, uint32_t videoBytes, bool blockAlignIsFrameLength);
  uint32_t scanLastVideoPts(uint32_t n, bool& found) const;

  CMultiFileReader* source_ = nullptr;
  zem::PageBuffer scan_;
  std::unique_ptr<ZEM_MPGABufferDecode> mpga_;
  QE_DVD_TITLE_INFO info_;
};

// Opens the file as a one-file joined source and probes it, as the DVD reader does for a
// program stream opened without an IFO file: the title information with cellCount
// 65535. False (out released and zeroed) when the file cannot be opened.
bool probeProgramStream(const CString& path, QE_DVD_TITLE_INFO& out);

// True when a pack start code (00 00 01 BA) lies in the first 16384 bytes of the source:
// the test by which the index scanner accepts a program stream.
bool startsWithPackHeader(CMultiFileReader& source);

// Why a program stream is one this library does not handle, from its first 4 MiB ("an
// MPEG-1 system stream ...", "a program stream with H.264 video ..."): an
// MPEG-1 system stream (MPEG-1 pack headers), or video packets that carry no MPEG-1/2
// video (no sequence header; H.264 named where its access unit delimiters or sequence
// parameter sets show). Empty for an MPEG-2 program stream with MPEG video or none.
std::string unsupportedProgramStream(CMultiFileReader& source);
