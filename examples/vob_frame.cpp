// Program-stream road: build the side index of a VOB on the library's worker thread,
// polling its progress as a host's user interface would, then open the VOB through its
// index and write the coded bytes of video frame N (stream order) to a file, with the
// nearest key frame at or before it.
//
//   vob_frame MOVIE.vob N OUT
#include <zemmpgidx.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// Builds the index where the settings file's rule puts it (beside the VOB by default),
// which is where the reader looks for it.
bool buildIndex(const char* vob) {
  ZEM_MpgIdxFileWriter writer;
  writer.Initialize();
  if (writer.SetInputFile(CString(vob)) != 1) return false;
  QE_MEDIA_BASE_INFO_ST* info = nullptr;
  if (writer.GetInfo(&info) == 1 && info) {
    std::printf("picture %dx%d, %.3f frames/s, %u audio streams\n", info->videoFormat.biWidth,
                info->videoFormat.biHeight, info->frameRate, info->audioCount);
  }
  if (writer.Start() != 1) return false;
  MPG_IDX_PROGRESS_INFO progress;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    writer.GetProgress(progress);
  } while (!progress.finished && progress.percent >= 0);
  writer.WaitForFinished();
  writer.GetProgress(progress);
  if (progress.percent < 0) {
    std::fprintf(stderr, "vob_frame: indexing failed (%d)\n", progress.percent);
    return false;
  }
  std::printf("indexed %u video frames\n", progress.videoFrames);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MOVIE.vob N OUT\n", argv[0]);
    return 2;
  }
  const int n = std::atoi(argv[2]);
  if (!buildIndex(argv[1])) {
    std::fprintf(stderr, "vob_frame: cannot index %s\n", argv[1]);
    return 1;
  }

  ZEM_MpgIdxFileReader reader;
  reader.Initialize();
  if (reader.SetInputFile(CComBSTR(argv[1])) != 1) {
    std::fprintf(stderr, "vob_frame: cannot open %s through its index\n", argv[1]);
    return 1;
  }
  QE_MEDIA_BASE_INFO_ST* info = nullptr;
  reader.GetInfo(&info);
  if (info) std::printf("frames %u\n", info->frameCount);

  // Ask for the size first, then fetch the bytes.
  int size = 0, type = 0;
  if (reader.GetFrame(nullptr, n, &size, type) != 1) {
    std::fprintf(stderr, "vob_frame: no frame %d\n", n);
    return 1;
  }
  std::vector<unsigned char> frame(static_cast<size_t>(size));
  if (reader.GetFrame(frame.data(), n, &size, type) != 1) return 1;
  std::printf("frame %d: picture type %d, %d bytes; key frame at or before it: %d\n", n, type, size,
              reader.GetNearestKeyFrame(n, ZEM_KEYFRAME_BACKWARD));

  FILE* out = std::fopen(argv[3], "wb");
  if (!out || std::fwrite(frame.data(), 1, frame.size(), out) != frame.size()) {
    std::fprintf(stderr, "vob_frame: cannot write %s\n", argv[3]);
    return 1;
  }
  std::fclose(out);
  return 0;
}
