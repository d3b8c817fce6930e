/*
 * Decodes the audio that belongs to one video frame and writes it as a WAV file, reports it, or
 * both. An audio reader opened on the same media supplies the stream count and the stream's own
 * format; the index reader is then switched to audio mode with that format and fetches the
 * samples. The mode and the stream settings must be in place before the first GetFrame, and the
 * buffer can be sized only after it.
 */
#include "zemidx/FrameAudio.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "audio/MpgIdxAudioReader.h"
#include "outside/mpeg2dec/Mpeg2VideoDecoder.h"
#include "reader/MpgIdxFileReader.h"
#include "zemidx/ReaderCommon.h"
#include "zemidx/WavOutput.h"

namespace zemidx {

void runFrameAudio(Context& ctx, const std::string& media, long long n, int stream, const std::string& out) {
  zem::quietDecoderDiagnostics();
  const bool toFile = !out.empty();
  if (!toFile && !ctx.json) throw Failure("the frame's audio is written as a WAV file: give -o OUT.wav (- for the standard output)");
  if (out == "-") {
    if (isatty(STDOUT_FILENO)) throw Failure("the WAV data is binary: redirect the standard output or give -o OUT.wav");
    setStandardOutputTaken();
  }
  QeMpgIdxFileReader reader;
  openIndexedStream(reader, media);
  const uint32_t count = reader.frameCount();
  if (n < 0 || n >= (long long)count)
    throw Failure("frame " + std::to_string(n) + " out of range: " + media + " has " + std::to_string(count) +
                  " frames");
  // The stream's own decoded format, so that the samples come unconverted.
  qeMpgIdxAudioReader streams;
  if (streams.SetInputFile(CComBSTR(media)) < 1) throw Failure("cannot read the audio tables of " + media);
  if (stream < 0 || uint32_t(stream) >= streams.streamCount())
    throw Failure("audio stream " + std::to_string(stream) + " out of range: " + media + " has " +
                  std::to_string(streams.streamCount()) + " audio streams");
  WAVEFORMATEX format{};
  streams.outputFormat(uint32_t(stream), format);
  QE_MEDIA_BASE_INFO_ST* info = nullptr;
  reader.GetInfo(&info);
  // Without a usable rate in the media record, 25 frames per second sets the span of a frame.
  const double fps = info && info->frameRate > 0 ? info->frameRate : 25.0;

  IDX_USER_DEFINE_DATA mode;
  mode.flags = IDX_USER_DEFINE_FRAME_MODE | IDX_USER_DEFINE_AUDIO_MODE;
  reader.SetUserDefineData(&mode, sizeof mode);
  AM_MEDIA_TYPE type{};
  // The reader gets a copy, so format stays unchanged for the WAV header and the report. block,
  // type and d refer to one another by pointer and, as locals of the function, outlive both
  // GetFrame calls.
  WAVEFORMATEX block = format;
  type.cbFormat = sizeof block;
  type.pbFormat = reinterpret_cast<uint8_t*>(&block);
  IDX_USER_DEFINE_DATA d;
  d.flags = IDX_USER_DEFINE_FRAME_RATE | IDX_USER_DEFINE_STREAM | IDX_USER_DEFINE_MEDIA_TYPE;
  d.frameRate = fps;
  d.audioStream = uint32_t(stream);
  d.mediaType = &type;
  reader.SetUserDefineData(&d, sizeof d);

  int size = 0, t = 0;
  reader.GetFrame(nullptr, int(n), &size, t);  // selects the stream's table
  const int capacity = reader.audioAccess().maxFrameBytes();
  if (capacity <= 0) throw Failure("cannot decode audio stream " + std::to_string(stream) + " of " + media);
  std::vector<uint8_t> pcm(static_cast<size_t>(capacity));
  size = 0;
  // The size is checked against the buffer before anything is written from it; a size of 0 passes
  // and gives 0 samples.
  if (reader.GetFrame(pcm.data(), int(n), &size, t) < 1 || size < 0 || size > capacity)
    throw Failure("cannot decode the audio of frame " + std::to_string(n) + " of " + media);
  if (toFile) {
    WavOutput wav(out, format, mediaAndIndex(media), uint64_t(size));
    wav.write(pcm.data(), size_t(size));
    wav.finish();
  }
  // A block holds one sample of each channel: 7680 bytes of 16-bit stereo, at 4 bytes a block, are
  // 1920 samples. A block size of 0 gives 0 instead of a division by zero.
  const long long samples = format.nBlockAlign ? size / format.nBlockAlign : 0;
  if (ctx.json) {
    printJson({{"path", toFile ? nlohmann::json(out) : nlohmann::json(nullptr)},
               {"stream", stream},
               {"frame", n},
               {"samplesPerSec", format.nSamplesPerSec},
               {"channels", format.nChannels},
               {"bitsPerSample", format.wBitsPerSample},
               {"samples", samples}});
  } else if (!ctx.quiet) {
    std::fprintf(reportStream(), "frame %lld, audio stream %d: %lld samples, %u Hz, %u channels, %u bits -> %s\n", n, stream, samples,
                format.nSamplesPerSec, format.nChannels, format.wBitsPerSample, out.c_str());
  }
}

}  // namespace zemidx
