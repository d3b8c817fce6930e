// Random one-second requests against a sequential read of the same number of samples:
//   bench_audio_random MEDIA STREAM [REQUESTS]
// prints the time of a whole sequential read in one-second requests, of REQUESTS
// (default 1000) requests of one second at random places, and the ratio of the random
// requests' time per sample to the sequential time per sample.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "audio/MpgIdxAudioReader.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s MEDIA STREAM [REQUESTS]\n", argv[0]);
    return 2;
  }
  const uint32_t k = uint32_t(std::atoi(argv[2]));
  const int requests = argc > 3 ? std::atoi(argv[3]) : 1000;
  qeMpgIdxAudioReader r;
  if (r.SetInputFile(CComBSTR(argv[1])) < 1) {
    std::fprintf(stderr, "cannot open %s with its index\n", argv[1]);
    return 1;
  }
  WAVEFORMATEX f{};
  int64_t first = 0, end = 0;
  if (!r.outputFormat(k, f) || !r.streamSpan(k, first, end) || end - first < 2 * int64_t(f.nSamplesPerSec)) {
    std::fprintf(stderr, "stream %u missing or shorter than 2 s\n", k);
    return 1;
  }
  const int32_t second = int32_t(f.nSamplesPerSec);
  using clock = std::chrono::steady_clock;
  uint8_t* d = nullptr;
  int size = 0;
  const auto t0 = clock::now();
  int64_t sequential = 0;
  for (int64_t s = std::max<int64_t>(first, 0); s < end; s += second, sequential += second)
    if (r.GetSamples(s, second, k, &d, size) < 1) return 1;
  const double seqTime = std::chrono::duration<double>(clock::now() - t0).count();

  qeMpgIdxAudioReader random;
  random.SetInputFile(CComBSTR(argv[1]));
  std::mt19937_64 rng(12345);
  std::uniform_int_distribution<int64_t> at(std::max<int64_t>(first, 0), end - second);
  const auto t1 = clock::now();
  for (int i = 0; i < requests; ++i)
    if (random.GetSamples(at(rng), second, k, &d, size) < 1) return 1;
  const double rndTime = std::chrono::duration<double>(clock::now() - t1).count();
  const double perSampleSeq = seqTime / double(sequential);
  const double perSampleRnd = rndTime / (double(requests) * second);
  std::printf("sequential: %.3f s for %.1f s of audio (%.0fx real time)\n", seqTime,
              double(sequential) / second, double(sequential) / second / seqTime);
  std::printf("random:     %.3f s for %d one-second requests\n", rndTime, requests);
  std::printf("random / sequential per sample: %.2f\n", perSampleRnd / perSampleSeq);
  return 0;
}
