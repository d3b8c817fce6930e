// zemidx dvd SOURCE: a DVD title (or any program stream) read as the DVD reader serves it:
// the mode, the title information, and on request a seek by time, the video frames, the
// audio frames of one stream and the VOBUs of the address map.
#include <CLI/CLI.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "api/ZemDvdReader.h"
#include "dvd/DvdReader.h"
#include "dvd/PSFileReader.h"
#include "io/MultiFileReader.h"
#include "zemidx/CliSupport.h"
#include "zemidx/Command.h"
#include "zemidx/DiscTitles.h"

namespace {

// Opens a VOB, several joined VOBs or a disc folder with the DVD reader and prints what it serves,
// as text along the way or as one JSON object at the end. joinedSource turns the source into
// absolute paths joined by "+" and may fill in the IFO; run then opens the reader, checks the
// options against the title and goes through the optional lists in a fixed order. The read
// functions collect rows under a shared row limit and the report functions only format them. One
// reader serves every step and keeps its place between calls, so the seek has to come before the
// frame lists.
struct Options {
  std::string source;
  std::string ifo;
  // 0 means not given and stands for title set 1, both in resolve and in titlesOfTitleSet.
  int vts = 0;
  double seek = 0;
  bool seekSet = false;
  bool frames = false;
  bool vobus = false;
  // -1 means no audio list; run lists audio frames from 0 up, and the option's own check turns
  // away negative numbers.
  int audio = -1;
  size_t limit = 20;
};

// stat follows symbolic links, so a link to a folder counts as one; a path that cannot be examined
// counts as no folder.
bool isDirectory(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool isFile(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// realpath needs the path to exist; when it fails, the name comes back as it was given.
std::string absolute(const std::string& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf)) return buf;
  return p;
}

// The VOB paths (absolute, so that the library's "+" rule joins them) and the IFO of
// the source: one file, files joined by "+", or a VIDEO_TS folder with a title set.
void resolve(Options& o, std::vector<std::string>& vobs) {
  // The folder case comes first because only a folder uses --vts and derives its own IFO.
  if (isDirectory(o.source)) {
    std::string folder = o.source;
    // Either the disc's root or the VIDEO_TS folder itself may be given; the root is stepped into
    // here.
    if (isDirectory(folder + "/VIDEO_TS")) folder += "/VIDEO_TS";
    const int n = o.vts ? o.vts : 1;
    if (n < 1 || n > 99) throw zemidx::Failure("--vts must lie in 1..99");
    char stem[16];
    // Title set 3 gives "/VTS_03_". The range check above keeps the number to two digits, which
    // the 16 bytes of stem rely on.
    std::snprintf(stem, sizeof stem, "/VTS_%02d_", n);
    // Parts count from 1, since part 0 of a title set holds its menus. The first missing number
    // ends the list: with parts 1, 2 and 4 present, only 1 and 2 are read.
    for (int k = 1; k <= 9; ++k) {
      std::string vob = folder + stem + std::to_string(k) + ".VOB";
      if (!isFile(vob)) break;
      vobs.push_back(absolute(vob));
    }
    if (vobs.empty()) throw zemidx::Failure("cannot open " + folder + stem + "1.VOB: no title VOB of title set " +
                                            std::to_string(n));
    // An IFO named with --ifo wins over the one in the folder.
    if (o.ifo.empty()) {
      o.ifo = folder + stem + "0.IFO";
      zemidx::requireReadableFile(o.ifo);
    }
  } else if (isFile(o.source) || o.source.find('+') == std::string::npos) {
    // A file whose own name contains "+" is found by isFile and taken whole; a source is split
    // only when no file has that exact name.
    zemidx::requireReadableFile(o.source);
    vobs.push_back(absolute(o.source));
  } else {
    size_t from = 0;
    for (;;) {
      // For "a.VOB+b.VOB" the first pass finds the plus at 5, takes "a.VOB" and moves from to 6;
      // the second finds none, takes the rest and leaves the loop.
      size_t plus = o.source.find('+', from);
      std::string part = o.source.substr(from, plus == std::string::npos ? std::string::npos : plus - from);
      zemidx::requireReadableFile(part);
      vobs.push_back(absolute(part));
      if (plus == std::string::npos) break;
      from = plus + 1;
    }
  }
  // Covers an IFO given with --ifo, whichever branch ran; past this point o.ifo is either empty or
  // has been checked.
  if (!o.ifo.empty()) zemidx::requireReadableFile(o.ifo);
}

const char* typeName(uint32_t t) { return t == 1 ? "I" : t == 2 ? "P" : t == 3 ? "B" : "?"; }

// The source's VOBs joined by "+" (the first one checked to be a program stream), with
// o.ifo set for a VIDEO_TS folder.
std::string joinedSource(Options& o) {
  std::vector<std::string> vobs;
  resolve(o, vobs);
  {
    // vobs[0] exists here: resolve throws when a folder yields no VOB, and its other branches add
    // at least one path. The inner block ends this reader's life before the real one opens the
    // source.
    CMultiFileReader first(0);
    if (first.open({CString(vobs[0])}) != 1) throw zemidx::Failure("cannot open " + vobs[0]);
    if (!startsWithPackHeader(first))
      throw zemidx::Failure(vobs[0] + " is not an MPEG program stream: no pack header in its first 16384 bytes");
  }
  std::string joined;
  // The separator goes in front of each path but the first: "/d/a.VOB" and "/d/b.VOB" become
  // "/d/a.VOB+/d/b.VOB".
  for (const auto& v : vobs) joined += (joined.empty() ? "" : "+") + v;
  return joined;
}

// With two streams, entries 0 and 1 pass and 2 throws. The default of -1 passes for any title, so
// the check can run whether or not --audio was given.
void checkAudioEntry(const Options& o, const QE_DVD_TITLE_INFO& title) {
  if (o.audio >= int(title.audioCount))
    throw zemidx::Failure("--audio " + std::to_string(o.audio) + ": the title has " + std::to_string(title.audioCount) +
                          " audio stream" + (title.audioCount == 1 ? "" : "s"));
}

// Both tests look at seekSet first, so a run without --seek passes whatever the mode.
void checkSeek(const Options& o, const QE_DVD_TITLE_INFO& title, bool dvd) {
  if (o.seekSet && !dvd)
    throw zemidx::Failure("--seek needs DVD mode: a program stream read without its IFO has no time map (give --ifo "
                          "or the VIDEO_TS folder)");
  // The length is in whole seconds, so one second of slack is allowed: for 5400 s a seek to 5401
  // passes and 5401.5 throws. A length of 0 is taken as unknown and skips the test.
  if (o.seekSet && title.durationSec && o.seek > double(title.durationSec) + 1.0)
    throw zemidx::Failure("--seek " + std::to_string(int64_t(o.seek)) + ": the title lasts " +
                          std::to_string(title.durationSec) + " s");
}

// The disc's titles that the title set read here holds (the reading joins them); empty
// when the source is no disc folder or its tables cannot be read.
std::vector<uint32_t> titlesOfTitleSet(const Options& o) {
  // Stays empty when readDvdDisc throws, so the caller needs no error path of its own.
  std::vector<uint32_t> titles;
  try {
    const zemidx::DvdDisc disc = zemidx::readDvdDisc(o.source);
    for (const auto& t : disc.titles)
      if (t.titleSet == uint32_t(o.vts ? o.vts : 1)) titles.push_back(t.number);
  } catch (const zemidx::Failure&) {
    // The disc's tables are only a note here; the title set is read all the same.
  }
  return titles;
}

// titleJson must be the JSON made from the same title: the language names are looked up there by
// audio index, and a const JSON value may not be indexed by a missing key or position.
void printTitle(const Options& o, bool dvd, const QE_DVD_TITLE_INFO& title, const std::vector<uint32_t>& titlesOfSet,
                const nlohmann::json& titleJson) {
  std::printf("mode:      %s\n", dvd ? "dvd (VOBU address map, time map)" : "ps (program stream)");
  // A set with a single title needs no note, as nothing was joined; an empty list means the titles
  // are not known.
  if (titlesOfSet.size() > 1) {
    std::string list;
    for (uint32_t t : titlesOfSet) list += (list.empty() ? "" : ", ") + std::to_string(t);
    std::printf("note:      the title set holds titles %s, read here as one (zemidx titles %s; --title N elsewhere)\n",
                list.c_str(), o.source.c_str());
  }
  std::printf("title:     %u s, %ux%u, %.3f frames/s, %u audio stream%s\n", title.durationSec, unsigned(title.width),
              unsigned(title.height), title.frameRate, unsigned(title.audioCount), title.audioCount == 1 ? "" : "s");
  for (uint16_t i = 0; i < title.audioCount; ++i)
    std::printf("  audio %u: stream 0x%04X, %s, %s\n", unsigned(i), unsigned(title.audioInfo[i].streamId),
                title.audioInfo[i].format == QE_AUDIO_FORMAT_AC3    ? "AC-3"
                : title.audioInfo[i].format == QE_AUDIO_FORMAT_MPEG ? "MPEG audio"
                                                                    : "LPCM",
                titleJson["audio"][i]["languageName"].get<std::string>().c_str());
}

// At most limit rows of a list (0: all).
struct RowLimit {
  size_t limit = 20;
  // n is the number of rows held already: with a limit of 20, more(19) is true and more(20) is
  // false.
  bool more(size_t n) const { return limit == 0 || n < limit; }
};

// The VOBUs of the address map; no value for a VOBU without a NAV pack.
std::vector<std::optional<VOBU_INFO>> readVobus(QeDvdReader& reader, RowLimit rows) {
  // A row's position is its VOBU number, so a VOBU that cannot be read still takes a place;
  // dropping it would shift the numbers of those after it.
  std::vector<std::optional<VOBU_INFO>> vobus;
  for (uint32_t i = 0; i < reader.vobuCount() && rows.more(i); ++i) {
    VOBU_INFO v;
    if (reader.vobuInfo(i, v) != 1)
      vobus.emplace_back();
    else
      vobus.emplace_back(v);
  }
  return vobus;
}

// total counts the whole address map, while vobus may have been cut short by the row limit.
void reportVobus(const zemidx::Context& ctx, uint32_t total, const std::vector<std::optional<VOBU_INFO>>& vobus,
                 nlohmann::json& j) {
  nlohmann::json rows = nlohmann::json::array();
  if (!ctx.json) std::printf("vobus:     %u in the address map\n", total);
  for (size_t i = 0; i < vobus.size(); ++i) {
    if (!vobus[i]) {
      // A null entry keeps the JSON array's positions equal to the VOBU numbers.
      rows.push_back(nullptr);
      if (!ctx.json) std::printf("  %6zu  (no NAV pack)\n", i);
      continue;
    }
    const VOBU_INFO& v = *vobus[i];
    rows.push_back({{"startSector", v.startSector},
                    {"endSector", v.endSector},
                    {"vobuStartPtm", v.vobuStartPtm},
                    {"vobuEndPtm", v.vobuEndPtm},
                    {"vobVideoStartPtm", v.vobVideoStartPtm},
                    {"vobVideoEndPtm", v.vobVideoEndPtm},
                    {"vobId", v.vobId},
                    {"cellId", v.cellId},
                    {"frameCount", v.frameCount}});
    if (!ctx.json)
      std::printf("  %6zu  sectors %u-%u  ptm %u-%u  vob %u cell %u  %u frames\n", i, v.startSector, v.endSector,
                  v.vobuStartPtm, v.vobuEndPtm, unsigned(v.vobId), unsigned(v.cellId), v.frameCount);
  }
  j["vobus"] = rows;
}

// Frames read in turn (without their bytes); cut: the limit ended the list before the
// title did.
template <typename Frame>
struct FrameList {
  std::vector<Frame> frames;
  bool cut = false;
};

// Reads on from the reader's present place, so a preceding seek decides where the list begins.
FrameList<QE_DVD_VIDEO_FRAME> readVideoFrames(QeDvdReader& reader, RowLimit rows) {
  FrameList<QE_DVD_VIDEO_FRAME> list;
  QE_DVD_VIDEO_FRAME f{};
  while (rows.more(list.frames.size()) && reader.GetNextVideoFrame(f) == 1) {
    list.frames.push_back(f);
    // f goes back to the reader on the next pass, so the list keeps the frame's fields but not its
    // data pointer.
    list.frames.back().data = nullptr;
  }
  // When the limit ended the loop, one more read tells whether anything was left: a title of
  // exactly 20 frames under a limit of 20 is not cut. That frame is used up and appears in no
  // list. With limit 0, or when the frames ran out first, no extra read is made.
  list.cut = !rows.more(list.frames.size()) && reader.GetNextVideoFrame(f) == 1;
  return list;
}

// The JSON carries the cut as framesTruncated; the text shows it as a closing line instead.
void reportVideoFrames(const zemidx::Context& ctx, const FrameList<QE_DVD_VIDEO_FRAME>& list, nlohmann::json& j) {
  nlohmann::json rows = nlohmann::json::array();
  if (!ctx.json) std::printf("frames:\n  %6s %4s %8s %9s %12s %12s\n", "#", "type", "size", "picture", "pts", "timeline");
  for (size_t n = 0; n < list.frames.size(); ++n) {
    const QE_DVD_VIDEO_FRAME& f = list.frames[n];
    if (ctx.json)
      rows.push_back({{"pictureType", typeName(f.pictureType)},
                      {"size", f.size},
                      {"width", f.width},
                      {"height", f.height},
                      {"pts", f.pts},
                      {"timelinePts", f.timelinePts}});
    else
      std::printf("  %6zu %4s %8u %4ux%-4u %12llu %12llu\n", n, typeName(f.pictureType), f.size, f.width, f.height,
                  (unsigned long long)f.pts, (unsigned long long)f.timelinePts);
  }
  if (ctx.json) {
    j["frames"] = rows;
    j["framesTruncated"] = list.cut;
  } else if (list.cut) {
    std::printf("  ... the first %zu frames (--limit N for more, --limit 0 for all)\n", list.frames.size());
  }
}

FrameList<QE_DVD_AUDIO_FRAME> readAudioFrames(QeDvdReader& reader, int k, RowLimit rows) {
  FrameList<QE_DVD_AUDIO_FRAME> list;
  QE_DVD_AUDIO_FRAME f{};
  while (rows.more(list.frames.size()) && reader.GetNextAudioFrame(k, f) == 1) {
    list.frames.push_back(f);
    list.frames.back().data = nullptr;
  }
  list.cut = !rows.more(list.frames.size()) && reader.GetNextAudioFrame(k, f) == 1;
  // The entries in the list hold null pointers, so f alone still refers to a buffer, and it is
  // released once here. For a null pointer delete[] does nothing.
  delete[] f.data;
  return list;
}

void reportAudioFrames(const zemidx::Context& ctx, int k, const FrameList<QE_DVD_AUDIO_FRAME>& list,
                       nlohmann::json& j) {
  nlohmann::json rows = nlohmann::json::array();
  if (!ctx.json) std::printf("audio frames of stream %d:\n  %6s %8s %12s %12s\n", k, "#", "size", "pts", "timeline");
  for (size_t n = 0; n < list.frames.size(); ++n) {
    const QE_DVD_AUDIO_FRAME& f = list.frames[n];
    if (ctx.json)
      rows.push_back({{"pts", f.pts}, {"size", f.size}, {"timelinePts", f.timelinePts}});
    else
      std::printf("  %6zu %8u %12llu %12llu\n", n, f.size, (unsigned long long)f.pts, (unsigned long long)f.timelinePts);
  }
  if (ctx.json) {
    j["audioFrames"] = rows;
    j["audioFramesTruncated"] = list.cut;
  } else if (list.cut) {
    std::printf("  ... the first %zu audio frames (--limit N for more, --limit 0 for all)\n", list.frames.size());
  }
}

// Takes the options by value, because joinedSource writes the derived IFO path into them.
void run(zemidx::Context& ctx, Options o) {
  const std::string joined = joinedSource(o);
  QeDvdReader reader;
  if (reader.Open(CString(joined), CString(o.ifo)) != 1) throw zemidx::Failure("cannot open " + o.source);
  QE_DVD_TITLE_INFO title;
  reader.GetTitleInfo(title);
  // The options can be checked only now, as the stream count, length and mode are known once the
  // source is open. Both checks come before the first line on the standard output.
  checkAudioEntry(o, title);
  const bool dvd = reader.dvdMode();
  // Goes to the standard error so that it does not mix with the JSON on the standard output.
  if (!reader.ifoNote().empty()) std::fprintf(stderr, "zemidx: note: %s\n", reader.ifoNote().c_str());
  checkSeek(o, title, dvd);
  const RowLimit rows{o.limit};

  nlohmann::json j;
  j["mode"] = dvd ? "dvd" : "ps";
  if (!reader.ifoNote().empty()) j["ifoNote"] = reader.ifoNote();
  j["title"] = zemidx::titleInfoJson(title);
  // A title set may hold several titles, which this reading joins: name them.
  std::vector<uint32_t> titlesOfSet;
  // Only a folder can hold the disc's tables, so for single or joined VOBs titlesOfSet stays empty
  // and the JSON has no such key.
  if (isDirectory(o.source) && zemidx::looksLikeDvdDisc(o.source)) {
    titlesOfSet = titlesOfTitleSet(o);
    j["titlesOfTitleSet"] = titlesOfSet;
  }
  // Text is printed step by step, whereas j is filled in both modes but printed once, at the end.
  if (!ctx.json) printTitle(o, dvd, title, titlesOfSet, j["title"]);
  if (o.seekSet) {
    int64_t pts = reader.SeekToTime(o.seek);
    j["seekPts"] = pts;
    if (!ctx.json) std::printf("seek:      %.3f s -> time-line PTS %lld\n", o.seek, (long long)pts);
  }
  if (o.vobus) reportVobus(ctx, reader.vobuCount(), readVobus(reader, rows), j);
  if (o.frames) reportVideoFrames(ctx, readVideoFrames(reader, rows), j);
  if (o.audio >= 0) reportAudioFrames(ctx, o.audio, readAudioFrames(reader, o.audio, rows), j);
  if (ctx.json) zemidx::printJson(j);
}

zemidx::CommandRegistrar reg(810, [](CLI::App& app, zemidx::Context& ctx) {
  auto* sub = app.add_subcommand("dvd", "Read a DVD title (or a program stream) frame by frame as the DVD reader serves it");
  // The options are bound by address and filled when the command line is parsed, after this
  // function has returned, so they need static storage.
  static Options store;
  Options* o = &store;
  sub->add_option("SOURCE", o->source,
                  "One VOB, several joined with '+', or a VIDEO_TS folder (with --vts)")
      ->required();
  sub->add_option("--ifo", o->ifo, "The title set's IFO file (DVD mode); without it: program-stream mode");
  sub->add_option("--vts", o->vts, "Title set number of a VIDEO_TS folder (default 1)");
  auto* seek = sub->add_option("--seek", o->seek, "Seek by time first (seconds; DVD mode)");
  sub->add_flag("--frames", o->frames, "List the video frames");
  sub->add_flag("--vobus", o->vobus, "List the VOBUs of the address map");
  sub->add_option("--audio", o->audio, "List the audio frames of audio entry K (from 0)")
      ->check(CLI::NonNegativeNumber)
      ->type_name("K");
  sub->add_option("--limit", o->limit, "At most N rows per list (0: all; default 20)");
  sub->callback([&ctx, o, seek] {
    // Taken from the option's count, not its value, so that --seek 0 is a real seek and differs
    // from no --seek at all.
    o->seekSet = seek->count() > 0;
    run(ctx, *o);
  });
});

}  // namespace
