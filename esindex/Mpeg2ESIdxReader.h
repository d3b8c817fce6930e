// CMpeg2ESIdxReader: serves the frames and the media information of an MPEG video
// elementary stream through the index that CMpeg2ESIdxWriter wrote beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/ZemEsIndex.h"
#include "api/ZemMediaInfo.h"
#include "api/ZemMediaInfo2.h"
#include "api/ZemString.h"
#include "outside/fileaccess/FileAccess.h"
#include "outside/log/LogManager.h"

class CMpeg2ESIdxReader {
 public:
  CMpeg2ESIdxReader();
  ~CMpeg2ESIdxReader();
  CMpeg2ESIdxReader(const CMpeg2ESIdxReader&) = delete;
  CMpeg2ESIdxReader& operator=(const CMpeg2ESIdxReader&) = delete;

  int Initialize();
  // 1, or zem::idx::kIndexMismatch (-3) when the index does not describe the stream
  // (see indexError()), or 0 / the file access component's result when a file cannot
  // be opened or the index does not decode.
  int SetInputFile(const CString& path);
  // The index the next SetInputFile opens; empty: the readers' rule
  // (zem::esIndexPathForReader: path + ".idx", else in the index folder).
  void setIndexPath(const CString& indexPath) { explicitIndex_ = indexPath; }
  int GetMediaInfo(QE_MEDIA_BASE_INFO_ST& info);
  // The second-generation form, converted from a freshly filled record: 1, -11 when
  // the reader is not open, or the converter's failing result.
  int GetMediaInfo(ZEM_MEDIA_INFO2& info);
  // -3 (zem::idx::kIndexMismatch) for a frame whose bytes are not what its record
  // promises: cut short by the end of the stream, or not beginning with the picture or
  // sequence start code of the record's picture type.
  int GetFrame(int32_t frame, uint8_t* buffer, int32_t& size, int32_t& pictureType);

  // The index the last SetInputFile opened (or tried).
  const CString& indexPath() const { return idxPath_; }
  // Why the last SetInputFile or GetFrame gave -3: "the index ... does not describe
  // ...: index it again"; else empty.
  const std::string& indexError() const { return indexError_; }

  // Empty when the records describe the stream of length bytes read through media;
  // else what does not match. The records must be in stream order without overlap and
  // inside the stream, the first one must begin with a sequence header, and a few records
  // (the first three, the middle one, the last) must begin with the start code of their
  // picture type and end where a start code that closes a frame begins.
  static std::string mismatch(const std::vector<ES_FRAME_INFO>& frames, ZMCT_FileAccess& media, int64_t length);
  // Whether a frame's first bytes agree with its record: 00 00 01 B3 for type 1, or a
  // picture header whose picture_coding_type is the record's.
  static bool frameBytesMatch(const uint8_t* bytes, size_t size, uint32_t pictureType);

  const ES_INDEX_INFO& header() const { return header_; }
  const std::vector<ES_FRAME_INFO>& frames() const { return frames_; }

  // frame_rate_code to frames per second; 25 for the codes without a rate.
  static double FrameRateFromCode(uint32_t code);

 private:
  int ReadInfo();
  int ReadIndex();

  std::unique_ptr<ZMCT_FileAccess> input_;
  std::unique_ptr<ZMCT_FileAccess> index_;
  CString inPath_;
  CString idxPath_;
  CString explicitIndex_;
  std::string indexError_;
  ES_INDEX_INFO header_;
  std::vector<ES_FRAME_INFO> frames_;
  bool open_ = false;
  ZEM_LogManagerU log_;
};
