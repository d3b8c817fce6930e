// bench_frame_read_bench MEDIA [CALLS]: frame reads through the index against plain
// reads of the same bytes, and the whole video stream through the index against
// ffmpeg's stream copy. MEDIA must be indexed and should be in the page cache.
//
// Prints, measured in this run:
//   - CALLS (default 10000) GetFrame calls of random frames against CALLS preads of the
//     byte ranges those frames occupy in the media (from the start code of the packet
//     in which the frame begins to its last byte), best of three: the ratio (target: at most 2);
//   - every frame in order through GetFrame against
//     `ffmpeg -i MEDIA -map 0:v -c copy -f mpeg2video -y /dev/null`: the ratio
//     ffmpeg / index reader (target: above 1).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "reader/MpgIdxFileReader.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

template <class F>
double best(int runs, F f) {
  double b = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    b = std::min(b, seconds(t0, Clock::now()));
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MEDIA [CALLS]\n", argv[0]);
    return 2;
  }
  const std::string media = argv[1];
  const int calls = argc > 2 ? std::atoi(argv[2]) : 10000;

  auto tOpen = Clock::now();
  QeMpgIdxFileReader reader;
  if (reader.SetInputFile(CString(media)) != 1) {
    std::fprintf(stderr, "cannot open %s with its index\n", media.c_str());
    return 1;
  }
  const double openTime = seconds(tOpen, Clock::now());
  const uint32_t n = reader.frameCount();
  if (n < 2) {
    std::fprintf(stderr, "%s has too few frames\n", media.c_str());
    return 1;
  }
  const int fd = open(media.c_str(), O_RDONLY);
  if (fd < 0) return 1;
  const off_t mediaSize = lseek(fd, 0, SEEK_END);

  // The bytes of the media a frame occupies: from the start code of the packet in which
  // it begins to its last byte, which lies in the packet where the next frame begins, at
  // that frame's payload offset.
  auto frameRange = [&](uint32_t f) -> std::pair<uint64_t, uint64_t> {
    VideoFrameInfo e, next;
    if (!reader.videoEntry(f, e)) return {0, 0};
    uint64_t end = uint64_t(mediaSize);
    if (f + 1 < n && reader.videoEntry(f + 1, next)) {
      uint8_t h[9] = {};
      if (pread(fd, h, sizeof h, off_t(next.packetPos)) == 9) end = next.packetPos + 9 + h[8] + next.offset;
    }
    end = std::min<uint64_t>(std::max<uint64_t>(end, e.packetPos), uint64_t(mediaSize));
    return {e.packetPos, end - e.packetPos};
  };
  std::vector<int> frames(static_cast<size_t>(calls));
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> pick(0, int(n) - 1);
  for (int& f : frames) f = pick(rng);

  std::vector<uint8_t> buf(16 << 20);
  uint64_t frameBytes = 0, rangeBytes = 0;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  ranges.reserve(frames.size());
  for (int f : frames) {
    int size = 0, type = 0;
    reader.GetFrame(nullptr, f, &size, type);
    frameBytes += uint64_t(size);
    ranges.push_back(frameRange(uint32_t(f)));
    rangeBytes += ranges.back().second;
  }

  int failures = 0;
  const double tFrames = best(3, [&] {
    for (int f : frames) {
      int size = 0, type = 0;
      if (reader.GetFrame(nullptr, f, &size, type) != 1 || size_t(size) > buf.size() ||
          reader.GetFrame(buf.data(), f, &size, type) != 1)
        ++failures;
    }
  });
  const double tPread = best(3, [&] {
    for (const auto& [from, len] : ranges) {
      if (pread(fd, buf.data(), std::min<uint64_t>(len, buf.size()), off_t(from)) < 0) ++failures;
    }
  });

  // Every frame in order.
  uint64_t allBytes = 0;
  const double tAll = best(2, [&] {
    allBytes = 0;
    for (uint32_t f = 0; f < n; ++f) {
      int size = 0, type = 0;
      if (reader.GetFrame(nullptr, int(f), &size, type) != 1 || size_t(size) > buf.size() ||
          reader.GetFrame(buf.data(), int(f), &size, type) != 1)
        ++failures;
      allBytes += uint64_t(size);
    }
  });
  const std::string cmd = "ffmpeg -nostdin -v error -i '" + media + "' -map 0:v -c copy -f mpeg2video -threads 1 -y /dev/null";
  int ffmpegStatus = 0;
  const double tFfmpeg = best(2, [&] { ffmpegStatus |= std::system(cmd.c_str()); });
  close(fd);

  std::printf("media:                 %s, %lld bytes, %u frames (open %.3f s)\n", media.c_str(), (long long)mediaSize, n,
              openTime);
  std::printf("random GetFrame:       %d calls, %.1f MB of frames, %.4f s (%.2f us per frame)\n", calls,
              double(frameBytes) / 1e6, tFrames, tFrames * 1e6 / calls);
  std::printf("pread of the ranges:   %d calls, %.1f MB, %.4f s (%.2f us per range)\n", calls, double(rangeBytes) / 1e6,
              tPread, tPread * 1e6 / calls);
  std::printf("all frames in order:   %.1f MB of frames, %.3f s (%.0f MB/s of media)\n", double(allBytes) / 1e6, tAll,
              double(mediaSize) / tAll / 1e6);
  std::printf("ffmpeg -c copy:        %.3f s%s\n", tFfmpeg, ffmpegStatus ? " (ffmpeg reported an error)" : "");
  std::printf("ratio random GetFrame / pread:      %.2f (target: at most 2)\n", tFrames / tPread);
  std::printf("ratio ffmpeg copy / frames in order: %.2f (target: above 1)\n", tFfmpeg / tAll);
  if (failures) std::printf("failed frame reads:    %d\n", failures);
  return failures ? 1 : 0;
}
