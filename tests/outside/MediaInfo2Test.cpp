#include <gtest/gtest.h>

#include <cstring>

#include "api/ZemMediaInfo2.h"

namespace {

constexpr uint32_t kMMES = 0x53454D4D;

WAVEFORMATEX wave(uint16_t tag, uint16_t ch, uint32_t rate, uint32_t bytesPerSec, uint16_t align, uint16_t bits,
                  uint16_t extra) {
  WAVEFORMATEX w{};
  w.wFormatTag = tag;
  w.nChannels = ch;
  w.nSamplesPerSec = rate;
  w.nAvgBytesPerSec = bytesPerSec;
  w.nBlockAlign = align;
  w.wBitsPerSample = bits;
  w.cbSize = extra;
  return w;
}

// A record as the index reader fills one for an indexed program stream: only the fields
// it names, arrays allocated by it with new[].
struct ReaderFilled {
  QE_VIDEO_STREAM_INFO* video = new QE_VIDEO_STREAM_INFO[1]();
  QE_AUDIO_STREAM_INFO* audio = new QE_AUDIO_STREAM_INFO[2]();
  ~ReaderFilled() {
    delete[] video;
    delete[] audio;
  }
  void fill(ZEM_MEDIA_INFO2& info, uint32_t frameRateCode = 3, uint32_t frames = 1000) {
    QeMediaInfo2& r = *info.m_pInfo;
    r.Clear();
    r.mediaPath = CComBSTR(u"C:\\media\\title.vob");
    r.fileSize = 123456789012ull;
    r.containerCode = ZEM_CONTAINER_MPEG_PS;
    r.videoCount = 1;
    video[0].videoCodec = ZEM_VIDEO_CODEC_MPEG2;
    video[0].frameCount = frames;
    video[0].frameRateCode = frameRateCode;
    video[0].videoFormat.biSize = 40;
    video[0].videoFormat.biWidth = 720;
    video[0].videoFormat.biHeight = 576;
    video[0].videoFormat.biPlanes = 1;
    video[0].videoFormat.biBitCount = 12;
    video[0].videoFormat.biCompression = kMMES;
    video[0].gopLength = 12;
    video[0].gopIFrames = 1;
    video[0].gopBFrames = 2;
    video[0].gopPFrames = 3;
    video[0].videoFourCC = kMMES;
    video[0].bitRate = 8000000;
    video[0].chromaCode = 1;
    video[0].aspectRatioCode = 3;
    video[0].flag88 = 0;
    video[0].flag92 = 1;
    r.videoStreams = video;
    r.audioCount = 2;
    audio[0].audioCodec = ZEM_AUDIO_CODEC_AC3;
    audio[0].duration = 400000000;
    audio[0].waveFormat = wave(0x2000, 2, 48000, 24000, 768, 16, 18);
    audio[1].audioCodec = ZEM_AUDIO_CODEC_LPCM;
    audio[1].duration = 400000000;
    audio[1].waveFormat = wave(1, 2, 48000, 192000, 4, 16, 0);
    r.audioStreams = audio;
  }
};

TEST(MediaInfo2Test, CloneIsADeepCopyIndependentOfTheSource) {
  ZEM_MEDIA_INFO2 copy;
  {
    ReaderFilled reader;
    ZEM_MEDIA_INFO2 source;
    reader.fill(source);
    ASSERT_EQ(copy.Clone(&source), 1);
    const QeMediaInfo2& c = *copy.m_pInfo;
    EXPECT_NE(c.videoStreams, reader.video);
    EXPECT_NE(c.audioStreams, reader.audio);
    EXPECT_NE(static_cast<BSTR>(c.mediaPath), static_cast<BSTR>(source.m_pInfo->mediaPath));
    // Cloning again into the same object replaces its own arrays without a leak.
    ASSERT_EQ(copy.Clone(&source), 1);
    // source and the reader's arrays die here: the reader frees its arrays, the source
    // object must not free them a second time.
  }
  const QeMediaInfo2& c = *copy.m_pInfo;
  EXPECT_EQ(std::u16string(c.mediaPath), u"C:\\media\\title.vob");
  EXPECT_EQ(c.fileSize, 123456789012ull);
  EXPECT_EQ(c.containerCode, ZEM_CONTAINER_MPEG_PS);
  ASSERT_EQ(c.videoCount, 1u);
  ASSERT_EQ(c.audioCount, 2u);
  EXPECT_EQ(c.videoStreams[0].videoFormat.biWidth, 720);
  EXPECT_EQ(c.videoStreams[0].gopLength, 12u);
  EXPECT_EQ(c.audioStreams[1].audioCodec, ZEM_AUDIO_CODEC_LPCM);
  EXPECT_EQ(c.audioStreams[0].waveFormat.nBlockAlign, 768);
  // A clone of the clone, then Clear: each frees only what it allocated.
  ZEM_MEDIA_INFO2 second;
  ASSERT_EQ(second.Clone(&copy), 1);
  EXPECT_EQ(second.m_pInfo->Clear(), 1);
  EXPECT_EQ(second.m_pInfo->videoStreams, nullptr);
  EXPECT_EQ(second.m_pInfo->audioCount, 0u);
  EXPECT_EQ(second.m_pInfo->containerCode, ZEM_CONTAINER_DEFAULT);
  EXPECT_EQ(copy.m_pInfo->audioStreams[1].waveFormat.nAvgBytesPerSec, 192000u);
}

TEST(MediaInfo2Test, CallerArraysStoredOverOwnedOnesStayTheCallers) {
  // The object owns arrays from a conversion; a caller then stores its own arrays in
  // the public pointers without Clear. Destruction frees the owned arrays only.
  QE_MEDIA_BASE_INFO_ST info1;
  info1.audioCount = 3;
  info1.hasAudio = 1;
  info1.videoValueA = 1;
  ReaderFilled reader;
  {
    ZEM_MEDIA_INFO2 info;
    ZEM_MediaInfoTransformer t;
    ASSERT_EQ(t.Info1TransToInfo2(&info1, &info), 1);
    ASSERT_EQ(info.m_pInfo->audioCount, 3u);
    info.m_pInfo->videoStreams = reader.video;
    info.m_pInfo->audioStreams = reader.audio;
    info.m_pInfo->audioCount = 2;
  }
  // reader's arrays are still intact (and are freed once, by reader).
  reader.audio[1].audioCodec = 7;
  EXPECT_EQ(reader.audio[1].audioCodec, 7u);
}

TEST(MediaInfo2Test, CloneRejectsNullAndToleratesMissingArrays) {
  ZEM_MEDIA_INFO2 a, b;
  EXPECT_EQ(a.Clone(nullptr), 0);
  EXPECT_EQ(a.Clone(&a), 1);
  b.m_pInfo->videoCount = 4;  // a count without its array
  b.m_pInfo->audioCount = 9;
  b.m_pInfo->containerCode = ZEM_CONTAINER_MPEG2_ES;
  ASSERT_EQ(a.Clone(&b), 1);
  EXPECT_EQ(a.m_pInfo->videoCount, 0u);
  EXPECT_EQ(a.m_pInfo->audioCount, 0u);
  EXPECT_EQ(a.m_pInfo->containerCode, ZEM_CONTAINER_MPEG2_ES);
  // A count beyond any real stream inventory is refused, leaving the target cleared.
  QE_AUDIO_STREAM_INFO* huge = new QE_AUDIO_STREAM_INFO[ZEM_MEDIA_INFO2_MAX_STREAMS + 1]();
  b.m_pInfo->audioStreams = huge;
  b.m_pInfo->audioCount = ZEM_MEDIA_INFO2_MAX_STREAMS + 1;
  EXPECT_EQ(a.Clone(&b), 0);
  EXPECT_EQ(a.m_pInfo->audioCount, 0u);
  EXPECT_EQ(a.m_pInfo->containerCode, ZEM_CONTAINER_DEFAULT);
  delete[] huge;
}

// The index reader's record (named fields only) converted into the host record: every
// shared field unchanged, the frame rate and duration derived from the frame-rate code
// and frame count as for any indexed stream, audio from the first stream.
TEST(MediaInfo2Test, ReaderRecordToBaseRecord) {
  ReaderFilled reader;
  ZEM_MEDIA_INFO2 info;
  reader.fill(info);
  QE_MEDIA_BASE_INFO_ST out;
  out.reserved1[3] = 9;  // everything of the old content is replaced
  ZEM_MediaInfoTransformer t;
  ASSERT_EQ(t.Info2TransToInfo1(&info, &out), 1);
  EXPECT_EQ(std::u16string(out.path), u"C:\\media\\title.vob");
  EXPECT_EQ(out.programStream, 1u);
  EXPECT_EQ(out.fileSize, 123456789012ull);
  EXPECT_EQ(out.containerCode, ZEM_CONTAINER_MPEG_PS);
  EXPECT_EQ(out.videoCodec, ZEM_VIDEO_CODEC_MPEG2);
  EXPECT_EQ(out.videoValueA, 1u);
  EXPECT_EQ(out.videoValueB, 1u);
  EXPECT_EQ(out.frameRate, 25.0);
  EXPECT_EQ(out.duration, 400000000);
  EXPECT_EQ(out.frameCount, 1000u);
  EXPECT_EQ(std::memcmp(&out.videoFormat, &reader.video[0].videoFormat, sizeof(BITMAPINFOHEADER)), 0);
  EXPECT_EQ(out.audioCodec, ZEM_AUDIO_CODEC_AC3);
  EXPECT_EQ(out.hasAudio, 1u);
  EXPECT_EQ(out.audioCount, 2u);
  EXPECT_EQ(out.audioDuration, 400000000);
  EXPECT_EQ(std::memcmp(&out.audioFormat, &reader.audio[0].waveFormat, sizeof(WAVEFORMATEX)), 0);
  EXPECT_EQ(out.gopLength, 12u);
  EXPECT_EQ(out.gopIFrames, 1u);
  EXPECT_EQ(out.gopBFrames, 2u);
  EXPECT_EQ(out.gopPFrames, 3u);
  EXPECT_EQ(out.videoFourCC, kMMES);
  EXPECT_EQ(out.chromaCode, 1u);
  EXPECT_EQ(out.bitRate, 8000000u);
  EXPECT_EQ(out.flags, 0u);
  EXPECT_EQ(out.reserved1[3], 0);

  // Film rates set the film-rate flag, as the index writer sets it.
  for (uint32_t code : {1u, 2u}) {
    reader.fill(info, code, 24);
    ASSERT_EQ(t.Info2TransToInfo1(&info, &out), 1);
    EXPECT_EQ(out.flags, ZEM_MEDIA_FLAG_FILM_RATE);
  }
  EXPECT_EQ(out.duration, 10000000);
  // A record without streams: no video, no audio, defaults for their codes.
  info.m_pInfo->Clear();
  ASSERT_EQ(t.Info2TransToInfo1(&info, &out), 1);
  EXPECT_EQ(out.videoCodec, ZEM_VIDEO_CODEC_DEFAULT);
  EXPECT_EQ(out.audioCodec, ZEM_AUDIO_CODEC_DEFAULT);
  EXPECT_EQ(out.hasAudio, 0u);
  EXPECT_EQ(out.duration, 0);
  EXPECT_EQ(t.Info2TransToInfo1(nullptr, &out), 0);
  EXPECT_EQ(t.Info2TransToInfo1(&info, nullptr), 0);
}

// Host record -> second-generation form -> host record gives back every field, for a
// program stream at 24000/1001 and an elementary stream whose writer left the flags 0.
TEST(MediaInfo2Test, BaseRecordRoundTrip) {
  QE_MEDIA_BASE_INFO_ST ps;
  ps.path = CComBSTR(u"/media/d\u00e9mo.vob");
  ps.programStream = 1;
  ps.fileSize = 5000000000ull;
  ps.containerCode = ZEM_CONTAINER_MPEG_PS;
  ps.videoCodec = ZEM_VIDEO_CODEC_MPEG2;
  ps.videoValueA = 1;
  ps.videoValueB = 1;
  ps.duration = 417083333;
  ps.frameRate = 24000.0 / 1001.0;
  ps.frameCount = 10000;
  ps.videoFormat.biSize = 40;
  ps.videoFormat.biWidth = 720;
  ps.videoFormat.biHeight = 480;
  ps.videoFormat.biPlanes = 1;
  ps.videoFormat.biBitCount = 16;
  ps.videoFormat.biCompression = kMMES;
  ps.audioCodec = ZEM_AUDIO_CODEC_MPEG;
  ps.hasAudio = 1;
  ps.audioCount = 3;
  ps.audioDuration = 417000000;
  ps.audioFormat = wave(80, 2, 48000, 24000, 576, 16, 0);
  ps.gopLength = 15;
  ps.gopIFrames = 1;
  ps.gopBFrames = 2;
  ps.gopPFrames = 4;
  ps.videoFourCC = kMMES;
  ps.chromaCode = 2;
  ps.bitRate = 9800000;
  ps.flags = ZEM_MEDIA_FLAG_FILM_RATE;

  QE_MEDIA_BASE_INFO_ST es = ps;
  es.path = CComBSTR(u"clip.m2v");
  es.programStream = 0;
  es.containerCode = ZEM_CONTAINER_MPEG2_ES;
  es.frameRate = 24.0;
  es.flags = 0;
  es.hasAudio = 0;
  es.audioCount = 0;
  es.audioCodec = ZEM_AUDIO_CODEC_DEFAULT;
  es.audioDuration = 0;
  es.audioFormat = WAVEFORMATEX{};

  ZEM_MediaInfoTransformer t;
  for (QE_MEDIA_BASE_INFO_ST* in : {&ps, &es}) {
    SCOPED_TRACE(std::string(zem::utf16ToUtf8(std::u16string(in->path))));
    ZEM_MEDIA_INFO2 info;
    ASSERT_EQ(t.Info1TransToInfo2(in, &info), 1);
    EXPECT_EQ(info.m_pInfo->audioCount, in->audioCount);
    ASSERT_EQ(info.m_pInfo->videoCount, 1u);
    EXPECT_EQ(info.m_pInfo->videoStreams[0].frameRateCode, in == &ps ? 1u : 2u);
    for (uint32_t i = 0; i < info.m_pInfo->audioCount; ++i) {
      EXPECT_EQ(info.m_pInfo->audioStreams[i].audioCodec, ZEM_AUDIO_CODEC_MPEG);
    }
    // Through a clone as the plug-in module hands it on.
    ZEM_MEDIA_INFO2 handed;
    ASSERT_EQ(handed.Clone(&info), 1);
    QE_MEDIA_BASE_INFO_ST back;
    ASSERT_EQ(t.Info2TransToInfo1(&handed, &back), 1);
    EXPECT_EQ(std::u16string(back.path), std::u16string(in->path));
    // Every other byte of the record is the same: from offset 8 (after the path
    // pointer) to the end of audioFormat, and from gopLength to the end.
    const auto* b = reinterpret_cast<const uint8_t*>(&back);
    const auto* a = reinterpret_cast<const uint8_t*>(in);
    EXPECT_EQ(std::memcmp(b + 8, a + 8, 138 - 8), 0);
    EXPECT_EQ(std::memcmp(b + 140, a + 140, sizeof(QE_MEDIA_BASE_INFO_ST) - 140), 0);
    EXPECT_EQ(back.frameRate, in->frameRate);
    EXPECT_EQ(back.duration, in->duration);
    EXPECT_EQ(back.flags, in->flags);
    EXPECT_EQ(back.gopPFrames, in->gopPFrames);
    EXPECT_EQ(back.bitRate, in->bitRate);
    EXPECT_EQ(std::memcmp(&back.audioFormat, &in->audioFormat, sizeof(WAVEFORMATEX)), 0);
  }
}

TEST(MediaInfo2Test, ConversionRejectsNullAndHostileCounts) {
  ZEM_MediaInfoTransformer t;
  QE_MEDIA_BASE_INFO_ST in;
  ZEM_MEDIA_INFO2 info;
  EXPECT_EQ(t.Info1TransToInfo2(nullptr, &info), 0);
  EXPECT_EQ(t.Info1TransToInfo2(&in, nullptr), 0);
  in.audioCount = 0xFFFFFFFF;
  in.hasAudio = 1;
  EXPECT_EQ(t.Info1TransToInfo2(&in, &info), 0);
  EXPECT_EQ(info.m_pInfo->audioCount, 0u);
  EXPECT_EQ(info.m_pInfo->audioStreams, nullptr);
  // A default record carries no video: no video stream record is made.
  in.audioCount = 0;
  ASSERT_EQ(t.Info1TransToInfo2(&in, &info), 1);
  EXPECT_EQ(info.m_pInfo->videoCount, 0u);
}

}  // namespace
