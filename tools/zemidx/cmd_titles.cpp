// zemidx titles DISC: the titles of a DVD-Video disc folder, as a DVD user first lists
// them: length, chapters with their times, cells, angles, audio streams with format,
// channels and language, sub-picture streams, the VOB files each title plays from.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "zemidx/Command.h"
#include "zemidx/DiscTitles.h"

namespace {


// h:mm:ss.fff of a time in seconds.
std::string clockText(double s) {
  // Rounding to whole milliseconds comes before the split, so a carry reaches the larger units:
  // 59.9996 becomes 60000 ms and prints as 00:01:00.000, where rounding the fraction alone would
  // give 1000 ms. The time must not be negative, since it is converted to an unsigned number.
  const uint64_t ms = uint64_t(s * 1000.0 + 0.5);
  char b[40];
  // Only minutes and seconds wrap at 60; hours run on past two digits when needed. 3661.5 seconds
  // are 3661500 ms and print as 01:01:01.500.
  std::snprintf(b, sizeof b, "%02llu:%02llu:%02llu.%03llu", (unsigned long long)(ms / 3600000),
                (unsigned long long)(ms / 60000 % 60), (unsigned long long)(ms / 1000 % 60), (unsigned long long)(ms % 1000));
  return b;
}

// Serves the text listing only; titleJson writes null for an empty language instead.
std::string orUnknown(const std::string& s) { return s.empty() ? "unknown" : s; }

// One title as JSON: its chapters, cells, audio and sub-picture streams and VOB files.
nlohmann::json titleJson(const zemidx::DvdTitle& t) {
  // nlohmann::json keeps object keys sorted by name, so the order of these assignments does not
  // set the order of the output.
  nlohmann::json tj;
  tj["title"] = t.number;
  tj["titleSet"] = t.titleSet;
  tj["titleInSet"] = t.titleInSet;
  tj["programChain"] = t.programChain;
  tj["angles"] = t.angles;
  tj["duration"] = t.length.totalSeconds();
  tj["durationText"] = t.length.text();
  tj["frameRate"] = t.length.frameRate;
  tj["videoStandard"] = t.videoStandard;
  tj["aspect"] = t.aspect;
  tj["width"] = t.width;
  tj["height"] = t.height;
  // Each list is created as an empty array before its loop, so a title without entries still shows
  // [] and the key is never absent.
  tj["chapters"] = nlohmann::json::array();
  for (const auto& c : t.chapters)
    tj["chapters"].push_back({{"chapter", c.number},
                              {"start", c.startSeconds},
                              {"duration", c.length.totalSeconds()},
                              {"durationText", c.length.text()},
                              {"firstCell", c.firstCell}});
  tj["cells"] = nlohmann::json::array();
  for (const auto& c : t.cells)
    tj["cells"].push_back({{"cell", c.number},
                           {"duration", c.length.totalSeconds()},
                           {"firstSector", c.firstSector},
                           {"lastSector", c.lastSector}});
  tj["audio"] = nlohmann::json::array();
  for (size_t i = 0; i < t.audio.size(); ++i) {
    const auto& a = t.audio[i];
    // index counts from 0 here, while the text listing numbers the same stream from 1. The stream
    // id also goes through recordStreamId here, but the text prints it as stored, so the two
    // outputs need not show the same value.
    tj["audio"].push_back({{"index", i},
                           {"streamId", zemidx::recordStreamId(a.streamId)},
                           {"codec", a.format},
                           {"channels", a.channels},
                           {"sampleRate", a.sampleRate},
                           {"language", a.language.empty() ? nlohmann::json(nullptr) : nlohmann::json(a.language)}});
  }
  tj["subpictures"] = nlohmann::json::array();
  for (size_t i = 0; i < t.subpictures.size(); ++i) {
    const auto& s = t.subpictures[i];
    tj["subpictures"].push_back(
        {{"index", i},
         {"streamId", zemidx::recordStreamId(s.streamId)},
         {"language", s.language.empty() ? nlohmann::json(nullptr) : nlohmann::json(s.language)}});
  }
  tj["vobs"] = t.vobs;
  tj["wholeFiles"] = t.wholeFiles;
  return tj;
}

// The disc as JSON: its titles and the longest of them.
nlohmann::json discJson(const zemidx::DvdDisc& disc) {
  nlohmann::json j;
  j["disc"] = disc.videoTs;
  // A longestTitle of 0 means there is none; it becomes null here, and the text listing drops its
  // last line.
  j["longestTitle"] = disc.longestTitle ? nlohmann::json(disc.longestTitle) : nlohmann::json(nullptr);
  j["titles"] = nlohmann::json::array();
  for (const zemidx::DvdTitle& t : disc.titles) j["titles"].push_back(titleJson(t));
  return j;
}

// The disc as text lines, one a title and one an audio stream, chapter, cell (with
// --cells) and sub-picture stream.
void printDiscText(const zemidx::DvdDisc& disc, bool cells) {
  std::printf("Disc: %s\n", disc.videoTs.c_str());
  for (const zemidx::DvdTitle& t : disc.titles) {
    std::printf("Title: %02u, Length: %s Chapters: %02zu, Cells: %02zu, Audio streams: %02zu, Subpictures: %02zu"
                "  (title set %u, title %u, %s %ux%u %s, %u angle%s)\n",
                t.number, t.length.text().c_str(), t.chapters.size(), t.cells.size(), t.audio.size(),
                t.subpictures.size(), t.titleSet, t.titleInSet, t.videoStandard.c_str(), t.width, t.height,
                t.aspect.c_str(), t.angles, t.angles == 1 ? "" : "s");
    // Streams carry no number of their own in this listing, so their place in the vector plus 1 is
    // printed; chapters and cells below print the number stored with them.
    for (size_t i = 0; i < t.audio.size(); ++i) {
      const auto& a = t.audio[i];
      std::printf("\tAudio: %zu, Language: %s, Format: %s, Frequency: %u, Channels: %u, Stream id: 0x%02x\n", i + 1,
                  orUnknown(a.language).c_str(), a.format.c_str(), a.sampleRate, a.channels, a.streamId);
    }
    for (const auto& c : t.chapters)
      std::printf("\tChapter: %02u, Length: %s, Start: %s, Start cell: %02u\n", c.number, c.length.text().c_str(),
                  clockText(c.startSeconds).c_str(), c.firstCell);
    if (cells)
      for (const auto& c : t.cells)
        std::printf("\tCell: %02u, Length: %s, Sectors: %u-%u\n", c.number, c.length.text().c_str(), c.firstSector,
                    c.lastSector);
    for (size_t i = 0; i < t.subpictures.size(); ++i)
      std::printf("\tSubtitle: %02zu, Language: %s, Stream id: 0x%02x\n", i + 1,
                  orUnknown(t.subpictures[i].language).c_str(), t.subpictures[i].streamId);
  }
  if (disc.longestTitle) std::printf("Longest track: %02u\n", disc.longestTitle);
}

void run(zemidx::Context& ctx, const std::string& path, bool cells) {
  // The whole disc is read into one record before anything is printed, and both output forms work
  // from it. The cells flag affects the text alone, as the JSON lists the cells in either case.
  const zemidx::DvdDisc disc = zemidx::readDvdDisc(path);
  if (ctx.json)
    zemidx::printJson(discJson(disc));
  else
    printDiscText(disc, cells);
}

zemidx::CommandRegistrar reg(15, [](CLI::App& app, zemidx::Context& ctx) {
  auto* sub = app.add_subcommand("titles", "List the titles of a DVD-Video disc: lengths, chapters, audio, sub-pictures");
  // Both stores are static because CLI11 fills them and runs the callback during parsing, after
  // this lambda has returned. The callback holds pointers to them and so sees the parsed values,
  // not those present at registration; cellsStore stays false unless --cells is given.
  static std::string pathStore;
  static bool cellsStore = false;
  auto* path = &pathStore;
  auto* cells = &cellsStore;
  sub->add_option("DISC", *path, "A VIDEO_TS folder, the folder that holds it, or VIDEO_TS.IFO")->required();
  sub->add_flag("--cells", *cells, "Also list every cell with its length and sectors");
  // ctx is captured by reference and must therefore live until parsing is over, whereas the two
  // pointers are copied.
  sub->callback([&ctx, path, cells] { run(ctx, *path, *cells); });
});

}  // namespace
