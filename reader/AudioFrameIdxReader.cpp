/*
 * Serves the PCM that belongs to one video frame at a time, in the output format held in
 * settings_. setSources takes the media and the index and picks the audio table; getFrame then
 * loads the buffer decoder, brings the stream decoder up to date, turns the frame number into a
 * sample range, decodes it and converts the result. The stream number is read only when setSources
 * selects the table, so setStream has to come before it. Rate and output format are read afresh on
 * each getFrame. The log object and the decoder loader are shared between objects and used under
 * one process-wide lock.
 */
#include "reader/AudioFrameIdxReader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "audio/AudioBufDecoderLoader.h"
#include "audio/AudioFrameSource.h"
#include "audio/AudioStreamDecoder.h"
#include "index/LoadedIndex.h"
#include "outside/audbufdec/AudioBufDecoder.h"
#include "outside/log/LogManager.h"
#include "outside/lpcm/PcmBasicProcess.h"

namespace {

namespace idx = zem::idx;

// MEDIATYPE_Audio and FORMAT_WaveFormatEx.
constexpr GUID kMediaTypeAudio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kFormatWaveFormatEx = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

// The live objects of this class share one log object, counted under the process-wide
// audio lock that also guards the audio buffer decoder loader.
int g_live = 0;
ZEM_LogManagerU* g_log = nullptr;

std::string addressText(const void* p) { return std::to_string(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// The entries of the selected stream's table in the decoded index, which it holds.
class CAudioFrameIdxReader::IndexEntries final : public IAudioEntryTable {
 public:
  IndexEntries(std::shared_ptr<const idx::IdxFileImage> index, const std::vector<AudioFrameInfo>& entries)
      : index_(std::move(index)), entries_(entries) {}
  int64_t frameCount() const override { return int64_t(entries_.size()); }
  // An index out of range returns false and leaves e untouched.
  bool entry(int64_t i, AudioFrameInfo& e) const override {
    if (i < 0 || i >= frameCount()) return false;
    e = entries_[size_t(i)];
    return true;
  }

 private:
  std::shared_ptr<const idx::IdxFileImage> index_;
  // Refers into the image that index_ keeps alive, so the vector must belong to that same image.
  const std::vector<AudioFrameInfo>& entries_;
};

CAudioFrameIdxReader::CAudioFrameIdxReader()
    : settings_(std::make_unique<IDX_USER_DEFINE_DATA>()),
      frames_(std::make_unique<CAudioFrameSource>()),
      decoder_(std::make_unique<CAudioStreamDecoder>()),
      pcm_(std::make_unique<ZEM_PCMBasicProcess>(1, 262144)) {
  settings_->flags = 0;
  settings_->audioStream = 0;
  settings_->reserved = -1;
  settings_->frameRate = 25.0;
  settings_->mediaType = defaultMediaType();
  zem::CriticalSectionLock lock(zem::audioProcessLock());
  // The first live object creates the log; the destructor of the last one deletes it.
  if (g_live == 0) {
    g_log = new ZEM_LogManagerU();
    g_log->ConfigName("zemDvdReader");
  }
  ++g_live;
  *g_log - "DvdReader_Num_Inc: Total Num: " - int32_t(g_live) - "New This: " - addressText(this).c_str() - zem::endl;
}

void CAudioFrameIdxReader::loadBufferDecoder() {
  if (bufDecoderTried_) return;
  // Set before the attempt, so a failed load is not repeated and getFrame keeps returning 0 for
  // the life of this object.
  bufDecoderTried_ = true;
  zem::CriticalSectionLock lock(zem::audioProcessLock());
  CAudioBufDecoderLoader& loader = zem::audioBufDecoderLoader();
  if (loader.load() < 1) {
    *g_log < "audioBufDec load library err!" < zem::endl;
    return;
  }
  if (loader.create(&bufDecoder_, ZEM_AUDIO_BUF_DECODER_AC3) < 1 || !bufDecoder_) {
    bufDecoder_ = nullptr;
    *g_log < "audioBufDec createobj err!" < zem::endl;
    return;
  }
  static_cast<IZEM_AudioBufDecoder*>(bufDecoder_)->Open();
  decoder_->useBufferDecoder(static_cast<IZEM_AudioBufDecoder*>(bufDecoder_));
}

CAudioFrameIdxReader::~CAudioFrameIdxReader() {
  // Goes first because it was given raw pointers to the buffer decoder, entries_ and frames_, and
  // the buffer decoder is destroyed below.
  decoder_.reset();
  {
    zem::CriticalSectionLock lock(zem::audioProcessLock());
    --g_live;
    // Written after the decrement but before the log may be deleted, so the total no longer counts
    // this object.
    if (g_log) *g_log - "DvdReader_Num_Dec: Total Num: " - int32_t(g_live) - "Delete This: " - addressText(this).c_str() - zem::endl;
    if (g_live == 0) {
      delete g_log;
      g_log = nullptr;
    }
    if (bufDecoder_) {
      static_cast<IZEM_AudioBufDecoder*>(bufDecoder_)->Close();
      zem::audioBufDecoderLoader().destroy(bufDecoder_);
      bufDecoder_ = nullptr;
    }
  }
  freeMediaType(settings_->mediaType);
  settings_->mediaType = nullptr;
}

AM_MEDIA_TYPE* CAudioFrameIdxReader::defaultMediaType() {
  AM_MEDIA_TYPE t{};
  t.majortype = kMediaTypeAudio;
  t.formattype = kFormatWaveFormatEx;
  WAVEFORMATEX w{};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = 2;
  w.nSamplesPerSec = 48000;
  // 48000 samples of 4 bytes each, where 4 is 2 channels of 16 bits.
  w.nAvgBytesPerSec = 192000;
  w.nBlockAlign = 4;
  w.wBitsPerSample = 16;
  w.cbSize = 0;
  t.cbFormat = sizeof(WAVEFORMATEX);
  // Points at a local, which is fine only because copyMediaType copies the block before this
  // returns.
  t.pbFormat = reinterpret_cast<uint8_t*>(&w);
  return copyMediaType(t);
}

AM_MEDIA_TYPE* CAudioFrameIdxReader::copyMediaType(const AM_MEDIA_TYPE& type) {
  auto* copy = new AM_MEDIA_TYPE(type);
  // The struct copy above also copied the source's pointer; it is cleared so that the copy owns a
  // block of its own.
  copy->pbFormat = nullptr;
  // The block is never shorter than a WAVEFORMATEX, so the output format can always be
  // read from it; bytes the source did not give are 0.
  const size_t given = type.pbFormat ? type.cbFormat : 0;
  const size_t bytes = std::max(given, sizeof(WAVEFORMATEX));
  copy->pbFormat = new uint8_t[bytes]();
  if (given) std::memcpy(copy->pbFormat, type.pbFormat, given);
  // Keeps the source's count, which can be smaller than the block: with 16 bytes given, cbFormat
  // stays 16 and the rest of the block reads as 0.
  copy->cbFormat = uint32_t(given);
  return copy;
}

void CAudioFrameIdxReader::freeMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return;
  delete[] type->pbFormat;
  delete type;
}

const WAVEFORMATEX* CAudioFrameIdxReader::outputFormat() const {
  const AM_MEDIA_TYPE* t = settings_->mediaType;
  return t && t->pbFormat ? reinterpret_cast<const WAVEFORMATEX*>(t->pbFormat) : nullptr;
}

int CAudioFrameIdxReader::setFrameRate(double framesPerSecond) {
  settings_->frameRate = framesPerSecond;
  return 1;
}

int CAudioFrameIdxReader::setStream(unsigned stream) {
  settings_->audioStream = stream;
  return 1;
}

int CAudioFrameIdxReader::setMediaType(const AM_MEDIA_TYPE* type) {
  if (!type) return 1;
  // Copied before the old type is freed, so the caller may even pass the type held now. A null
  // type changes nothing and still returns 1.
  AM_MEDIA_TYPE* copy = copyMediaType(*type);
  freeMediaType(settings_->mediaType);
  settings_->mediaType = copy;
  return 1;
}

void CAudioFrameIdxReader::selectTable() {
  // Reset first, so that a missing index or table leaves offset 0, which configureDecoder and
  // maxFrameBytes take as no table.
  tableOffset_ = 0;
  streamId_ = 0;
  tableHead_ = idx::IdxAudioTableHead{};
  table_ = nullptr;
  if (!index_) return;
  const idx::IdxAudioTable* t = idx::audioTableOf(*index_, settings_->audioStream);
  if (!t) return;
  // Points into *index_, so it is valid only while index_ holds that image.
  table_ = t;
  tableOffset_ = t->offset;
  streamId_ = t->head.streamId;
  tableHead_ = t->head;
  // The first video time stamp and the number of video frames, from the video table.
  videoPts_ = idx::firstVideoTimeStamp(*index_);
  videoFrames_ = uint32_t(index_->videoEntries.size());
}

void CAudioFrameIdxReader::configureDecoder() {
  if (tableOffset_ == 0 || !media_) {
    configured_ = false;
    return;
  }
  const auto same = [](const idx::IdxAudioTableHead& a, const idx::IdxAudioTableHead& b) {
    return a.format == b.format && a.streamId == b.streamId && a.entryCount == b.entryCount &&
           std::memcmp(&a.waveFormat, &b.waveFormat, sizeof a.waveFormat) == 0;
  };
  // Runs on every getFrame, so an unchanged setup must return here; otherwise the decoder would be
  // restarted for each frame.
  if (configured_ && configuredMedia_ == media_ && configuredIndex_ == index_ && configuredOffset_ == tableOffset_ &&
      configuredVideoPts_ == videoPts_ && same(configuredHead_, tableHead_))
    return;
  // Another stream, index or media: a decoder and cache of their own.
  entries_ = std::make_unique<IndexEntries>(index_, table_->entries);
  frames_->setMedia(media_);
  if (bufDecoder_) {
    // The module's decoder starts again from the new stream's first frame.
    auto* d = static_cast<IZEM_AudioBufDecoder*>(bufDecoder_);
    d->Close();
    d->Open();
  }
  // The decoder gets plain pointers, so entries_ and frames_ must stay in place until the next
  // configure or the decoder's end.
  decoder_->configure(tableHead_, entries_.get(), frames_.get(), videoPts_);
  configured_ = true;
  configuredMedia_ = media_;
  configuredIndex_ = index_;
  configuredOffset_ = tableOffset_;
  configuredHead_ = tableHead_;
  configuredVideoPts_ = videoPts_;
}

// The frame rate as a fraction: 24000/1001, 30000/1001 and 60000/1001 exactly, whole
// rates exactly, any other rate in thousandths.
bool CAudioFrameIdxReader::framesPerSecond(int64_t& num, int64_t& den) const {
  const double f = settings_->frameRate;
  // Written as negated comparisons so that NaN is refused too.
  if (!(f > 0.5) || !(f < 1000.0)) return false;
  const double ntsc = f * 1001.0 / 1000.0;
  // 24000/1001 gives 24 here and becomes 24000/1001. A rounded 23.976 gives 23.999976, misses the
  // tolerance and ends as 23976/1000.
  if (std::fabs(ntsc - std::round(ntsc)) < 1e-6) {
    num = int64_t(std::llround(ntsc)) * 1000;
    den = 1001;
  } else if (std::fabs(f - std::round(f)) < 1e-9) {
    num = std::llround(f);
    den = 1;
  } else {
    num = std::llround(f * 1000.0);
    den = 1000;
  }
  return num > 0;
}

int CAudioFrameIdxReader::maxFrameBytes() const {
  const WAVEFORMATEX* out = outputFormat();
  int64_t num = 0, den = 1;
  if (!out || tableOffset_ == 0 || !framesPerSecond(num, den)) return 0;
  const int64_t inRate = tableHead_.waveFormat.nSamplesPerSec;
  // The division rounds down and the 1 covers the lost fraction: 48000 Hz at 25 frames gives 1921.
  // With 48000 Hz 16-bit stereo output, 64 spare samples make 1985, or 7940 bytes.
  const int64_t samples = inRate * den / num + 1;
  const int64_t outSamples = inRate > 0 ? samples * int64_t(out->nSamplesPerSec) / inRate + 64 : 0;
  const int64_t bytes = outSamples * out->nChannels * ((out->wBitsPerSample + 7) / 8);
  return bytes > INT32_MAX ? 0 : int(bytes);
}

int CAudioFrameIdxReader::setSources(CMultiFileReader* media, std::shared_ptr<const idx::IdxFileImage> index,
                                     const WAVEFORMATEX* input) {
  // A null index is refused before anything changes, so the earlier sources stay in use.
  if (!index) return 0;
  media_ = media;
  index_ = std::move(index);
  input_ = input;
  selectTable();
  // Tells only that an output format exists; a stream without a table shows up later, when
  // maxFrameBytes and getFrame return 0.
  return settings_->mediaType ? 1 : 0;
}

// Returns 1 with buffer and size filled, or 0 with both untouched; type is set either way. No
// buffer length is passed, so the caller must provide enough room.
int CAudioFrameIdxReader::getFrame(unsigned char* buffer, int frame, int* size, unsigned* type) {
  if (type) *type = 1;
  if (!buffer || !size) return 0;
  // Comes before configureDecoder, which reopens the buffer decoder and configures the stream
  // decoder that uses it.
  loadBufferDecoder();
  if (!bufDecoder_) return 0;  // without the audio buffer decoder nothing is decoded
  configureDecoder();
  if (!configured_ || frame < 0 || uint32_t(frame) >= videoFrames_) return 0;
  const WAVEFORMATEX* out = outputFormat();
  int64_t num = 0, den = 1;
  if (!out || !decoder_->usable() || !framesPerSecond(num, den)) return 0;
  const WAVEFORMATEX src = decoder_->outputFormat();
  const int64_t rate = src.nSamplesPerSec;
  // Both ends come from the same formula, so each frame starts where the one before ended and
  // rounding never adds up. At 48000 Hz and 30000/1001, frame 0 is samples 0 to 1601 and frame 1
  // is 1601 to 3203, so lengths vary between 1601 and 1602.
  const int64_t s0 = int64_t(frame) * rate * den / num;
  const int64_t s1 = (int64_t(frame) + 1) * rate * den / num;
  const int64_t n = s1 - s0;
  // Room for at least one sample block, even when the range is empty.
  accumulation_.resize(size_t(std::max<int64_t>(n, 1)) * src.nBlockAlign);
  if (decoder_->read(s0, n, accumulation_.data()) < 1) {
    // Uses a log object of its own, as g_log is shared and the audio lock is not held here.
    ZEM_LogManagerU("zemDvdReader") < "audio of video frame " < int32_t(frame) < " cannot be decoded" < zem::endl;
    return 0;
  }
  uint8_t* converted = nullptr;
  int convertedSize = 0;
  if (pcm_->ReformatLPCM(src, accumulation_.data(), int(n * src.nBlockAlign), *out, &converted, &convertedSize, 1) < 1) {
    ZEM_LogManagerU("zemDvdReader") < "audio of video frame " < int32_t(frame) < " cannot be converted to the output format"
                                    < zem::endl;
    return 0;
  }
  // With no output bytes the copy is skipped, as converted may still be null; the call then
  // succeeds with size 0.
  if (convertedSize > 0) std::memcpy(buffer, converted, size_t(convertedSize));
  *size = convertedSize;
  return 1;
}
