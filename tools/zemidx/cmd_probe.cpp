// zemidx probe FILE: the title information of a program stream (audio streams with
// their formats, picture size, aspect ratio, frame rate and duration).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "api/ZemTitleInfo.h"
#include "dvd/DvdReader.h"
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

// The duration a walk over the video frames gives: frames over the frame rate; 0 when
// there are none. Only for files the probe does not measure, which are small.
double countedDuration(const std::string& path, double frameRate) {
  // A frame rate of 0 or less can't serve as the divisor below, so the answer is 0 before the file
  // is even opened. A file that can't be opened gives the same 0, so the caller sees "no
  // duration", not an error.
  if (frameRate <= 0) return 0;
  QeDvdReader reader;
  if (reader.Open(CString(path), CString()) != 1) return 0;
  QE_DVD_VIDEO_FRAME f{};
  uint64_t frames = 0;
  while (reader.GetNextVideoFrame(f) == 1) ++frames;
  // The loop above reads the file through to its last video frame, so its cost grows with the
  // file. 250 frames at 25 frames/s give 10.0 seconds.
  return double(frames) / frameRate;
}

// counted matters only while t.durationSec is 0, and run passes 0.0 for it when the probe did
// measure a duration.
void printTable(const std::string& path, const QE_DVD_TITLE_INFO& t, double counted) {
  std::printf("file:         %s\n", path.c_str());
  if (t.durationSec)
    std::printf("duration:     %u s (whole seconds, from the last video time stamp)\n", t.durationSec);
  else if (counted > 0)
    std::printf("duration:     %.3f s (counted from the video frames; the probe record says not measured)\n", counted);
  else
    std::printf("duration:     not measured\n");
  const zemidx::AspectRatios ar = zemidx::aspectRatios(t.aspectRatio, t.width, t.height);
  std::printf("video:        %s, %ux%u, SAR %s DAR %s, %.3f frames/s, %s\n", t.mpegVersion ? "MPEG-2" : "unknown",
              unsigned(t.width), unsigned(t.height), ar.sar().c_str(), ar.dar().c_str(), t.frameRate,
              zemidx::videoStandardName(t.frameRate));
  // kCellCountUnknown is a marker and not a count, so it is tested before the field is printed as
  // a number.
  if (t.cellCount == zemidx::kCellCountUnknown)
    std::printf("cells:        unknown (a program stream without its title set's IFO)\n");
  else
    std::printf("cells:        %u\n", unsigned(t.cellCount));
  std::printf("audio:        %u stream%s\n", unsigned(t.audioCount), t.audioCount == 1 ? "" : "s");
  if (t.audioCount && t.audioInfo) {
    // The column widths here repeat those of the row format in the loop, so change both together.
    // The stream column is 6 wide because 0x and four hex digits fill it.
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
    // The inner block ends the life of source before probeProgramStream and countedDuration open
    // the same path for themselves.
    CMultiFileReader source(0);
    if (source.open({CString(path)}) != 1) throw zemidx::Failure("cannot open " + path);
    // This test comes first so that a file of another kind is reported as no program stream at
    // all, and not as an unsupported sort of one.
    if (!startsWithPackHeader(source))
      throw zemidx::Failure(path + " is not an MPEG program stream: no pack header in its first 16384 bytes");
    // An empty string means the stream is handled; other text completes the sentence "FILE is ..."
    // in the message.
    const std::string unsupported = unsupportedProgramStream(source);
    if (!unsupported.empty())
      throw zemidx::Failure(path + " is " + unsupported +
                            ": only MPEG-2 program streams with MPEG-1/2 video are handled");
  }
  QE_DVD_TITLE_INFO info;
  if (!probeProgramStream(CString(path), info)) throw zemidx::Failure("cannot open " + path);
  // The probe measures the duration only of files beyond its two 7 MiB windows.
  const double counted = info.durationSec ? 0.0 : countedDuration(path, info.frameRate);
  if (ctx.json) {
    nlohmann::json j = zemidx::titleInfoJson(info);
    // A duration of 0 in the record is replaced here by the counted one, or by null when no frames
    // were counted; durationSource tells the cases apart. A measured duration stays as
    // titleInfoJson wrote it.
    if (!info.durationSec) {
      j["duration"] = counted > 0 ? nlohmann::json(counted) : nlohmann::json(nullptr);
      j["durationSource"] = counted > 0 ? "frames" : "none";
    } else {
      j["durationSource"] = "probe";
    }
    zemidx::printJson(j);
  } else {
    printTable(path, info, counted);
  }
}

zemidx::CommandRegistrar reg(10, [](CLI::App& app, zemidx::Context& ctx) {
  auto* sub = app.add_subcommand("probe", "Report a program stream's title information");
  // CLI11 writes the option through this variable and runs the callback while parsing, after this
  // lambda has returned, so a plain local would be gone by then.
  static std::string pathStore;
  auto* path = &pathStore;
  sub->add_option("FILE", *path, "The program stream (a VOB or MPEG-2 program stream file)")->required();
  sub->callback([&ctx, path] { run(ctx, *path); });
});

}  // namespace
