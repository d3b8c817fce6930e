// Combined-reader road: one ZEM_MpgIdxReader2 on an indexed VOB (index it first with
// vob_frame or zemidx index) gives the coded bytes of video frame N (stream order) and
// the decoded audio of one stream that plays during that frame: at f frames per second
// frame N spans the samples floor(N x rate / f) up to floor((N + 1) x rate / f), sample
// 0 being the start of the video. The audio is written as raw interleaved PCM.
//
//   reader2 MOVIE.vob N STREAM FRAME.m2v AUDIO.pcm
#include <zemmpgidx.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Frames per second as num / den, from the MPEG-2 frame_rate_code.
bool frameRate(uint32_t code, long long& num, long long& den) {
  static const long long kNum[] = {0, 24000, 24, 25, 30000, 30, 50, 60000, 60};
  static const long long kDen[] = {1, 1001, 1, 1, 1001, 1, 1, 1001, 1};
  if (code < 1 || code > 8) return false;
  num = kNum[code];
  den = kDen[code];
  return true;
}

bool writeFile(const char* path, const unsigned char* data, int size) {
  FILE* f = std::fopen(path, "wb");
  bool ok = f && std::fwrite(data, 1, size_t(size), f) == size_t(size);
  if (f) ok = std::fclose(f) == 0 && ok;
  if (!ok) std::fprintf(stderr, "reader2: cannot write %s\n", path);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s MOVIE.vob N STREAM FRAME.m2v AUDIO.pcm\n", argv[0]);
    return 2;
  }
  const int n = std::atoi(argv[2]);
  const int stream = std::atoi(argv[3]);

  ZEM_MpgIdxReader2 reader;
  reader.Initialize();
  ZEM_MEDIA_INFO2 info;
  if (reader.SetInputFile(CComBSTR(argv[1])) != 1 || reader.GetInfo(&info) != 1 || info.m_pInfo->videoCount == 0) {
    std::fprintf(stderr, "reader2: cannot open %s with its index (index it first, e.g. with vob_frame)\n", argv[1]);
    return 1;
  }
  const QE_VIDEO_STREAM_INFO& video = info.m_pInfo->videoStreams[0];
  std::printf("%u frames, %dx%d, frame rate code %u; %u audio streams\n", video.frameCount,
              video.videoFormat.biWidth, video.videoFormat.biHeight, video.frameRateCode, info.m_pInfo->audioCount);
  if (n < 0 || uint32_t(n) >= video.frameCount) {
    std::fprintf(stderr, "reader2: frame %d out of range: %s has %u frames\n", n, argv[1], video.frameCount);
    return 1;
  }
  if (stream < 0 || uint32_t(stream) >= info.m_pInfo->audioCount) {
    std::fprintf(stderr, "reader2: audio stream %d out of range: %s has %u audio streams\n", stream, argv[1],
                 info.m_pInfo->audioCount);
    return 1;
  }

  // The frame's bytes stay the reader's until its next GetVideoFrame.
  unsigned char* frame = nullptr;
  int size = 0, type = 0;
  if (reader.GetVideoFrame(0, n, &frame, size, type) != 1 || !frame) {
    std::fprintf(stderr, "reader2: cannot read frame %d of %s\n", n, argv[1]);
    return 1;
  }
  std::printf("frame %d: picture type %d, %d bytes\n", n, type, size);
  if (!writeFile(argv[4], frame, size)) return 1;

  // The samples come in the stream's own decoded format; its rate gives the frame's span.
  WAVEFORMATEX format{};
  reader.GetOutputAudioFormat(stream, format);
  long long num = 0, den = 1;
  if (!frameRate(video.frameRateCode, num, den) || format.nSamplesPerSec == 0) {
    std::fprintf(stderr, "reader2: %s has no frame rate or audio rate to align the audio to\n", argv[1]);
    return 1;
  }
  const long long rate = format.nSamplesPerSec;
  const long long first = n * rate * den / num;
  const long long count = (n + 1LL) * rate * den / num - first;
  unsigned char* pcm = nullptr;
  int bytes = 0;
  if (reader.GetAudioSample(stream, first, int(count), &pcm, bytes) <= 0 || !pcm) {
    std::fprintf(stderr, "reader2: no decoded audio of stream %d for frame %d\n", stream, n);
    return 1;
  }
  std::printf("audio stream %d: samples %lld-%lld, %u Hz, %u channels, %u bits, %d bytes\n", stream, first,
              first + count - 1, unsigned(format.nSamplesPerSec), unsigned(format.nChannels),
              unsigned(format.wBitsPerSample), bytes);
  return writeFile(argv[5], pcm, bytes) ? 0 : 1;
}
