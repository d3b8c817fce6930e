// zemidx keyframe MEDIA N [--backward]: the nearest key (I) frame of an indexed program
// stream from frame N on, or back from it.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "zemidx/Command.h"
#include "zemidx/DisplayNumbers.h"
#include "zemidx/ReaderCommon.h"
#include "zemidx/TitleSource.h"

namespace {

// Works in coded order throughout. A display number is converted first, so the range check, the
// search and the messages below all use the coded number, even when the user typed a picture
// number.
void run(zemidx::Context& ctx, const std::string& media, long long n, bool backward, bool display) {
  if (display) n = zemidx::codedFrameOfPicture(media, n);
  QeMpgIdxFileReader reader;
  zemidx::openIndexedStream(reader, media);
  const uint32_t count = reader.frameCount();
  // Valid numbers run from 0 to count - 1: with 250 frames, 249 passes and 250 fails. A stream
  // with no frames rejects every n. The check has to come before n is narrowed to int for the
  // search.
  if (n < 0 || n >= (long long)count)
    throw zemidx::Failure("frame " + std::to_string(n) + " out of range: " + media + " has " + std::to_string(count) +
                          " frames");
  const int k = reader.GetNearestKeyFrame(int(n), backward ? ZEM_KEYFRAME_BACKWARD : ZEM_KEYFRAME_FORWARD);
  if (ctx.json) {
    // The display order is worked out only for JSON, as the text output gives coded numbers alone.
    // A negative k, meaning no key frame was found, is written to "keyFrame" as it is, so readers
    // of the JSON have to test for it.
    const zem::DisplayOrder order = zemidx::displayOrderOf(reader);
    zemidx::printJson({{"frame", n},
                       {"codedFrame", n},
                       {"picture", zemidx::displayNumberJson(order, n)},
                       {"keyFrame", k},
                       {"keyFramePicture", zemidx::displayNumberJson(order, k)}});
  } else if (k < 0) {
    std::printf("coded frame %lld: no key frame %s\n", n, backward ? "at or before it" : "at or after it");
  } else {
    std::printf("coded frame %lld: nearest key frame %s is coded frame %d\n", n, backward ? "backward" : "forward", k);
  }
}

zemidx::CommandRegistrar reg(31, [](CLI::App& app, zemidx::Context& ctx) {
  auto* sub = app.add_subcommand("keyframe", "Find the nearest key frame of an indexed program stream");
  // Static for the same reason as in the other commands: parsing writes to these variables after
  // the registration lambda has ended.
  static std::string mediaStore;
  static long long nStore = 0;
  static bool backwardStore = false;
  auto* media = &mediaStore;
  auto* n = &nStore;
  auto* backward = &backwardStore;
  sub->add_option("MEDIA", *media, "The program stream (indexed with zemidx index)")->required();
  sub->add_option("N", *n, "Frame number, from 0, in coded (stream) order; with --display a picture number")
      ->required();
  static bool displayStore = false;
  auto* display = &displayStore;
  sub->add_flag("--display", *display, "N counts pictures in display order, as decode does");
  sub->add_flag("--backward", *backward, "Search back from N instead of forward");
  static std::optional<unsigned> titleStore;
  auto* title = &titleStore;
  zemidx::addTitleOption(sub, *title);
  sub->callback([&ctx, media, n, backward, title, display] {
    // This has to run before run, which opens whatever path the stored string holds by then.
    zemidx::useTitle(*media, *title);
    run(ctx, *media, *n, *backward, *display);
  });
});

}  // namespace
