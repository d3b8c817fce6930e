// ZEM_MEDIA_INFO2, QeMediaInfo2 and ZEM_MediaInfoTransformer. Ownership of the stream
// arrays is described in api/ZemMediaInfo2.h.
#include "api/ZemMediaInfo2.h"

#include <algorithm>
#include <new>

#include "mpeg/MpegSyntax.h"

namespace {

// Little-endian: the first letter sits in the lowest byte (0x4D is M). Info1TransToInfo2 takes
// this value alone as proof of a video stream, even when the size, frame count and value fields it
// also checks are zero.
constexpr uint32_t kFourCCMMES = 0x53454D4D;  // "MMES"

// The MPEG-2 frame_rate_code whose rate equals fps exactly, else 0 (as the index's
// video table head records it).
uint32_t frameRateCodeOf(double fps) {
  // The comparison is exact, so only a rate computed the same way as the table's finds its code:
  // 25.0 gives 3, while a rounded 29.97 gives 0.
  for (uint32_t code = 1; code <= 8; ++code) {
    if (zem::frameRateFromCode(code) == fps) return code;
  }
  return 0;
}

// Exact comparison again: 24000.0 / 1001.0 matches, a rounded 23.976 does not.
bool isFilmRate(double fps) { return fps == 24000.0 / 1001.0 || fps == 24.0; }

}  // namespace

QeMediaInfo2::QeMediaInfo2() = default;

QeMediaInfo2::~QeMediaInfo2() { FreeOwned(); }

// Deletes only the arrays this object allocated, never whatever the public videoStreams and
// audioStreams point at. Nulling the members lets Clear, AllocateStreams and the destructor call
// it in any sequence without deleting twice. The public pointers still hold the old addresses
// afterwards, so a caller that lives on must reset them.
void QeMediaInfo2::FreeOwned() {
  delete[] ownedVideo_;
  delete[] ownedAudio_;
  ownedVideo_ = nullptr;
  ownedAudio_ = nullptr;
}

int QeMediaInfo2::Clear() {
  FreeOwned();
  mediaPath.Empty();
  fileSize = 0;
  containerCode = ZEM_CONTAINER_DEFAULT;
  programStream = 0;
  videoCount = 0;
  audioCount = 0;
  videoStreams = nullptr;
  audioStreams = nullptr;
  return 1;
}

// Gives the record fresh, zeroed arrays and points the public pointers at them; the previous
// arrays are gone, their contents are not carried over. Counts and pointers are set together at
// the end, so a failed allocation leaves an empty record rather than a count without an array.
bool QeMediaInfo2::AllocateStreams(uint32_t videos, uint32_t audios) {
  // Checked before anything is freed: a request over the limit leaves the existing streams as they
  // were.
  if (videos > ZEM_MEDIA_INFO2_MAX_STREAMS || audios > ZEM_MEDIA_INFO2_MAX_STREAMS) return false;
  FreeOwned();
  videoStreams = nullptr;
  audioStreams = nullptr;
  videoCount = 0;
  audioCount = 0;
  // A count of 0 allocates nothing and leaves the pointer null, which is why the failure test
  // below looks at the count as well.
  if (videos > 0) ownedVideo_ = new (std::nothrow) QE_VIDEO_STREAM_INFO[videos]();
  if (audios > 0) ownedAudio_ = new (std::nothrow) QE_AUDIO_STREAM_INFO[audios]();
  if ((videos > 0 && ownedVideo_ == nullptr) || (audios > 0 && ownedAudio_ == nullptr)) {
    FreeOwned();
    return false;
  }
  videoStreams = ownedVideo_;
  audioStreams = ownedAudio_;
  videoCount = videos;
  audioCount = audios;
  return true;
}

ZEM_MEDIA_INFO2::ZEM_MEDIA_INFO2() : m_pInfo(new QeMediaInfo2) {}

ZEM_MEDIA_INFO2::~ZEM_MEDIA_INFO2() { delete m_pInfo; }

// Makes this record a deep copy of source, with stream arrays of its own. The old contents are
// cleared first, so a failure returns 0 with this record empty, not with its former state.
int ZEM_MEDIA_INFO2::Clone(ZEM_MEDIA_INFO2* source) {
  if (source == nullptr || source->m_pInfo == nullptr) return 0;
  // Must come before Clear, which would otherwise wipe the source along with the target.
  if (source == this) return 1;
  const QeMediaInfo2& s = *source->m_pInfo;
  QeMediaInfo2& d = *m_pInfo;
  // A count whose array is missing has nothing to copy.
  const uint32_t videos = s.videoStreams != nullptr ? s.videoCount : 0;
  const uint32_t audios = s.audioStreams != nullptr ? s.audioCount : 0;
  d.Clear();
  if (!d.AllocateStreams(videos, audios)) {
    d.Clear();
    return 0;
  }
  d.mediaPath = s.mediaPath;
  d.fileSize = s.fileSize;
  d.containerCode = s.containerCode;
  d.programStream = s.programStream;
  std::copy(s.videoStreams, s.videoStreams + videos, d.videoStreams);
  std::copy(s.audioStreams, s.audioStreams + audios, d.audioStreams);
  return 1;
}

// Flattens a record to the single-stream form: only the first video and the first audio stream are
// described. The result is built in a local and assigned at the end, so info1 is untouched when 0
// is returned.
int ZEM_MediaInfoTransformer::Info2TransToInfo1(ZEM_MEDIA_INFO2* info2, QE_MEDIA_BASE_INFO_ST* info1) {
  if (info2 == nullptr || info2->m_pInfo == nullptr || info1 == nullptr) return 0;
  const QeMediaInfo2& s = *info2->m_pInfo;
  QE_MEDIA_BASE_INFO_ST out;
  out.path = s.mediaPath;
  out.fileSize = s.fileSize;
  out.containerCode = s.containerCode;
  out.programStream = (s.programStream != 0 || s.containerCode == ZEM_CONTAINER_MPEG_PS) ? 1 : 0;

  if (s.videoCount > 0 && s.videoStreams != nullptr) {
    const QE_VIDEO_STREAM_INFO& v = s.videoStreams[0];
    out.videoCodec = v.videoCodec;
    out.videoValueA = v.videoValueA != 0 ? v.videoValueA : 1;
    out.videoValueB = v.videoValueB != 0 ? v.videoValueB : 1;
    out.frameCount = v.frameCount;
    // A stored rate wins; the code is looked up only when the rate is 0.
    out.frameRate = v.frameRate != 0 ? v.frameRate : zem::frameRateFromCode(v.frameRateCode);
    if (v.duration != 0) {
      out.duration = v.duration;
    } else if (out.frameRate > 0) {
      // Same rule as the indexed stream's duration: frames x 10^7 / rate, truncated.
      out.duration = int64_t(double(int64_t(v.frameCount) * 10000000) / out.frameRate);
    }
    out.videoFormat = v.videoFormat;
    out.gopLength = v.gopLength;
    out.gopIFrames = v.gopIFrames;
    out.gopBFrames = v.gopBFrames;
    out.gopPFrames = v.gopPFrames;
    out.videoFourCC = v.videoFourCC;
    out.chromaCode = v.chromaCode;
    out.bitRate = v.bitRate;
    // A record made from a QE_MEDIA_BASE_INFO_ST carries its flags unchanged; one
    // filled from an index gets the film-rate flag as the index writer sets it.
    out.flags = v.frameRate != 0 ? v.flags : (isFilmRate(out.frameRate) ? ZEM_MEDIA_FLAG_FILM_RATE : 0);
  }

  // The count covers all the audio streams although only the first one's format is kept below.
  out.audioCount = s.audioCount;
  out.hasAudio = s.audioCount > 0 ? 1 : 0;
  if (s.audioCount > 0 && s.audioStreams != nullptr) {
    const QE_AUDIO_STREAM_INFO& a = s.audioStreams[0];
    out.audioCodec = a.audioCodec;
    out.audioDuration = a.duration;
    out.audioFormat = a.waveFormat;
  }
  *info1 = out;
  return 1;
}

// Expands the flat record into at most one video stream and audioCount audio streams. As in Clone,
// the target is cleared before allocation, and a count over the limit returns 0 with it empty.
int ZEM_MediaInfoTransformer::Info1TransToInfo2(QE_MEDIA_BASE_INFO_ST* info1, ZEM_MEDIA_INFO2* info2) {
  if (info1 == nullptr || info2 == nullptr || info2->m_pInfo == nullptr) return 0;
  const QE_MEDIA_BASE_INFO_ST& s = *info1;
  QeMediaInfo2& d = *info2->m_pInfo;
  // A record that never had video information filled in describes no video stream.
  const bool hasVideo = s.videoValueA != 0 || s.videoValueB != 0 || s.frameCount != 0 ||
                        s.videoFormat.biSize != 0 || s.videoFourCC == kFourCCMMES;
  const uint32_t audios = s.audioCount;
  d.Clear();
  if (!d.AllocateStreams(hasVideo ? 1 : 0, audios)) {
    d.Clear();
    return 0;
  }
  d.mediaPath = s.path;
  d.fileSize = s.fileSize;
  d.containerCode = s.containerCode;
  d.programStream = s.programStream;
  if (hasVideo) {
    QE_VIDEO_STREAM_INFO& v = d.videoStreams[0];
    v.videoCodec = s.videoCodec;
    v.frameCount = s.frameCount;
    // 0 when the rate is not in the table. Nothing is lost, since the rate itself is stored too
    // and takes precedence in Info2TransToInfo1.
    v.frameRateCode = frameRateCodeOf(s.frameRate);
    v.videoFormat = s.videoFormat;
    v.gopLength = s.gopLength;
    v.gopIFrames = s.gopIFrames;
    v.gopBFrames = s.gopBFrames;
    v.gopPFrames = s.gopPFrames;
    v.videoFourCC = s.videoFourCC;
    v.bitRate = s.bitRate;
    v.chromaCode = s.chromaCode;
    v.frameRate = s.frameRate;
    v.duration = s.duration;
    v.flags = s.flags;
    v.videoValueA = s.videoValueA;
    v.videoValueB = s.videoValueB;
  }
  // The flat record has one audio description, so each stream gets the same one: after a trip
  // through both conversions, three differing streams all look like the first.
  for (uint32_t i = 0; i < audios; ++i) {
    QE_AUDIO_STREAM_INFO& a = d.audioStreams[i];
    a.audioCodec = s.audioCodec;
    a.duration = s.audioDuration;
    a.waveFormat = s.audioFormat;
  }
  return 1;
}
