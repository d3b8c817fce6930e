// DVD road: open one title set of a VIDEO_TS folder (its title VOBs with its IFO) or a
// single VOB, print the title information, optionally seek by time, and list the first
// video frames with their own and their time-line time stamps.
//
//   dvd_title DVD|VIDEO_TS [VTS] | FILE.VOB   [-s SECONDS] [-n FRAMES]
#include <sys/stat.h>
#include <unistd.h>

#include <zemmpgidx.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool isDirectory(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string absolute(const std::string& p) {
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) ? buf : "";
}

// The reader takes whatever file it is given; a program stream has a pack header
// (00 00 01 BA) within its first 16 KiB.
bool hasPackHeader(const std::string& path) {
  unsigned char head[16384];
  FILE* f = std::fopen(path.c_str(), "rb");
  const size_t got = f ? std::fread(head, 1, sizeof head, f) : 0;
  if (f) std::fclose(f);
  for (size_t i = 0; i + 4 <= got; ++i)
    if (!head[i] && !head[i + 1] && head[i + 2] == 1 && head[i + 3] == 0xBA) return true;
  return false;
}

int usage(const char* self) {
  std::fprintf(stderr, "usage: %s DVD|VIDEO_TS [VTS] | FILE.VOB [-s SECONDS] [-n FRAMES]\n", self);
  return 2;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "dvd_title: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  double seek = -1;
  long frames = 10;
  for (int c; (c = getopt(argc, argv, "s:n:")) != -1;) {
    char* end = nullptr;
    if (c == 's') seek = std::strtod(optarg, &end);
    else if (c == 'n') frames = std::strtol(optarg, &end, 10);
    else return usage(argv[0]);
    if (*end || seek < -1 || frames < 0) return usage(argv[0]);
  }
  if (optind >= argc || argc - optind > 2) return usage(argv[0]);
  std::string source = argv[optind];
  const int vts = optind + 1 < argc ? std::atoi(argv[optind + 1]) : 1;
  if (vts < 1 || vts > 99) return usage(argv[0]);

  // A folder: the title set's VOBs VTS_nn_1.VOB, VTS_nn_2.VOB, ... joined by "+" (each
  // path absolute, as the reader's joining rule wants) and its IFO VTS_nn_0.IFO. A file:
  // no IFO, so the reader takes it as a plain program stream.
  std::string vobs, ifo, first;
  if (isDirectory(source)) {
    if (isDirectory(source + "/VIDEO_TS")) source += "/VIDEO_TS";
    char stem[16];
    std::snprintf(stem, sizeof stem, "/VTS_%02d_", vts);
    for (int k = 1; k <= 9; ++k) {
      const std::string vob = absolute(source + stem + std::to_string(k) + ".VOB");
      if (vob.empty()) break;
      if (vobs.empty()) first = vob;
      vobs += (vobs.empty() ? "" : "+") + vob;
    }
    ifo = absolute(source + stem + "0.IFO");
    if (vobs.empty() || ifo.empty()) return fail(source + " has no title set " + std::to_string(vts));
  } else {
    vobs = first = absolute(source);
    if (vobs.empty()) return fail("cannot open " + source);
  }
  if (!hasPackHeader(first)) return fail(first + " is not an MPEG program stream: no pack header");

  ZEM_DvdReader reader;
  reader.Initialize();
  if (reader.Open(CString(vobs), CString(ifo)) != 1) return fail("cannot open " + source);
  // The mode this host asked for. (An IFO whose address map does not fit the VOBs makes
  // the reader fall back to program-stream mode; a seek by time then returns 0.)
  std::printf("mode: %s\n", ifo.empty() ? "ps (program stream)" : "dvd (VOBU address map, time map)");
  QE_DVD_TITLE_INFO title;
  reader.GetTitleInfo(title);
  std::printf("title: %u s, %ux%u, %.3f frames/s, aspect %.4f, %u audio streams\n", title.durationSec,
              unsigned(title.width), unsigned(title.height), title.frameRate, title.aspectRatio,
              unsigned(title.audioCount));
  for (unsigned i = 0; i < title.audioCount; ++i) {
    const QE_DVD_AUDIO_INFO& a = title.audioInfo[i];
    std::string language;  // the names are plain ASCII
    for (const char16_t* p = a.languageName; *p && p < a.languageName + 64; ++p) language += char(*p);
    std::printf("  audio %u: stream 0x%04X, %s, %u Hz, %u channels, %s\n", i, unsigned(a.streamId),
                a.format == QE_AUDIO_FORMAT_AC3 ? "AC-3" : a.format == QE_AUDIO_FORMAT_MPEG ? "MPEG audio" : "LPCM",
                unsigned(a.waveFormat.nSamplesPerSec), unsigned(a.waveFormat.nChannels), language.c_str());
  }
  if (seek >= 0) {
    const int64_t pts = reader.SeekToTime(seek);
    if (pts < 0) return fail("cannot seek to " + std::to_string(seek) + " s: no VOBU of the time map there");
    std::printf("seek: %.3f s -> time-line pts %lld\n", seek, static_cast<long long>(pts));
  }

  // One record for every call: the reader fills it, its data stays the reader's.
  QE_DVD_VIDEO_FRAME frame{};
  long n = 0;
  for (; n < frames && reader.GetNextVideoFrame(frame) == 1; ++n) {
    std::printf("frame %ld: %c %ux%u, %u bytes, pts %llu, time line %llu\n", n,
                "?IPB"[frame.pictureType <= 3 ? frame.pictureType : 0], frame.width, frame.height, frame.size,
                static_cast<unsigned long long>(frame.pts), static_cast<unsigned long long>(frame.timelinePts));
  }
  if (n < frames) std::printf("end of the title after %ld frames\n", n);
  return 0;
}
