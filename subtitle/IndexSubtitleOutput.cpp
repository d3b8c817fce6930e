/*
 * Routes the sub-picture packets of an indexing job to the PGS extraction and, in DVB mode, also
 * to a DVB writer through one processor per substream. prepare sets the paths and mode, beginJob
 * drops the outputs of the job before, onSubpicture creates outputs as packets arrive, and
 * finishJob completes them. The paths and IFO data outlive a job; the writer, processors and
 * extraction last until the next beginJob or destruction.
 */
#include "subtitle/IndexSubtitleOutput.h"

#include <cstring>

CIndexSubtitleOutput::CIndexSubtitleOutput() = default;

CIndexSubtitleOutput::~CIndexSubtitleOutput() { reset(); }

void CIndexSubtitleOutput::reset() {
  if (dvbWriter_) DestroyDvbsFileWriter(dvbWriter_);
  dvbWriter_ = nullptr;
  processors_.clear();
  pgs_.reset();
}

void CIndexSubtitleOutput::prepare(const CString& inputPath, uint32_t workMode, const CString& dvbsPath,
                                   const CString& ifoPath) {
  inputPath_ = inputPath;
  pgsPath_ = inputPath + u".pgs";
  videoPath_ = inputPath;
  workMode_ = workMode;
  dvbsPath_ = dvbsPath;
  ifoLoaded_ = false;
  // Cleared first, so that a title set without a readable IFO does not inherit the languages and
  // palette of the one before.
  ifo_ = zem::ifo::SubpictureInfo();
  if (dvbMode() && !ifoPath.IsEmpty()) ifoLoaded_ = zem::ifo::readSubpictureInfo(ifoPath, ifo_);
}

// Affects only an extraction not yet created, as onSubpicture hands the paths on once; a later
// prepare overwrites both.
void CIndexSubtitleOutput::setPgsPaths(const CString& pgsPath, const CString& videoPath) {
  pgsPath_ = pgsPath;
  videoPath_ = videoPath;
}

void CIndexSubtitleOutput::beginJob() { reset(); }

void CIndexSubtitleOutput::onSubpicture(uint8_t substream, const uint8_t* packet, size_t size) {
  // A PES packet is at most 65,535 + 6 bytes; anything else is not one.
  if (!packet || size > 65541 || substream < 0x20 || substream > 0x2F) return;
  const uint32_t n = uint32_t(size);

  // Created at the first packet, so a job without sub-pictures creates no ".pgs" file.
  if (!pgs_) {
    pgs_ = std::make_unique<CPgsSubTitleProcessor>();
    pgs_->SetPgsFile(pgsPath_);
    pgs_->SetVideoFile(videoPath_);
  }
  pgs_->ProcessPacket(packet, n);

  if (!dvbMode()) return;
  if (!dvbWriter_) {
    dvbWriter_ = CreateDvbsFileWriter();
    if (!dvbWriter_) return;
    dvbWriter_->Init();
    CComBSTR path(dvbsPath_.str());
    dvbWriter_->SetOutputFile(path);
    dvbWriter_->BeginFile();
  }
  CSubtitleProcessor* proc = nullptr;
  for (auto& p : processors_)
    if (p->GetSubstreamId() == substream) proc = p.get();
  if (!proc) {
    auto p = std::make_unique<CSubtitleProcessor>();
    p->SetWriter(dvbWriter_);
    p->SetSubstreamId(substream);
    // Substream 0x23 takes language entry 3; the range check on entry keeps the index within 0 to
    // 15.
    if (ifoLoaded_) p->SetLanguage(ifo_.languages[substream - 0x20]);
    proc = p.get();
    processors_.push_back(std::move(p));
  }
  proc->ProcessPacket(packet, n);
}

void CIndexSubtitleOutput::finishJob(const IdxSubtitleJobInfo& info) {
  zem::subtitle::VideoFacts v;
  v.width = info.width;
  v.height = info.height;
  v.frameRateCode = info.frameRateCode;
  v.frameCount = info.videoFrames;
  v.firstPts = info.startPts;

  if (dvbMode() && dvbWriter_) {
    std::vector<CSubtitleProcessor*> list;
    for (auto& p : processors_) {
      p->Flush();
      list.push_back(p.get());
    }
    auto record =
        zem::subtitle::buildDvbDescriptionRecord(v, list, ifoLoaded_ ? ifo_.palette : zem::subtitle::kDefaultPalette);
    dvbWriter_->SetStreamInfo(record.data());
    dvbWriter_->EndFile();
  }
  if (pgs_) {
    // Finish must come first: it writes the last unit of each stream, and WriteDescription puts
    // the INFO chunk right behind the units.
    pgs_->Finish();
    pgs_->SetVideoInfo(zem::subtitle::makePgsVideoInfo(v));
    pgs_->WriteDescription();
  }
}

namespace zem::subtitle {
std::unique_ptr<IIdxSubtitleOutput> createIndexSubtitleOutput() { return std::make_unique<CIndexSubtitleOutput>(); }
}  // namespace zem::subtitle
