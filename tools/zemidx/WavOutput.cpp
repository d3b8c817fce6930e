#include "zemidx/WavOutput.h"

#include "io/ByteReader.h"
#include "zemidx/Command.h"

namespace zemidx {

namespace {

std::vector<uint8_t> header(const WAVEFORMATEX& w, uint32_t dataBytes) {
  zem::LeWriter h(44);
  h.bytes("RIFF", 4);
  h.u32(36 + dataBytes);
  h.bytes("WAVE", 4);
  h.bytes("fmt ", 4);
  h.u32(16);
  h.u16(WAVE_FORMAT_PCM);
  h.u16(w.nChannels);
  h.u32(w.nSamplesPerSec);
  h.u32(w.nAvgBytesPerSec);
  h.u16(w.nBlockAlign);
  h.u16(w.wBitsPerSample);
  h.bytes("data", 4);
  h.u32(dataBytes);
  return h.data();
}

}  // namespace

WavOutput::WavOutput(const std::string& path, const WAVEFORMATEX& format) : path_(path) {
  f_ = std::fopen(path.c_str(), "wb");
  if (!f_) throw Failure("cannot create " + path);
  const auto h = header(format, 0);
  if (std::fwrite(h.data(), 1, h.size(), f_) != h.size()) throw Failure("cannot write " + path);
  pending_ = format;
}

WavOutput::~WavOutput() {
  if (f_) std::fclose(f_);
}

void WavOutput::write(const uint8_t* data, size_t size) {
  if (dataBytes_ + size > 0xFFFFFFFFull - 36) throw Failure("cannot write " + path_ + ": larger than 4 GiB of samples");
  if (size && std::fwrite(data, 1, size, f_) != size) throw Failure("cannot write " + path_);
  dataBytes_ += size;
}

void WavOutput::finish() {
  const auto h = header(pending_, uint32_t(dataBytes_));
  bool ok = std::fseek(f_, 0, SEEK_SET) == 0 && std::fwrite(h.data(), 1, h.size(), f_) == h.size();
  ok = std::fclose(f_) == 0 && ok;
  f_ = nullptr;
  if (!ok) throw Failure("cannot write " + path_);
}

}  // namespace zemidx
