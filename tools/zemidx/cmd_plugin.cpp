// zemidx plugin MEDIA: drives the library as a reader plug-in host does. The tool loads
// libzemmpgidx.so.MAJOR from the library's folder (its own folder in the build tree, the
// installed library's folder once installed; by absolute path, never the search path), takes
// the module from GetPluginReadModule, tells the file's format from its first 4096
// bytes and its name, creates the reader class and, through the class's table only,
// indexes the file, reads one video frame or decoded audio samples.
#include <CLI/CLI.hpp>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/ZemPlugin.h"
#include "index/IndexLocation.h"
#include "platform/ModulePath.h"
#include "zemidx/CliSupport.h"
#include "zemidx/Command.h"
#include "zemidx/OutputFile.h"
#include "zemidx/WavOutput.h"

namespace {

struct Options {
  std::string media;
  bool index = false;
  // kUnset until given on the command line.
  static constexpr long long kUnset = LLONG_MIN;
  long long frame = kUnset;
  long long audio = kUnset;
  long long start = 0;
  long long count = 0;
  bool allChannels = false;
  std::string output;
};

// The library, loaded once and kept to the end of the process as plug-in hosts keep
// their modules; the module and the class are destroyed before the command returns.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(const std::string& path) : path_(path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      const char* e = dlerror();
      throw zemidx::Failure("cannot load " + path + ": " + (e ? e : "unknown error"));
    }
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  PFN_GetPluginReadModule entry() const {
    void* sym = dlsym(handle_, "GetPluginReadModule");
    if (!sym) throw zemidx::Failure(path_ + " has no GetPluginReadModule");
    PFN_GetPluginReadModule fn;
    std::memcpy(&fn, &sym, sizeof fn);
    return fn;
  }

 private:
  std::string path_;
  void* handle_ = nullptr;
};

struct ModuleDeleter {
  void operator()(PLUGIN_FILE_READER_MODULE* m) const { delete m; }
};
struct ClassDeleter {
  void operator()(PLUGIN_FILE_READER_CLASS* c) const { delete c; }
};

std::string fieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

const char* formatName(uint32_t format) {
  switch (format) {
    case PLUGIN_FORMAT_MPEG_ES: return "MPEG-2 video elementary stream";
    case PLUGIN_FORMAT_MPEG_PS: return "MPEG program stream";
    case PLUGIN_FORMAT_MPEG_PS_SYSTEM: return "MPEG program stream with a system header";
    default: return "unknown";
  }
}

std::vector<uint8_t> firstBytes(const std::string& path, size_t n) {
  std::vector<uint8_t> bytes(n);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw zemidx::Failure("cannot open " + path + ": " + std::strerror(errno));
  size_t got = std::fread(bytes.data(), 1, n, f);
  std::fclose(f);
  bytes.resize(got);
  return bytes;
}

// The output never replaces the media file or either kind of index of it.
void writeAll(const std::string& path, const std::string& media,
              const std::vector<std::pair<const uint8_t*, size_t>>& parts) {
  std::vector<std::string> inputs = zemidx::mediaAndIndex(media);
  inputs.push_back(media + ".idx");
  zemidx::OutputFile out(path, inputs);
  for (const auto& [p, n] : parts) out.write(p, n);
  out.commit();
}

// Runs StartIndex on a second thread while this one shows GetIndexProgress and turns
// Ctrl-C into StopIndex.
PLUGIN_INDEX_PROGRESS runIndex(PLUGIN_FILE_READER_CLASS& cls, const zemidx::Context& ctx, int& result) {
  auto interrupt = std::make_unique<zemidx::InterruptFlag>();
  std::atomic<bool> done{false};
  std::thread job([&] {
    result = cls.StartIndex();
    done.store(true);
  });
  const bool bar = zemidx::progressWanted(ctx);
  bool stopped = false;
  PLUGIN_INDEX_PROGRESS p;
  while (!done.load()) {
    if (interrupt->raised() && !stopped && cls.StopIndex() > 0) stopped = true;
    if (bar && cls.GetIndexProgress(PLUGIN_RECORD_KIND, &p) > 0)
      zemidx::drawProgressBar(p.percent, std::to_string(p.frameCount) + " frames");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  job.join();
  interrupt.reset();
  p = PLUGIN_INDEX_PROGRESS{};
  cls.GetIndexProgress(PLUGIN_RECORD_KIND, &p);
  if (bar) {
    zemidx::drawProgressBar(p.percent, std::to_string(p.frameCount) + " frames");
    zemidx::endProgressBar();
  }
  if (stopped) p.status = PLUGIN_INDEX_STOPPED;
  return p;
}

void checkOptions(const Options& o) {
  zemidx::requireReadableFile(o.media);
  const bool wantFrame = o.frame != Options::kUnset;
  const bool wantAudio = o.audio != Options::kUnset;
  if (wantFrame && wantAudio) throw zemidx::Failure("--frame and --audio cannot be combined");
  if (wantFrame && (o.frame < 0 || o.frame > UINT32_MAX)) throw zemidx::Failure("frame number out of range");
  if (wantAudio && (o.audio < 0 || o.audio > UINT32_MAX || o.count <= 0 || o.count > INT32_MAX / 32 || o.start < 0))
    throw zemidx::Failure("--audio needs a stream or channel, --start S >= 0 and --count C > 0");
  if (!o.output.empty() && !wantFrame && !wantAudio) throw zemidx::Failure("-o needs --frame or --audio");
  if (o.output == "-") {
    if (isatty(STDOUT_FILENO)) throw zemidx::Failure("the output is binary: redirect the standard output or give -o OUT");
    zemidx::setStandardOutputTaken();
  }
}

// The module and the reader class it made for the file's format (the class goes first).
struct Plugin {
  std::unique_ptr<PLUGIN_FILE_READER_MODULE, ModuleDeleter> module;
  std::unique_ptr<PLUGIN_FILE_READER_CLASS, ClassDeleter> cls;
  // The format by the file's name, by its content, and the one read.
  uint32_t byName = 0, detected = 0, format = 0;
};

// What the command prints at its end: the JSON object, or these text lines.
struct Report {
  nlohmann::json j;
  std::vector<std::string> text;
};

// Takes the module from the library, tells the file's format and creates its reader
// class.
Plugin createReaderClass(const LoadedLibrary& lib, const Options& o, Report& report) {
  Plugin pl;
  pl.module.reset(lib.entry()());
  if (!pl.module) throw zemidx::Failure("GetPluginReadModule returned no module");
  PLUGIN_MODULE_INFO mi;
  pl.module->GetModuleInfo(&mi);

  pl.module->GetFileFormat(CComBSTR(o.media), &pl.byName);
  std::vector<uint8_t> head = firstBytes(o.media, 4096);
  pl.module->DetectFormat(head.data(), uint32_t(head.size()), &pl.detected);
  // The content decides; a program stream whose pack header carries a system header is
  // still read by the program-stream class. The name serves when the content says
  // nothing.
  pl.format = pl.detected == PLUGIN_FORMAT_MPEG_PS_SYSTEM ? PLUGIN_FORMAT_MPEG_PS : pl.detected;
  if (pl.format == 0) pl.format = pl.byName;
  if (pl.format == 0)
    throw zemidx::Failure("unknown format: " + o.media + " is neither an MPEG program stream nor a video elementary stream");

  PLUGIN_FILE_READER_CLASS* raw = nullptr;
  if (pl.module->CreateReaderClass(pl.format, &raw) <= 0 || !raw)
    throw zemidx::Failure("the module has no reader class for format " + std::to_string(pl.format));
  pl.cls.reset(raw);
  PLUGIN_CLASS_INFO ci;
  pl.cls->GetClassInfo(&ci);

  nlohmann::json& j = report.j;
  j["module"] = fieldText(mi.name, sizeof mi.name);
  // The plug-in interface's format codes, with their names.
  j["format"] = pl.byName;
  j["formatName"] = formatName(pl.byName);
  j["detected"] = pl.detected;
  j["detectedName"] = formatName(pl.detected);
  j["class"] = fieldText(ci.name, sizeof ci.name);
  return pl;
}

// Indexes the file through the class; the frame count, and note "stopped" after Ctrl-C.
long long indexThroughClass(const zemidx::Context& ctx, Plugin& pl, const Options& o, std::string& note) {
  // The plug-in's writer puts the index where the location rule (or, for an
  // elementary stream, FILE.idx) says: a file there that is not ours stays.
  const bool es = pl.format != PLUGIN_FORMAT_MPEG_PS;
  zemidx::checkIndexOutput(es ? o.media + ".idx" : zem::indexPathForWriter(CString(o.media)).toUtf8(), {o.media},
                           false, es ? zemidx::isElementaryStreamIndexFile : zemidx::isProgramStreamIndexFile,
                           "index with zemidx index -o OTHER.idx instead");
  if (pl.cls->OpenFile(CComBSTR(o.media), PLUGIN_OPEN_INDEX_WRITER) != 1)
    throw zemidx::Failure("cannot index " + o.media + ": the file cannot be opened or probed");
  int result = 0;
  PLUGIN_INDEX_PROGRESS p = runIndex(*pl.cls, ctx, result);
  if (result <= 0 || p.status == PLUGIN_INDEX_FAILED)
    throw zemidx::Failure("cannot index " + o.media +
                          (p.percent == -32 ? ": the index file cannot be created" : ": the stream cannot be indexed"));
  if (p.status == PLUGIN_INDEX_STOPPED) note = "stopped";
  return p.frameCount;
}

// Opens the file through its index (the video open gives the frame count), and for
// --audio its audio through the audio sample reader. haveInfo: info holds the class's
// media information.
void openForReading(Plugin& pl, const Options& o, ZEM_MEDIA_INFO2& info, bool& haveInfo, long long& frames) {
  const bool wantFrame = o.frame != Options::kUnset;
  const bool wantAudio = o.audio != Options::kUnset;
  if (wantAudio && pl.format == PLUGIN_FORMAT_MPEG_ES)
    throw zemidx::Failure(o.media + " is a video elementary stream: it carries no audio");
  if (wantFrame || wantAudio || !o.index) {
    int r = pl.cls->OpenFile(CComBSTR(o.media), PLUGIN_OPEN_INDEX_READER);
    if (r == PLUGIN_OPEN_NO_INDEX) throw zemidx::Failure(o.media + " has no index: run with --index first");
    if (r != 1) throw zemidx::Failure("cannot open " + o.media + " through its index");
  }
  haveInfo = pl.cls->GetMediaInfo(PLUGIN_RECORD_KIND, &info) > 0;
  if (frames < 0 && haveInfo && info.m_pInfo->videoCount > 0 && info.m_pInfo->videoStreams)
    frames = info.m_pInfo->videoStreams[0].frameCount;
  if (wantAudio) {
    // Remembered by the class and passed to the audio reader when it is opened.
    uint32_t outputMode = o.allChannels ? 1 : 0;
    pl.cls->ConfigureReader(0, &outputMode, sizeof outputMode);
    if (pl.cls->OpenFile(CComBSTR(o.media), PLUGIN_OPEN_AUDIO) != 1)
      throw zemidx::Failure("cannot open the audio of " + o.media + " through its index");
    haveInfo = pl.cls->GetMediaInfo(PLUGIN_RECORD_KIND, &info) > 0;
  }
}

// Reads video frame o.frame (and writes it with -o).
void readFrame(Plugin& pl, const Options& o, Report& report) {
  uint8_t* data = nullptr;
  uint32_t size = 0, type = 0;
  if (pl.cls->GetVideoFrame(0, uint32_t(o.frame), o.output.empty() ? nullptr : &data, &size, &type) <= 0)
    throw zemidx::Failure("cannot read frame " + std::to_string(o.frame) + " of " + o.media);
  if (!o.output.empty()) writeAll(o.output, o.media, {{data, size}});
  report.j["frame"] = o.frame;
  report.j["pictureType"] = zemidx::codingTypeName(type);
  report.j["size"] = size;
  report.text.push_back("frame " + std::to_string(o.frame) + ": " + zemidx::codingTypeName(type) + ", " + std::to_string(size) +
                        " bytes" + (o.output.empty() ? "" : " -> " + o.output));
}

// Reads o.count decoded samples of o.audio from o.start (and writes them as WAVE with -o).
void readAudio(Plugin& pl, const Options& o, const ZEM_MEDIA_INFO2& info, bool haveInfo, Report& report) {
  uint8_t* data = nullptr;
  int32_t size = 0;
  if (pl.cls->GetAudioSamples(uint32_t(o.audio), o.start, uint32_t(o.count), &data, &size) <= 0 || size < 0 ||
      (size > 0 && !data))
    throw zemidx::Failure("cannot read audio " + std::to_string(o.audio) + " of " + o.media);
  uint16_t bits = 16;
  uint32_t rate = 48000;
  if (haveInfo && info.m_pInfo->audioCount > 0 && info.m_pInfo->audioStreams) {
    const WAVEFORMATEX& w = info.m_pInfo->audioStreams[0].waveFormat;
    if (w.nSamplesPerSec) rate = w.nSamplesPerSec;
    if (o.allChannels && (w.wBitsPerSample == 16 || w.wBitsPerSample == 24)) bits = w.wBitsPerSample;
  }
  const uint32_t frameBytes = uint32_t(size) / uint32_t(o.count);
  const uint16_t channels = uint16_t(frameBytes / (bits / 8));
  if (!o.output.empty()) {
    if (channels == 0) throw zemidx::Failure("cannot write " + o.output + ": no samples were decoded");
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bits;
    format.nBlockAlign = uint16_t(channels * bits / 8);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    std::vector<std::string> inputs = zemidx::mediaAndIndex(o.media);
    inputs.push_back(o.media + ".idx");
    zemidx::WavOutput wav(o.output, format, inputs, uint64_t(size));
    wav.write(data, size_t(size));
    wav.finish();
  }
  report.j["samples"] = o.count;
  report.j["size"] = size;
  report.j["channels"] = channels;
  report.text.push_back("audio " + std::to_string(o.audio) + ": " + std::to_string(o.count) + " samples from " +
                        std::to_string(o.start) + ", " + std::to_string(channels) + " channels, " +
                        std::to_string(size) + " bytes" + (o.output.empty() ? "" : " -> " + o.output));
}

void printReport(const zemidx::Context& ctx, const Report& report) {
  if (ctx.json) {
    zemidx::printJson(report.j);
  } else {
    for (const auto& line : report.text) std::fprintf(zemidx::reportStream(), "%s\n", line.c_str());
  }
}

void run(zemidx::Context& ctx, const Options& o) {
  checkOptions(o);
  LoadedLibrary lib(zem::libraryFilePath());
  Report report;
  Plugin pl = createReaderClass(lib, o, report);

  long long frames = -1;
  std::string indexNote;
  if (o.index) frames = indexThroughClass(ctx, pl, o, indexNote);

  ZEM_MEDIA_INFO2 info;
  bool haveInfo = false;
  openForReading(pl, o, info, haveInfo, frames);
  report.j["frames"] = frames < 0 ? 0 : frames;

  report.text.push_back("module:   " + report.j["module"].get<std::string>());
  report.text.push_back("format:   " + std::string(formatName(pl.byName)) + " (code " + std::to_string(pl.byName) +
                        ") by name, " + formatName(pl.detected) + " (code " + std::to_string(pl.detected) +
                        ") by content");
  report.text.push_back("class:    " + report.j["class"].get<std::string>());
  report.text.push_back("frames:   " + std::to_string(frames < 0 ? 0 : frames) +
                        (indexNote.empty() ? "" : " (" + indexNote + ")"));

  if (o.frame != Options::kUnset) readFrame(pl, o, report);
  if (o.audio != Options::kUnset) readAudio(pl, o, info, haveInfo, report);
  printReport(ctx, report);
  if (indexNote == "stopped") throw zemidx::Failure("interrupted: partial index written", 130);
}

zemidx::CommandRegistrar reg(900, [](CLI::App& app, zemidx::Context& ctx) {
  auto* sub = app.add_subcommand(
      "plugin", "Load the library as a reader plug-in host does and index or read a file through it");
  static Options store;
  auto* o = &store;
  sub->add_option("MEDIA", o->media, "A program stream (VOB) or a video elementary stream")->required();
  sub->add_flag("--index", o->index, "Build the file's index first, with progress");
  sub->add_option("--frame", o->frame, "Read video frame N (from 0)");
  sub->add_option("--audio", o->audio, "Read decoded audio of channel K (or of stream K with --all-channels)");
  sub->add_option("--start", o->start, "First audio sample (aligned to the start of the video)");
  sub->add_option("--count", o->count, "Number of audio samples");
  sub->add_flag("--all-channels", o->allChannels, "--audio K names a stream: all its channels, not a stereo pair");
  sub->add_option("-o,--output", o->output, "Write the frame's bytes, or the audio as a WAV file");
  sub->callback([&ctx, o] { run(ctx, *o); });
});

}  // namespace
