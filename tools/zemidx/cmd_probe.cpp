// zemidx probe FILE: the title information of a program stream (audio streams with
// their formats, picture size, aspect ratio, frame rate and duration).
#include <cstdio>
#include <string>

#include "api/ZemTitleInfo.h"
#include "dvd/PSFileReader.h"
#include "io/MultiFileReader.h"
#include "zemidx/CliSupport.h"
#include "zemidx/Command.h"
#include "zemidx/Meanings.h"

namespace {

const char* formatName(uint32_t format) {
  switch (format) {
    case QE_AUDIO_FORMAT_AC3: return "AC-3";
    case QE_AUDIO_FORMAT_MPEG: return "MPEG audio";
    case QE_AUDIO_FORMAT_LPCM: return "LPCM";
    default: return "unknown";
  }
}

void printTable(const std::string& path, const QE_DVD_TITLE_INFO& t) {
  std::printf("file:         %s\n", path.c_str());
  if (t.durationSec)
    std::printf("duration:     %u s (whole seconds, from the last video time stamp)\n", t.durationSec);
  else
    std::printf("duration:     not measured (the probe measures files larger than its two 7 MiB windows; "
                "zemidx index and info give it)\n");
  const zemidx::AspectRatios ar = zemidx::aspectRatios(t.aspectRatio, t.width, t.height);
  std::printf("video:        %s, %ux%u, SAR %s DAR %s, %.3f frames/s, %s\n", t.mpegVersion ? "MPEG-2" : "unknown",
              unsigned(t.width), unsigned(t.height), ar.sar().c_str(), ar.dar().c_str(), t.frameRate,
              zemidx::videoStandardName(t.frameRate));
  if (t.cellCount == zemidx::kCellCountUnknown)
    std::printf("cells:        unknown (a program stream without its title set's IFO)\n");
  else
    std::printf("cells:        %u\n", unsigned(t.cellCount));
  std::printf("audio:        %u stream%s\n", unsigned(t.audioCount), t.audioCount == 1 ? "" : "s");
  if (t.audioCount && t.audioInfo) {
    std::printf("  %-3s %-6s %-10s %4s %6s %8s %6s %4s %5s %10s %s\n", "#", "stream", "format", "tag", "ch", "rate",
                "B/s", "algn", "bits", "firstPts", "frame bytes");
    for (uint16_t i = 0; i < t.audioCount; ++i) {
      const QE_DVD_AUDIO_INFO& a = t.audioInfo[i];
      const WAVEFORMATEX& w = a.waveFormat;
      std::printf("  %-3u 0x%04X %-10s %4u %6u %8u %6u %4u %5u %10u %u\n", unsigned(i), unsigned(a.streamId),
                  formatName(a.format), unsigned(w.wFormatTag), unsigned(w.nChannels), w.nSamplesPerSec,
                  w.nAvgBytesPerSec, unsigned(w.nBlockAlign), unsigned(w.wBitsPerSample), a.firstPts, a.frameBytes);
    }
  }
}

void run(zemidx::Context& ctx, const std::string& path) {
  zemidx::requireReadableFile(path);
  {
    CMultiFileReader source(0);
    if (source.open({CString(path)}) != 1) throw zemidx::Failure("cannot open " + path);
    if (!startsWithPackHeader(source))
      throw zemidx::Failure(path + " is not an MPEG program stream: no pack header in its first 16384 bytes");
  }
  QE_DVD_TITLE_INFO info;
  if (!probeProgramStream(CString(path), info)) throw zemidx::Failure("cannot open " + path);
  if (ctx.json)
    zemidx::printJson(zemidx::titleInfoJson(info));
  else
    printTable(path, info);
}

zemidx::CommandRegistrar reg(10, [](CLI::App& app, zemidx::Context& ctx) {
  auto* sub = app.add_subcommand("probe", "Report a program stream's title information");
  static std::string pathStore;
  auto* path = &pathStore;
  sub->add_option("FILE", *path, "The program stream (a VOB or MPEG-2 program stream file)")->required();
  sub->callback([&ctx, path] { run(ctx, *path); });
});

}  // namespace
