// zemidx ifo: the tables of a DVD-Video title set IFO file.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "dvd/IfoFileReader.h"
#include "zemidx/Command.h"
#include "zemidx/DiscTitles.h"

namespace {

// A DVD language code as its two letters; "" when none is set.
std::string languageText(uint16_t code) {
  if (code == 0) return "";
  std::string s;
  // The high byte comes first: 0x656E gives 0x65 and 0x6E, that is "en". A byte outside printable
  // ASCII becomes '?', so the result always has two characters and stays valid UTF-8, which the
  // JSON library demands when it writes a string.
  for (uint8_t c : {uint8_t(code >> 8), uint8_t(code)}) s += (c >= 0x20 && c < 0x7F) ? char(c) : '?';
  return s;
}

// Uses the same decoder as printSummary, so the JSON and the text output give the same time for a
// program chain.
nlohmann::json playbackTimeJson(const uint8_t* bcd) {
  const zemidx::DvdTime t = zem::ifo::timeFromBcd(bcd);
  return {{"seconds", t.totalSeconds()}, {"text", t.text()}, {"frameRate", t.frameRate}};
}

// tablesJson merges the keys of this object into its own top level, so a key added here must not
// be one that is used there. An empty language becomes null, not an empty string.
nlohmann::json streamsJson(const zemidx::DvdTitleSetAttributes& a) {
  nlohmann::json j;
  // Created before the loop so that a title set without audio gives an empty array and not null;
  // the sub-pictures are handled the same way.
  j["audio"] = nlohmann::json::array();
  for (const auto& s : a.audio)
    j["audio"].push_back({{"streamId", zemidx::recordStreamId(s.streamId)},
                          {"codec", s.format},
                          {"channels", s.channels},
                          {"sampleRate", s.sampleRate},
                          {"language", s.language.empty() ? nlohmann::json(nullptr) : nlohmann::json(s.language)}});
  j["subpictures"] = nlohmann::json::array();
  for (const auto& s : a.subpictures)
    j["subpictures"].push_back(
        {{"streamId", zemidx::recordStreamId(s.streamId)},
         {"language", s.language.empty() ? nlohmann::json(nullptr) : nlohmann::json(s.language)}});
  j["video"] = {{"videoStandard", a.videoStandard}, {"aspect", a.aspect}, {"width", a.width}, {"height", a.height}};
  return j;
}

// Builds the whole JSON report. vtsiMat is required and is dereferenced at once, while each of the
// other tables may be null and then gives an empty array. The attributes have to belong to the
// same title set, because their stream counts bound the language lookups.
nlohmann::json tablesJson(const IFO_TABLES& t, const zemidx::DvdTitleSetAttributes& attributes) {
  using nlohmann::json;
  const IFO_VTSI_MAT& m = *t.vtsiMat;
  json j;
  j["vtsLastSector"] = m.vtsLastSector();
  j["vtsiLastSector"] = m.vtsiLastSector();
  j["category"] = m.category();
  j["vtsiMatLastByte"] = m.vtsiMatLastByte();
  json starts = json::array();
  for (int i = 0; i < IFO_VTSI_MAT::kStartSectorCount; ++i) starts.push_back(m.startSector(i));
  j["startSectors"] = starts;
  json audio = json::array(), subp = json::array();
  // One language per stream the title set has.
  for (size_t i = 0; i < attributes.audio.size(); ++i) audio.push_back(languageText(m.audioLanguage(int(i))));
  for (size_t i = 0; i < attributes.subpictures.size(); ++i)
    subp.push_back(languageText(m.subpictureLanguage(int(i))));
  // A language that is not set appears as "" in these two lists, but as null in the stream objects
  // merged in below.
  j["audioLanguages"] = audio;
  j["subpictureLanguages"] = subp;
  const nlohmann::json streams = streamsJson(attributes);
  // Puts "audio", "subpictures" and "video" beside the table fields instead of nesting them under
  // a key of their own.
  for (const auto& [k, v] : streams.items()) j[k] = v;

  json pgcs = json::array();
  for (uint32_t i = 0; t.pgcit && i < t.pgcit->count; ++i) {
    const IFO_PGC* p = t.pgcit->entries[i].pgc;
    // Skipped entries leave no gap, so a position in "pgcs" can be lower than the one in the
    // table: if entry 1 of entries 0 to 2 has no chain, entry 2 lands at position 1.
    if (!p) continue;
    json pj;
    pj["programs"] = p->programCount();
    pj["cells"] = p->cellCount();
    const uint8_t* tm = p->playbackTime();
    pj["playbackTime"] = playbackTimeJson(tm);
    json pal = json::array();
    for (int k = 0; k < 16; ++k) pal.push_back(p->palette(k));
    pj["palette"] = pal;
    json cells = json::array();
    // cellPlayback can be null although the chain counts cells. The list is then empty, while
    // "cells" above still gives the count.
    for (uint32_t c = 0; p->cellPlayback && c < p->cellCount(); ++c) {
      const IFO_CELL_PLAYBACK& cp = p->cellPlayback[c];
      // The four sectors are written as a bare array, so their order is part of the output format.
      cells.push_back({cp.firstSector(), cp.firstIlvuEndSector(), cp.lastVobuStartSector(), cp.lastSector()});
    }
    pj["cellPlayback"] = cells;
    pgcs.push_back(pj);
  }
  j["pgcs"] = pgcs;

  json maps = json::array();
  for (uint32_t i = 0; t.tmapt && i < t.tmapt->count; ++i) {
    const IFO_TIME_MAP& tm = t.tmapt->maps[i];
    // An entry of 0x80000010 becomes sector 16 with discontinuity true, and 0x00000010 becomes
    // sector 16 with discontinuity false.
    json e = json::array();
    // Bit 31 of an entry flags a discontinuity; the sector is in bits 30-0.
    for (uint32_t k = 0; tm.entries && k < tm.entryCount; ++k)
      e.push_back({{"sector", tm.entries[k] & 0x7FFFFFFFu}, {"discontinuity", (tm.entries[k] >> 31) != 0}});
    maps.push_back({{"tmu", tm.tmu}, {"entries", e}});
  }
  j["timeMaps"] = maps;

  json cells = json::array();
  for (uint32_t i = 0; t.cAdt && i < t.cAdt->entryCount; ++i) {
    const IFO_CELL_ADDRESS& c = t.cAdt->entries[i];
    // Another bare array whose meaning lies in its order: the two ids, then the first and the last
    // sector.
    cells.push_back({c.vobId, c.cellId, c.startSector, c.lastSector});
  }
  j["cellAddresses"] = cells;

  json vobus = json::array();
  for (uint32_t i = 0; t.vobuAdmap && i < t.vobuAdmap->entryCount; ++i) vobus.push_back(t.vobuAdmap->starts[i]);
  j["vobuStarts"] = vobus;
  return j;
}

// Text counterpart of tablesJson, with counts in place of the long lists. A null table is named as
// missing or unreadable here, whereas the JSON shows an empty array for it. Streams are numbered
// from 0, but program chains, cells and time maps from 1.
void printSummary(const std::string& path, const IFO_TABLES& t, const zemidx::DvdTitleSetAttributes& a) {
  const IFO_VTSI_MAT& m = *t.vtsiMat;
  std::printf("file:          %s\n", path.c_str());
  std::printf("title set:     last sector %u, IFO last sector %u, category %u\n", m.vtsLastSector(),
              m.vtsiLastSector(), m.category());
  std::printf("video:         %s %ux%u %s\n", a.videoStandard.c_str(), a.width, a.height, a.aspect.c_str());
  std::printf("audio:         %zu stream%s\n", a.audio.size(), a.audio.size() == 1 ? "" : "s");
  for (size_t i = 0; i < a.audio.size(); ++i)
    std::printf("  %zu: %s, %u channels, %u Hz, language %s, stream id 0x%02x\n", i, a.audio[i].format.c_str(),
                a.audio[i].channels, a.audio[i].sampleRate,
                a.audio[i].language.empty() ? "unknown" : a.audio[i].language.c_str(), a.audio[i].streamId);
  std::printf("sub-pictures:  %zu stream%s\n", a.subpictures.size(), a.subpictures.size() == 1 ? "" : "s");
  for (size_t i = 0; i < a.subpictures.size(); ++i)
    std::printf("  %zu: language %s, stream id 0x%02x\n", i,
                a.subpictures[i].language.empty() ? "unknown" : a.subpictures[i].language.c_str(),
                a.subpictures[i].streamId);
  if (!t.pgcit) std::printf("program chains: table missing or unreadable\n");
  for (uint32_t i = 0; t.pgcit && i < t.pgcit->count; ++i) {
    const IFO_PGC* p = t.pgcit->entries[i].pgc;
    const uint8_t* tm = p->playbackTime();
    const zemidx::DvdTime time = zem::ifo::timeFromBcd(tm);
    std::printf("program chain %u: %u programs, %u cells, %s (%.3f s)\n", i + 1, p->programCount(), p->cellCount(),
                time.text().c_str(), time.totalSeconds());
    for (uint32_t c = 0; p->cellPlayback && c < p->cellCount(); ++c)
      std::printf("  cell %u: sectors %u-%u\n", c + 1, p->cellPlayback[c].firstSector(),
                  p->cellPlayback[c].lastSector());
  }
  // Only a null table gets the message in the else branch; a table that is there but holds no maps
  // prints nothing.
  if (t.tmapt)
    for (uint32_t i = 0; i < t.tmapt->count; ++i)
      std::printf("time map %u: %u entries every %u s\n", i + 1, t.tmapt->maps[i].entryCount, t.tmapt->maps[i].tmu);
  else
    std::printf("time maps: table missing or unreadable\n");
  // The VOB count is the table's own field and is not worked out from the entries.
  if (t.cAdt)
    std::printf("cell addresses: %u cells in %u VOBs\n", t.cAdt->entryCount, t.cAdt->vobIdCount);
  else
    std::printf("cell addresses: table missing or unreadable\n");
  if (t.vobuAdmap)
    std::printf("VOBU address map: %u VOBUs\n", t.vobuAdmap->entryCount);
  else
    std::printf("VOBU address map: table missing or unreadable\n");
}

// VIDEO_TS.IFO: the disc's title table, which title set and title each title is.
void printVideoManager(const zemidx::Context& ctx, const std::string& path) {
  // Both outputs pair a title's number on the disc with its title set and its number inside that
  // set. The pair leads to the file to look at next: a title in title set 2 is described by
  // VTS_02_0.IFO.
  const zemidx::DvdDisc disc = zemidx::readDvdDisc(path);
  if (ctx.json) {
    nlohmann::json titles = nlohmann::json::array();
    for (const auto& t : disc.titles)
      titles.push_back({{"title", t.number},
                        {"titleSet", t.titleSet},
                        {"titleInSet", t.titleInSet},
                        {"chapters", t.chapters.size()},
                        {"angles", t.angles}});
    zemidx::printJson({{"file", path}, {"kind", "video manager"}, {"titles", titles}});
    return;
  }
  std::printf("file:          %s (video manager)\n", path.c_str());
  std::printf("titles:        %zu\n", disc.titles.size());
  for (const auto& t : disc.titles)
    std::printf("  title %u: title set %u, title %u, %zu chapters, %u angle%s\n", t.number, t.titleSet, t.titleInSet,
                t.chapters.size(), t.angles, t.angles == 1 ? "" : "s");
}

void run(const zemidx::Context& ctx, const std::string& path) {
  // Comes before the kind is decided, because a matching name alone is enough to choose the video
  // manager branch below.
  zemidx::requireReadableFile(path);
  {
    // VIDEO_TS.IFO by its magic, or by its name when the magic is damaged (its backup may
    // serve).
    CIfoFileReader probe;
    // A matching name settles the question without opening the probe. Otherwise the file must open
    // with result 1 and report the video manager kind; anything else goes on to be read as a title
    // set.
    if (zemidx::isVideoManagerName(path) ||
        (probe.open(CString(path)) == 1 && probe.kind() == CIfoFileReader::Kind::kVideoManager)) {
      // The probe has only settled the kind; printVideoManager reads the disc by itself, so the
      // probe is released first.
      probe.close();
      printVideoManager(ctx, path);
      return;
    }
  }
  // Has to stay in scope until the output is done, since the tables are reached through ifo.t.
  const zemidx::TitleSetIfo ifo(path, false);
  const zemidx::DvdTitleSetAttributes attributes = zem::ifo::titleSetAttributes(*ifo.t->vtsiMat);
  if (ctx.json)
    zemidx::printJson(tablesJson(*ifo.t, attributes));
  else
    printSummary(path, *ifo.t, attributes);
}

zemidx::CommandRegistrar reg(800, [](CLI::App& app, zemidx::Context& ctx) {
  auto* sub = app.add_subcommand(
      "ifo", "Print the tables of a DVD-Video IFO file (VTS_xx_0.IFO; VIDEO_TS.IFO: the disc's title table)");
  // Owned by the callback, which the application object keeps until it is destroyed.
  auto path = std::make_shared<std::string>();
  sub->add_option("FILE", *path, "The title set information file, or VIDEO_TS.IFO")->required();
  sub->callback([&ctx, path] { run(ctx, *path); });
});

}  // namespace
