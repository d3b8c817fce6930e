// Random access to decoded pictures against linear decoding:
//
//   bench_picture_random MEDIA [PICTURES]
//
// MEDIA must be indexed. Decodes the whole stream once in display order through the
// reader (so the cost of one GOP is the whole decode's time divided by its GOP count),
// then PICTURES (default 1000) pictures chosen at random with a fixed seed, each from a
// reader that has just served another random picture, and prints the mean time per
// random picture and its ratio to one GOP's linear decode.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "reader/MpgIdxPictureReader.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_picture_random MEDIA [PICTURES]\n");
    return 2;
  }
  const int samples = argc > 2 ? std::atoi(argv[2]) : 1000;
  using clock = std::chrono::steady_clock;
  QeMpgIdxPictureReader r;
  if (r.SetInputFile(CString(argv[1])) <= 0) {
    std::fprintf(stderr, "bench_picture_random: %s\n", r.lastError().c_str());
    return 1;
  }
  const int pictures = r.GetPictureCount();
  int gops = 0;
  for (uint8_t t : r.source()->pictureTypes()) gops += t == 1;  // one I picture per GOP
  if (pictures == 0 || gops == 0) {
    std::fprintf(stderr, "bench_picture_random: no pictures\n");
    return 1;
  }
  ZEM_DECODED_PICTURE pic{};
  auto t0 = clock::now();
  for (int f = 0; f < pictures; ++f)
    if (r.GetPicture(f, pic) <= 0) {
      std::fprintf(stderr, "bench_picture_random: picture %d: %s\n", f, r.lastError().c_str());
      return 1;
    }
  const double linear = std::chrono::duration<double>(clock::now() - t0).count();

  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> pick(0, pictures - 1);
  const int64_t decodedBefore = r.picturesDecoded();
  t0 = clock::now();
  for (int i = 0; i < samples; ++i) {
    const int f = pick(rng);
    if (r.GetPicture(f, pic) <= 0) {
      std::fprintf(stderr, "bench_picture_random: picture %d: %s\n", f, r.lastError().c_str());
      return 1;
    }
  }
  const double random = std::chrono::duration<double>(clock::now() - t0).count();
  const double perGop = linear / gops;
  const double perRandom = random / samples;
  std::printf("stream:             %d pictures, %d GOPs (%.1f pictures per GOP)\n", pictures, gops,
              double(pictures) / gops);
  std::printf("linear decode:      %.3f s, %.2f ms per GOP\n", linear, perGop * 1000);
  std::printf("random pictures:    %d in %.3f s, %.2f ms each, %.1f coded pictures decoded each\n", samples, random,
              perRandom * 1000, double(r.picturesDecoded() - decodedBefore) / samples);
  std::printf("ratio random picture / GOP decode: %.2f (target: at most 1.5)\n", perRandom / perGop);
  return 0;
}
