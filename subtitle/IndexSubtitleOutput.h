// The sub-picture outputs of one program-stream index writer: the PGS extraction of
// every job (input + ".pgs", input + ".xml") and, in DVB work mode, the DVB subtitle
// writer (input + ".dvbs") fed by one CSubtitleProcessor per substream, with the
// languages and palette of the title set's IFO.
#pragma once

#include <memory>
#include <vector>

#include "dvd/IfoFileReader.h"
#include "index/IdxSubtitleOutput.h"
#include "subtitle/PgsSubTitleProcessor.h"
#include "subtitle/SubtitleProcessor.h"

class CIndexSubtitleOutput final : public IIdxSubtitleOutput {
 public:
  CIndexSubtitleOutput();
  ~CIndexSubtitleOutput() override;
  CIndexSubtitleOutput(const CIndexSubtitleOutput&) = delete;
  CIndexSubtitleOutput& operator=(const CIndexSubtitleOutput&) = delete;

  void prepare(const CString& inputPath, uint32_t workMode, const CString& dvbsPath, const CString& ifoPath) override;
  void setPgsPaths(const CString& pgsPath, const CString& videoPath) override;
  void beginJob() override;
  void onSubpicture(uint8_t substream, const uint8_t* packet, size_t size) override;
  void finishJob(const IdxSubtitleJobInfo& info) override;

  bool ifoLoaded() const { return ifoLoaded_; }
  const zem::ifo::SubpictureInfo& ifoInfo() const { return ifo_; }

 private:
  bool dvbMode() const { return (workMode_ & 2) != 0 && !dvbsPath_.IsEmpty(); }
  void reset();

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
};

namespace zem::subtitle {
std::unique_ptr<IIdxSubtitleOutput> createIndexSubtitleOutput();
}
