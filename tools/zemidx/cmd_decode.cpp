// zemidx decode MEDIA N [--count M|ALL] [-o OUT.png|OUT.y4m] [--coded-order]: decoded
// pictures of an indexed program stream or elementary stream, served through the index.
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "zemidx/PictureImage.h"
#include "reader/MpgIdxPictureReader.h"
#include "index/IndexLocation.h"
#include "zemidx/CliSupport.h"
#include "zemidx/Command.h"
#include "zemidx/OutputFile.h"
#include "zemidx/Progress.h"
#include "zemidx/ReaderCommon.h"
#include "zemidx/TitleSource.h"

namespace zemidx {
nlohmann::json pictureJson(const ZEM_DECODED_PICTURE& pic, const std::string& md5, bool repeat);

// repeat: the picture stands in for one lost in a damaged stretch (a repeat of the last
// good picture before it).
nlohmann::json pictureJson(const ZEM_DECODED_PICTURE& pic, const std::string& md5, bool repeat) {
  static const char* const kTypes[] = {"?", "I", "P", "B"};
  // "frame" is the display number here (as decode counts); "picture" says so by name.
  return {{"frame", pic.frame},
          {"picture", pic.frame},
          {"codedFrame", pic.codedFrame},
          {"pictureType", kTypes[pic.pictureType >= 1 && pic.pictureType <= 3 ? pic.pictureType : 0]},
          {"pts", pic.pts},
          {"width", pic.width},
          {"height", pic.height},
          {"repeatFirstField", pic.repeatFirstField != 0},
          {"topFieldFirst", pic.topFieldFirst != 0},
          {"progressive", pic.progressive != 0},
          {"repeat", repeat},
          {"md5", md5}};
}
}  // namespace zemidx

namespace {

struct Options {
  std::string path;
  long long n = 0;
  std::string count;  // empty: one picture
  std::string out;
  std::string format;  // --format: y4m or png, for a name without that extension or -
  bool codedOrder = false;
  std::optional<unsigned> title;
  bool displayAspect = false;
};

// A PNG for the standard output or a pipe: encoded into a temporary file, then copied,
// so that several pictures form one stream of PNG images on a pipe.
void copyPngTo(zemidx::OutputFile& out, const zem::DecodedPicture& d, bool displayAspect) {
  char tmp[] = "/tmp/zemidx-png-XXXXXX";
  const int fd = ::mkostemp(tmp, O_CLOEXEC);
  if (fd < 0) throw zemidx::Failure(std::string("cannot create a temporary file in /tmp: ") + std::strerror(errno));
  ::close(fd);
  std::string why;
  const bool ok = zem::writePicturePng(d, tmp, &why, displayAspect);
  std::vector<uint8_t> bytes;
  if (ok) {
    if (FILE* f = std::fopen(tmp, "rb")) {
      uint8_t buf[65536];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
      std::fclose(f);
    }
  }
  ::unlink(tmp);
  if (!ok) throw zemidx::Failure(why);
  out.write(bytes.data(), bytes.size());
  out.commit();
}

std::string lowerExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string e = path.substr(dot + 1);
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return e;
}

// "x.png" with the display number: "x-000012.png".
std::string numberedPath(const std::string& path, int frame) {
  char num[16];
  std::snprintf(num, sizeof num, "-%06d", frame);
  const size_t dot = path.find_last_of('.');
  return path.substr(0, dot) + num + path.substr(dot);
}

enum class OutputKind { None, Png, Y4m };

// What the options ask for, checked against the stream: the pictures to decode and the
// kind of output.
struct Plan {
  long long count = 1;
  // --count given: a list of pictures (numbered PNGs, a JSON array).
  bool many = false;
  OutputKind kind = OutputKind::None;
  bool toStdout = false;
  // The files no output may replace: the media and every kind of index of it.
  std::vector<std::string> inputs;
};

Plan planDecode(const Options& o, long long total) {
  if (o.n < 0 || o.n >= total)
    throw zemidx::Failure((o.codedOrder ? "coded frame " : "picture ") + std::to_string(o.n) + " out of range: " +
                          o.path + " has " + std::to_string(total) + (o.codedOrder ? " coded frames" : " pictures"));
  Plan plan;
  if (!o.count.empty()) {
    if (o.count == "ALL" || o.count == "all") {
      plan.count = total - o.n;
    } else {
      long long count = -1;
      try {
        size_t used = 0;
        count = std::stoll(o.count, &used);
        if (used != o.count.size()) count = -1;
      } catch (const std::exception&) {
        count = -1;
      }
      if (count < 1) throw zemidx::Failure("--count takes a number of pictures from 1 on, or ALL: " + o.count);
      plan.count = std::min(count, total - o.n);
    }
  }
  plan.many = !o.count.empty();

  plan.toStdout = o.out == "-";
  if (!o.out.empty()) {
    const std::string ext = o.format.empty() ? lowerExtension(o.out) : o.format;
    if (ext == "png") plan.kind = OutputKind::Png;
    else if (ext == "y4m") plan.kind = OutputKind::Y4m;
    else if (plan.toStdout && o.format.empty()) plan.kind = OutputKind::Y4m;  // a pipe takes a picture stream: YUV4MPEG2, as ffmpeg reads from "-"
    else throw zemidx::Failure("the output must end in .png or .y4m, or name its format with --format: " + o.out);
    if (plan.toStdout) {
      if (isatty(STDOUT_FILENO)) throw zemidx::Failure("the pictures are binary: redirect the standard output or give -o OUT");
      zemidx::setStandardOutputTaken();
    }
  }
  plan.inputs = zemidx::mediaAndIndex(o.path);
  plan.inputs.push_back(o.path + ".idx");  // an elementary stream's index
  plan.inputs.push_back(zem::esIndexPathForReader(CString(o.path)).toUtf8());
  return plan;
}

// One picture as a PNG file (numbered when several are asked for), or onto the
// standard output, a pipe or a device.
void writePng(const Options& o, const Plan& plan, const zem::DecodedPicture& d, int frame) {
  // Numbered PNGs need a place for the number: "-" and names without the extension
  // get it at their end.
  std::string path = o.out;
  if (plan.many && !plan.toStdout)
    path = lowerExtension(o.out) == "png" ? numberedPath(o.out, frame) : numberedPath(o.out + ".png", frame);
  zemidx::OutputFile png(path, plan.inputs);
  if (png.writePath().empty()) {
    copyPngTo(png, d, o.displayAspect);  // the standard output, a pipe or a device
    return;
  }
  std::string why;
  errno = 0;
  if (!zem::writePicturePng(d, png.writePath(), &why, o.displayAspect)) {
    const int err = errno;
    // The message names the file the user asked for, with the system's reason.
    for (size_t at; (at = why.find(png.writePath())) != std::string::npos;)
      why.replace(at, png.writePath().size(), png.path());
    if (err && why.rfind("cannot ", 0) == 0) why += std::string(": ") + std::strerror(err);
    throw zemidx::Failure(why);
  }
  png.commit();
}

// A decoded picture's report: an entry of the JSON list, or its text line.
void reportPicture(const zemidx::Context& ctx, const ZEM_DECODED_PICTURE& pic, const char* md5, bool repeat,
                   nlohmann::json& list) {
  if (ctx.json) {
    list.push_back(zemidx::pictureJson(pic, md5, repeat));
  } else if (!ctx.quiet) {
    std::printf("picture %d (coded %d): %c, pts %lld, %dx%d, %s%s%s%s, md5 %s\n", pic.frame, pic.codedFrame,
                "?IPB"[pic.pictureType >= 1 && pic.pictureType <= 3 ? pic.pictureType : 0], (long long)pic.pts,
                pic.width, pic.height, pic.progressive ? "progressive" : "interlaced",
                pic.topFieldFirst ? ", top field first" : "", pic.repeatFirstField ? ", repeat first field" : "",
                repeat ? ", repeat of a picture lost in damage" : "", md5);
  }
}

// Decodes the pictures through the index into the output; returns the JSON list of
// their reports (empty unless --json).
nlohmann::json decodePictures(const zemidx::Context& ctx, const Options& o, const Plan& plan,
                              QeMpgIdxPictureReader& reader) {
  std::optional<zemidx::OutputFile> y4m;
  if (plan.kind == OutputKind::Y4m) y4m.emplace(o.out, plan.inputs);
  // md5 costs a pass over the planes: only when it is printed.
  const bool report = ctx.json || plan.kind == OutputKind::None;
  const long long count = plan.count;
  const bool progress = plan.many && count > 50 && zemidx::progressWanted(ctx);
  nlohmann::json list = nlohmann::json::array();
  ZEM_DECODED_PICTURE pic{};
  for (long long i = 0; i < count; ++i) {
    const int32_t number = int32_t(o.n + i);
    const int r = o.codedOrder ? reader.GetPictureByCodedFrame(number, pic) : reader.GetPicture(number, pic);
    if (r <= 0) {
      if (r == 0 && o.codedOrder)
        throw zemidx::Failure("coded frame " + std::to_string(number) +
                              " is a picture that a decode from the start of the stream does not show");
      throw zemidx::Failure("picture " + std::to_string(number) + ": " + reader.lastError());
    }
    // The decoder's picture itself (planes, chroma layout, sample aspect ratio), which pic
    // describes for hosts.
    const zem::DecodedPicture& d = reader.currentPicture();
    if (plan.kind == OutputKind::Png) {
      writePng(o, plan, d, pic.frame);
    } else if (plan.kind == OutputKind::Y4m) {
      if (i == 0) {
        const char interlace = pic.progressive ? 'p' : pic.topFieldFirst ? 't' : 'b';
        const std::string head = zem::y4mStreamHeader(d, reader.source()->frameRateCode(), interlace);
        y4m->write(head.data(), head.size());
      }
      errno = 0;
      if (!zem::writeY4mFrame(d, y4m->stream())) y4m->writeFailed(errno);
    }
    if (report) {
      char md5[33];
      zem::pictureMd5(d, md5);
      reportPicture(ctx, pic, md5, reader.IsRepeat(pic.frame) == 1, list);
    }
    zemidx::reportProgress("decode", {{"file", o.path}, {"pictures", i + 1}, {"count", count},
                                      {"percent", int((i + 1) * 100 / count)}});
    if (progress && (i % 25 == 0 || i + 1 == count))
      zemidx::drawProgressBar(int((i + 1) * 100 / count), std::to_string(i + 1) + " pictures");
  }
  if (progress) zemidx::endProgressBar();
  if (y4m) y4m->commit();
  zemidx::reportProgressEnd("decode", {{"file", o.path}, {"pictures", count}, {"count", count}, {"percent", 100}});
  return list;
}

void printResult(const zemidx::Context& ctx, const Options& o, const Plan& plan, const nlohmann::json& list) {
  if (ctx.json) {
    zemidx::printJson(plan.many ? list : list.at(0));
  } else if (plan.kind != OutputKind::None && !ctx.quiet) {
    std::fprintf(zemidx::reportStream(), "%lld picture%s from %s %lld -> %s\n", plan.count, plan.count == 1 ? "" : "s",
                 o.codedOrder ? "coded frame" : "picture", o.n, o.out.c_str());
  }
}

void run(zemidx::Context& ctx, const Options& o) {
  zem::quietDecoderDiagnostics();
  QeMpgIdxPictureReader reader;
  zemidx::openPictureReader(reader, o.path);
  const Plan plan = planDecode(o, o.codedOrder ? reader.GetCodedFrameCount() : reader.GetPictureCount());
  const nlohmann::json list = decodePictures(ctx, o, plan, reader);
  printResult(ctx, o, plan, list);
}

zemidx::CommandRegistrar reg(600, [](CLI::App& app, zemidx::Context& ctx) {
  auto* sub = app.add_subcommand("decode", "Decode picture N of an indexed stream (display order) through its index");
  static Options opts;
  auto* o = &opts;
  sub->add_option("MEDIA", o->path, "Program stream (indexed with index) or elementary stream (es-index)")
      ->required();
  sub->add_option("N", o->n,
                  "Picture number, from 0, in display order (frame and keyframe count coded order unless --display)")
      ->required();
  sub->add_option("--count", o->count, "Decode M pictures from N on, or ALL to the end");
  sub->add_option("-o,--output", o->out,
                  "Write the pictures: OUT.png (numbered when several) or OUT.y4m; - for the standard output");
  sub->add_option("--format", o->format, "The output's format when its name does not say it (for -: y4m unless png is given)")
      ->check(CLI::IsMember({"y4m", "png"}));
  sub->add_flag("--coded-order", o->codedOrder, "N (and the pictures counted) are coded frame numbers");
  sub->add_flag("--display-aspect", o->displayAspect,
                "PNG: scale the picture to its display aspect ratio (square samples) instead of its coded size");
  zemidx::addTitleOption(sub, o->title);
  sub->callback([&ctx, o] {
    zemidx::useTitle(o->path, o->title);
    run(ctx, *o);
  });
});

}  // namespace
