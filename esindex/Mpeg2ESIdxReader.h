// CMpeg2ESIdxReader: serves the frames and the media information of an MPEG video
// elementary stream through the index that CMpeg2ESIdxWriter wrote beside it.
#pragma once

#include <cstdint>
#include <memory>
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
  int SetInputFile(const CString& path);
  // The index the next SetInputFile opens; empty: path + ".idx".
  void setIndexPath(const CString& indexPath) { explicitIndex_ = indexPath; }
  int GetMediaInfo(QE_MEDIA_BASE_INFO_ST& info);
  // The second-generation form, converted from a freshly filled record: 1, -11 when
  // the reader is not open, or the converter's failing result.
  int GetMediaInfo(ZEM_MEDIA_INFO2& info);
  int GetFrame(int32_t frame, uint8_t* buffer, int32_t& size, int32_t& pictureType);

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
  ES_INDEX_INFO header_;
  std::vector<ES_FRAME_INFO> frames_;
  bool open_ = false;
  ZEM_LogManagerU log_;
};
