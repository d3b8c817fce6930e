// zemidx verify MEDIA [--samples K] [--seed S]: proves that the index serves the
// pictures a linear decode of the media gives. The media is decoded once from start to
// end without the index (libavformat and libavcodec); then K pictures chosen at random
// are served through the index, in random order, and their MD5 compared. Before that,
// the index is checked against the media (entry positions, the media's length, the
// first and last entries): an index of another or a changed file is "stale".
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "audio/MpgIdxAudioReader.h"
#include "index/IdxFormat.h"
#include "index/IndexLocation.h"
#include "outside/linearaudio/LinearAudioDecode.h"
#include "outside/mpeg2dec/LinearVideoDecode.h"
#include "reader/MpgIdxPictureReader.h"
#include "zemidx/CliSupport.h"
#include "zemidx/Command.h"
#include "zemidx/IdxCommon.h"
#include "zemidx/ReaderCommon.h"
#include "io/MultiFileReader.h"
#include "zemidx/TitleSource.h"

namespace {

struct Options {
  std::string path;
  long long samples = 100;
  long long seed = 1;
  bool audio = false;
  std::optional<unsigned> title;
};

// The name libav opens the media by: a DVD title's VOBs joined by "+" become its
// concat: protocol's list.
std::string linearDecodePath(const std::string& path) {
  const std::vector<CString> parts = zem::joinedMediaPaths(CString(path));
  if (parts.size() < 2) return path;
  std::string list = "concat:";
  for (size_t i = 0; i < parts.size(); ++i) list += (i ? "|" : "") + parts[i].toUtf8();
  return list;
}

// One audio range checked: samples [start, start + count) of stream k (sample 0 at the
// first picture), and what the linear decode gave there.
struct AudioRange {
  uint32_t stream = 0;
  int64_t start = 0;
  int32_t count = 0;
  int channels = 0;
  std::vector<int16_t> expected;
  int32_t covered = 0;  // samples of the range the linear decode reached
};

// The largest difference of two 16-bit PCM samples that still counts as the same: the
// reader and the linear decode run the same decoders, but a jump rebuilds the decoder
// state from a few frames before the range, which may round the first samples apart.
constexpr int kAudioTolerance = 4;

struct AudioCheck {
  int64_t checked = 0;
  nlohmann::json mismatches = nlohmann::json::array();
};

AudioCheck checkAudio(const std::string& path, long long samples, std::mt19937_64& rng) {
  AudioCheck result;
  qeMpgIdxAudioReader ar;
  if (ar.SetInputFile(CComBSTR(path)) < 1) throw zemidx::Failure("cannot open the audio of " + path + " through its index");
  const std::string idxPath = zem::indexPathForReader(CString(path)).toUtf8();
  auto image = zemidx::loadIndexFile(idxPath, nullptr);
  if (!image) {
    if (::access(idxPath.c_str(), R_OK) != 0) throw zemidx::Failure("cannot read the index of " + path);
    throw zemidx::Failure("the index of " + path + " is damaged");
  }
  // Streams of 16-bit PCM (the 24-bit LPCM forms are not compared) with samples.
  std::vector<uint32_t> usable;
  for (uint32_t k = 0; k < ar.streamCount() && k < image->audio.size(); ++k) {
    WAVEFORMATEX fmt{};
    int64_t first = 0, end = 0;
    // Hosts ask from sample 0 (the first picture) on; a stream may begin before it.
    if (ar.outputFormat(k, fmt) && fmt.wBitsPerSample == 16 && ar.streamSpan(k, first, end) && end > std::max<int64_t>(first, 0))
      usable.push_back(k);
  }
  if (usable.empty() || samples <= 0) return result;
  std::vector<AudioRange> ranges;
  std::uniform_int_distribution<size_t> pickStream(0, usable.size() - 1);
  for (long long i = 0; i < samples; ++i) {
    AudioRange r;
    r.stream = usable[pickStream(rng)];
    int64_t first = 0, end = 0;
    ar.streamSpan(r.stream, first, end);
    WAVEFORMATEX fmt{};
    ar.outputFormat(r.stream, fmt);
    r.channels = fmt.nChannels;
    const int64_t from = std::max<int64_t>(first, 0);
    r.count = int32_t(std::min<int64_t>(4096, end - from));
    std::uniform_int_distribution<int64_t> pickStart(from, end - r.count);
    r.start = pickStart(rng);
    r.expected.assign(size_t(r.count) * size_t(r.channels), 0);
    ranges.push_back(std::move(r));
  }
  // One linear decode per stream, keeping only the samples of its ranges.
  for (uint32_t k : usable) {
    int64_t first = 0, end = 0;
    ar.streamSpan(k, first, end);
    const uint16_t id = image->audio[k].head.streamId;
    std::string error;
    const int64_t n = zem::decodeAudioLinearly(
        linearDecodePath(path), uint8_t(id >> 8), uint8_t(id & 0xFF),
        [&](int64_t at, const int16_t* pcm, int frames, int channels) {
          const int64_t from = first + at, to = from + frames;  // aligned sample numbers
          for (AudioRange& r : ranges) {
            if (r.stream != k || channels != r.channels) continue;
            const int64_t lo = std::max(from, r.start), hi = std::min(to, r.start + r.count);
            if (lo >= hi) continue;
            std::copy(pcm + (lo - from) * channels, pcm + (hi - from) * channels,
                      r.expected.begin() + (lo - r.start) * channels);
            r.covered += int32_t(hi - lo);
          }
        },
        &error);
    if (n < 0) throw zemidx::Failure(error);
  }
  for (const AudioRange& r : ranges) {
    uint8_t* data = nullptr;
    int size = 0;
    ++result.checked;
    const bool got = ar.GetSamples(r.start, r.count, r.stream, &data, size) >= 1 &&
                     size == int(r.expected.size() * sizeof(int16_t));
    int maxDiff = -1;
    if (got) {
      maxDiff = 0;
      for (size_t i = 0; i < r.expected.size(); ++i) {
        int16_t v;
        std::memcpy(&v, data + 2 * i, 2);
        maxDiff = std::max(maxDiff, std::abs(int(v) - int(r.expected[i])));
      }
    }
    if (!got || r.covered != r.count || maxDiff > kAudioTolerance)
      result.mismatches.push_back({{"stream", r.stream},
                                   {"start", r.start},
                                   {"count", r.count},
                                   {"maxDifference", maxDiff},
                                   {"linearSamples", r.covered}});
  }
  return result;
}

// Opens the picture reader; an index the reader refuses as another media's is the
// stale verdict itself, reported as such (exit status 2).
void openOrReportStale(const zemidx::Context& ctx, const Options& o, QeMpgIdxPictureReader& reader) {
  try {
    zemidx::openPictureReader(reader, o.path);
  } catch (const zemidx::Failure& f) {
    const std::string why = f.what();
    if (why.find(" does not describe ") == std::string::npos) throw;
    if (ctx.json)
      zemidx::printJson({{"pictures", 0},
                         {"checked", 0},
                         {"mismatches", nlohmann::json::array()},
                         {"stale", true},
                         {"staleReason", why}});
    else if (!ctx.quiet)
      std::printf("index:      stale: %s\n", why.c_str());
    throw zemidx::Failure(why, 2);
  }
}

// The pictures to check, in the order they are served: all of them when --samples
// asks for as many, else that many chosen at random.
std::vector<int32_t> choosePictures(int32_t pictures, long long samples, std::mt19937_64& rng) {
  std::vector<int32_t> sample;
  if (pictures <= 0) return sample;
  if (samples >= pictures) {
    sample.resize(size_t(pictures));
    std::iota(sample.begin(), sample.end(), 0);
  } else {
    std::uniform_int_distribution<int32_t> pick(0, pictures - 1);
    for (long long i = 0; i < samples; ++i) sample.push_back(pick(rng));
  }
  std::shuffle(sample.begin(), sample.end(), rng);
  return sample;
}

// The MD5 of every picture of a linear decode of the media, in display order; decoded:
// how many pictures it gave.
std::vector<std::string> linearPictureMd5s(const std::string& path, bool progress, int64_t& decoded) {
  std::vector<std::string> linear;
  std::string error;
  decoded = zem::decodeLinearly(
      linearDecodePath(path),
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
  return linear;
}

// What the check found.
struct Verdict {
  int32_t pictures = 0;
  int64_t decoded = 0;
  int64_t checked = 0;
  nlohmann::json mismatches = nlohmann::json::array();
  std::string staleReason;
  AudioCheck audio;
};

// Serves the chosen pictures through the index and compares each with the linear decode.
void comparePictures(QeMpgIdxPictureReader& reader, const std::vector<int32_t>& sample,
                     const std::vector<std::string>& linear, bool progress, Verdict& v) {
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
    ++v.checked;
    if (got != expected) v.mismatches.push_back({{"frame", f}, {"expected", expected}, {"got", got}});
    if (progress && (i % 8 == 0 || i + 1 == sample.size()))
      zemidx::drawProgressBar(90 + int((i + 1) * 10 / sample.size()), "pictures through the index");
  }
  if (progress) zemidx::endProgressBar();
}

Verdict verify(const zemidx::Context& ctx, const Options& o, QeMpgIdxPictureReader& reader) {
  Verdict v;
  v.pictures = reader.GetPictureCount();
  std::mt19937_64 rng(uint64_t(o.seed));
  const std::vector<int32_t> sample = choosePictures(v.pictures, o.samples, rng);
  std::vector<int32_t> codedSample;
  for (int32_t f : sample) codedSample.push_back(reader.GetCodedFrame(f));
  v.staleReason = reader.source()->checkAgainstMedia(codedSample);

  const bool progress = zemidx::progressWanted(ctx);
  const std::vector<std::string> linear = linearPictureMd5s(o.path, progress, v.decoded);
  if (v.staleReason.empty() && v.decoded != v.pictures)
    v.staleReason = "the index serves " + std::to_string(v.pictures) + " pictures but the media decodes to " +
                    std::to_string(v.decoded);
  comparePictures(reader, sample, linear, progress, v);

  if (o.audio) {
    if (!reader.source()->isProgramStream()) throw zemidx::Failure("--audio: " + o.path + " is no program stream");
    v.audio = checkAudio(o.path, o.samples, rng);
  }
  return v;
}

void printVerdict(const zemidx::Context& ctx, const Options& o, const Verdict& v) {
  const bool stale = !v.staleReason.empty();
  if (ctx.json) {
    nlohmann::json j = {{"pictures", v.pictures},
                        {"linearPictures", v.decoded},
                        {"checked", v.checked},
                        {"mismatches", v.mismatches},
                        {"stale", stale}};
    if (stale) j["staleReason"] = v.staleReason;
    if (o.audio) {
      j["audioChecked"] = v.audio.checked;
      j["audioMismatches"] = v.audio.mismatches;
    }
    zemidx::printJson(j);
  } else if (!ctx.quiet) {
    std::printf("pictures:   %d through the index, %lld in the linear decode\n", v.pictures, (long long)v.decoded);
    std::printf("checked:    %lld, %zu mismatched\n", (long long)v.checked, v.mismatches.size());
    for (const auto& m : v.mismatches)
      std::printf("  picture %d: expected %s, got %s\n", m["frame"].get<int>(),
                  m["expected"].get<std::string>().c_str(), m["got"].get<std::string>().c_str());
    if (o.audio) {
      std::printf("audio:      %lld ranges checked, %zu mismatched\n", (long long)v.audio.checked,
                  v.audio.mismatches.size());
      for (const auto& m : v.audio.mismatches)
        std::printf("  stream %u from sample %lld: largest difference %d\n", m["stream"].get<unsigned>(),
                    m["start"].get<long long>(), m["maxDifference"].get<int>());
    }
    std::printf("index:      %s\n", stale ? ("stale: " + v.staleReason).c_str() : "belongs to the media");
  }
}

// The exit status: 2 for a stale index, 1 for any mismatch.
void failOnFindings(const Options& o, const Verdict& v) {
  if (!v.staleReason.empty()) throw zemidx::Failure("the index does not belong to " + o.path + ": " + v.staleReason, 2);
  if (!v.audio.mismatches.empty())
    throw zemidx::Failure(std::to_string(v.audio.mismatches.size()) + " of " + std::to_string(v.audio.checked) +
                          " audio ranges differ from the linear decode of " + o.path);
  if (!v.mismatches.empty())
    throw zemidx::Failure(std::to_string(v.mismatches.size()) + " of " + std::to_string(v.checked) +
                          " pictures differ from the linear decode of " + o.path);
}

void run(zemidx::Context& ctx, const Options& o) {
  zem::quietDecoderDiagnostics();
  if (o.samples < 0) throw zemidx::Failure("--samples takes a number from 0 on");
  QeMpgIdxPictureReader reader;
  openOrReportStale(ctx, o, reader);
  const Verdict v = verify(ctx, o, reader);
  printVerdict(ctx, o, v);
  failOnFindings(o, v);
}

zemidx::CommandRegistrar reg(610, [](CLI::App& app, zemidx::Context& ctx) {
  auto* sub = app.add_subcommand("verify", "Check pictures served through the index against a linear decode");
  static Options opts;
  auto* o = &opts;
  sub->add_option("MEDIA", o->path, "Program stream or elementary stream with its index")->required();
  sub->add_option("--samples", o->samples, "Pictures to check at random (default 100; all when more)");
  sub->add_option("--seed", o->seed, "Seed of the random choice (default 1)");
  sub->add_flag("--audio", o->audio,
                "Also check random audio ranges of a program stream (as many as --samples) against a linear decode");
  zemidx::addTitleOption(sub, o->title);
  sub->callback([&ctx, o] {
    zemidx::useTitle(o->path, o->title);
    run(ctx, *o);
  });
});

}  // namespace
