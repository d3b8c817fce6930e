// Program-stream road: build the side index of a VOB on the library's worker thread,
// polling its progress as a host's user interface would, then print what it found.
//
//   vob_index MOVIE.vob [INDEX.idx]
#include <zemmpgidx.h>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s MOVIE.vob [INDEX.idx]\n", argv[0]);
    return 2;
  }
  ZEM_MpgIdxFileWriter writer;
  writer.Initialize();
  if (writer.SetInputFile(CString(argv[1])) != 1) {
    std::fprintf(stderr, "vob_index: cannot open %s\n", argv[1]);
    return 1;
  }
  // Without an output path the index goes where the settings file's rule puts it.
  if (argc == 3 && writer.SetOutputFile(CString(argv[2])) != 1) return 1;

  QE_MEDIA_BASE_INFO_ST* info = nullptr;
  if (writer.GetInfo(&info) == 1 && info) {
    std::printf("picture %dx%d, %.3f frames/s, %u audio streams\n", info->videoFormat.biWidth,
                info->videoFormat.biHeight, info->frameRate, info->audioCount);
  }

  if (writer.Start() != 1) return 1;
  MPG_IDX_PROGRESS_INFO progress;
  for (;;) {
    writer.GetProgress(progress);
    if (progress.finished || progress.percent < 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  writer.WaitForFinished();
  writer.GetProgress(progress);
  if (progress.percent < 0) {
    std::fprintf(stderr, "vob_index: indexing failed (%d)\n", progress.percent);
    return 1;
  }
  std::printf("indexed %u video frames, %llu bytes\n", progress.videoFrames,
              static_cast<unsigned long long>(progress.processedBytes));
  return 0;
}
