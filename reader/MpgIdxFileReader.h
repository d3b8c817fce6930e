// QeMpgIdxFileReader: the index reader behind ZEM_MpgIdxFileReader. It opens a program
// stream with its ".idx" file (loaded and decoded once, zem::idx::LoadedIndex) and serves video frames, the
// key-frame search and, in audio mode, the audio of a video frame. The stream's title
// information comes from a DVD reader opened without an IFO file (the program-stream
// probe, which reads up to several MiB and loads the analyser module): it and the media
// information built from it are made on the first call that needs them, so a caller
// that only reads frames never pays for the probe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/ZemDvdReader.h"
#include "api/ZemMediaInfo.h"
#include "api/ZemMediaInfo2.h"
#include "api/ZemMpgIdxReader.h"
#include "api/ZemString.h"
#include "api/ZemTitleInfo.h"
#include "index/IdxFormat.h"
#include "reader/AudioFrameIdxReader.h"
#include "reader/IndexedMediaInfo.h"
#include "reader/VideoFrameIdxReader.h"

class CMultiFileReader;

class QeMpgIdxFileReader {
 public:
  QeMpgIdxFileReader();
  ~QeMpgIdxFileReader();
  QeMpgIdxFileReader(const QeMpgIdxFileReader&) = delete;
  QeMpgIdxFileReader& operator=(const QeMpgIdxFileReader&) = delete;

  int Initialize();
  int SetInputFile(const CString& path);
  // The index the next SetInputFile opens; empty: the location rule's.
  void setIndexPath(const CString& indexPath) { explicitIndex_ = indexPath; }
  int AddRef() { return 1; }
  int GetRef() { return 1; }
  int Release() { return 1; }
  int SetUserDefineData(const void* data, int size);
  int GetUserDefineData(void** data, int& size);
  // The media information (built now when this open has not built it yet).
  int GetInfo(QE_MEDIA_BASE_INFO_ST** info);
  int GetFrame(unsigned char* buffer, int frame, int* size, int& type);
  int GetNearestKeyFrame(int frame, int direction);
  int Uninitialize() { return 1; }

  bool isOpen() const { return open_ != 0; }
  // True in video mode (the initial one), false in audio mode.
  bool videoMode() const { return frameMode_ != 0; }
  // The media information in the second-generation form, and the probe's title
  // information (both made on first use after an open).
  ZEM_MEDIA_INFO2* mediaInfo2() {
    ensureMediaInfo();
    return &mediaInfo2_;
  }
  const QE_DVD_TITLE_INFO& titleInfo() {
    ensureMediaInfo();
    return title_;
  }
  const CString& mediaPath() const { return mediaPath_; }
  const CString& indexPath() const { return indexPath_; }
  // Video frames the index lists (0 when not open).
  uint32_t frameCount() const { return open_ ? video_.frameCount() : 0; }
  CAudioFrameIdxReader& audioAccess() { return audio_; }
  // Entry number frame of the index's video table; false when not open or out of range.
  bool videoEntry(uint32_t frame, VideoFrameInfo& entry) { return open_ && video_.readEntry(frame, entry); }
  // The index of this open decoded whole (header, table heads and every entry), loaded
  // once at open: the frame readers, the coded-frame source and the tool read its tables
  // from here instead of loading the file again. Null when not open.
  std::shared_ptr<const zem::idx::IdxFileImage> indexImage() const { return open_ ? image_ : nullptr; }
  // Why the last SetInputFile or GetFrame failed, when it was the index: "the index ...
  // does not describe ...: index it again" (the result was zem::idx::kIndexMismatch);
  // else empty.
  const std::string& indexError() const { return indexError_; }

 private:
  // The title information of the media file from the DVD reader opened without an IFO
  // file (the program-stream probe). 1 on success; the title is empty otherwise.
  int readTitleInfo();
  // Runs the probe and builds the media information when this open has not done so.
  void ensureMediaInfo();

  ZEM_DvdReader dvd_;
  CString mediaPath_;
  CString indexPath_;
  CString explicitIndex_;
  QE_DVD_TITLE_INFO title_;
  std::unique_ptr<CMultiFileReader> media_;
  std::shared_ptr<const zem::idx::IdxFileImage> image_;
  CVideoFrameIdxReader video_;
  CAudioFrameIdxReader audio_;
  uint8_t frameMode_ = 1;
  std::unique_ptr<QE_MEDIA_BASE_INFO_ST> mediaInfo_;
  int32_t open_ = 0;
  bool infoBuilt_ = false;  // the probe has run and the media information is built for this open
  ZEM_MEDIA_INFO2 mediaInfo2_;
  zem::IndexedStreamArrays streamArrays_;
  std::string indexError_;
};
