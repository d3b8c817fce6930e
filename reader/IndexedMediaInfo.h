// The media information of an indexed program stream: the second-generation record
// (ZEM_MEDIA_INFO2 with one video and one record per audio stream) filled from the title
// information of the program-stream probe, the index's video table, an analysis of
// video frame 0 and the GOP structure of the first entries, and from it the
// QE_MEDIA_BASE_INFO_ST that the index reader hands out.
#pragma once

#include <cstdint>
#include <memory>

#include "api/ZemMediaInfo.h"
#include "api/ZemMediaInfo2.h"
#include "api/ZemString.h"
#include "api/ZemTitleInfo.h"
#include "index/AudioCodecOfFormat.h"
#include "outside/esanalyzer/EsAnalyzer.h"

class CMultiFileReader;
class CVideoFrameIdxReader;

namespace zem {

// The stream-record arrays the index reader stores into its ZEM_MEDIA_INFO2: allocated
// with new[] by the reader, freed with delete[] by it (when it opens again and when it
// is destroyed).
struct IndexedStreamArrays {
  std::unique_ptr<QE_VIDEO_STREAM_INFO[]> video;
  std::unique_ptr<QE_AUDIO_STREAM_INFO[]> audio;
};

// The structure of the first GOP from the entries' picture types.
struct IndexGopStructure {
  uint32_t length = 0;
  uint32_t iFrames = 0;
  uint32_t bBetweenP = 0;  // B frames while exactly one P frame has been counted
  uint32_t pFrames = 0;
};
// Counts I (1), P (2) and B (3) entries from entry 0 until, before an entry, the I count
// is 2 or more with a P or B seen, or 4; or the table ends. typeOf(i, type) gives the
// type of entry i, false when it cannot be read: the structure is then nothing.
template <class TypeOf>
bool gopStructureOf(uint32_t entries, TypeOf typeOf, IndexGopStructure& out);

// Duration in 100 ns units of frames at rate frames per second, truncated; 0 for a rate
// that is not above 0 (the probe found none).
int64_t indexedDuration(uint32_t frames, double rate);

// Applies the analyser's report of video frame 0 to the video stream record: coding code
// 64 without sequence and display extensions, aspect-ratio code, the progressive and
// top-field-first flags at 88 and 92, chroma format, bit count and bit rate.
void applyFrameAnalysis(const ES_ANALYZER_REPORT& report, QE_VIDEO_STREAM_INFO& video);

// Builds the media information of the opened stream into info2 (arrays replaced) and
// record (created when absent). video must have its sources set. Returns 1.
int buildIndexedMediaInfo(const CString& mediaPath, const QE_DVD_TITLE_INFO& title, CMultiFileReader& media,
                          CVideoFrameIdxReader& video, IndexedStreamArrays& arrays, ZEM_MEDIA_INFO2& info2,
                          std::unique_ptr<QE_MEDIA_BASE_INFO_ST>& record);

template <class TypeOf>
bool gopStructureOf(uint32_t entries, TypeOf typeOf, IndexGopStructure& out) {
  uint32_t i = 0, p = 0, b = 0, between = 0;
  for (uint32_t e = 0; e < entries; ++e) {
    if ((i >= 2 && (p > 0 || b > 0)) || i >= 4) break;
    uint8_t type = 0;
    if (!typeOf(e, type)) return false;
    if (type == 1) ++i;
    else if (type == 2) ++p;
    else if (type == 3) {
      ++b;
      if (p == 1) ++between;
    }
  }
  out.length = i < 4 ? p + b + 1 : 1;
  out.iFrames = 1;
  out.bBetweenP = between;
  out.pFrames = p;
  return true;
}

}  // namespace zem
