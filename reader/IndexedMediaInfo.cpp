/*
 * Builds the media information of an indexed stream in steps: file facts and MPEG-2 defaults
 * first, then what an analysis of video frame 0 overrides, then the GOP counts and audio records,
 * and last the conversion into the first-generation record. The analysis and GOP steps may fail
 * without ending the build: the values set before them stay. The stream arrays belong to the
 * caller and info2 only points into them, so its pointers are cleared before the arrays are
 * replaced and set again once they are filled.
 */
#include "reader/IndexedMediaInfo.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "io/MultiFileReader.h"
#include "reader/VideoFrameIdxReader.h"

namespace zem {

namespace {
// Video frame 0 is analysed from its first bytes: a sequence header, its extensions and
// the first picture's headers lie at its start.
constexpr uint32_t kAnalysisBytes = 2 * 1024 * 1024;
constexpr uint32_t kVideoCodecMpeg1Like = 64;
}  // namespace

int64_t indexedDuration(uint32_t frames, double rate) {
  // Written as a negated comparison so that a NaN rate also gives 0.
  if (!(rate > 0)) return 0;
  // Widened before multiplying: in 32 bits the product would wrap from 430 frames on. 30 frames at
  // 29.97 give 300000000 / 29.97, truncated to 10010010.
  const double d = double(int64_t(frames) * 10000000) / rate;
  // A tiny rate can push the quotient past the int64_t range, where the cast below would be
  // undefined.
  if (!(d < 9.2e18)) return 0;
  return int64_t(std::trunc(d));
}

void applyFrameAnalysis(const ES_ANALYZER_REPORT& r, QE_VIDEO_STREAM_INFO& v) {
  // MPEG-2 requires a sequence extension after the sequence header and MPEG-1 has none, so its
  // absence tells them apart.
  if (r.sequenceExtensionFound == 0 && r.sequenceDisplayExtensionFound == 0) v.videoCodec = kVideoCodecMpeg1Like;
  if (r.sequenceHeaderFound) v.aspectRatioCode = r.aspectRatioInformation;
  // 88: progressive frame; 92: top field first.
  v.flag88 = 0;
  v.flag92 = 1;
  if (r.pictureCodingExtensionFound) {
    if (r.progressiveFrame)
      v.flag88 = 1;
    else if (!r.topFieldFirst)
      v.flag92 = 0;
  }
  // Film rates are coded progressive.
  if (r.sequenceHeaderFound && (r.frameRateCode == 1 || r.frameRateCode == 2)) {
    // Overrides the flags taken from the picture above, so this step has to follow them.
    v.flag88 = 1;
    v.flag92 = 1;
  }
  if (r.sequenceExtensionFound) {
    v.chromaCode = r.chromaFormat;
    // 4:2:2 averages 16 bits a pixel, against 12 for the 4:2:0 the caller starts from.
    if (r.chromaFormat == 2) v.videoFormat.biBitCount = 16;
    // The extension supplies the bits above the 18-bit value, in units of 400 bits per second:
    // extension 0 and value 20000 give 8000000.
    v.bitRate = ((r.bitRateExtension << 18) | r.bitRateValue) * 400u;
  }
}

int buildIndexedMediaInfo(const CString& mediaPath, const QE_DVD_TITLE_INFO& t, CMultiFileReader& media,
                          CVideoFrameIdxReader& video, IndexedStreamArrays& arrays, ZEM_MEDIA_INFO2& info2,
                          std::unique_ptr<QE_MEDIA_BASE_INFO_ST>& record) {
  QeMediaInfo2& m = *info2.m_pInfo;
  m.Clear();
  // The arrays of an earlier open are released now that nothing points at them.
  arrays.video.reset();
  arrays.audio.reset();

  m.mediaPath = CComBSTR(mediaPath.str());
  m.fileSize = uint64_t(std::max<int64_t>(0, media.length()));
  m.containerCode = ZEM_CONTAINER_MPEG_PS;
  m.videoCount = 1;

  arrays.video.reset(new QE_VIDEO_STREAM_INFO[1]());
  QE_VIDEO_STREAM_INFO& v = arrays.video[0];
  v.videoCodec = ZEM_VIDEO_CODEC_MPEG2;
  v.frameCount = video.frameCount();
  v.frameRateCode = video.head().frameRateCode;
  v.videoFormat.biSize = sizeof(BITMAPINFOHEADER);
  v.videoFormat.biWidth = t.width;
  v.videoFormat.biHeight = t.height;
  v.videoFormat.biPlanes = 1;
  v.videoFormat.biBitCount = 12;
  v.videoFormat.biCompression = ZEM_FOURCC_MMES;
  v.videoFourCC = ZEM_FOURCC_MMES;
  v.chromaCode = 1;

  // Analysis of video frame 0 (its first bytes when it is larger than the buffer).
  int size = 0;
  unsigned type = 0;
  if (video.getFrame(nullptr, 0, &size, &type) >= 1 && size > 0) {
    std::vector<uint8_t> frame(std::min<uint32_t>(uint32_t(size), kAnalysisBytes));
    uint32_t copied = 0;
    ES_ANALYZER_REPORT report;
    if (video.getFramePrefix(frame.data(), 0, uint32_t(frame.size()), &copied) >= 1 &&
        analyzeVideoWithModule(frame.data(), copied, report))
      applyFrameAnalysis(report, v);
  }

  IndexGopStructure gop;
  auto typeOf = [&video](uint32_t e, uint8_t& ty) {
    VideoFrameInfo entry;
    if (!video.readEntry(e, entry)) return false;
    ty = entry.pictureType;
    return true;
  };
  if (gopStructureOf(video.frameCount(), typeOf, gop)) {
    v.gopLength = gop.length;
    v.gopIFrames = gop.iFrames;
    v.gopBFrames = gop.bBetweenP;
    v.gopPFrames = gop.pFrames;
  }

  const int64_t duration = indexedDuration(v.frameCount, t.frameRate);
  // Without audioInfo the count is ignored; the cap bounds both the allocation and the loop.
  const uint32_t audios = t.audioInfo ? std::min<uint32_t>(t.audioCount, ZEM_MEDIA_INFO2_MAX_STREAMS) : 0;
  m.audioCount = audios;
  if (audios > 0) {
    arrays.audio.reset(new QE_AUDIO_STREAM_INFO[audios]());
    for (uint32_t i = 0; i < audios; ++i) {
      QE_AUDIO_STREAM_INFO& a = arrays.audio[i];
      a.audioCodec = audioCodecOfFormat(t.audioInfo[i].format);
      a.duration = duration;
      a.waveFormat = t.audioInfo[i].waveFormat;
    }
  }
  m.videoStreams = arrays.video.get();
  m.audioStreams = arrays.audio.get();

  // An existing record is refilled in place, so its address stays the same between builds.
  if (!record) record = std::make_unique<QE_MEDIA_BASE_INFO_ST>();
  ZEM_MediaInfoTransformer transformer;
  transformer.Info2TransToInfo1(&info2, record.get());
  return 1;
}

}  // namespace zem
