// zemidx index-dump IDX: prints a program-stream index file's header, tables and
// entries. A damaged file gives a clear error: every count and offset is checked
// against the file's size before it is used.
#include <CLI/CLI.hpp>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "index/IdxFormat.h"
#include "zemidx/CliSupport.h"
#include "zemidx/Command.h"
#include "zemidx/IdxCommon.h"

namespace {

// A negative time stamp means there is none. It becomes null, because 0 is a valid time stamp and
// must stay distinguishable from a missing one.
nlohmann::json timeStampJson(int64_t pts) { return pts < 0 ? nlohmann::json(nullptr) : nlohmann::json(pts); }

// The text form of the same rule: "none" for a negative value, otherwise the raw count and its
// seconds at 90000 ticks per second. For example, 135000 gives "135000 (1.500 s)". Even the
// largest int64_t takes 43 characters here, so the buffer of 48 holds the text and its terminating
// zero.
std::string timeStampText(int64_t pts) {
  if (pts < 0) return "none";
  char b[48];
  std::snprintf(b, sizeof b, "%" PRId64 " (%.3f s)", pts, double(pts) / 90000.0);
  return b;
}

// The time stamp of audio entry k: a PES packet's PTS belongs to the first frame that
// begins in the packet; the index stores it on every frame of the packet, so the
// frames after the first one show none.
template <class Entries>
int64_t ownTimeStamp(const Entries& entries, size_t k) {
  // Only the entry directly before is compared, so this relies on the frames of one packet
  // standing next to each other. With packet positions 0, 0, 2048, entries 0 and 2 give their
  // stamp and entry 1 gives -1, which the callers show as null or "none". The test k > 0 comes
  // first because k - 1 would wrap around at the first entry.
  if (k > 0 && entries[k - 1].packetPos == entries[k].packetPos) return -1;
  return zem::idx::decodeTimeStamp(entries[k].timeStamp);
}

// Loads the whole index before printing, so a file that cannot be loaded ends in a Failure with no
// partial output. The JSON branch builds one document, prints it and returns; the text branch
// prints line by line as it walks the same tables.
void run(zemidx::Context& ctx, const std::string& path, bool noEntries) {
  zemidx::requireReadableFile(path);
  std::string error;
  auto img = zemidx::loadIndexFile(path, &error);
  if (!img) throw zemidx::Failure("cannot read index " + path + ": " + error);
  namespace idx = zem::idx;
  const auto& v = img->video;
  // An index without video entries has no element 0 to read; -1 then goes through the helpers
  // above as "no start time".
  int64_t start = img->videoEntries.empty() ? -1 : idx::startTimeStamp(img->videoEntries[0]);
  if (ctx.json) {
    nlohmann::json j;
    j["header"] = {{"headerSize", img->header.headerSize},
                   {"videoTables", img->header.videoTables},
                   {"audioTables", img->header.audioTables},
                   {"videoHeadOffset", img->header.videoHeadOffset}};
    j["video"] = {{"width", v.width},           {"height", v.height},        {"aspectCode", v.aspectCode},
                  {"frameRateCode", v.frameRateCode}, {"entries", v.entryCount}, {"entrySize", v.entrySize},
                  {"startPts", timeStampJson(start)}};
    // With --no-entries the "frames" key is left out, not written as an empty array. The "entries"
    // count from the table head is printed either way.
    if (!noEntries) {
      // e refers to the array inside j, so the loop fills the document in place.
      auto& e = j["video"]["frames"] = nlohmann::json::array();
      for (const auto& f : img->videoEntries)
        e.push_back({{"packet", f.packetPos}, {"offset", f.offset}, {"size", f.frameSize},
                     {"pictureType", zemidx::pictureTypeName(f.pictureType)}});
    }
    j["audio"] = nlohmann::json::array();
    for (const auto& t : img->audio) {
      nlohmann::json a = {{"offset", t.offset},
                          {"codec", zemidx::audioFormatName(t.head.format)},
                          {"streamId", t.head.streamId},
                          {"language", t.head.language},
                          {"entries", t.head.entryCount},
                          {"waveFormat", zemidx::waveFormatJson(t.head.waveFormat)}};
      if (!noEntries) {
        // e points into a, so the frames have to be complete before a is moved into the document
        // below.
        auto& e = a["frames"] = nlohmann::json::array();
        for (size_t k = 0; k < t.entries.size(); ++k) {
          const auto& f = t.entries[k];
          e.push_back({{"packet", f.packetPos}, {"offset", f.offset}, {"length", f.frameLength},
                       {"pts", timeStampJson(ownTimeStamp(t.entries, k))}});
        }
      }
      j["audio"].push_back(std::move(a));
    }
    zemidx::printJson(j);
    return;
  }
  std::printf("header: size %u, video tables %u, audio tables %u, video head at %u\n", img->header.headerSize,
              img->header.videoTables, img->header.audioTables, img->header.videoHeadOffset);
  std::printf("video: %ux%u, aspect code %u, frame-rate code %u, %u entries of %u bytes, start pts %s\n", v.width,
              v.height, v.aspectCode, v.frameRateCode, v.entryCount, v.entrySize, timeStampText(start).c_str());
  if (!noEntries)
    for (size_t k = 0; k < img->videoEntries.size(); ++k) {
      const auto& f = img->videoEntries[k];
      std::printf("  %6zu  %s  packet %12" PRIu64 "  offset %5u  size %8u\n", k, zemidx::pictureTypeName(f.pictureType),
                  f.packetPos, f.offset, f.frameSize);
    }
  // Each stream's head line is followed by its own entries, so the entry numbers start again from
  // 0 for every stream.
  for (size_t s = 0; s < img->audio.size(); ++s) {
    const auto& t = img->audio[s];
    const auto& w = t.head.waveFormat;
    std::printf("audio %zu at %u: %s, stream 0x%04X, language %u, %u entries; format tag 0x%04X, %u ch, %u Hz, "
                "%u bytes/s, block %u, %u bits\n",
                s, t.offset, zemidx::audioFormatName(t.head.format), t.head.streamId, t.head.language,
                t.head.entryCount, w.wFormatTag, w.nChannels, w.nSamplesPerSec, w.nAvgBytesPerSec, w.nBlockAlign,
                w.wBitsPerSample);
    if (!noEntries)
      for (size_t k = 0; k < t.entries.size(); ++k) {
        const auto& f = t.entries[k];
        std::printf("  %6zu  packet %12" PRIu64 "  offset %5u  length %5u  pts %s\n", k, f.packetPos, f.offset,
                    f.frameLength, timeStampText(ownTimeStamp(t.entries, k)).c_str());
      }
  }
}

zemidx::CommandRegistrar reg(21, [](CLI::App& app, zemidx::Context& ctx) {
  auto* sub = app.add_subcommand("index-dump", "Print a program-stream .idx file: header, tables and entries");
  // The option targets are static because CLI11 keeps references to them and fills them while
  // parsing, after this lambda has returned.
  static std::string pathStore;
  static bool noEntriesStore = false;
  auto* path = &pathStore;
  auto* noEntries = &noEntriesStore;
  sub->add_option("IDX", *path, "Index file")->required();
  sub->add_flag("--no-entries", *noEntries, "Print the header and table heads only");
  // The callback holds pointers, so it reads the values as parsed, not the defaults present at
  // registration.
  sub->callback([&ctx, path, noEntries] { run(ctx, *path, *noEntries); });
});

}  // namespace
