// zemidx ifo: the tables of a DVD-Video title set IFO file.
#include <cstdio>
#include <memory>
#include <string>

#include "dvd/IfoFileReader.h"
#include "zemidx/Command.h"

namespace {

// A DVD language code as its two letters; "" when none is set.
std::string languageText(uint16_t code) {
  if (code == 0) return "";
  std::string s;
  for (uint8_t c : {uint8_t(code >> 8), uint8_t(code)}) s += (c >= 0x20 && c < 0x7F) ? char(c) : '?';
  return s;
}

nlohmann::json tablesJson(const IFO_TABLES& t) {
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
  for (int i = 0; i < 8; ++i) audio.push_back(languageText(m.audioLanguage(i)));
  for (int i = 0; i < 32; ++i) subp.push_back(languageText(m.subpictureLanguage(i)));
  j["audioLanguages"] = audio;
  j["subpictureLanguages"] = subp;

  json pgcs = json::array();
  for (uint32_t i = 0; t.pgcit && i < t.pgcit->count; ++i) {
    const IFO_PGC* p = t.pgcit->entries[i].pgc;
    if (!p) continue;
    json pj;
    pj["programs"] = p->programCount();
    pj["cells"] = p->cellCount();
    const uint8_t* tm = p->playbackTime();
    pj["playbackTime"] = {tm[0], tm[1], tm[2], tm[3]};
    json pal = json::array();
    for (int k = 0; k < 16; ++k) pal.push_back(p->palette(k));
    pj["palette"] = pal;
    json cells = json::array();
    for (uint32_t c = 0; p->cellPlayback && c < p->cellCount(); ++c) {
      const IFO_CELL_PLAYBACK& cp = p->cellPlayback[c];
      cells.push_back({cp.firstSector(), cp.firstIlvuEndSector(), cp.lastVobuStartSector(), cp.lastSector()});
    }
    pj["cellPlayback"] = cells;
    pgcs.push_back(pj);
  }
  j["pgcs"] = pgcs;

  json maps = json::array();
  for (uint32_t i = 0; t.tmapt && i < t.tmapt->count; ++i) {
    const IFO_TIME_MAP& tm = t.tmapt->maps[i];
    json e = json::array();
    for (uint32_t k = 0; tm.entries && k < tm.entryCount; ++k) e.push_back(tm.entries[k]);
    maps.push_back({{"tmu", tm.tmu}, {"entries", e}});
  }
  j["timeMaps"] = maps;

  json cells = json::array();
  for (uint32_t i = 0; t.cAdt && i < t.cAdt->entryCount; ++i) {
    const IFO_CELL_ADDRESS& c = t.cAdt->entries[i];
    cells.push_back({c.vobId, c.cellId, c.startSector, c.lastSector});
  }
  j["cellAddresses"] = cells;

  json vobus = json::array();
  for (uint32_t i = 0; t.vobuAdmap && i < t.vobuAdmap->entryCount; ++i) vobus.push_back(t.vobuAdmap->starts[i]);
  j["vobuStarts"] = vobus;
  return j;
}

void printSummary(const std::string& path, const IFO_TABLES& t) {
  const IFO_VTSI_MAT& m = *t.vtsiMat;
  std::printf("file:          %s\n", path.c_str());
  std::printf("title set:     last sector %u, IFO last sector %u, category %u\n", m.vtsLastSector(),
              m.vtsiLastSector(), m.category());
  std::printf("audio:        ");
  for (int i = 0; i < 8; ++i)
    if (m.audioLanguage(i)) std::printf(" %d:%s", i, languageText(m.audioLanguage(i)).c_str());
  std::printf("\nsub-pictures: ");
  for (int i = 0; i < 32; ++i)
    if (m.subpictureLanguage(i)) std::printf(" %d:%s", i, languageText(m.subpictureLanguage(i)).c_str());
  std::printf("\n");
  if (!t.pgcit) std::printf("program chains: table missing or unreadable\n");
  for (uint32_t i = 0; t.pgcit && i < t.pgcit->count; ++i) {
    const IFO_PGC* p = t.pgcit->entries[i].pgc;
    const uint8_t* tm = p->playbackTime();
    std::printf("program chain %u: %u programs, %u cells, %02x:%02x:%02x (frames byte %02x)\n", i + 1,
                p->programCount(), p->cellCount(), tm[0], tm[1], tm[2], tm[3]);
    for (uint32_t c = 0; p->cellPlayback && c < p->cellCount(); ++c)
      std::printf("  cell %u: sectors %u-%u\n", c + 1, p->cellPlayback[c].firstSector(),
                  p->cellPlayback[c].lastSector());
  }
  if (t.tmapt)
    for (uint32_t i = 0; i < t.tmapt->count; ++i)
      std::printf("time map %u: %u entries every %u s\n", i + 1, t.tmapt->maps[i].entryCount, t.tmapt->maps[i].tmu);
  else
    std::printf("time maps: table missing or unreadable\n");
  if (t.cAdt)
    std::printf("cell addresses: %u cells in %u VOBs\n", t.cAdt->entryCount, t.cAdt->vobIdCount);
  else
    std::printf("cell addresses: table missing or unreadable\n");
  if (t.vobuAdmap)
    std::printf("VOBU address map: %u VOBUs\n", t.vobuAdmap->entryCount);
  else
    std::printf("VOBU address map: table missing or unreadable\n");
}

void run(const zemidx::Context& ctx, const std::string& path) {
  zemidx::requireReadableFile(path);
  CIfoFileReader reader;
  if (reader.open(CString(path)) != 1) throw zemidx::Failure("cannot open " + path);
  IFO_TABLES* t = reader.parse();
  if (!t) throw zemidx::Failure(path + " is not a DVD-Video title set IFO file");
  try {
    if (ctx.json)
      zemidx::printJson(tablesJson(*t));
    else
      printSummary(path, *t);
  } catch (...) {
    CIfoFileReader::release(t);
    throw;
  }
  CIfoFileReader::release(t);
}

zemidx::CommandRegistrar reg(800, [](CLI::App& app, zemidx::Context& ctx) {
  auto* sub = app.add_subcommand("ifo", "Print the tables of a DVD-Video title set IFO file (VTS_xx_0.IFO)");
  // Owned by the callback, which the application object keeps until it is destroyed.
  auto path = std::make_shared<std::string>();
  sub->add_option("FILE", *path, "The title set information file")->required();
  sub->callback([&ctx, path] { run(ctx, *path); });
});

}  // namespace
