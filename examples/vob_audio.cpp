// Decoded-audio road: read PCM samples of one audio stream of an indexed VOB (index it
// first with vob_frame or zemidx index), sample 0 being the start of the video, and write
// them as raw interleaved PCM.
//
//   vob_audio MOVIE.vob STREAM START COUNT OUT.pcm
#include <zemmpgidx.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s MOVIE.vob STREAM START COUNT OUT.pcm\n", argv[0]);
    return 2;
  }
  ZEM_MpgIdxAudioReader reader;
  reader.Initialize();
  if (reader.SetInputFile(CComBSTR(argv[1])) != 1) {
    std::fprintf(stderr, "vob_audio: cannot open %s through its index\n", argv[1]);
    return 1;
  }
  // Output mode 1: one stream with all its channels, in its decoded format.
  int mode = 1;
  reader.ConfigureObj(0, nullptr, 0, &mode, sizeof mode);
  QE_MEDIA_BASE_INFO_ST info;
  reader.GetItemInfo(&info);
  std::printf("%u audio streams; first: %u Hz, %u channels, %u bits\n", info.audioCount,
              info.audioFormat.nSamplesPerSec, info.audioFormat.nChannels, info.audioFormat.wBitsPerSample);

  AudioReaderDataIn request;
  request.stream = std::atoi(argv[2]);
  request.start = std::atoll(argv[3]);
  request.count = std::atoi(argv[4]);
  unsigned char* pcm = nullptr;
  int size = 0;
  if (reader.GetSamples(request, &pcm, size, nullptr) <= 0 || !pcm) {
    std::fprintf(stderr, "vob_audio: no samples from stream %d\n", request.stream);
    return 1;
  }
  std::printf("stream %d: %d samples from %lld, %d bytes\n", request.stream, request.count,
              static_cast<long long>(request.start), size);
  FILE* out = std::fopen(argv[5], "wb");
  if (!out || std::fwrite(pcm, 1, size_t(size), out) != size_t(size)) {
    std::fprintf(stderr, "vob_audio: cannot write %s\n", argv[5]);
    return 1;
  }
  std::fclose(out);
  return 0;
}
