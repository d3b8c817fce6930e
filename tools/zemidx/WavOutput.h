// Writing decoded PCM as a RIFF WAVE file for the audio commands of zemidx.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "api/ZemMediaTypes.h"
#include "zemidx/OutputFile.h"

namespace zemidx {

// A WAVE file written in pieces through an OutputFile ("-" for the standard output):
// the header first, the sizes filled in by finish() where the output can be rewound.
// On a pipe the header carries expectedBytes when the caller knows the amount, else
// the largest sizes (as other tools write an unbounded WAVE stream). Fails with a
// clear line when the file cannot be written or would pass the format's 4 GiB limit.
class WavOutput {
 public:
  WavOutput(const std::string& path, const WAVEFORMATEX& format, const std::vector<std::string>& inputs = {},
            std::optional<uint64_t> expectedBytes = std::nullopt);
  WavOutput(const WavOutput&) = delete;
  WavOutput& operator=(const WavOutput&) = delete;
  void write(const uint8_t* data, size_t size);
  void finish();

 private:
  OutputFile out_;
  uint64_t dataBytes_ = 0;
  WAVEFORMATEX pending_{};
};

}  // namespace zemidx
