#include "reader/AudioFrameIdxReader.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "io/FileStream.h"
#include "outside/log/LogManager.h"

namespace {

namespace idx = zem::idx;

// MEDIATYPE_Audio and FORMAT_WaveFormatEx.
constexpr GUID kMediaTypeAudio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kFormatWaveFormatEx = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

// The live objects of this class share one log object, counted under one lock.
std::recursive_mutex& liveLock() {
  static std::recursive_mutex m;
  return m;
}
int g_live = 0;
ZEM_LogManagerU* g_log = nullptr;

std::string addressText(const void* p) { return std::to_string(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

CAudioFrameIdxReader::CAudioFrameIdxReader() : settings_(std::make_unique<IDX_USER_DEFINE_DATA>()) {
  settings_->flags = 0;
  settings_->audioStream = 0;
  settings_->reserved = -1;
  settings_->frameRate = 25.0;
  settings_->mediaType = defaultMediaType();
  std::lock_guard<std::recursive_mutex> lock(liveLock());
  if (g_live == 0) {
    g_log = new ZEM_LogManagerU();
    g_log->ConfigName("zemDvdReader");
  }
  ++g_live;
  *g_log - "DvdReader_Num_Inc: Total Num: " - int32_t(g_live) - "New This: " - addressText(this).c_str() - zem::endl;
}

CAudioFrameIdxReader::~CAudioFrameIdxReader() {
  {
    std::lock_guard<std::recursive_mutex> lock(liveLock());
    --g_live;
    if (g_log) *g_log - "DvdReader_Num_Dec: Total Num: " - int32_t(g_live) - "Delete This: " - addressText(this).c_str() - zem::endl;
    if (g_live == 0) {
      delete g_log;
      g_log = nullptr;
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
  w.nAvgBytesPerSec = 192000;
  w.nBlockAlign = 4;
  w.wBitsPerSample = 16;
  w.cbSize = 0;
  t.cbFormat = sizeof(WAVEFORMATEX);
  t.pbFormat = reinterpret_cast<uint8_t*>(&w);
  return copyMediaType(t);
}

AM_MEDIA_TYPE* CAudioFrameIdxReader::copyMediaType(const AM_MEDIA_TYPE& type) {
  auto* copy = new AM_MEDIA_TYPE(type);
  copy->pbFormat = nullptr;
  // The block is never shorter than a WAVEFORMATEX, so the output format can always be
  // read from it; bytes the source did not give are 0.
  const size_t given = type.pbFormat ? type.cbFormat : 0;
  const size_t bytes = std::max(given, sizeof(WAVEFORMATEX));
  copy->pbFormat = new uint8_t[bytes]();
  if (given) std::memcpy(copy->pbFormat, type.pbFormat, given);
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
  AM_MEDIA_TYPE* copy = copyMediaType(*type);
  freeMediaType(settings_->mediaType);
  settings_->mediaType = copy;
  return 1;
}

void CAudioFrameIdxReader::selectTable() {
  tableOffset_ = 0;
  streamId_ = 0;
  tableHead_ = idx::IdxAudioTableHead{};
  if (!index_) return;
  uint8_t header[idx::kHeaderSize];
  if (index_->seek(0, 0) != 0 || index_->read(header, idx::kHeaderSize) != int(idx::kHeaderSize)) return;
  auto h = idx::decodeHeader(header, idx::kHeaderSize);
  const uint32_t stream = settings_->audioStream;
  if (!h || stream >= std::min<size_t>(h->audioTables, idx::kMaxAudioTables)) return;
  // A table lies behind the video table head and inside the file.
  const uint32_t offset = h->audioTableOffset[stream];
  const int64_t size = index_->getSize();
  if (offset < idx::kFirstVideoEntryOffset || int64_t(offset) + int64_t(idx::kTableHeadSize) > size) return;
  uint8_t head[idx::kTableHeadSize];
  if (index_->seek(offset, 0) != int64_t(offset) || index_->read(head, idx::kTableHeadSize) != int(idx::kTableHeadSize))
    return;
  auto ah = idx::decodeAudioHead(head, idx::kTableHeadSize);
  if (!ah) return;
  tableOffset_ = offset;
  streamId_ = ah->streamId;
  tableHead_ = *ah;
}

int CAudioFrameIdxReader::setSources(CMultiFileReader* media, CFileStream* index, const WAVEFORMATEX* input) {
  if (!index) return 0;
  media_ = media;
  index_ = index;
  input_ = input;
  selectTable();
  return settings_->mediaType ? 1 : 0;
}

int CAudioFrameIdxReader::getFrame(unsigned char* buffer, int /*frame*/, int* /*size*/, unsigned* type) {
  if (type) *type = 1;
  if (!buffer) return 0;
  // Decoding comes with the audio decoders; until then no audio is served.
  return 0;
}
