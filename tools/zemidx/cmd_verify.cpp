// zemidx verify MEDIA [--samples K] [--seed S]: proves that the index serves the
// pictures a linear decode of the media gives. The media is decoded once from start to
// end without the index (libavformat and libavcodec); then K pictures chosen at random
// are served through the index, in random order, and their MD5 compared. Before that,
// the index is checked against the media (entry positions, the media's length, the
// first and last entries): an index of another or a changed file is "stale".
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "outside/mpeg2dec/LinearVideoDecode.h"
#include "reader/MpgIdxPictureReader.h"
#include "zemidx/CliSupport.h"
#include "zemidx/Command.h"

namespace zemidx {
void openPictureReader(QeMpgIdxPictureReader& reader, const std::string& path);
}

namespace {

struct Options {
  std::string path;
  long long samples = 100;
  long long seed = 1;
};

void run(zemidx::Context& ctx, const Options& o) {
  zem::quietDecoderDiagnostics();
  if (o.samples < 0) throw zemidx::Failure("--samples takes a number from 0 on");
  QeMpgIdxPictureReader reader;
  zemidx::openPictureReader(reader, o.path);
  const int32_t pictures = reader.GetPictureCount();

  // The pictures to check, in the order they are served.
  std::mt19937_64 rng(uint64_t(o.seed));
  std::vector<int32_t> sample;
  if (pictures > 0) {
    if (o.samples >= pictures) {
      sample.resize(size_t(pictures));
      std::iota(sample.begin(), sample.end(), 0);
    } else {
      std::uniform_int_distribution<int32_t> pick(0, pictures - 1);
      for (long long i = 0; i < o.samples; ++i) sample.push_back(pick(rng));
    }
    std::shuffle(sample.begin(), sample.end(), rng);
  }
  std::vector<int32_t> codedSample;
  for (int32_t f : sample) codedSample.push_back(reader.GetCodedFrame(f));
  std::string staleReason = reader.source()->checkAgainstMedia(codedSample);

  const bool progress = zemidx::progressWanted(ctx);
  std::vector<std::string> linear;
  std::string error;
  const int64_t decoded = zem::decodeLinearly(
      o.path,
      [&linear](const zem::DecodedPicture& pic) {
        char md5[33];
        zem::pictureMd5(pic, md5);
        linear.emplace_back(md5);
        return true;
      },
      [progress](int pct) {
        if (progress) zemidx::drawProgressBar(pct * 9 / 10, "linear decode");
      },
      &error);
  if (decoded < 0) {
    if (progress) zemidx::endProgressBar();
    throw zemidx::Failure(error);
  }
  if (staleReason.empty() && decoded != pictures)
    staleReason = "the index serves " + std::to_string(pictures) + " pictures but the media decodes to " +
                  std::to_string(decoded);

  nlohmann::json mismatches = nlohmann::json::array();
  int64_t checked = 0;
  ZEM_DECODED_PICTURE pic{};
  for (size_t i = 0; i < sample.size(); ++i) {
    const int32_t f = sample[i];
    std::string got;
    if (reader.GetPicture(f, pic) > 0) {
      char md5[33];
      zem::pictureMd5(reader.currentPicture(), md5);
      got = md5;
    } else {
      got = "error: " + reader.lastError();
    }
    const std::string expected = size_t(f) < linear.size() ? linear[size_t(f)] : std::string("none");
    ++checked;
    if (got != expected) mismatches.push_back({{"frame", f}, {"expected", expected}, {"got", got}});
    if (progress && (i % 8 == 0 || i + 1 == sample.size()))
      zemidx::drawProgressBar(90 + int((i + 1) * 10 / sample.size()), "pictures through the index");
  }
  if (progress) zemidx::endProgressBar();

  const bool stale = !staleReason.empty();
  if (ctx.json) {
    nlohmann::json j = {{"pictures", pictures},
                        {"linearPictures", decoded},
                        {"checked", checked},
                        {"mismatches", mismatches},
                        {"stale", stale}};
    if (stale) j["staleReason"] = staleReason;
    zemidx::printJson(j);
  } else if (!ctx.quiet) {
    std::printf("pictures:   %d through the index, %lld in the linear decode\n", pictures, (long long)decoded);
    std::printf("checked:    %lld, %zu mismatched\n", (long long)checked, mismatches.size());
    for (const auto& m : mismatches)
      std::printf("  picture %d: expected %s, got %s\n", m["frame"].get<int>(),
                  m["expected"].get<std::string>().c_str(), m["got"].get<std::string>().c_str());
    std::printf("index:      %s\n", stale ? ("stale: " + staleReason).c_str() : "belongs to the media");
  }
  if (stale) throw zemidx::Failure("the index does not belong to " + o.path + ": " + staleReason, 2);
  if (!mismatches.empty())
    throw zemidx::Failure(std::to_string(mismatches.size()) + " of " + std::to_string(checked) +
                          " pictures differ from the linear decode of " + o.path);
}

zemidx::CommandRegistrar reg(610, [](CLI::App& app, zemidx::Context& ctx) {
  auto* sub = app.add_subcommand("verify", "Check pictures served through the index against a linear decode");
  static Options opts;
  auto* o = &opts;
  sub->add_option("MEDIA", o->path, "Program stream or elementary stream with its index")->required();
  sub->add_option("--samples", o->samples, "Pictures to check at random (default 100; all when more)");
  sub->add_option("--seed", o->seed, "Seed of the random choice (default 1)");
  sub->callback([&ctx, o] { run(ctx, *o); });
});

}  // namespace
