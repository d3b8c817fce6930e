// Writing decoded PCM as a RIFF WAVE file for the audio commands of zemidx.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "api/ZemMediaTypes.h"

namespace zemidx {

// A WAVE file written in pieces: the header first with the data size left open, the
// sizes filled in by finish(). Fails with a clear line when the file cannot be written
// or would pass the format's 4 GiB limit.
class WavOutput {
 public:
  WavOutput(const std::string& path, const WAVEFORMATEX& format);
  ~WavOutput();
  WavOutput(const WavOutput&) = delete;
  WavOutput& operator=(const WavOutput&) = delete;
  void write(const uint8_t* data, size_t size);
  void finish();

 private:
  std::string path_;
  std::FILE* f_ = nullptr;
  uint64_t dataBytes_ = 0;
  WAVEFORMATEX pending_{};
};

}  // namespace zemidx
