// The C++ side of the Python benchmark: given pictures through the public picture reader
// in one process.
//
//   bench_picture_list MEDIA LIST
//
// MEDIA must be indexed; LIST holds picture numbers (display order), one per line. The
// reader is opened and warmed with picture 0, then every listed picture is decoded in
// the list's order. Prints the seconds the list took.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include "api/ZemPictureReader.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_picture_list MEDIA LIST\n");
    return 2;
  }
  std::vector<int> list;
  std::ifstream in(argv[2]);
  for (int n; in >> n;) list.push_back(n);
  ZEM_MpgIdxPictureReader r;
  r.Initialize();
  ZEM_DECODED_PICTURE pic{};
  if (r.SetInputFile(CString(argv[1])) <= 0 || r.GetPicture(0, pic) <= 0) {
    CString why;
    r.GetLastError(why);
    std::fprintf(stderr, "bench_picture_list: %s\n", why.toUtf8().c_str());
    return 1;
  }
  const auto t0 = std::chrono::steady_clock::now();
  for (int n : list)
    if (r.GetPicture(n, pic) <= 0) {
      std::fprintf(stderr, "bench_picture_list: picture %d cannot be decoded\n", n);
      return 1;
    }
  std::printf("%.6f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return 0;
}
