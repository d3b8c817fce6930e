// bench_open_bench MEDIA [RUNS]: the cost of opening an indexed program stream in
// process, best of RUNS (default 20) runs, in milliseconds:
//   - the index reader's open (SetInputFile), and the open with video frame 100 read;
//   - the picture reader's open, and the open with picture 100 decoded;
//   - the first of those runs, made before any other, which also loads libavcodec and
//     the libraries behind it: less the best run, that is libav's first load;
//   - parts of the picture reader's open: its coded-frame source (media, index and
//     check), and the MPEG-2 decoder's open with 4 slice threads (the reader's most) and
//     with libavcodec's own count (one thread per core and one more).
// MEDIA must be indexed and should be in the page cache.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "outside/mpeg2dec/Mpeg2VideoDecoder.h"
#include "reader/CodedFrameSource.h"
#include "reader/MpgIdxFileReader.h"
#include "reader/MpgIdxPictureReader.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double bestMs(int runs, F f) {
  double b = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    if (!f()) {
      std::fprintf(stderr, "bench_open_bench: a run failed\n");
      std::exit(1);
    }
    b = std::min(b, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MEDIA [RUNS]\n", argv[0]);
    return 2;
  }
  const CString media(argv[1]);
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;

  const auto decodePicture = [&] {
    QeMpgIdxPictureReader p;
    ZEM_DECODED_PICTURE pic;
    return p.SetInputFile(media) == 1 && p.GetPicture(100, pic) == 1;
  };
  const double first = bestMs(1, decodePicture);

  const double open = bestMs(runs, [&] {
    QeMpgIdxFileReader r;
    return r.SetInputFile(media) == 1;
  });
  const double frame = bestMs(runs, [&] {
    QeMpgIdxFileReader r;
    if (r.SetInputFile(media) != 1) return false;
    int size = 0, type = 0;
    if (r.GetFrame(nullptr, 100, &size, type) <= 0 || size <= 0) return false;
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    return r.GetFrame(bytes.data(), 100, &size, type) == 1;
  });
  const double pictureOpen = bestMs(runs, [&] {
    QeMpgIdxPictureReader p;
    return p.SetInputFile(media) == 1;
  });
  const double picture = bestMs(runs, decodePicture);
  const double source = bestMs(runs, [&] {
    std::string error;
    return zem::openPsFrameSource(media, &error) != nullptr;
  });
  const auto decoderOpen = [](int threads) {
    return [threads] {
      zem::CMpeg2VideoDecoder d;
      return d.open(threads);
    };
  };
  const double decoder = bestMs(runs, decoderOpen(4));
  const double decoderAuto = bestMs(runs, decoderOpen(0));
  std::printf("index reader open          %8.3f ms\n", open);
  std::printf("  ... and video frame 100  %8.3f ms\n", frame);
  std::printf("picture reader open        %8.3f ms\n", pictureOpen);
  std::printf("    ... its coded-frame source %6.3f ms\n", source);
  std::printf("    ... a decoder's open, 4 threads  %6.3f ms (libavcodec's count: %.3f ms)\n", decoder, decoderAuto);
  std::printf("  ... and picture 100      %8.3f ms\n", picture);
  std::printf("  ... the first such run   %8.3f ms  (libav's first load: %.3f ms)\n", first, first - picture);
  return 0;
}
