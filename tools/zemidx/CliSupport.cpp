/*
 * Turns SIGINT into a flag that a loop can poll, draws the progress bar on stderr, and converts
 * the library's media records to JSON or text lines. InterruptFlag installs its handler on
 * construction and restores the previous one on destruction, with its state in globals of this
 * unit. The record functions only read their argument. mediaInfoJson puts the numeric code beside
 * the name of the container, video codec and chroma, so a value without a known name can still be
 * told apart.
 */
#include "zemidx/CliSupport.h"

#include "api/ZemString.h"
#include "zemidx/Meanings.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string_view>

namespace zemidx {
namespace {

// Written by the signal handler while ordinary code reads it, hence atomic.
std::atomic<bool> g_interrupted{false};
// There is one slot only, so two InterruptFlag objects must not live at once: the second would
// save onInterrupt here and the original handler would be lost.
struct sigaction g_previous {};

extern "C" void onInterrupt(int) { g_interrupted.store(true); }

}  // namespace

InterruptFlag::InterruptFlag() {
  // Cleared before the handler is installed, so that a SIGINT arriving right after sigaction is
  // not wiped out.
  g_interrupted.store(false);
  // Zeroed flags mean no SA_RESTART: a blocking call is cut short with EINTR, which the waitpid
  // loop of runBatch relies on to notice Ctrl-C.
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &g_previous);
}

InterruptFlag::~InterruptFlag() { sigaction(SIGINT, &g_previous, nullptr); }

// Stays true once raised, until another InterruptFlag is constructed.
bool InterruptFlag::raised() const { return g_interrupted.load(); }

void drawProgressBar(int percent, const std::string& detail) {
  constexpr int kWidth = 32;
  const int pct = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  // Rounds down, so the bar is full only at 100: 42 percent gives 42 * 32 / 100 = 13 signs and 19
  // spaces, 99 percent gives 31 signs.
  const int filled = pct * kWidth / 100;
  std::string bar(size_t(filled), '#');
  bar.append(size_t(kWidth - filled), ' ');
  std::fprintf(stderr, "\r[%s] %3d%%  %s ", bar.c_str(), pct, detail.c_str());
  std::fflush(stderr);
}

void endProgressBar() { std::fputc('\n', stderr); }

// Of the format's extra bytes only the size is reported, not the content.
nlohmann::json waveFormatJson(const WAVEFORMATEX& w) {
  return {{"formatTag", w.wFormatTag},     {"channels", w.nChannels},       {"samplesPerSec", w.nSamplesPerSec},
          {"avgBytesPerSec", w.nAvgBytesPerSec}, {"blockAlign", w.nBlockAlign}, {"bitsPerSample", w.wBitsPerSample},
          {"extraSize", w.cbSize}};
}

namespace {

// Stops at the first zero or after 64 characters, so a name that fills the field without a
// terminator is not read past that limit.
std::string languageName(const QE_DVD_AUDIO_INFO& a) {
  size_t n = 0;
  while (n < 64 && a.languageName[n]) ++n;
  return zem::utf16ToUtf8(std::u16string_view(a.languageName, n));
}

}  // namespace

nlohmann::json titleInfoJson(const QE_DVD_TITLE_INFO& t) {
  nlohmann::json j;
  // The record's duration is whole seconds, 0 when the probe did not measure it.
  j["durationSec"] = t.durationSec;
  // null keeps "not measured" apart from a real length, while durationSec above still shows the
  // raw 0.
  j["duration"] = t.durationSec ? nlohmann::json(double(t.durationSec)) : nlohmann::json(nullptr);
  j["frameRate"] = t.frameRate;
  j["cellCount"] = cellCountJson(t.cellCount);
  j["audioCount"] = t.audioCount;
  // The record's flag says "MPEG-2 video found".
  j["mpegVersion"] = t.mpegVersion ? nlohmann::json(2) : nlohmann::json(nullptr);
  j["videoCodec"] = t.mpegVersion ? "MPEG-2" : "unknown";
  j["videoStandard"] = videoStandardName(t.frameRate);
  j["aspectRatio"] = t.aspectRatio;
  const AspectRatios ar = aspectRatios(t.aspectRatio, t.width, t.height);
  j["sampleAspect"] = ar.sar();
  j["displayAspect"] = ar.dar();
  j["width"] = t.width;
  j["height"] = t.height;
  nlohmann::json audio = nlohmann::json::array();
  // With a count but no array the audio list stays empty, although audioCount still shows the
  // record's number.
  for (uint16_t i = 0; i < t.audioCount && t.audioInfo; ++i) {
    const QE_DVD_AUDIO_INFO& a = t.audioInfo[i];
    audio.push_back({{"codec", a.format == QE_AUDIO_FORMAT_AC3    ? "AC-3"
                               : a.format == QE_AUDIO_FORMAT_MPEG ? "MPEG audio"
                               : a.format == QE_AUDIO_FORMAT_LPCM ? "LPCM"
                                                                  : "unknown"},
                     {"codecCode", a.format},
                     {"streamId", a.streamId},
                     {"frameBytes", a.frameBytes},
                     {"languageCode", a.languageCode},
                     {"languageName", languageName(a)},
                     {"firstPts", a.firstPts},
                     {"waveFormat", waveFormatJson(a.waveFormat)}});
  }
  j["audio"] = audio;
  return j;
}

nlohmann::json mediaInfoJson(const std::string& file, const QE_MEDIA_BASE_INFO_ST& info) {
  nlohmann::json j;
  j["file"] = file;
  j["fileSize"] = info.fileSize;
  j["container"] = containerName(info.containerCode);
  j["containerCode"] = info.containerCode;
  j["videoCodec"] = videoCodecName(info.videoCodec);
  j["videoCodecCode"] = info.videoCodec;
  j["frameCount"] = info.frameCount;
  j["frameRate"] = info.frameRate;
  // The record counts units of 100 ns, 10,000,000 to the second: 25,000,000 becomes 2.5. The exact
  // integer is kept in duration100ns.
  j["duration"] = double(info.duration) / 1e7;
  j["duration100ns"] = info.duration;
  j["width"] = info.videoFormat.biWidth;
  j["height"] = info.videoFormat.biHeight;
  j["bitCount"] = info.videoFormat.biBitCount;
  j["chroma"] = chromaName(info.chromaCode);
  j["chromaCode"] = info.chromaCode;
  j["bitRate"] = bitRateJson(info.bitRate);
  j["hasAudio"] = info.hasAudio != 0;
  j["audioCount"] = info.audioCount;
  j["gop"] = {{"length", info.gopLength}, {"I", info.gopIFrames}, {"P", info.gopPFrames}, {"BbetweenP", info.gopBFrames}};
  return j;
}

void printMediaInfo(const std::string& file, const QE_MEDIA_BASE_INFO_ST& info) {
  // The cast makes the argument match %llu whatever integer type the field has.
  std::printf("file:        %s (%llu bytes)\n", file.c_str(), (unsigned long long)info.fileSize);
  std::printf("container:   %s (code %u), video %s (code %u)\n", containerName(info.containerCode), info.containerCode,
              videoCodecName(info.videoCodec), info.videoCodec);
  std::printf("frames:      %u at %.3f frames/s, duration %.3f s\n", info.frameCount, info.frameRate,
              double(info.duration) / 1e7);
  std::printf("picture:     %dx%d, %u bits per pixel, chroma %s (code %u)\n", info.videoFormat.biWidth,
              info.videoFormat.biHeight, unsigned(info.videoFormat.biBitCount), chromaName(info.chromaCode),
              info.chromaCode);
  std::printf("bit rate:    %s\n", bitRateText(info.bitRate).c_str());
  std::printf("GOP:         %u frames: I %u, P %u, B between P %u\n", info.gopLength, info.gopIFrames,
              info.gopPFrames, info.gopBFrames);
}

// Takes the full 64-bit value, so a number out of range falls to "?" instead of being cut down to
// a valid code. The result is a string literal and needs no freeing.
const char* codingTypeName(int64_t pictureCodingType) {
  switch (pictureCodingType) {
    case 1: return "I";
    case 2: return "P";
    case 3: return "B";
    case 4: return "D";
    default: return "?";
  }
}

}  // namespace zemidx
