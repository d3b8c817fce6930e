// zemidx audio MEDIA [--stream K | --channel C] [--start S] [--count N] [-o OUT.wav]:
// decoded samples of an indexed program stream, sample 0 at the first video frame.
// --stream K gives all channels of audio stream K in its decoded format; --channel C the
// 16-bit stereo pair holding channel C counted over all streams. Without --count the
// samples run to the end of the stream (of the later of the pair's streams).
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "api/ZemAudioReader.h"
#include "audio/MpgIdxAudioReader.h"
#include "index/IndexLocation.h"
#include "zemidx/CliSupport.h"
#include "zemidx/Command.h"
#include "outside/mpeg2dec/Mpeg2VideoDecoder.h"
#include "zemidx/Progress.h"
#include "zemidx/TitleSource.h"
#include "zemidx/WavOutput.h"

namespace {

struct Options {
  std::string media;
  std::optional<int> stream;
  std::optional<int> channel;
  long long start = 0;
  std::optional<long long> count;
  std::string output;
  std::optional<unsigned> title;
};

// Opens the media with its index or fails with the reason.
void openReader(qeMpgIdxAudioReader& r, const std::string& media) {
  zemidx::requireReadableFile(media);
  if (!zem::indexExists(CString(media)))
    throw zemidx::Failure("cannot read " + media + ": no index (make one with: zemidx index " + media + ")");
  if (r.SetInputFile(CComBSTR(media)) < 1) {
    if (!r.indexError().empty()) throw zemidx::Failure(r.indexError());
    throw zemidx::Failure("cannot read " + media + ": its index is damaged");
  }
}

// What the command reads: the stream (with --channel, the stream of the pair's first
// channel), the output's format, where the audio ends and how many samples are asked for.
struct Selection {
  bool pairMode = false;
  uint32_t stream = 0;
  WAVEFORMATEX format{};
  int64_t end = 0;
  int64_t count = 0;
};

// The options checked against the media's audio streams.
Selection selectAudio(const Options& o) {
  qeMpgIdxAudioReader probe;
  openReader(probe, o.media);
  const uint32_t streams = probe.streamCount();
  if (streams == 0) throw zemidx::Failure(o.media + " has no audio stream");
  Selection sel;
  sel.pairMode = o.channel.has_value();
  if (!sel.pairMode) {
    const int k = o.stream.value_or(0);
    if (k < 0 || uint32_t(k) >= streams)
      throw zemidx::Failure("stream " + std::to_string(k) + " out of range: " + o.media + " has " +
                            std::to_string(streams) + " audio streams");
    sel.stream = uint32_t(k);
    probe.outputFormat(sel.stream, sel.format);
    int64_t first = 0;
    probe.streamSpan(sel.stream, first, sel.end);
  } else {
    // The streams holding the pair's channels, and the later end of the two.
    uint32_t total = 0;
    std::vector<uint32_t> owner;
    for (uint32_t k = 0; k < streams; ++k) {
      WAVEFORMATEX f{};
      probe.outputFormat(k, f);
      for (uint32_t c = 0; c < f.nChannels; ++c) owner.push_back(k);
      total += f.nChannels;
    }
    const int c = *o.channel;
    if (c < 0 || uint32_t(c) >= total)
      throw zemidx::Failure("channel " + std::to_string(c) + " out of range: " + o.media + " has " +
                            std::to_string(total) + " audio channels");
    const uint32_t L = uint32_t(c) & ~1u;
    sel.stream = owner[L];
    for (uint32_t ch = L; ch <= L + 1 && ch < total; ++ch) {
      int64_t first = 0, e = 0;
      probe.streamSpan(owner[ch], first, e);
      sel.end = std::max(sel.end, e);
    }
    WAVEFORMATEX f{};
    probe.outputFormat(sel.stream, f);
    sel.format = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, f.nSamplesPerSec, f.nSamplesPerSec * 4, 4, 16, 0};
  }
  if (o.start < 0) throw zemidx::Failure("--start must not be negative");
  if (sel.end > 0 && o.start >= sel.end)
    throw zemidx::Failure("--start " + std::to_string(o.start) + " lies beyond the end of the audio: it ends at sample " +
                          std::to_string(sel.end));
  sel.count = o.count ? *o.count : std::max<int64_t>(0, sel.end - o.start);
  if (sel.count < 0) throw zemidx::Failure("--count must not be negative");
  return sel;
}

// Decodes the samples a second at a time into the WAV output (when one is given).
void decodeAudio(const zemidx::Context& ctx, const Options& o, const Selection& sel) {
  ZEM_MpgIdxAudioReader reader;
  reader.Initialize();
  if (reader.SetInputFile(CComBSTR(o.media)) < 1) throw zemidx::Failure("cannot read " + o.media);
  int mode = sel.pairMode ? 0 : 1;
  reader.ConfigureObj(0, nullptr, 0, &mode, 4);

  const WAVEFORMATEX& format = sel.format;
  const int64_t count = sel.count;
  std::optional<zemidx::WavOutput> wav;
  if (o.output == "-") {
    if (isatty(STDOUT_FILENO)) throw zemidx::Failure("the WAV data is binary: redirect the standard output or give -o OUT.wav");
    zemidx::setStandardOutputTaken();
  }
  if (!o.output.empty())
    wav.emplace(o.output, format, zemidx::mediaAndIndex(o.media), uint64_t(count) * format.nBlockAlign);
  const bool progress = zemidx::progressWanted(ctx) && count > int64_t(format.nSamplesPerSec) * 60;
  zemidx::InterruptFlag interrupt;
  const int64_t piece = std::max<uint32_t>(format.nSamplesPerSec, 1);  // one second per request
  int64_t done = 0;
  while (done < count) {
    if (interrupt.raised()) throw zemidx::Failure("interrupted", 130);
    AudioReaderDataIn request;
    request.start = o.start + done;
    request.count = int32_t(std::min<int64_t>(piece, count - done));
    request.stream = sel.pairMode ? *o.channel : int32_t(sel.stream);
    unsigned char* data = nullptr;
    int size = 0;
    if (reader.GetSamples(request, &data, size, nullptr) < 1 || (!data && size > 0))
      throw zemidx::Failure("cannot decode the audio of " + o.media + " at sample " + std::to_string(request.start));
    if (wav) wav->write(data, size_t(size));
    done += request.count;
    if (progress) zemidx::drawProgressBar(int(done * 100 / count), std::to_string(done) + " samples");
    zemidx::reportProgress("audio", {{"file", o.media}, {"samples", done}, {"count", count},
                                     {"percent", int(done * 100 / count)}});
  }
  if (progress) zemidx::endProgressBar();
  if (wav) wav->finish();
  zemidx::reportProgressEnd("audio", {{"file", o.media}, {"samples", done}, {"count", count}, {"percent", 100}});
}

void printResult(const zemidx::Context& ctx, const Options& o, const Selection& sel) {
  const WAVEFORMATEX& format = sel.format;
  if (ctx.json) {
    nlohmann::json j = {{"path", o.output.empty() ? nlohmann::json(nullptr) : nlohmann::json(o.output)},
                        {"stream", sel.stream},
                        {"samplesPerSec", format.nSamplesPerSec},
                        {"channels", format.nChannels},
                        {"bitsPerSample", format.wBitsPerSample},
                        {"samples", sel.count}};
    if (sel.pairMode) j["channel"] = *o.channel;
    zemidx::printJson(j);
  } else if (!ctx.quiet) {
    std::fprintf(zemidx::reportStream(), "stream %u: %u Hz, %u channels, %u bits, %lld samples%s%s\n", sel.stream,
                 format.nSamplesPerSec, format.nChannels, format.wBitsPerSample, (long long)sel.count,
                 o.output.empty() ? "" : " -> ", o.output.c_str());
  }
}

void run(zemidx::Context& ctx, const Options& o) {
  // libav's own reports of damaged frames would reach the terminal line by line.
  zem::quietDecoderDiagnostics();
  const Selection sel = selectAudio(o);
  decodeAudio(ctx, o, sel);
  printResult(ctx, o, sel);
}

zemidx::CommandRegistrar reg(40, [](CLI::App& app, zemidx::Context& ctx) {
  auto* sub = app.add_subcommand("audio", "Decode the audio of an indexed program stream to a WAV file");
  static Options store;
  Options* o = &store;
  sub->add_option("MEDIA", o->media, "The program stream (indexed with zemidx index)")->required();
  auto* s = sub->add_option("--stream", o->stream, "Audio stream K, all its channels (default 0)");
  auto* c = sub->add_option("--channel", o->channel, "The stereo pair of channel C, counted over all streams");
  s->excludes(c);
  sub->add_option("--start", o->start, "First sample; 0 is the first video frame");
  sub->add_option("--count", o->count, "Samples (default: to the end of the stream)");
  sub->add_option("-o,--output", o->output, "WAV file to write (- for the standard output)");
  // The audio is always written as WAVE; the option is there for the same command
  // lines as decode's.
  static std::string formatStore;
  sub->add_option("--format", formatStore, "The output's format: wav (the only one)")->check(CLI::IsMember({"wav"}));
  zemidx::addTitleOption(sub, o->title);
  sub->callback([&ctx, o] {
    zemidx::useTitle(o->media, o->title);
    run(ctx, *o);
  });
});

}  // namespace
