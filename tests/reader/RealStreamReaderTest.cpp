// The index reader on real program streams (ffmpeg's DVD muxer, mplex, a dvdauthor title
// set, B pictures in open GOPs), against what ffmpeg copies out and what ffprobe reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "ReaderTestUtil.h"
#include "api/ZemMpgIdxReader.h"
#include "support/Fixtures.h"

using readertest::Bytes;

namespace {

// One parameter of the suite. inside stays empty when the fixture is itself the media file; for a
// fixture folder it is the path below it, with its leading slash.
struct Case {
  const char* fixture;
  const char* inside = "";
};

class RealStreamReader : public ::testing::TestWithParam<Case> {};

// An unexpected code becomes '?' rather than being dropped, so the string keeps one letter per
// frame and the comparison with ffprobe shows where it differs.
char typeLetter(int t) { return t == 1 ? 'I' : t == 2 ? 'P' : t == 3 ? 'B' : '?'; }

// The walk in order builds joined, which is checked against ffmpeg and then serves as the
// reference for the reads out of order.
TEST_P(RealStreamReader, FramesAreTheElementaryStreamAndTypesAreFfprobes) {
  const std::string media = readertest::indexedFixture(GetParam().fixture, GetParam().inside);
  ASSERT_FALSE(media.empty());
  ZEM_MpgIdxFileReader reader;
  ASSERT_EQ(reader.Initialize(), 1);
  ASSERT_EQ(reader.SetInputFile(CComBSTR(media)), 1);
  QE_MEDIA_BASE_INFO_ST* info = nullptr;
  ASSERT_EQ(reader.GetInfo(&info), 1);
  ASSERT_NE(info, nullptr);
  const int n = int(info->frameCount);
  ASSERT_GT(n, 10);

  // Frames 0..N-1 in order, each read into a buffer of exactly its size.
  Bytes joined;
  std::string types;
  // starts[f] is the offset of frame f in joined.
  std::vector<size_t> starts;
  for (int f = 0; f < n; ++f) {
    int size = -1, type = 0;
    // A null buffer asks for size and type only; the second call copies the bytes and must report
    // the same two values.
    ASSERT_EQ(reader.GetFrame(nullptr, f, &size, type), 1) << "frame " << f;
    readertest::GuardedBuffer buf{size_t(size)};
    int size2 = -1, type2 = 0;
    ASSERT_EQ(reader.GetFrame(buf.data(), f, &size2, type2), 1) << "frame " << f;
    ASSERT_TRUE(buf.intact()) << "frame " << f;
    EXPECT_EQ(size2, size);
    EXPECT_EQ(type2, type);
    starts.push_back(joined.size());
    joined.insert(joined.end(), buf.data(), buf.data() + size);
    types += typeLetter(type);
  }
  // The closing offset gives the last frame a length too: sizes 500 and 300 give starts 0, 500,
  // 800, so frame 1 has 800 - 500 = 300 bytes.
  starts.push_back(joined.size());
  int size = 0, type = 0;
  EXPECT_EQ(reader.GetFrame(nullptr, n, &size, type), 0);

  const Bytes expected = readertest::ffmpegVideoFromFirstSequenceHeader(media);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(joined.size(), expected.size());
  // Compared as a bool so that a mismatch does not print both streams.
  EXPECT_TRUE(joined == expected);
  EXPECT_EQ(types, readertest::ffprobeCodedOrderTypes(media));

  // Backward and shuffled access give the same bytes as the walk in order.
  std::vector<int> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::reverse(order.begin(), order.end());
  std::vector<int> shuffled = order;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  // Each frame is read twice, once walking backward and once at a shuffled place.
  order.insert(order.end(), shuffled.begin(), shuffled.end());
  for (int f : order) {
    const size_t len = starts[size_t(f) + 1] - starts[size_t(f)];
    Bytes buf(len);
    int s = 0, t = 0;
    ASSERT_EQ(reader.GetFrame(buf.data(), f, &s, t), 1) << "frame " << f;
    ASSERT_TRUE(std::equal(buf.begin(), buf.end(), joined.begin() + long(starts[size_t(f)]))) << "frame " << f;
  }

  // The nearest key frame in both directions agrees with ffprobe's types.
  const std::string truth = readertest::ffprobeCodedOrderTypes(media);
  for (int f = 0; f < n; ++f) {
    int fwd = -1, back = -1;
    for (int k = f; k < n; ++k)
      if (truth[size_t(k)] == 'I') { fwd = k; break; }
    for (int k = f; k >= 0; --k)
      if (truth[size_t(k)] == 'I') { back = k; break; }
    EXPECT_EQ(reader.GetNearestKeyFrame(f, ZEM_KEYFRAME_FORWARD), fwd) << "frame " << f;
    EXPECT_EQ(reader.GetNearestKeyFrame(f, ZEM_KEYFRAME_BACKWARD), back) << "frame " << f;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealStreamReader,
                         ::testing::Values(Case{"pal_ac3_mp2.vob"}, Case{"ntsc_ac3_lpcm.vob"}, Case{"mplex.vob"},
                                           Case{"pal_bframes.vob"},
                                           Case{"vts_subpictures.dvd", "/VIDEO_TS/VTS_01_1.VOB"}),
                         [](const auto& info) {
                           // Test names allow no dot, so the name ends before the first one;
                           // fixtures that differ only behind it would collide.
                           std::string s = info.param.fixture;
                           return s.substr(0, s.find('.'));
                         });

}  // namespace
