/*
 * Writes PCM behind a 44-byte WAVE header. The constructor writes a header first, each write
 * counts its bytes, and finish rewrites the header with that count on a seekable output before
 * committing; without finish the output is not committed.
 */
#include "zemidx/WavOutput.h"

#include "io/ByteReader.h"
#include "zemidx/Command.h"

namespace zemidx {

namespace {

std::vector<uint8_t> header(const WAVEFORMATEX& w, uint32_t dataBytes) {
  zem::LeWriter h(44);
  h.bytes("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, so 1000 data bytes give 1036.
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

WavOutput::WavOutput(const std::string& path, const WAVEFORMATEX& format, const std::vector<std::string>& inputs,
                     std::optional<uint64_t> expectedBytes)
    : out_(path, inputs), pending_(format) {
  uint32_t size = 0;
  if (!out_.seekable()) size = expectedBytes && *expectedBytes <= 0xFFFFFFFFull - 36 ? uint32_t(*expectedBytes) : 0xFFFFFFFFu - 36;
  const auto h = header(format, size);
  out_.write(h.data(), h.size());
}

void WavOutput::write(const uint8_t* data, size_t size) {
  // Leaves room for the header's 36 bytes in the 32-bit RIFF size.
  if (dataBytes_ + size > 0xFFFFFFFFull - 36)
    throw Failure("cannot write " + out_.name() + ": larger than 4 GiB of samples");
  out_.write(data, size);
  dataBytes_ += size;
}

void WavOutput::finish() {
  if (out_.seekable()) {
    const auto h = header(pending_, uint32_t(dataBytes_));
    out_.seekTo(0);
    out_.write(h.data(), h.size());
  }
  out_.commit();
}

}  // namespace zemidx
