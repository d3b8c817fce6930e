// Decoded-picture road: open an indexed VOB (index it first with vob_frame or zemidx
// index), decode picture N in display order and write it as a binary PGM (the luma
// plane as decoded) or PPM (RGB, converted here with the BT.601 studio-range matrix).
//
//   picture MOVIE.vob N OUT.pgm|OUT.ppm
#include <zemmpgidx.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

uint8_t clamp8(double v) { return uint8_t(std::clamp(v + 0.5, 0.0, 255.0)); }

// Rows of the picture: luma as it is, or RGB with each chroma sample covering the luma
// samples it belongs to (4:2:0, 4:2:2 or 4:4:4).
std::vector<uint8_t> image(const ZEM_DECODED_PICTURE& p, bool rgb) {
  std::vector<uint8_t> out;
  out.reserve(size_t(p.width) * p.height * (rgb ? 3 : 1));
  for (int y = 0; y < p.height; ++y) {
    const uint8_t* luma = p.planes[0] + size_t(y) * p.strides[0];
    if (!rgb) {
      out.insert(out.end(), luma, luma + p.width);
      continue;
    }
    const int cy = y * p.chromaHeight / p.height;
    const uint8_t* cb = p.planes[1] + size_t(cy) * p.strides[1];
    const uint8_t* cr = p.planes[2] + size_t(cy) * p.strides[2];
    for (int x = 0; x < p.width; ++x) {
      const int cx = x * p.chromaWidth / p.width;
      const double l = 1.164 * (luma[x] - 16), u = cb[cx] - 128.0, v = cr[cx] - 128.0;
      out.push_back(clamp8(l + 1.596 * v));
      out.push_back(clamp8(l - 0.392 * u - 0.813 * v));
      out.push_back(clamp8(l + 2.017 * u));
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string out = argc == 4 ? argv[3] : "";
  const std::string ext = out.size() > 4 ? out.substr(out.size() - 4) : "";
  char* end = nullptr;
  const long n = argc == 4 ? std::strtol(argv[2], &end, 10) : -1;
  if (argc != 4 || *end || n < 0 || (ext != ".pgm" && ext != ".ppm")) {
    std::fprintf(stderr, "usage: %s MOVIE.vob N OUT.pgm|OUT.ppm\n", argv[0]);
    return 2;
  }
  ZEM_MpgIdxPictureReader reader;
  reader.Initialize();
  if (reader.SetInputFile(CString(argv[1])) != 1) {
    std::fprintf(stderr, "picture: cannot open %s with its index (index it first, e.g. with vob_frame)\n", argv[1]);
    return 1;
  }
  const int count = reader.GetPictureCount();
  if (n >= count) {
    std::fprintf(stderr, "picture: picture %ld out of range: %s has %d pictures\n", n, argv[1], count);
    return 1;
  }
  // The planes stay the reader's until its next GetPicture.
  ZEM_DECODED_PICTURE pic{};
  if (reader.GetPicture(int32_t(n), pic) != 1) {
    std::fprintf(stderr, "picture: picture %ld of %s cannot be decoded\n", n, argv[1]);
    return 1;
  }
  std::printf("picture %d (coded frame %d of %d): %c, pts %lld, %dx%d, %s%s%s\n", pic.frame, pic.codedFrame,
              reader.GetCodedFrameCount(), "?IPB"[pic.pictureType >= 1 && pic.pictureType <= 3 ? pic.pictureType : 0],
              static_cast<long long>(pic.pts), pic.width, pic.height, pic.progressive ? "progressive" : "interlaced",
              pic.topFieldFirst ? ", top field first" : "", pic.repeatFirstField ? ", repeat first field" : "");

  const bool rgb = ext == ".ppm";
  const std::vector<uint8_t> pixels = image(pic, rgb);
  FILE* f = std::fopen(out.c_str(), "wb");
  bool ok = f && std::fprintf(f, "%s\n%d %d\n255\n", rgb ? "P6" : "P5", pic.width, pic.height) > 0 &&
            std::fwrite(pixels.data(), 1, pixels.size(), f) == pixels.size();
  if (f) ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "picture: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
