#include "audio/MpgIdxAudioReader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "api/ZemTitleInfo.h"
#include "audio/AudioBufDecoderLoader.h"
#include "index/IndexLocation.h"
#include "index/MpegSyntax.h"
#include "io/FileStream.h"
#include "io/MultiFileReader.h"
#include "outside/ac3dec/Ac3Decoder.h"
#include "outside/audbufdec/AudioBufDecoder.h"
#include "outside/fileaccess/FileAccess.h"
#include "outside/log/LogManager.h"
#include "outside/lpcm/PcmBasicProcess.h"
#include "outside/mpga/MpegAudioDecoder.h"
#include "platform/DynamicLibrary.h"

namespace {

// Frames decoded ahead of a jump target of MPEG audio: the synthesis filter needs one,
// the layer III bit reservoir up to three more.
constexpr int64_t kMpegPriming = 4;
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
    auto fn = reinterpret_cast<WebFileIsExistFn>(zem::findSymbol(web, "WebFileIsExist"));
    const bool exists = fn && fn(path.c_str()) != 0;
    zem::freeModule(web);
    return exists;
  }
  return ZMCT_FileExists(CComBSTR(path.c_str())) != 0;
}

}  // namespace

struct qeMpgIdxAudioReader::Stream {
  const zem::idx::IdxAudioTable* table = nullptr;
  uint32_t codec = 0;        // 1042 MPEG audio, 1048 AC-3, 1040 LPCM
  uint32_t F = 0;            // samples per frame
  WAVEFORMATEX out{};        // decoded format
  uint32_t BA = 0;           // bytes per decoded sample frame
  bool usable = false;       // the table head describes a format this reader decodes
  bool startResolved = false;
  int64_t firstPts = -1;     // time stamp of the first audio sample
  std::unique_ptr<ZEM_MPGABufferDecode> mpeg;
  std::unique_ptr<zemddpDec> ac3;
  bool ac3Started = false;
  std::unique_ptr<CDvdLpcmDecoder> lpcm;
  std::vector<uint8_t> cache;  // decoded samples of cacheFrame, F x BA bytes
  int64_t cacheFrame = -1;
  int64_t next = -1;           // the frame the decoder would decode next in order
  int64_t frameCount() const { return int64_t(table->entries.size()); }
  size_t frameBytes() const { return size_t(F) * BA; }
};

qeMpgIdxAudioReader::qeMpgIdxAudioReader() : media_(std::make_unique<CMultiFileReader>(1)) {
  out_.reserve(102400);
  frame_.reserve(10240);
  zem::CriticalSectionLock lock(zem::audioProcessLock());
  CAudioBufDecoderLoader& loader = zem::audioBufDecoderLoader();
  if (loader.load() > 0 && loader.create(&bufDecoder_, ZEM_AUDIO_BUF_DECODER_AC3) > 0 && bufDecoder_) {
    static_cast<IZEM_AudioBufDecoder*>(bufDecoder_)->Open();
  } else {
    bufDecoder_ = nullptr;  // not needed for decoding here: go on without it
  }
}

qeMpgIdxAudioReader::~qeMpgIdxAudioReader() {
  for (Stream& st : streams_)
    if (st.mpeg) st.mpeg->StopDecode();
  streams_.clear();
  if (bufDecoder_) {
    zem::CriticalSectionLock lock(zem::audioProcessLock());
    static_cast<IZEM_AudioBufDecoder*>(bufDecoder_)->Close();
    zem::audioBufDecoderLoader().destroy(bufDecoder_);
  }
}

int qeMpgIdxAudioReader::SetInputFile(const CComBSTR& path) {
  const CString media(path.view());
  if (media.IsEmpty() || !mediaExists(media)) return 0;
  mediaPath_ = media;
  indexPath_ = zem::indexPathForReader(media);
  if (indexPath_.IsEmpty() || !mediaExists(indexPath_)) return 0;
  // Whatever was open before is forgotten: no frame of the previous file is served.
  streams_.clear();
  index_.reset();
  videoPts_ = -1;
  frames_.setMedia(nullptr);
  media_ = std::make_unique<CMultiFileReader>(1);
  const int opened = media_->open({media});
  if (opened <= 0) return opened;
  CFileStream stream(indexPath_, CFileStream::kReadMode, 0);
  if (!stream.isOpen()) return 0;
  stream.loadIntoMemory();
  const int64_t size = stream.getSize();
  if (size <= 0 || size > int64_t(UINT32_MAX)) return 0;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  stream.seek(0, 0);
  if (stream.read(bytes.data(), uint32_t(size)) != size) return 0;
  std::string why;
  index_ = zem::idx::decodeFile(bytes.data(), bytes.size(), &why);
  if (!index_) {
    logger() < "index refused: " < CString(why) < " " < indexPath_ < zem::endl;
    return 0;
  }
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
  if (!idx.videoEntries.empty()) videoPts_ = zem::idx::startTimeStamp(idx.videoEntries[0]);
  streams_.resize(idx.audio.size());
  for (size_t k = 0; k < idx.audio.size(); ++k) {
    Stream& st = streams_[k];
    st.table = &idx.audio[k];
    const auto& head = st.table->head;
    const WAVEFORMATEX& w = head.waveFormat;
    int bits = 16;
    switch (head.format) {
      case QE_AUDIO_FORMAT_AC3: st.codec = ZEM_AUDIO_CODEC_AC3; st.F = 1536; break;
      case QE_AUDIO_FORMAT_MPEG: {
        st.codec = ZEM_AUDIO_CODEC_MPEG;
        // The samples per frame come from the first frame's header: layer I has 384, layer
        // II 1152, layer III 1152 or 576 (a stored block align of 384 may just as well be
        // a 384-byte layer II frame).
        st.F = w.nBlockAlign == 384 ? 384 : 1152;
        if (!st.table->entries.empty() &&
            frames_.readFrame(head.streamId, st.table->entries[0], frame_))
          if (uint32_t f = zem::mpegAudioSamplesPerFrame(frame_.data(), frame_.size())) st.F = f;
        break;
      }
      case QE_AUDIO_FORMAT_LPCM:
        st.codec = ZEM_AUDIO_CODEC_LPCM;
        st.F = 1920;
        bits = CDvdLpcmDecoder::outputBits(w.wBitsPerSample);
        break;
      default: st.codec = 0; st.F = 0; break;
    }
    st.out = WAVEFORMATEX{};
    st.out.wFormatTag = WAVE_FORMAT_PCM;
    st.out.nChannels = w.nChannels;
    st.out.nSamplesPerSec = w.nSamplesPerSec;
    st.out.wBitsPerSample = uint16_t(bits);
    st.out.nBlockAlign = uint16_t(bits / 8 * w.nChannels);
    st.out.nAvgBytesPerSec = st.out.nSamplesPerSec * st.out.nBlockAlign;
    st.BA = st.out.nBlockAlign;
    const bool lpcmBitsOk = head.format != QE_AUDIO_FORMAT_LPCM ||
                            w.wBitsPerSample == 16 || w.wBitsPerSample == 20 || w.wBitsPerSample == 24;
    st.usable = st.F > 0 && w.nChannels >= 1 && w.nChannels <= 8 && w.nSamplesPerSec >= 8000 &&
                w.nSamplesPerSec <= 192000 && lpcmBitsOk;
  }
  if (streams_.empty()) return;
  const Stream& s0 = streams_[0];
  info_.hasAudio = 1;
  info_.audioCount = uint32_t(streams_.size());
  info_.audioFormat = s0.out;
  info_.audioCodec = s0.codec ? s0.codec : ZEM_AUDIO_CODEC_DEFAULT;
  if (s0.out.nSamplesPerSec > 0)
    info_.audioDuration = int64_t(double(s0.frameCount()) * (double(s0.F) / s0.out.nSamplesPerSec) * 1e7);
}

void qeMpgIdxAudioReader::resolveStart(Stream& st) {
  if (st.startResolved) return;
  st.startResolved = true;
  if (st.table->entries.empty()) return;
  const AudioFrameInfo& e0 = st.table->entries[0];
  st.firstPts = zem::idx::decodeTimeStamp(e0.timeStamp);
  if (st.codec == ZEM_AUDIO_CODEC_LPCM) {
    // The index gives an LPCM frame the time stamp of the packet in which it is
    // completed; the first sample's time is that of the packet where the frame begins,
    // less the samples before the frame's first byte in it.
    const int64_t pts = frames_.packetTimeStamp(int64_t(e0.packetPos));
    const WAVEFORMATEX& w = st.table->head.waveFormat;
    const uint32_t coded = uint32_t(w.wBitsPerSample) * w.nChannels / 8;
    if (pts >= 0) {
      st.firstPts = pts;
      if (coded > 0 && w.nSamplesPerSec > 0)
        st.firstPts -= int64_t(e0.offset / coded) * 90000 / w.nSamplesPerSec;
    }
  }
}

qeMpgIdxAudioReader::Stream* qeMpgIdxAudioReader::selectStream(uint32_t k) {
  if (!index_ || k >= streams_.size()) return nullptr;
  Stream& st = streams_[k];
  resolveStart(st);
  return &st;
}

uint32_t qeMpgIdxAudioReader::streamCount() const { return uint32_t(streams_.size()); }

bool qeMpgIdxAudioReader::outputFormat(uint32_t k, WAVEFORMATEX& format) const {
  if (k >= streams_.size()) return false;
  format = streams_[k].out;
  return true;
}

bool qeMpgIdxAudioReader::streamSpan(uint32_t k, int64_t& first, int64_t& end) {
  Stream* st = selectStream(k);
  if (!st) return false;
  int64_t shift = 0;
  if (videoPts_ >= 0 && st->firstPts >= 0)
    shift = (videoPts_ - st->firstPts) * int64_t(st->out.nSamplesPerSec) / 90000;
  first = -shift;
  end = int64_t(st->F) * st->frameCount() - shift;
  return true;
}

int qeMpgIdxAudioReader::GetSamples(int64_t start, int32_t count, uint32_t k, uint8_t** data, int& size) {
  if (data) *data = nullptr;
  size = 0;
  Stream* pst = selectStream(k);
  if (!pst || count < 0) return 0;
  Stream& st = *pst;
  if (!st.usable) {
    logger() < "audio stream " < int32_t(k) < " has a format that cannot be decoded" < zem::endl;
    return 0;
  }
  const int64_t wanted = int64_t(count) * st.BA;
  if (wanted > kMaxRequestBytes) return 0;
  try {
    if (out_.size() < size_t(wanted)) out_.resize(size_t(wanted));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // Sample 0 is the first video frame: shift the request onto the stream's own samples.
  int64_t s = start;
  if (videoPts_ >= 0 && st.firstPts >= 0)
    s += (videoPts_ - st.firstPts) * int64_t(st.out.nSamplesPerSec) / 90000;
  const int64_t total = int64_t(st.F) * st.frameCount();
  // Far outside the stream (also keeps the sums below from overflowing): all silence.
  int64_t inStart = 0, inEnd = 0;
  if (s > -(int64_t(1) << 40) && s < (int64_t(1) << 40)) {
    inStart = std::max<int64_t>(s, 0);
    inEnd = std::min<int64_t>(s + count, total);
  }
  uint8_t* out = out_.data();
  if (inEnd > inStart) {
    const int64_t pre = inStart - s;  // samples of silence before the stream's first
    std::memset(out, 0, size_t(pre) * st.BA);
    if (decodeRange(st, inStart, inEnd - inStart, out + pre * st.BA) < 1) return 0;
    const int64_t done = (pre + inEnd - inStart) * st.BA;
    std::memset(out + done, 0, size_t(wanted - done));
  } else if (wanted > 0) {
    std::memset(out, 0, size_t(wanted));
  }
  if (data) *data = out;
  size = int(wanted);
  return 1;
}

int qeMpgIdxAudioReader::decodeRange(Stream& st, int64_t s, int64_t n, uint8_t* out) {
  const int64_t F = st.F;
  const size_t frameBytes = st.frameBytes();
  int64_t c = s / F;
  size_t skip = size_t(s - c * F) * st.BA;
  const size_t wanted = size_t(n) * st.BA;
  size_t produced = 0;
  int rejected = 0;
  if (st.cacheFrame != c && st.next != c) seekTo(st, c);
  while (produced < wanted && c < st.frameCount()) {
    if (st.cacheFrame != c) {
      const FrameResult r = decodeFrame(st, c);
      if (r == FrameResult::Failed) return 0;
      if (r == FrameResult::ReadFailed) break;  // the rest of the request is silence
      if (r == FrameResult::Rejected && ++rejected >= 2) break;
    }
    const size_t take = std::min(frameBytes - skip, wanted - produced);
    std::memcpy(out + produced, st.cache.data() + skip, take);
    produced += take;
    skip = 0;
    ++c;
  }
  std::memset(out + produced, 0, wanted - produced);
  return 1;
}

bool qeMpgIdxAudioReader::startAc3(Stream& st) {
  if (st.ac3Started) return true;
  if (!st.ac3) {
    st.ac3 = std::make_unique<zemddpDec>();
    st.ac3->Initialize();
  }
  InStreamInfo info;  // preset 0, 2, 48000, 0
  if (st.ac3->GetInputStreamInfo(frame_.data(), int(frame_.size()), info) < 1) return false;
  st.ac3->SetOutMode(1);
  DDPDecParam param;
  param.streamType = info.streamType;
  param.channels = info.channels;
  param.bitRate = info.bitRate;
  st.ac3->SetDecParam(param);
  WAVEFORMATEX format;
  st.ac3->GetOutputFormat(format);
  if (st.ac3->StartDec() < 1) return false;
  st.ac3Started = true;
  return true;
}

void qeMpgIdxAudioReader::seekTo(Stream& st, int64_t c) {
  st.cacheFrame = -1;
  st.next = c;
  const uint16_t id = st.table->head.streamId;
  if (st.codec == ZEM_AUDIO_CODEC_MPEG) {
    // A jump as the stream's first request primes a fresh decoder too, or its first
    // frame would come out without the synthesis filter's overlap.
    if (!st.mpeg) {
      st.mpeg = std::make_unique<ZEM_MPGABufferDecode>();
      st.mpeg->Initialize();
      st.mpeg->StartDecode();
    } else {
      st.mpeg->Flush();
    }
    for (int64_t i = std::max<int64_t>(c - kMpegPriming, 0); i < c; ++i) {
      if (!frames_.readFrame(id, st.table->entries[size_t(i)], frame_)) continue;
      st.mpeg->SetInputBuffer(frame_.data(), int(frame_.size()), nullptr);
    }
  } else if (st.codec == ZEM_AUDIO_CODEC_AC3) {
    // The first block of frame c overlaps the last block of frame c - 1.
    if (st.ac3Started) st.ac3->Flush();
    if (c > 0 && frames_.readFrame(id, st.table->entries[size_t(c - 1)], frame_) && startAc3(st)) {
      int length = int(frame_.size()), got = 0;
      uint8_t* pcm = nullptr;
      st.ac3->DecodeBuffer(frame_.data(), length, &pcm, got);
    }
  }
}

qeMpgIdxAudioReader::FrameResult qeMpgIdxAudioReader::decodeFrame(Stream& st, int64_t i) {
  const uint16_t id = st.table->head.streamId;
  st.cacheFrame = -1;
  if (!frames_.readFrame(id, st.table->entries[size_t(i)], frame_)) {
    st.next = -1;  // the decoder has not seen this frame: the next request is a jump
    return FrameResult::ReadFailed;
  }
  const size_t frameBytes = st.frameBytes();
  st.cache.assign(frameBytes, 0);
  const uint8_t* pcm = nullptr;
  size_t length = 0;
  FrameResult result = FrameResult::Ok;
  switch (st.codec) {
    case ZEM_AUDIO_CODEC_MPEG: {
      if (!st.mpeg) {
        st.mpeg = std::make_unique<ZEM_MPGABufferDecode>();
        st.mpeg->Initialize();
        st.mpeg->StartDecode();
      }
      st.mpeg->SetInputBuffer(frame_.data(), int(frame_.size()), nullptr);
      uint8_t* p = nullptr;
      int n = 0;
      if (st.mpeg->GetOutputBuffer(&p, &n) < 1) {
        logger() < "MPEG audio frame " < int32_t(i) < " cannot be decoded" < zem::endl;
        st.next = -1;
        return FrameResult::Failed;
      }
      WAVEFORMATEX f{};
      int fs = 0;
      st.mpeg->GetOutputBufferFormat(&fs, &f);
      if (f.nChannels == st.out.nChannels) {
        pcm = p;
        length = size_t(n);
      }
      break;
    }
    case ZEM_AUDIO_CODEC_AC3: {
      if (!startAc3(st)) {
        logger() < "AC-3 decoder cannot be set up for frame " < int32_t(i) < zem::endl;
        st.next = -1;
        return FrameResult::Failed;
      }
      int inLength = int(frame_.size()), n = 0;
      uint8_t* p = nullptr;
      if (st.ac3->DecodeBuffer(frame_.data(), inLength, &p, n) < 1 || n == 0) {
        logger() < "AC-3 frame " < int32_t(i) < " rejected by the decoder" < zem::endl;
        result = FrameResult::Rejected;  // its span stays silent, so the rest stays in place
      } else if (st.ac3->LastChannels() == st.out.nChannels) {
        pcm = p;
        length = size_t(n);
      }
      break;
    }
    case ZEM_AUDIO_CODEC_LPCM: {
      if (!st.lpcm) st.lpcm = std::make_unique<CDvdLpcmDecoder>();
      const WAVEFORMATEX& w = st.table->head.waveFormat;
      if (!st.lpcm->decode(frame_.data(), frame_.size(), w.wBitsPerSample, w.nChannels, w.nSamplesPerSec, pcm_)) {
        logger() < "LPCM frame " < int32_t(i) < " cannot be decoded" < zem::endl;
        st.next = -1;
        return FrameResult::Failed;
      }
      pcm = pcm_.data();
      length = pcm_.size();
      break;
    }
    default:
      return FrameResult::Failed;
  }
  // Exactly F samples per frame keep every later frame at its place; a frame that
  // decodes to another length or channel count is cut or filled with silence.
  if (pcm && length > 0) std::memcpy(st.cache.data(), pcm, std::min(length, frameBytes));
  st.cacheFrame = i;
  st.next = i + 1;
  return result;
}
