// bench_dvd_reader VOBS IFO [SEEKS]: the DVD reader over one title in DVD mode.
//
//   read   every video frame, then every audio frame of each audio stream (a fresh
//          reader per stream, as each audio reader follows one stream)
//   seek   SEEKS (default 1000) random SeekToTime + one video frame, against reading one
//          VOBU sequentially (the sequential pass's time per VOBU of the address map)
//
// Prints the counts, the times and the ratio; VOBS is one path or several joined by "+".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "dvd/DvdReader.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s VOBS IFO [SEEKS]\n", argv[0]);
    return 2;
  }
  const CString vobs(argv[1]), ifo(argv[2]);
  const int seeks = argc > 3 ? std::atoi(argv[3]) : 1000;

  QeDvdReader r;
  if (r.Open(vobs, ifo) != 1 || !r.dvdMode()) {
    std::fprintf(stderr, "cannot open the title in DVD mode\n");
    return 1;
  }
  QE_DVD_TITLE_INFO info;
  r.GetTitleInfo(info);

  // Every video frame, then every audio frame.
  double t0 = now();
  QE_DVD_VIDEO_FRAME v{};
  uint64_t videoFrames = 0, videoBytes = 0;
  while (r.GetNextVideoFrame(v) == 1) {
    ++videoFrames;
    videoBytes += v.size;
  }
  const double tVideo = now() - t0;
  uint64_t audioFrames = 0, audioBytes = 0;
  double t1 = now();
  for (int k = 0; k < info.audioCount; ++k) {
    QeDvdReader a;
    a.Open(vobs, ifo);
    QE_DVD_AUDIO_FRAME f{};
    while (a.GetNextAudioFrame(k, f) == 1) {
      ++audioFrames;
      audioBytes += f.size;
    }
    delete[] f.data;
  }
  const double tAudio = now() - t1;
  const uint32_t vobus = r.vobuCount();
  std::printf("title:              %u s, %u VOBUs, %u audio streams\n", info.durationSec, vobus,
              unsigned(info.audioCount));
  std::printf("video frames:       %llu (%llu bytes) in %.3f s\n", (unsigned long long)videoFrames,
              (unsigned long long)videoBytes, tVideo);
  std::printf("audio frames:       %llu (%llu bytes) in %.3f s\n", (unsigned long long)audioFrames,
              (unsigned long long)audioBytes, tAudio);
  std::printf("read all:           %.3f s\n", tVideo + tAudio);

  // Random seeks by time, each followed by one frame.
  std::mt19937 rng(13);
  std::uniform_real_distribution<double> when(0.0, info.durationSec > 1 ? double(info.durationSec) : 1.0);
  double t2 = now();
  int landed = 0;
  for (int i = 0; i < seeks; ++i) {
    if (r.SeekToTime(when(rng)) < 0) continue;
    if (r.GetNextVideoFrame(v) == 1) ++landed;
  }
  const double tSeek = now() - t2;
  const double perSeek = seeks ? tSeek / seeks * 1e6 : 0;
  const double perVobu = vobus ? tVideo / vobus * 1e6 : 0;
  std::printf("seeks:              %d (%d landed) in %.3f s\n", seeks, landed, tSeek);
  std::printf("seek + one frame:   %.1f us mean\n", perSeek);
  std::printf("one VOBU read:      %.1f us mean (sequential pass)\n", perVobu);
  std::printf("ratio seek / VOBU:  %.2f\n", perVobu > 0 ? perSeek / perVobu : 0.0);
  return 0;
}
