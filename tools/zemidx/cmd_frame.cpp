// zemidx frame MEDIA N [-o OUT]: the coded bytes of video frame N (stream order, from 0)
// of an indexed program stream.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "zemidx/Command.h"
#include "zemidx/FrameAudio.h"
#include "zemidx/DisplayNumbers.h"
#include "zemidx/IdxCommon.h"
#include "zemidx/OutputFile.h"
#include "zemidx/ReaderCommon.h"
#include "zemidx/TitleSource.h"

namespace {

// Fetches the coded bytes of one frame of an indexed program stream and writes them to a file or
// to standard output, or hands over to the audio path when a stream number was given. The callback
// first settles the title and, with --display, turns the picture number into a coded frame number,
// so run works in coded order only. run calls GetFrame twice: without a buffer to learn the size,
// then with one to read the bytes. A report follows only when the bytes did not go to standard
// output.
void run(zemidx::Context& ctx, const std::string& media, long long n, const std::string& out) {
  QeMpgIdxFileReader reader;
  zemidx::openIndexedStream(reader, media);
  const uint32_t count = reader.frameCount();
  int size = 0, type = 0;
  // The range is tested on the 64-bit n before it is narrowed to int, and || stops there: with 100
  // frames, 99 goes on to GetFrame and 100 does not. The message repeats the test to tell a bad
  // number from a bad index entry.
  if (n < 0 || n >= (long long)count || reader.GetFrame(nullptr, int(n), &size, type) <= 0)
    throw zemidx::Failure(n >= 0 && n < (long long)count
                              ? "the index entry of frame " + std::to_string(n) + " does not fit " + media +
                                    ": the index is damaged or belongs to another file"
                              : "frame " + std::to_string(n) + " out of range: " + media + " has " +
                                    std::to_string(count) + " frames");
  const bool toStdout = out.empty() || out == "-";
  // With --json and no -o no frame bytes are written, so a terminal is accepted in that case.
  if (toStdout && !ctx.json && isatty(STDOUT_FILENO))
    throw zemidx::Failure("the frame's bytes are binary: give -o OUT or redirect the output");
  // The extra byte keeps the vector from being empty, so data() is not the null pointer that asked
  // for the size above.
  std::vector<uint8_t> bytes(size_t(size) + 1);
  const int r = reader.GetFrame(bytes.data(), int(n), &size, type);
  // The reader's own index error is the more exact reason, so it is tested before the general
  // ones, which the sign of r tells apart.
  if (r <= 0 && !reader.indexError().empty()) throw zemidx::Failure(reader.indexError());
  if (r <= 0)
    throw zemidx::Failure("cannot read frame " + std::to_string(n) + " of " + media +
                          (r < 0 ? ": the media ends before the frame is complete"
                                 : ": a read failed or a packet of the frame is damaged"));
  // With --json and no -o only the report is printed.
  if (!toStdout || !ctx.json) {
    // From here on standard output carries the frame's bytes, so this is declared before the
    // output is opened.
    if (toStdout) zemidx::setStandardOutputTaken();
    zemidx::OutputFile file(toStdout ? "-" : out, zemidx::mediaAndIndex(media));
    file.write(bytes.data(), size_t(size));
    file.commit();
    // The bytes are the whole output in this case; a report line would end up among them.
    if (toStdout) return;
  }
  const std::string typeName = zemidx::pictureTypeName(uint8_t(type));
  if (ctx.json) {
    const zem::DisplayOrder order = zemidx::displayOrderOf(reader);
    zemidx::printJson({{"frame", n},
                       {"codedFrame", n},
                       {"picture", zemidx::displayNumberJson(order, n)},
                       {"pictureType", typeName},
                       {"size", size}});
  } else if (!ctx.quiet) {
    std::printf("coded frame %lld: %s, %d bytes -> %s\n", n, typeName.c_str(), size, out.c_str());
  }
}

zemidx::CommandRegistrar reg(30, [](CLI::App& app, zemidx::Context& ctx) {
  auto* sub = app.add_subcommand(
      "frame", "Write the coded bytes of video frame N (coded order; --display: display order) of an indexed program stream");
  static std::string mediaStore;
  static long long nStore = 0;
  static std::string outStore;
  auto* media = &mediaStore;
  auto* n = &nStore;
  auto* out = &outStore;
  // Empty when --audio is absent, so that stream 0 remains a valid choice.
  static std::optional<int> audioStore;
  auto* audio = &audioStore;
  sub->add_option("MEDIA", *media, "The program stream (indexed with zemidx index)")->required();
  sub->add_option("N", *n, "Frame number, from 0, in coded (stream) order; with --display a picture number")
      ->required();
  static bool displayStore = false;
  auto* display = &displayStore;
  sub->add_flag("--display", *display,
                "N counts pictures in display order, as decode does (a B picture comes before the P picture coded "
                "ahead of it)");
  sub->add_option("-o,--output", *out, "Output file (default: the standard output)");
  sub->add_option("--audio", *audio, "Instead: the decoded audio of stream K for the frame's span, as WAV");
  static std::optional<unsigned> titleStore;
  auto* title = &titleStore;
  zemidx::addTitleOption(sub, *title);
  sub->callback([&ctx, media, n, out, audio, title, display] {
    // Comes first because the picture lookup and both branches below take *media.
    zemidx::useTitle(*media, *title);
    // Overwrites N, so both branches below receive a coded number. If I, P, B are coded as frames
    // 0, 1, 2 and shown as I, B, P, picture 1 becomes frame 2.
    if (*display) *n = zemidx::codedFrameOfPicture(*media, *n);
    if (*audio) {
      zemidx::runFrameAudio(ctx, *media, *n, **audio, *out);
    } else {
      run(ctx, *media, *n, *out);
    }
  });
});

}  // namespace
