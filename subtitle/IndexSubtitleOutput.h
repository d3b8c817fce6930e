// The sub-picture outputs of one program-stream index writer: the PGS extraction of
// every job (input + ".pgs", input + ".xml") and, in DVB work mode, the DVB subtitle
// writer (input + ".dvbs") fed by one CSubtitleProcessor per substream, with the
// languages and palette of the title set's IFO.
#pragma once

#include <memory>
#include <string>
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
  bool finishJob(const IdxSubtitleJobInfo& info) override;
  void setReplaceOtherFiles(bool replace) override { replaceOthers_ = replace; }
  const std::string& error() const override { return error_; }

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

namespace zem::subtitle {
std::unique_ptr<IIdxSubtitleOutput> createIndexSubtitleOutput();
// Whether path holds nothing, an empty file, or an output of this library of that kind:
// a ".pgs" file (its "DVB " chunk first), its ".xml" description (a <PGS> root in its
// first bytes), a ".dvbs" file (its "DVBS" chunk first).
bool isPgsFileOrAbsent(const std::string& path);
bool isPgsDescriptionOrAbsent(const std::string& path);
bool isDvbsFileOrAbsent(const std::string& path);
}
