/*
 * Deep-copies a title record, replacing the audio array the target owns.
 */
#include "api/ZemTitleInfo.h"

int QE_DVD_TITLE_INFO::copyFrom(const QE_DVD_TITLE_INFO& s) {
  // On self-copy, release() would free the array still to be read.
  if (&s == this) return 1;
  release();
  durationSec = s.durationSec;
  frameRate = s.frameRate;
  cellCount = s.cellCount;
  audioCount = s.audioCount;
  mpegVersion = s.mpegVersion;
  videoStandard = s.videoStandard;
  aspectRatio = s.aspectRatio;
  width = s.width;
  height = s.height;
  if (audioCount > 0 && s.audioInfo) {
    audioInfo = new QE_DVD_AUDIO_INFO[audioCount];
    for (uint16_t i = 0; i < audioCount; ++i) audioInfo[i] = s.audioInfo[i];
  } else {
    // A source count of 2 with a null array becomes 0.
    audioCount = s.audioInfo ? audioCount : 0;
  }
  return 1;
}
