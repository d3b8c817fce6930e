// Elementary-stream road: index an MPEG-2 video elementary stream, print its media
// information and write the coded bytes of frame N to a file.
//
//   es_frame VIDEO.m2v N OUT
#include <zemmpgidx.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s VIDEO.m2v N OUT\n", argv[0]);
    return 2;
  }
  const int32_t n = std::atoi(argv[2]);

  // The writer runs its job on this thread and leaves VIDEO.m2v.idx beside the stream.
  ZEM_ESFileIdxWriter writer;
  writer.Initialize();
  if (writer.SetInputFile(CString(argv[1])) != 1 || writer.Start() != 1) {
    std::fprintf(stderr, "es_frame: cannot index %s\n", argv[1]);
    return 1;
  }

  ZEM_ESFileIdxReader reader;
  reader.Initialize();
  QE_MEDIA_BASE_INFO_ST info;
  if (reader.SetInputFile(CString(argv[1])) != 1 || reader.GetMediaInfo(info) != 1) {
    std::fprintf(stderr, "es_frame: cannot read the index of %s\n", argv[1]);
    return 1;
  }
  std::printf("library %s\n", ZEM_GetLibraryVersion());
  std::printf("frames %u, %dx%d, %.3f frames/s\n", info.frameCount, info.videoFormat.biWidth,
              info.videoFormat.biHeight, info.frameRate);

  // Ask for the size first, then fetch the bytes.
  int32_t size = 0, type = 0;
  if (reader.GetFrame(n, nullptr, size, type) != 1) {
    std::fprintf(stderr, "es_frame: no frame %d\n", n);
    return 1;
  }
  std::vector<uint8_t> frame(static_cast<size_t>(size));
  if (reader.GetFrame(n, frame.data(), size, type) != 1) return 1;
  std::printf("frame %d: picture type %d, %d bytes\n", n, type, size);

  FILE* out = std::fopen(argv[3], "wb");
  if (!out || std::fwrite(frame.data(), 1, frame.size(), out) != frame.size()) {
    std::fprintf(stderr, "es_frame: cannot write %s\n", argv[3]);
    return 1;
  }
  std::fclose(out);
  return 0;
}
