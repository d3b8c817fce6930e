// QeDvdReader: the work behind ZEM_DvdReader. In DVD mode it walks a title VOBU by VOBU
// along the IFO's VOBU address map, seeks through the time map and puts every time stamp
// on one time line across VOBs; in program-stream mode it reads the same data as a plain
// program stream. Both modes take the title information from the program-stream probe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/ZemDvdReader.h"
#include "api/ZemString.h"
#include "api/ZemTitleInfo.h"
#include "dvd/AudioParser.h"
#include "dvd/IfoFileReader.h"
#include "dvd/Mp2Reader.h"
#include "dvd/PSFileReader.h"
#include "dvd/PSVideoReader.h"
#include "dvd/Vobu.h"
#include "io/MultiFileReader.h"

// One VOB of the title set: its first cell's sectors and the VOB's video time span.
struct VOBID_INFO {
  uint32_t vobId = 0;
  uint32_t startSector = 0;
  uint32_t lastSector = 0;
  uint32_t startPtm = 0;  // VOB_V_S_PTM
  uint32_t endPtm = 0;    // VOB_V_E_PTM
};

class QeDvdReader {
 public:
  QeDvdReader();
  ~QeDvdReader();
  QeDvdReader(const QeDvdReader&) = delete;
  QeDvdReader& operator=(const QeDvdReader&) = delete;

  int Initialize() { return 1; }
  int Open(const CString& vobPaths, const CString& ifoPath);
  int GetTitleInfo(QE_DVD_TITLE_INFO& info) { return info.copyFrom(title_); }
  int SeekToCell(unsigned short) { return 1; }
  int64_t SeekToTime(double seconds);
  int GetNextVideoFrame(QE_DVD_VIDEO_FRAME& frame);
  int GetNextAudioFrame(int index, QE_DVD_AUDIO_FRAME& frame);
  int64_t GetCurrentFilePos();
  int Close();

  // For tools and tests.
  bool dvdMode() const { return opened_ && !psMode_; }
  bool opened() const { return opened_; }
  const std::vector<VOBID_INFO>& vobList() const { return vobs_; }
  // Entries of the VOBU address map (0 without one).
  uint32_t vobuCount() const;
  // Loads the VOBU of map entry i into a VOBU reader of its own; 1 and its summary, or 0.
  int vobuInfo(uint32_t i, VOBU_INFO& info);
  uint32_t currentVobuIndex() const { return vobuIndex_; }
  // The time-line PTS of (sector, pts) (DVD mode; pts unchanged in program-stream mode).
  uint64_t timelinePts(uint64_t sector, uint64_t pts) const;
  // The first map index whose VOBU starts at or after sector; false when there is none.
  bool vobuIndexOf(uint32_t sector, uint32_t& index) const;
  const IFO_TABLES* ifo() const { return tables_; }
  // After Open with an IFO file: empty when it served whole; else what happened (the
  // backup rule of zem::ifo::readWithBackup: its .BUP was used instead, or what could be
  // read of one of them, or neither could be, so the reader runs in program-stream mode).
  const std::string& ifoNote() const { return ifoNote_; }
  // The IFO file in use (the backup after a fallback).
  const CString& ifoPath() const { return ifoPath_; }

  // The path list of vobPaths.
  static std::vector<CString> splitPaths(const CString& vobPaths);
  // Name of an IFO language code (first letter in the high byte); "--" when unknown.
  static const char16_t* languageName(uint16_t code);

 private:
  void releaseIfo();
  uint32_t vobuStartPtm() const;

  CIfoFileReader ifoReader_;
  IFO_TABLES* tables_ = nullptr;
  QE_DVD_TITLE_INFO title_;
  std::unique_ptr<CVobu> vobu_;
  std::unique_ptr<CVobu> scratch_;  // for vobuInfo
  std::unique_ptr<CAudioParser> ac3_;
  int32_t frameCounter_ = -1;
  std::vector<VOBID_INFO> vobs_;
  bool psMode_ = true;
  bool opened_ = false;
  bool atEnd_ = false;  // the video walk passed the map's last VOBU
  std::vector<CString> vobPaths_;
  CString ifoPath_;
  std::string ifoNote_;
  std::unique_ptr<CMultiFileReader> source_;
  std::unique_ptr<QePSFileReader> probe_;
  std::unique_ptr<QePSVideoReader> psVideo_;
  std::unique_ptr<QeMp2Reader> mp2_;
  uint32_t vobuIndex_ = 0;
};
