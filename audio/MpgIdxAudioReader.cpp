/*
 * Opens an MPEG program stream together with its index and answers requests for decoded samples or
 * coded frames of its audio streams. SetInputFile checks the paths, opens the media, loads the
 * index and has readHeader build one Stream per audio table; the request methods then check the
 * stream number and pass the work to that stream's decoder. The decoders read through frames_,
 * which points at media_, and their entry tables refer into index_. Decoded and coded bytes leave
 * through the one buffer out_, so a result lasts only until the next request.
 */
#include "audio/MpgIdxAudioReader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "audio/AudioBufDecoderLoader.h"
#include "index/IndexLocation.h"
#include "index/IndexMediaCheck.h"
#include "index/LoadedIndex.h"
#include "io/MultiFileReader.h"
#include "outside/audbufdec/AudioBufDecoder.h"
#include "outside/fileaccess/FileAccess.h"
#include "outside/log/LogManager.h"
#include "platform/DynamicLibrary.h"

namespace {

// Requests are answered in one buffer; beyond this size a request is refused.
constexpr int64_t kMaxRequestBytes = int64_t(1) << 30;

// One log object per line: readers on different threads never share one.
ZEM_LogManagerU logger() { return ZEM_LogManagerU("zemMpgIdxAudioReader"); }

// Existence of the media or index: remote paths through the web file library when it is
// already loaded (it never is here, so they count as missing), others as local files.
bool mediaExists(const CString& path) {
  if (zem::isRemoteMediaPath(path)) {
    zem::ModuleHandle web = zem::findLoadedModule("ZEM_WebFileReader.dll");
    if (!web) return false;
    using WebFileIsExistFn = int (*)(const char16_t*);
    // Without the symbol fn is null and the file counts as missing. The answer is taken before the
    // module handle is released.
    auto fn = reinterpret_cast<WebFileIsExistFn>(zem::findSymbol(web, "WebFileIsExist"));
    const bool exists = fn && fn(path.c_str()) != 0;
    zem::freeModule(web);
    return exists;
  }
  return ZMCT_FileExists(CComBSTR(path.c_str())) != 0;
}

// The entries of one audio table as decoded from the index.
class VectorEntryTable final : public IAudioEntryTable {
 public:
  explicit VectorEntryTable(const std::vector<AudioFrameInfo>& v) : v_(v) {}
  int64_t frameCount() const override { return int64_t(v_.size()); }
  bool entry(int64_t i, AudioFrameInfo& e) const override {
    if (i < 0 || i >= frameCount()) return false;
    e = v_[size_t(i)];
    return true;
  }

 private:
  // A reference, not a copy: the vector lives in the index image, so a table must not outlast the
  // index it came from.
  const std::vector<AudioFrameInfo>& v_;
};

}  // namespace

// One audio table: its entries and the stream's decoder.
struct qeMpgIdxAudioReader::Stream {
  // The decoder keeps the address of table, so a Stream is held by pointer: when streams_ grows,
  // the pointer moves and the object stays.
  explicit Stream(const std::vector<AudioFrameInfo>& v) : table(v) {}
  VectorEntryTable table;
  CAudioStreamDecoder decoder;
};

qeMpgIdxAudioReader::qeMpgIdxAudioReader() : media_(std::make_unique<CMultiFileReader>(1)) {
  out_.reserve(102400);
  zem::CriticalSectionLock lock(zem::audioProcessLock());
  CAudioBufDecoderLoader& loader = zem::audioBufDecoderLoader();
  if (loader.load() > 0 && loader.create(&bufDecoder_, ZEM_AUDIO_BUF_DECODER_AC3) > 0 && bufDecoder_) {
    static_cast<IZEM_AudioBufDecoder*>(bufDecoder_)->Open();
  } else {
    bufDecoder_ = nullptr;  // not needed for decoding here: go on without it
  }
}

qeMpgIdxAudioReader::~qeMpgIdxAudioReader() {
  streams_.clear();
  if (bufDecoder_) {
    zem::CriticalSectionLock lock(zem::audioProcessLock());
    static_cast<IZEM_AudioBufDecoder*>(bufDecoder_)->Close();
    zem::audioBufDecoderLoader().destroy(bufDecoder_);
  }
}

int qeMpgIdxAudioReader::SetInputFile(const CComBSTR& path) {
  const CString media(path.view());
  if (media.IsEmpty() || (!mediaExists(media) && !zem::joinedMediaExists(media))) return 0;
  mediaPath_ = media;
  indexError_.clear();
  indexPath_ = explicitIndex_.IsEmpty() ? zem::indexPathForReader(media) : explicitIndex_;
  if (indexPath_.IsEmpty() || !mediaExists(indexPath_)) return 0;
  // Whatever was open before is forgotten: no frame of the previous file is served.
  streams_.clear();
  // The order matters: streams_ refers into index_ and frames_ points at media_, so each user is
  // dropped or detached before what it uses.
  index_.reset();
  frames_.setMedia(nullptr);
  media_ = std::make_unique<CMultiFileReader>(1);
  const int opened = media_->open(zem::joinedMediaPaths(media));
  if (opened <= 0) return opened;
  const int loaded = zem::idx::loadIndexFor(indexPath_, mediaPath_, *media_, index_, indexError_);
  if (loaded == zem::idx::kIndexMismatch) logger() < CString(indexError_) < zem::endl;
  if (loaded <= 0) return loaded;
  // The frame source gets the media only once the index is accepted; after an earlier return it
  // stays detached and there are no streams.
  frames_.setMedia(media_.get());
  readHeader();
  return 1;
}

void qeMpgIdxAudioReader::readHeader() {
  info_ = QE_MEDIA_BASE_INFO_ST{};
  info_.path = CComBSTR(mediaPath_.c_str());
  info_.programStream = 1;
  info_.reserved0 = 0;
  info_.fileSize = uint64_t(media_->length());
  info_.containerCode = ZEM_CONTAINER_MPEG_PS;
  info_.videoFourCC = ZEM_FOURCC_MMES;
  const auto& idx = *index_;
  const int64_t videoPts = zem::idx::firstVideoTimeStamp(idx);
  for (const auto& table : idx.audio) {
    streams_.push_back(std::make_unique<Stream>(table.entries));
    streams_.back()->decoder.configure(table.head, &streams_.back()->table, &frames_, videoPts);
  }
  if (streams_.empty()) return;
  const CAudioStreamDecoder& s0 = streams_[0]->decoder;
  info_.hasAudio = 1;
  info_.audioCount = uint32_t(streams_.size());
  info_.audioFormat = s0.outputFormat();
  info_.audioCodec = s0.codec() ? s0.codec() : ZEM_AUDIO_CODEC_DEFAULT;
  // In units of 100 ns: 1000 frames of 1536 samples at 48000 Hz last 0.032 s each, 32 s together,
  // which gives about 320,000,000. The test keeps a rate of 0 out of the division.
  if (s0.outputFormat().nSamplesPerSec > 0)
    info_.audioDuration =
        int64_t(double(s0.frameCount()) * (double(s0.samplesPerFrame()) / s0.outputFormat().nSamplesPerSec) * 1e7);
}

uint32_t qeMpgIdxAudioReader::streamCount() const { return uint32_t(streams_.size()); }

bool qeMpgIdxAudioReader::outputFormat(uint32_t k, WAVEFORMATEX& format) const {
  if (k >= streams_.size()) return false;
  format = streams_[k]->decoder.outputFormat();
  return true;
}

bool qeMpgIdxAudioReader::streamSpan(uint32_t k, int64_t& first, int64_t& end) {
  if (!index_ || k >= streams_.size()) return false;
  streams_[k]->decoder.span(first, end);
  return true;
}

bool qeMpgIdxAudioReader::codedLayout(uint32_t k, int64_t& frames, int32_t& samplesPerFrame, int64_t& firstSample) {
  if (!index_ || k >= streams_.size()) return false;
  CAudioStreamDecoder& dec = streams_[k]->decoder;
  int64_t end = 0;
  dec.span(firstSample, end);
  // This counts table entries. Silent frames that fill gaps in the time line are not among them,
  // so after a gap i x samplesPerFrame no longer gives the place of frame i.
  frames = dec.frameCount();
  samplesPerFrame = int32_t(dec.samplesPerFrame());
  return true;
}

bool qeMpgIdxAudioReader::codedFrame(uint32_t k, int64_t i, uint8_t** data, int& size) {
  if (data) *data = nullptr;
  size = 0;
  if (!index_ || !data || k >= streams_.size()) return false;
  // The frame lands in out_, the buffer GetSamples also uses, and its length is checked before it
  // is narrowed to int.
  if (!streams_[k]->decoder.codedFrame(i, out_) || out_.size() > size_t(INT32_MAX)) return false;
  *data = out_.data();
  size = int(out_.size());
  return true;
}

int qeMpgIdxAudioReader::GetSamples(int64_t start, int32_t count, uint32_t k, uint8_t** data, int& size) {
  if (data) *data = nullptr;
  size = 0;
  if (!index_ || k >= streams_.size() || count < 0) return 0;
  CAudioStreamDecoder& dec = streams_[k]->decoder;
  if (!dec.usable()) {
    logger() < "audio stream " < int32_t(k) < " has a format that cannot be decoded" < zem::endl;
    return 0;
  }
  // Taken in 64 bits, where no int32_t count can overflow it: 48000 stereo 16-bit samples give
  // 48000 x 4 = 192000 bytes. The limit below also keeps the later cast to int in range.
  const int64_t wanted = int64_t(count) * dec.outputFormat().nBlockAlign;
  if (wanted > kMaxRequestBytes) return 0;
  try {
    // The buffer only grows here and can be longer than the answer, so size comes from wanted and
    // not from out_.size().
    if (out_.size() < size_t(wanted)) out_.resize(size_t(wanted));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (dec.read(start, count, out_.data()) < 1) return 0;
  if (data) *data = out_.data();
  size = int(wanted);
  return 1;
}
