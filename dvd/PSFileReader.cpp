#include "dvd/PSFileReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mpeg/MpegSyntax.h"
#include "mpeg/PesHeader.h"
#include "mpeg/PesPacket.h"
#include "io/MultiFileReader.h"
#include "io/ByteReader.h"
#include "outside/mpga/MpegAudioDecoder.h"

namespace {

constexpr uint32_t kFormatTagPcm = 1;
constexpr uint32_t kFormatTagMpeg = 80;
constexpr uint32_t kFormatTagAc3 = 0x2000;

// A PES packet at a start code of the scan buffer. p is the index of the stream id
// byte; every offset below is checked against the buffer's fill n before it is read.
struct Packet {
  uint8_t id = 0;
  size_t p = 0;
  uint32_t length = 0;       // PES_packet_length
  size_t end = 0;            // p + 3 + length: where a skip continues
  size_t payload = 0;        // p + 6 + PES_header_data_length
};

// The packet at stream id index p of buf[0, n), just after a start code. The header
// bytes up to p+5 are present whenever p < n - 6.
bool readPacket(const uint8_t* buf, size_t n, size_t p, Packet& out) {
  zem::ByteReader r(buf, n);
  zem::PesHeader pes;
  if (p < 3 || !r.seek(p - 3) || !zem::readPesHeader(r, pes)) return false;
  out.p = p;
  out.id = pes.streamId;
  out.length = pes.packetLength;
  out.end = p + 3 + out.length;
  out.payload = p - 3 + pes.payloadOffset();
  return true;
}

// Whether a packet's length is sound: the bytes it points to begin a start code of the
// system layer (0xB9 and up) or zeros of a zeroed area. A packet that runs past the
// bytes read is taken as sound unless a system start code lies inside it, which no
// payload of an intact packet holds. The scan does not skip by an unsound length: it
// goes on from the packet's stream id byte, and takes the packet's bytes only up to the
// next system start code, so one damaged length neither hides the packets behind it
// nor mixes them into the inventory.
class PacketEndCheck {
 public:
  PacketEndCheck(const uint8_t* buf, size_t n) : buf_(buf), n_(n) {}

  bool sound(const Packet& pk) {
    if (pk.end + 4 <= n_) {
      const uint8_t* b = buf_ + pk.end;
      return b[0] == 0 && b[1] == 0 && (b[2] == 0 || (b[2] == 1 && b[3] >= 0xB9));
    }
    if (pk.end <= n_) return true;
    return nextSystemCode(pk.p + 3) >= n_;
  }

  // Where the packet's bytes end for the scan: its length's end when sound, else the
  // next system start code (or the end of the bytes read).
  size_t end(const Packet& pk, bool sound) { return sound ? pk.end : std::min(pk.end, nextSystemCode(pk.p + 3)); }


  // The first system start code at or after from (n_ when none), remembered so that
  // packets asking in turn cost one pass.
  size_t nextSystemCode(size_t from) {
    if (from >= n_) return n_;
    if (from >= from_ && from <= next_) return next_;
    from_ = from;
    next_ = n_;
    const size_t limit = n_ >= 4 ? n_ - 3 : 0;
    for (size_t i = from; i < limit;) {
      size_t j = zem::findStartCode(buf_, i, limit);
      if (j >= limit) break;
      if (buf_[j + 3] >= 0xB9) {
        next_ = j;
        break;
      }
      i = j + 3;
    }
    return next_;
  }

  const uint8_t* buf_;
  size_t n_;
  size_t from_ = SIZE_MAX;
  size_t next_ = 0;
};

// The 33-bit time stamp at buf[at] with its top bit dropped; 0 when the five bytes are
// not all in the buffer.
uint32_t timeStamp32(const uint8_t* buf, size_t n, size_t at) {
  if (at > n || n - at < 5) return 0;
  return uint32_t(zem::decodePesTimeStamp(buf + at));
}

QE_DVD_AUDIO_INFO newAudioRecord() {
  QE_DVD_AUDIO_INFO a{};
  static constexpr char16_t kUnknown[] = u"Unknown";
  std::memcpy(a.languageName, kUnknown, sizeof kUnknown);
  return a;
}

}  // namespace

QePSFileReader::QePSFileReader() : mpga_(std::make_unique<ZEM_MPGABufferDecode>()) {
  mpga_->Initialize();
}

QePSFileReader::~QePSFileReader() = default;

int QePSFileReader::open(CMultiFileReader* source) {
  source_ = source;
  return probe();
}

int QePSFileReader::copyTitleInfo(QE_DVD_TITLE_INFO& out) const { return out.copyFrom(info_); }

uint32_t QePSFileReader::readWindow(int64_t offset, uint32_t count) {
  if (!source_ || count > kWindowBytes) return 0;
  // The window buffer is made on the first file read: a probe of pushed buffers has none.
  if (!scan_ && !scan_.allocate(kWindowBytes)) return 0;
  return source_->readAt(offset, scan_.data(), count);
}

void QePSFileReader::applyVideoReport(const ES_ANALYZER_REPORT& r, QE_DVD_TITLE_INFO& info) {
  info.width = uint16_t(r.horizontalSize);
  info.height = uint16_t(r.verticalSize);
  switch (r.aspectRatioInformation) {
    case 1: info.aspectRatio = 1.0; break;
    case 2: info.aspectRatio = 4.0 / 3.0; break;
    case 3: info.aspectRatio = 16.0 / 9.0; break;
    default: info.aspectRatio = 0; break;
  }
  uint32_t code = r.frameRateCode;
  info.frameRate = code >= 1 && code <= 8 ? zem::frameRateFromCode(code) : 0.0;
  // 3:2 pull-down film: an interlaced sequence whose first picture is a progressive
  // frame picture with repeat_first_field set, coded at 29.97 frames per second.
  if (code == 4 && r.progressiveSequence == 0 && r.pictureStructure == 3 && r.repeatFirstField == 1 &&
      r.progressiveFrame == 1)
    info.frameRate = 24000.0 / 1001.0;
  info.mpegVersion = 1;
  info.videoStandard = info.frameRate == 25.0 ? 1 : 0;
}

void QePSFileReader::scanStreams(const uint8_t* buf, uint32_t n, zem::PageBuffer& video, uint32_t& videoFill,
                                 std::vector<QE_DVD_AUDIO_INFO>& audio, bool blockAlignIsFrameLength) {
  auto haveSubstream = [&](uint8_t s) {
    return std::any_of(audio.begin(), audio.end(), [&](const QE_DVD_AUDIO_INFO& a) { return (a.streamId & 0xFF) == s; });
  };
  auto haveStreamId = [&](uint8_t id) {
    return std::any_of(audio.begin(), audio.end(), [&](const QE_DVD_AUDIO_INFO& a) { return (a.streamId >> 8) == id; });
  };
  if (n <= 32) return;
  const size_t limit = n - 32;
  PacketEndCheck check(buf, n);
  size_t i = 0;
  while (i < limit) {
    // The next 00 00 01 from i: the one the byte-stepping finder stops at.
    size_t j = zem::findStartCode(buf, i, limit);
    if (j >= limit) break;
    size_t next = j + 3;
    Packet pk;
    if (!readPacket(buf, n, next, pk)) break;
    const uint8_t id = pk.id;
    i = next;  // unless a packet is skipped, scanning goes on from the stream id byte
    const bool packetId = id == zem::kSystemHeaderCode || id == zem::kPaddingStream || id == zem::kPrivateStream2 ||
                          id == zem::kPrivateStream1 || (id >= 0xC0 && id <= 0xEF);
    const bool sound = !packetId || check.sound(pk);
    // The packet's end for this scan, and where the scan goes on after it.
    pk.end = check.end(pk, sound);
    const size_t skipTo = sound ? pk.end : next;
    if (id == zem::kSystemHeaderCode || id == zem::kPaddingStream || id == zem::kPrivateStream2) {
      i = skipTo;
    } else if (id == zem::kPrivateStream1) {
      i = skipTo;
      if (pk.payload >= n) continue;
      uint8_t s = buf[pk.payload];
      bool ac3 = s >= 0x80 && s <= 0x87, lpcm = s >= 0xA0 && s <= 0xAF;
      if ((!ac3 && !lpcm) || haveSubstream(s)) continue;
      QE_DVD_AUDIO_INFO a = newAudioRecord();
      a.streamId = uint16_t(0xBD00 + s);
      a.firstPts = timeStamp32(buf, n, pk.p + 6);
      if (lpcm) {
        if (pk.payload + 5 >= n) continue;
        uint8_t b = buf[pk.payload + 5];
        static constexpr uint32_t kRates[4] = {48000, 96000, 44100, 32000};
        uint32_t rate = kRates[(b >> 4) & 3];
        uint32_t bits = (b >> 6) * 4 + 16;
        uint32_t channels = (b & 7) + 1;
        uint32_t blockAlign = bits * channels / 8;
        a.format = QE_AUDIO_FORMAT_LPCM;
        a.waveFormat.wFormatTag = kFormatTagPcm;
        a.waveFormat.nChannels = uint16_t(channels);
        a.waveFormat.nSamplesPerSec = rate;
        a.waveFormat.nAvgBytesPerSec = blockAlign * rate;
        a.waveFormat.nBlockAlign = uint16_t(blockAlign);
        a.waveFormat.wBitsPerSample = uint16_t(bits);
        a.waveFormat.cbSize = 0;
        a.frameBytes = a.waveFormat.nAvgBytesPerSec / 25;
      } else {
        if (pk.payload + 3 >= n) continue;
        uint32_t pointer = (uint32_t(buf[pk.payload + 2]) << 8) | buf[pk.payload + 3];
        if (pointer == 0) pointer = 1;
        size_t frame = pk.payload + 3 + pointer;
        std::optional<zem::Ac3SyncInfo> sync;
        if (frame < n) sync = zem::parseA52SyncInfo(buf + frame, n - frame);
        a.format = QE_AUDIO_FORMAT_AC3;
        a.waveFormat.wFormatTag = kFormatTagAc3;
        a.waveFormat.wBitsPerSample = 16;
        a.waveFormat.cbSize = 18;
        if (sync) {
          a.waveFormat.nChannels = uint16_t(sync->channels);
          a.waveFormat.nSamplesPerSec = sync->sampleRate;
          a.waveFormat.nAvgBytesPerSec = sync->bitRate / 1000 * 125;
          a.waveFormat.nBlockAlign = uint16_t(sync->sampleRate == 44100 ? 1 : sync->frameBytes);
          a.frameBytes = sync->frameBytes;
        }
      }
      audio.push_back(a);
    } else if (id >= 0xE0 && id <= 0xEF) {
      i = skipTo;
      // Only a packet that lies wholly inside the bytes read is copied.
      if (pk.end <= n && pk.payload <= pk.end) {
        size_t bytes = pk.end - pk.payload;
        if (bytes > 0 && bytes <= video.size() - videoFill) {
          std::memcpy(video.data() + videoFill, buf + pk.payload, bytes);
          videoFill += uint32_t(bytes);
        }
      }
    } else if (id >= 0xC0 && id <= 0xDF) {
      i = skipTo;
      if (haveStreamId(id) || pk.end < 16) continue;
      size_t stop = std::min(pk.end - 16, size_t(n) >= 10 ? size_t(n) - 10 : 0);
      for (size_t pos = pk.payload; pos < stop; ++pos) {
        _MPEG_AUDIO_FRAME_INFO fi{};
        mpga_->GetAudioFrameInfo(buf + pos, 10, fi);
        if ((fi.recognised & 0xFF) == 0) continue;
        QE_DVD_AUDIO_INFO a = newAudioRecord();
        a.format = QE_AUDIO_FORMAT_MPEG;
        a.streamId = uint16_t(id << 8);
        a.firstPts = timeStamp32(buf, n, pk.p + 6);
        uint32_t channels = (fi.stereo & 0xFF) ? 2 : 1;
        uint32_t sampleBytes = fi.bitsPerSample / 8;
        a.waveFormat.wFormatTag = kFormatTagMpeg;
        a.waveFormat.nChannels = uint16_t(channels);
        a.waveFormat.nSamplesPerSec = fi.sampleRate;
        a.waveFormat.nAvgBytesPerSec = fi.bitRate / 8;
        a.waveFormat.nBlockAlign = blockAlignIsFrameLength ? uint16_t(fi.frameLength)
                                   : uint16_t(sampleBytes ? (fi.blockBytes / channels) / sampleBytes : 0);
        a.waveFormat.wBitsPerSample = uint16_t(fi.bitsPerSample);
        a.waveFormat.cbSize = 0;
        a.frameBytes = fi.frameLength;
        audio.push_back(a);
        break;
      }
    }
  }
}

uint32_t QePSFileReader::scanLastVideoPts(uint32_t n, bool& found) const {
  const uint8_t* buf = scan_.data();
  found = false;
  uint32_t last = 0;
  if (n <= 32) return 0;
  const size_t limit = n - 32;
  PacketEndCheck check(buf, n);
  size_t i = zem::findStartCode(buf, 0, limit);
  while (i < limit) {
    Packet pk;
    if (!readPacket(buf, n, i + 3, pk)) break;
    size_t next = pk.p;
    const bool packetId = pk.id == zem::kSystemHeaderCode || pk.id == zem::kPrivateStream1 ||
                          pk.id == zem::kPaddingStream || pk.id == zem::kPrivateStream2 ||
                          (pk.id >= 0xE0 && pk.id <= 0xEF);
    // A packet with an unsound length is not skipped by it (see PacketEndCheck).
    const size_t skipTo = !packetId || check.sound(pk) ? pk.end : pk.p;
    if (pk.id == zem::kSystemHeaderCode || pk.id == zem::kPrivateStream1 || pk.id == zem::kPaddingStream ||
        pk.id == zem::kPrivateStream2) {
      next = skipTo;
    } else if (pk.id >= 0xE0 && pk.id <= 0xEF) {
      if (buf[pk.p + 4] & 0x80) {
        last = timeStamp32(buf, n, pk.p + 6);
        found = true;
      }
      next = skipTo;
    }
    if (next >= limit) break;
    i = zem::findStartCode(buf, next, limit);
  }
  return last;
}

void QePSFileReader::probeStreams(const uint8_t* buf, uint32_t n, uint32_t videoBytes, bool blockAlignIsFrameLength) {
  info_.release();
  info_.durationSec = 0;
  info_.cellCount = 0;
  info_.audioCount = 0;
  info_.width = 0;
  info_.height = 0;
  info_.frameRate = 0;
  info_.aspectRatio = 0;
  info_.mpegVersion = 0;
  info_.videoStandard = 0;

  std::vector<QE_DVD_AUDIO_INFO> audio;
  {
    // Filled front to back by the video payloads, so nothing needs clearing first.
    zem::PageBuffer video(videoBytes);
    uint32_t videoFill = 0;
    scanStreams(buf, n, video, videoFill, audio, blockAlignIsFrameLength);

    // The first sequence header of the collected video.
    size_t seq = videoFill;
    if (videoFill > 32) {
      const size_t limit = videoFill - 32;
      for (size_t j = zem::findStartCode(video.data(), 0, limit); j < limit;
           j = zem::findStartCode(video.data(), j + 1, limit)) {
        if (video.data()[j + 3] == zem::kSequenceHeaderCode) {
          seq = j;
          break;
        }
      }
    }
    ES_ANALYZER_REPORT report;
    if (seq < videoFill && zem::analyzeVideoWithModule(video.data() + seq, videoFill - seq, report))
      applyVideoReport(report, info_);
  }

  if (!audio.empty()) {
    size_t count = std::min<size_t>(audio.size(), 0xFFFF);
    info_.audioCount = uint16_t(count);
    info_.audioInfo = new QE_DVD_AUDIO_INFO[count];
    std::copy(audio.begin(), audio.begin() + ptrdiff_t(count), info_.audioInfo);
  }
}

int QePSFileReader::probeBuffer(const uint8_t* data, uint32_t n) {
  probeStreams(data, data ? n : 0, n, true);
  return 1;
}

int QePSFileReader::probe() {
  uint32_t first = readWindow(0, kWindowBytes);
  probeStreams(scan_.data(), first, kWindowBytes, false);

  int64_t total = source_ ? source_->length() : 0;
  if (total > int64_t(kWindowBytes)) {
    uint32_t n = readWindow(total - kWindowBytes, kWindowBytes);
    bool found = false;
    uint32_t pts = scanLastVideoPts(n, found);
    info_.durationSec = found ? pts / 90000 : 0;
  }
  return 1;
}

bool probeProgramStream(const CString& path, QE_DVD_TITLE_INFO& out) {
  CMultiFileReader source(0);
  if (source.open({path}) != 1) {
    out.release();
    out.copyFrom(QE_DVD_TITLE_INFO{});
    return false;
  }
  QePSFileReader probe;
  if (probe.open(&source) <= 0) return false;
  probe.copyTitleInfo(out);
  out.cellCount = 0xFFFF;
  return true;
}

bool startsWithPackHeader(CMultiFileReader& source) {
  uint8_t head[16384];
  int64_t want = std::min<int64_t>(source.length(), sizeof head);
  if (want < 4 || source.seek(0) != 1) return false;
  int got = source.read(head, int32_t(want));
  if (got < 4) return false;
  for (int j = 0; j + 4 <= got; ++j)
    if (head[j] == 0 && head[j + 1] == 0 && head[j + 2] == 1 && head[j + 3] == 0xBA) return true;
  return false;
}

namespace {

// What the video payloads of the first bytes of a program stream say.
enum class VideoKind { Mpeg, H264, Other, Undecided };

// Looks at the program stream in b[0, n): MPEG-1 pack headers, then the video packets'
// payloads. A sequence or picture header decides for MPEG video at once.
VideoKind classify(const uint8_t* b, size_t n, bool& mpeg1, bool whole) {
  mpeg1 = false;
  auto code = [&](size_t j) { return j + 3 < n && b[j] == 0 && b[j + 1] == 0 && b[j + 2] == 1; };
  size_t j = 0;
  while (j + 4 < n && !(code(j) && b[j + 3] == zem::kPackStartCode)) ++j;
  if (j + 4 >= n) return VideoKind::Mpeg;  // no pack header: not judged here
  if ((b[j + 4] & 0xF0) == 0x20) {
    mpeg1 = true;
    return VideoKind::Other;
  }
  size_t videoBytes = 0;
  bool h264 = false;
  while (j + 6 <= n) {
    if (!code(j)) {
      ++j;
      continue;
    }
    const uint8_t id = b[j + 3];
    if (id == zem::kPackStartCode) {
      if (j + 14 > n || (b[j + 4] & 0xC0) != 0x40) {
        j += 4;
        continue;
      }
      j += 14 + (b[j + 13] & 7);
      continue;
    }
    if (id < zem::kSystemHeaderCode) {
      j += 3;
      continue;
    }
    const size_t L = size_t(b[j + 4]) << 8 | b[j + 5];
    if (id >= 0xE0 && id <= 0xEF && j + 9 <= n && (b[j + 6] & 0xC0) == 0x80) {
      const size_t from = j + 9 + b[j + 8], to = std::min(n, j + 6 + L);
      for (size_t k = from; k + 4 <= to; ++k) {
        if (b[k] != 0 || b[k + 1] != 0 || b[k + 2] != 1) continue;
        const uint8_t c = b[k + 3];
        // A sequence header, or a picture header (MPEG video whose sequence header was
        // lost to damage): MPEG video.
        if (c == zem::kSequenceHeaderCode || c == zem::kPictureStartCode) return VideoKind::Mpeg;
        // An access unit delimiter (type 9), or a sequence parameter set (type 7)
        // behind a four-byte start code.
        if (c == 0x09 || (k > from && b[k - 1] == 0 && (c & 0x9F) == 0x07)) h264 = true;
      }
      if (from < to) videoBytes += to - from;
    }
    j += 6 + L;
  }
  if (videoBytes < 4096 && !whole) return VideoKind::Undecided;
  if (videoBytes < 4096) return VideoKind::Mpeg;  // too little video to judge
  return h264 ? VideoKind::H264 : VideoKind::Other;
}

}  // namespace

std::string unsupportedProgramStream(CMultiFileReader& source) {
  // Most streams decide in their first packets; the rest are read up to 4 MiB.
  for (int64_t look : {int64_t(256) << 10, int64_t(4) << 20}) {
    const int64_t want = std::min<int64_t>(source.length(), look);
    if (want < 16) return std::string();
    std::vector<uint8_t> head(static_cast<size_t>(want));
    if (source.readAt(0, head.data(), uint32_t(want)) != uint32_t(want)) return std::string();
    bool mpeg1 = false;
    const bool whole = want < look || look == (int64_t(4) << 20);
    const VideoKind k = classify(head.data(), head.size(), mpeg1, whole);
    if (mpeg1) return "an MPEG-1 system stream (its pack headers are MPEG-1's)";
    if (k == VideoKind::Mpeg) return std::string();
    if (k == VideoKind::H264) return "a program stream with H.264 video, not MPEG-1/2 video";
    if (k == VideoKind::Other && whole)
      return "a program stream whose video is not MPEG-1/2 video (no sequence or picture header)";
    if (whole) return std::string();
  }
  return std::string();
}
