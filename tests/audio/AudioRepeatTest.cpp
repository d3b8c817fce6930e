// The same audio request gives the same bytes whatever the reader read before: random
// requests on one reader that has read elsewhere against each request on a fresh reader,
// byte for byte, for AC-3 (2.0 and 5.1), MPEG audio and LPCM, in both output modes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "AudioTestUtil.h"
#include "api/ZemAudioReader.h"
#include "audio/MpgIdxAudioReader.h"

using namespace audiotest;

namespace {

struct Request {
  int64_t start;
  int32_t count;
  int32_t stream;  // stream number (mode 1) or channel number (mode 0)
};

std::vector<uint8_t> get(ZEM_MpgIdxAudioReader& r, const Request& q) {
  AudioReaderDataIn in;
  in.start = q.start;
  in.count = q.count;
  in.stream = q.stream;
  unsigned char* data = nullptr;
  int size = 0;
  EXPECT_EQ(r.GetSamples(in, &data, size, nullptr), 1);
  return data && size > 0 ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>{};
}

bool open(ZEM_MpgIdxAudioReader& r, const std::string& media, int mode) {
  return r.Initialize() == 1 && r.SetInputFile(CComBSTR(media)) == 1 && r.ConfigureObj(0, nullptr, 0, &mode, 4) == 1;
}

}  // namespace

TEST(AudioRepeat, SameRequestSameBytesOnAFreshAndAUsedReader) {
  const struct {
    const char* fixture;
    int streams;
    int channels;  // over all streams (mode 0 numbers channels)
    const char* what;
  } cases[] = {
      {"pal_ac3_51.vob", 2, 8, "AC-3 5.1 and AC-3 2.0"},
      {"pal_ac3_mp2.vob", 2, 3, "AC-3 2.0 and MPEG-1 layer II mono"},
      {"ntsc_ac3_lpcm.vob", 2, 4, "AC-3 2.0 and LPCM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + ": " + c.what);
    const std::string media = indexedCopy(c.fixture);
    ASSERT_FALSE(media.empty());
    for (int mode : {1, 0}) {
      SCOPED_TRACE("output mode " + std::to_string(mode));
      ZEM_MpgIdxAudioReader used;
      ASSERT_TRUE(open(used, media, mode));
      std::mt19937 rng(uint32_t(mode * 7 + c.channels));
      // Starts anywhere in the stream's first 2.5 s, spans from a few samples to more
      // than a frame; each request is met twice on the used reader, the second time
      // after requests elsewhere.
      std::vector<Request> requests;
      for (int i = 0; i < 12; ++i)
        requests.push_back({int64_t(rng() % 120000), int32_t(1 + rng() % 3000),
                            int32_t(rng() % uint32_t(mode == 1 ? c.streams : c.channels))});
      std::vector<std::vector<uint8_t>> first;
      for (const Request& q : requests) first.push_back(get(used, q));
      for (size_t i = requests.size(); i-- > 0;) {
        const Request& q = requests[i];
        SCOPED_TRACE("request " + std::to_string(i) + ": " + std::to_string(q.count) + " samples at " +
                     std::to_string(q.start) + " of " + std::to_string(q.stream));
        ZEM_MpgIdxAudioReader fresh;
        ASSERT_TRUE(open(fresh, media, mode));
        const std::vector<uint8_t> expected = get(fresh, q);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(first[i] == expected) << "first time";
        // A read near the stream's end first, so the request is a jump from elsewhere.
        // (AC-3 and LPCM give the same bytes also when a request goes on where the last
        // one ended; MPEG audio then carries libavcodec's rounding state, within 1 LSB.)
        get(used, {141000, 1, q.stream});
        EXPECT_TRUE(get(used, q) == expected) << "again, after the others";
      }
    }
  }
}
