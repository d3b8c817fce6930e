/*
 * Feeds the sub-picture packets of an index job to a PGS extractor and, in DVB mode, to one
 * processor per substream that all share one file writer. The order is prepare, setPgsPaths if
 * wanted, beginJob, the packets, finishJob. Outputs are opened at the first valid packet, so a job
 * without sub-pictures creates none. The two kinds fail separately: a refused one is skipped for
 * the rest of the job while the other goes on, and the first reason is kept in error_.
 */
#include "index/IdxSubtitleOutput.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

CIdxSubtitleOutput::CIdxSubtitleOutput() = default;

CIdxSubtitleOutput::~CIdxSubtitleOutput() { reset(); }

// The writer is a raw pointer from CreateDvbsFileWriter and must go back through
// DestroyDvbsFileWriter. Serves both the destructor and beginJob, so it has to work when nothing
// was opened.
void CIdxSubtitleOutput::reset() {
  if (dvbWriter_) DestroyDvbsFileWriter(dvbWriter_);
  dvbWriter_ = nullptr;
  processors_.clear();
  pgs_.reset();
}

// Sets the PGS paths anew, so setPgsPaths has no effect unless it comes later. If the IFO cannot
// be read the job still runs, without languages and with the default palette.
void CIdxSubtitleOutput::prepare(const CString& inputPath, uint32_t workMode, const CString& dvbsPath,
                                   const CString& ifoPath) {
  inputPath_ = inputPath;
  pgsPath_ = inputPath + u".pgs";
  videoPath_ = inputPath;
  workMode_ = workMode;
  dvbsPath_ = dvbsPath;
  ifoLoaded_ = false;
  ifo_ = zem::ifo::SubpictureInfo();
  if (dvbMode() && !ifoPath.IsEmpty()) ifoLoaded_ = zem::ifo::readSubpictureInfo(ifoPath, ifo_);
}

void CIdxSubtitleOutput::setPgsPaths(const CString& pgsPath, const CString& videoPath) {
  pgsPath_ = pgsPath;
  videoPath_ = videoPath;
}

void CIdxSubtitleOutput::beginJob() {
  reset();
  pgsRefused_ = dvbRefused_ = false;
  error_.clear();
}

// Later failures are often a result of the first, so only the first text is kept until beginJob
// clears it.
void CIdxSubtitleOutput::fail(const std::string& why) {
  if (error_.empty()) error_ = why;
}

bool CIdxSubtitleOutput::mayWrite(const CString& path, bool (*isOurs)(const std::string&)) {
  const std::string p = path.toUtf8();
  if (replaceOthers_ || isOurs(p)) return true;
  fail(p + " exists and is not a sub-picture output of this library: it is left alone");
  return false;
}

void CIdxSubtitleOutput::onSubpicture(uint8_t substream, const uint8_t* packet, size_t size) {
  // A PES packet is at most 65,535 + 6 bytes; anything else is not one.
  if (!packet || size > 65541 || substream < 0x20 || substream > 0x2F) return;
  const uint32_t n = uint32_t(size);

  // Tried once per job: pgsRefused_ keeps later packets from repeating a failed creation.
  if (!pgs_ && !pgsRefused_) {
    pgsRefused_ = !mayWrite(pgsPath_, zem::subtitle::isPgsFileOrAbsent) ||
                  !mayWrite(videoPath_ + u".xml", zem::subtitle::isPgsDescriptionOrAbsent);
    if (!pgsRefused_) {
      pgs_ = std::make_unique<CPgsSubTitleProcessor>();
      // Cleared so that the message names a system reason only if one of the calls below set it.
      errno = 0;
      if (pgs_->SetPgsFile(pgsPath_) != 1) {
        fail("cannot create " + pgsPath_.toUtf8() + (errno ? std::string(": ") + std::strerror(errno) : ""));
        pgs_.reset();
        pgsRefused_ = true;
      } else {
        pgs_->SetVideoFile(videoPath_);
      }
    }
  }
  if (pgs_) pgs_->ProcessPacket(packet, n);

  if (!dvbMode() || dvbRefused_) return;
  if (!dvbWriter_) {
    if (!mayWrite(dvbsPath_, zem::subtitle::isDvbsFileOrAbsent)) {
      dvbRefused_ = true;
      return;
    }
    dvbWriter_ = CreateDvbsFileWriter();
    errno = 0;
    if (!dvbWriter_ || dvbWriter_->Init() != 1 || dvbWriter_->SetOutputFile(CComBSTR(dvbsPath_.str())) != 1 ||
        dvbWriter_->BeginFile() != 1) {
      fail("cannot create " + dvbsPath_.toUtf8() + (errno ? std::string(": ") + std::strerror(errno) : ""));
      if (dvbWriter_) DestroyDvbsFileWriter(dvbWriter_);
      dvbWriter_ = nullptr;
      dvbRefused_ = true;
      return;
    }
  }
  CSubtitleProcessor* proc = nullptr;
  for (auto& p : processors_)
    if (p->GetSubstreamId() == substream) proc = p.get();
  // A substream gets its processor with its first packet. Substream 0x23 takes languages[3]; the
  // range check at the top keeps this index within 0 to 15.
  if (!proc) {
    auto p = std::make_unique<CSubtitleProcessor>();
    p->SetWriter(dvbWriter_);
    p->SetSubstreamId(substream);
    if (ifoLoaded_) p->SetLanguage(ifo_.languages[substream - 0x20]);
    proc = p.get();
    processors_.push_back(std::move(p));
  }
  proc->ProcessPacket(packet, n);
}

bool CIdxSubtitleOutput::finishJob(const IdxSubtitleJobInfo& info) {
  zem::subtitle::VideoFacts v;
  v.width = info.width;
  v.height = info.height;
  v.frameRateCode = info.frameRateCode;
  v.frameCount = info.videoFrames;
  v.firstPts = info.startPts;

  // Processors are flushed before the description record is built from them, and the record is
  // handed over before EndFile completes the file. The list only borrows the pointers.
  if (dvbMode() && dvbWriter_) {
    std::vector<CSubtitleProcessor*> list;
    for (auto& p : processors_) {
      p->Flush();
      list.push_back(p.get());
    }
    auto record =
        zem::subtitle::buildDvbDescriptionRecord(v, list, ifoLoaded_ ? ifo_.palette : zem::subtitle::kDefaultPalette);
    dvbWriter_->SetStreamInfo(record.data());
    errno = 0;
    if (dvbWriter_->EndFile() != 1)
      fail("cannot write " + dvbsPath_.toUtf8() + (errno ? std::string(": ") + std::strerror(errno) : ""));
  }
  if (pgs_) {
    pgs_->Finish();
    pgs_->SetVideoInfo(zem::subtitle::makePgsVideoInfo(v));
    errno = 0;
    const int r = pgs_->WriteDescription();
    // Here 2 means success. Results from -104 to -101 are reported against the XML description,
    // others against the PGS file.
    if (r != 2)
      fail("cannot write " + (r >= -104 && r <= -101 ? videoPath_.toUtf8() + ".xml" : pgsPath_.toUtf8()) +
           (errno ? std::string(": ") + std::strerror(errno) : ""));
  }
  // Also false when an output was refused during the scan, since error_ has been kept since
  // beginJob.
  return error_.empty();
}
