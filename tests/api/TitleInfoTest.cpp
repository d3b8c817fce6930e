#include <gtest/gtest.h>

#include "api/ZemTitleInfo.h"

namespace {

void fill(QE_DVD_TITLE_INFO& t, uint16_t count, uint32_t seed) {
  t.release();
  t.durationSec = seed;
  t.frameRate = 25.0;
  t.cellCount = 0xFFFF;
  t.mpegVersion = 1;
  t.videoStandard = 1;
  t.aspectRatio = 4.0 / 3.0;
  t.width = 720;
  t.height = 576;
  t.audioCount = count;
  t.audioInfo = count ? new QE_DVD_AUDIO_INFO[count] : nullptr;
  for (uint16_t i = 0; i < count; ++i) {
    t.audioInfo[i].streamId = uint16_t(0xBD80 + i);
    t.audioInfo[i].frameBytes = seed + i;
    t.audioInfo[i].languageName[0] = u'x';
    t.audioInfo[i].waveFormat.nChannels = uint16_t(i + 1);
    t.audioInfo[i].firstPts = seed * 10 + i;
  }
}

TEST(TitleInfo, DeepCopyOwnsItsOwnArray) {
  QE_DVD_TITLE_INFO src;
  fill(src, 3, 7);
  QE_DVD_TITLE_INFO dst;
  ASSERT_EQ(dst.copyFrom(src), 1);
  ASSERT_EQ(dst.audioCount, 3);
  ASSERT_NE(dst.audioInfo, nullptr);
  EXPECT_NE(dst.audioInfo, src.audioInfo);
  EXPECT_EQ(dst.durationSec, 7u);
  EXPECT_EQ(dst.width, 720);
  EXPECT_DOUBLE_EQ(dst.aspectRatio, 4.0 / 3.0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dst.audioInfo[i].streamId, 0xBD80 + i);
    EXPECT_EQ(dst.audioInfo[i].waveFormat.nChannels, i + 1);
    EXPECT_EQ(dst.audioInfo[i].firstPts, uint32_t(70 + i));
    EXPECT_EQ(dst.audioInfo[i].languageName[0], u'x');
  }
  // Changing the copy leaves the source alone.
  dst.audioInfo[0].frameBytes = 999;
  EXPECT_EQ(src.audioInfo[0].frameBytes, 7u);

  // A second copy into the same record replaces the first array by one of the new size.
  QE_DVD_TITLE_INFO smaller;
  fill(smaller, 1, 9);
  ASSERT_EQ(dst.copyFrom(smaller), 1);
  EXPECT_EQ(dst.audioCount, 1);
  EXPECT_EQ(dst.audioInfo[0].frameBytes, 9u);

  // A copy destroyed frees its own array only: the source still reads.
  {
    QE_DVD_TITLE_INFO scoped;
    scoped.copyFrom(src);
  }
  EXPECT_EQ(src.audioInfo[2].frameBytes, 9u);
  // Copying onto itself keeps the array.
  ASSERT_EQ(src.copyFrom(src), 1);
  EXPECT_EQ(src.audioCount, 3);
  EXPECT_EQ(src.audioInfo[2].frameBytes, 9u);
}

TEST(TitleInfo, NoAudioLeavesArrayNull) {
  QE_DVD_TITLE_INFO src;
  fill(src, 0, 1);
  QE_DVD_TITLE_INFO dst;
  fill(dst, 4, 2);  // the earlier array is released
  ASSERT_EQ(dst.copyFrom(src), 1);
  EXPECT_EQ(dst.audioCount, 0);
  EXPECT_EQ(dst.audioInfo, nullptr);

  // A count without an array is not trusted: nothing is read from a null array.
  QE_DVD_TITLE_INFO broken;
  broken.audioCount = 5;
  ASSERT_EQ(dst.copyFrom(broken), 1);
  EXPECT_EQ(dst.audioCount, 0);
  EXPECT_EQ(dst.audioInfo, nullptr);
}

}  // namespace
