// zemidx probe FILE: the title information of a program stream (audio streams with
// their formats, picture size, aspect ratio, frame rate and duration).
#include <cstdio>
#include <string>

#include "api/ZemTitleInfo.h"
#include "dvd/PSFileReader.h"
#include "io/MultiFileReader.h"
#include "zemidx/CliSupport.h"
#include "zemidx/Command.h"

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
  std::printf("duration:     %u s\n", t.durationSec);
  std::printf("video:        MPEG-%u, %ux%u, aspect %.4f, %.3f frames/s, %s\n", t.mpegVersion ? 2u : 0u,
              unsigned(t.width), unsigned(t.height), t.aspectRatio, t.frameRate,
              t.videoStandard ? "PAL" : "not PAL");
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
    const std::string unsupported = unsupportedProgramStream(source);
    if (!unsupported.empty())
      throw zemidx::Failure(path + " is " + unsupported +
                            ": only MPEG-2 program streams with MPEG-1/2 video are handled");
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
