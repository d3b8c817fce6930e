/*
 * Builds the list of a DVD's titles from its IFO files and decides which of them can be read as
 * one stream of whole VOB files. readDvdDisc takes the titles from the table in VIDEO_TS.IFO or,
 * without that file, from the title sets in order; a set is read once into a TitleSet, and
 * makeTitle combines its chains, chapters and VOB sizes into a DvdTitle. dvdTitle then picks a
 * title by number, and titleMediaPath and titleIndexPath turn it into file names. Chains, programs
 * and cells are numbered from 1 as in the tables, while the vectors that hold them start at 0.
 */
#include "zemidx/DiscTitles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "index/IndexLocation.h"
#include "zemidx/Command.h"

namespace zemidx {
namespace {

namespace fs = std::filesystem;
// The unit of the cell positions in the IFO tables; VOB sizes are divided by it so that both can
// be compared.
constexpr size_t kSector = 2048;

bool isDir(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool isFile(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file of that name in the folder, in upper or lower case.
std::string inFolder(const std::string& folder, const std::string& upper) {
  // Tries the name as given and then all in lower case. On a case-sensitive file system a mixed
  // form such as Vts_01_0.ifo is not found. An empty result means there is no such file.
  std::string p = folder + "/" + upper;
  if (isFile(p)) return p;
  std::string lower = upper;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  p = folder + "/" + lower;
  return isFile(p) ? p : std::string();
}

[[noreturn]] void damaged(const std::string& path, const std::string& what) {
  throw Failure(path + ": " + what + " cannot be read (the IFO file is damaged or cut)");
}

// What the title set IFO gives every title of the set.
struct TitleSet : DvdTitleSetAttributes {
  std::string ifo;
  // Per title of the set: its chapters as (program chain, program) pairs.
  std::vector<std::vector<std::pair<uint16_t, uint16_t>>> parts;
  struct Chain {
    DvdTime length;
    // Entry k is the number of the cell where program k + 1 starts; programSeconds runs parallel
    // to it.
    std::vector<uint32_t> programFirstCell;  // from 1
    std::vector<double> programSeconds;
    std::vector<DvdCell> cells;
  };
  std::vector<Chain> chains;
  std::vector<std::string> vobs;    // VTS_nn_1.VOB ... in order
  std::vector<uint64_t> vobSectors;  // each file's length in sectors
};

// What titles are made of in the tables: empty when all is there, else what is missing.
std::string missingForTitles(const IFO_TABLES& t) {
  // takeParts and takeChains use these tables without testing pointers, so a title set has to pass
  // this check before they run.
  if (!t.pttSrpt) return "the chapter table (VTS_PTT_SRPT)";
  if (!t.pgcit) return "the program chain table (VTS_PGCIT)";
  for (uint32_t i = 0; i < t.pgcit->count; ++i) {
    const IFO_PGC* p = t.pgcit->entries[i].pgc;
    // A chain whose cells or program map cannot be read gives no chapter times.
    if (!p || (p->cellCount() && !p->cellPlayback) || (p->programCount() && !p->programMap))
      return "the cells of program chain " + std::to_string(i + 1);
  }
  return {};
}

// Adds an entry even for a title without chapters, so that title n of the set stays at parts[n -
// 1]. Callers must test for an empty list before taking its first element.
void takeParts(TitleSet& ts, const IFO_VTS_PTT_SRPT& ptt) {
  for (const std::vector<IFO_PTT>& title : ptt.titles) {
    std::vector<std::pair<uint16_t, uint16_t>> list;
    for (const IFO_PTT& p : title) list.emplace_back(p.pgcn, p.pgn);
    ts.parts.push_back(std::move(list));
  }
}

// Keeps the table's order, so program chain n is found at chains[n - 1]. Each chain pointer must
// be non-null, as missingForTitles has checked.
void takeChains(TitleSet& ts, const IFO_VTS_PGCIT& pgcit) {
  for (uint32_t i = 0; i < pgcit.count; ++i) {
    const IFO_PGC* p = pgcit.entries[i].pgc;
    TitleSet::Chain c;
    c.length = zem::ifo::timeFromBcd(p->playbackTime());
    for (uint8_t k = 0; k < p->programCount(); ++k) {
      c.programFirstCell.push_back(p->programMap[k]);
      // programSeconds counts programs from 1, unlike the programMap index.
      c.programSeconds.push_back(zem::ifo::programSeconds(*p, k + 1u));
    }
    for (uint8_t k = 0; k < p->cellCount(); ++k) {
      const IFO_CELL_PLAYBACK& cp = p->cellPlayback[k];
      DvdCell cell;
      cell.number = k + 1u;
      cell.length = zem::ifo::timeFromBcd(cp.playbackTime());
      cell.firstSector = cp.firstSector();
      cell.lastSector = cp.lastSector();
      c.cells.push_back(cell);
    }
    ts.chains.push_back(std::move(c));
  }
}

// The note of the backup rule, when there is one.
void note(const zem::ifo::IfoChoice& choice) {
  if (!choice.note.empty()) std::fprintf(stderr, "zemidx: note: %s\n", choice.note.c_str());
}

TitleSet readTitleSet(const std::string& videoTs, uint32_t vts) {
  char name[32];
  std::snprintf(name, sizeof name, "VTS_%02u_0.IFO", vts);
  TitleSet ts;
  ts.ifo = inFolder(videoTs, name);
  if (ts.ifo.empty()) throw Failure("no " + std::string(name) + " in " + videoTs);
  {
    // Passing true demands the tables read below and makes the constructor throw when they are
    // missing. The block ends the object's life, and with it the parsed tables, as soon as their
    // content is copied.
    const TitleSetIfo ifo(ts.ifo, true);
    // The path the backup rule settled on, which can differ from the one asked for; later error
    // messages name this file.
    ts.ifo = ifo.path;
    // Assigns only the attributes part of ts and leaves its path and lists alone.
    static_cast<DvdTitleSetAttributes&>(ts) = zem::ifo::titleSetAttributes(*ifo.t->vtsiMat);
    takeParts(ts, *ifo.t->pttSrpt);
    takeChains(ts, *ifo.t->pgcit);
  }
  // Starts at 1 because VTS_nn_0.VOB holds menus, not titles. It stops at the first gap: sector
  // positions run on across the files, so a skipped file would shift the ones after it.
  for (uint32_t k = 1; k <= 9; ++k) {
    std::snprintf(name, sizeof name, "VTS_%02u_%u.VOB", vts, k);
    const std::string vob = inFolder(videoTs, name);
    if (vob.empty()) break;
    std::error_code ec;
    ts.vobs.push_back(fs::absolute(vob, ec).lexically_normal().string());
    // A file of 1,073,739,776 bytes counts as 524,287 sectors; an incomplete sector at the end is
    // dropped.
    ts.vobSectors.push_back(fs::file_size(vob, ec) / kSector);
  }
  return ts;
}

std::string findVideoTs(const std::string& path) {
  if (isFile(path)) {
    const std::string name = fs::path(path).filename().string();
    std::string upper = name;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    // The length test keeps the subtraction from wrapping on names under four characters. Any .IFO
    // name is accepted, since only the folder it lies in is used.
    if (upper.size() < 4 || upper.compare(upper.size() - 4, 4, ".IFO") != 0)
      throw Failure(path + " is no IFO file: give the disc folder, its VIDEO_TS or VIDEO_TS.IFO");
    return fs::path(path).parent_path().empty() ? "." : fs::path(path).parent_path().string();
  }
  if (!isDir(path)) throw Failure("cannot open " + path + ": " + std::strerror(errno ? errno : ENOENT));
  for (const char* sub : {"VIDEO_TS", "video_ts"})
    if (isDir(path + "/" + sub)) return path + "/" + sub;
  // A folder without such a subfolder is taken to be the video folder itself; whether it holds IFO
  // files is left to the callers.
  return path;
}

// The title built from chain pgc (from 1) of the set, its chapters from parts.
DvdTitle makeTitle(const TitleSet& ts, uint32_t pgc, const std::vector<std::pair<uint16_t, uint16_t>>& parts) {
  DvdTitle t;
  t.programChain = pgc;
  t.videoStandard = ts.videoStandard;
  t.aspect = ts.aspect;
  t.width = ts.width;
  t.height = ts.height;
  t.audio = ts.audio;
  t.subpictures = ts.subpictures;
  // A chain number outside the table gives a title without cells, chapters or VOB files. It is
  // still listed, but dvdTitle refuses it.
  if (pgc == 0 || pgc > ts.chains.size()) return t;
  const TitleSet::Chain& c = ts.chains[pgc - 1];
  // Length and cells come from this one chain, while the chapters below may point into other
  // chains of the set.
  t.length = c.length;
  t.cells = c.cells;
  const double rate = c.length.frameRate;
  double start = 0;
  uint32_t number = 0;
  for (const auto& [chain, program] : parts) {
    if (chain == 0 || chain > ts.chains.size()) continue;
    const TitleSet::Chain& cc = ts.chains[chain - 1];
    if (program == 0 || program > cc.programFirstCell.size()) continue;
    const uint32_t first = cc.programFirstCell[program - 1];
    const double seconds = cc.programSeconds[program - 1];
    DvdChapter ch;
    // Counts only the chapters that are kept, so the numbers have no gaps when an invalid part is
    // skipped.
    ch.number = ++number;
    ch.firstCell = first;
    ch.length = zem::ifo::timeFromSeconds(seconds, rate);
    // The start is the sum of the chapters before it: lengths of 300, 240 and 60 seconds give
    // starts of 0, 300 and 540.
    ch.startSeconds = start;
    start += seconds;
    t.chapters.push_back(ch);
  }
  // The VOB files that hold a sector of the title's cells.
  std::vector<bool> used(ts.vobs.size(), false);
  for (const DvdCell& cell : t.cells) {
    // The files are laid end to end. With files of 1000 and 500 sectors the first covers 0 to 999
    // and the second 1000 to 1499, so a cell from 990 to 1010 marks both. fileEnd is exclusive,
    // lastSector inclusive.
    uint64_t fileStart = 0;
    for (size_t f = 0; f < ts.vobs.size(); ++f) {
      const uint64_t fileEnd = fileStart + ts.vobSectors[f];
      if (cell.firstSector < fileEnd && cell.lastSector >= fileStart) used[f] = true;
      fileStart = fileEnd;
    }
  }
  uint64_t first = 0, end = 0, fileStart = 0;
  for (size_t f = 0; f < ts.vobs.size(); ++f) {
    if (used[f]) {
      // Must come before the push_back, because the empty list is what identifies the first used
      // file.
      if (t.vobs.empty()) first = fileStart;
      t.vobs.push_back(ts.vobs[f]);
      end = fileStart + ts.vobSectors[f];
    }
    fileStart += ts.vobSectors[f];
  }
  // The cells, in sector order, must run from the first file's start to the last one's end.
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  // Spans are half-open, with the end one past the last sector; widening to 64 bits before adding
  // 1 keeps the sum from wrapping.
  for (const DvdCell& cell : t.cells) spans.emplace_back(cell.firstSector, uint64_t(cell.lastSector) + 1);
  std::sort(spans.begin(), spans.end());
  uint64_t reached = first;
  bool whole = !t.vobs.empty();
  for (const auto& [a, b] : spans) {
    // A span that starts beyond what is covered so far leaves a gap, and its sectors belong to
    // something else in the files. With first 0, spans 0-800 and 900-1500 fail at 900, while
    // 0-1000 and 1000-1500 pass.
    if (a > reached) whole = false;
    // The maximum matters for overlapping cells: a short span inside a longer one must not pull
    // the mark back.
    reached = std::max(reached, b);
  }
  t.wholeFiles = whole && reached >= end;
  return t;
}

}  // namespace

TitleSetIfo::TitleSetIfo(const std::string& ifoPath, bool titlesOnly) {
  using zem::ifo::Served;
  const zem::ifo::IfoChoice choice =
      zem::ifo::readWithBackup(CString(ifoPath), [&](const CString& file, std::string& why) {
        // The callback can run again for another candidate file, so the tables of the earlier
        // attempt are released first. Clearing t keeps a failed attempt from leaving a stale
        // pointer to be released twice.
        CIfoFileReader::release(t);
        t = nullptr;
        if (reader.open(file) != 1) {
          why = "cannot be opened";
          return Served::kNo;
        }
        if (reader.kind() != CIfoFileReader::Kind::kTitleSet) {
          why = "is not a title set IFO file";
          return Served::kNo;
        }
        t = reader.parse();
        // Only the titles listing insists on the chapter and chain tables; otherwise a successful
        // parse is enough to go on. A reason found here rejects this candidate file.
        const std::string missing = !t ? "the title set information (VTSI_MAT)" : titlesOnly ? missingForTitles(*t) : "";
        if (!missing.empty()) {
          why = "is damaged or cut: " + missing + " cannot be read";
          return Served::kNo;
        }
        // Past VTSI_MAT a damaged table costs only what it holds: titles shows the titles
        // the tables it needs give, ifo every table that can be read.
        return zem::ifo::servedByTables(*t, why);
      });
  if (choice.path.IsEmpty()) {
    // A constructor that throws does not get its destructor run, so the tables have to be released
    // by hand.
    CIfoFileReader::release(t);
    t = nullptr;
    throw Failure(choice.note);
  }
  path = choice.path.toUtf8();
  note(choice);
}

TitleSetIfo::~TitleSetIfo() { CIfoFileReader::release(t); }

bool isVideoManagerName(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
  return name == "VIDEO_TS.IFO";
}

// Judges by file names alone and reads no content. Once isDir has succeeded, findVideoTs goes
// straight to its folder lookup and takes neither of its throwing branches.
bool looksLikeDvdDisc(const std::string& path) {
  if (isFile(path)) return isVideoManagerName(path);
  if (!isDir(path)) return false;
  const std::string v = findVideoTs(path);
  return !inFolder(v, "VIDEO_TS.IFO").empty() || !inFolder(v, "VTS_01_0.IFO").empty();
}

DvdDisc readDvdDisc(const std::string& path) {
  DvdDisc disc;
  disc.videoTs = findVideoTs(path);
  std::vector<TitleSet> sets;
  // Reads title sets on demand, in order from 1 up to vts, so asking for set 3 first also needs
  // sets 1 and 2 to be readable. Growing the vector can move its elements: a returned reference
  // must not be used after a later call.
  auto set = [&](uint32_t vts) -> const TitleSet& {
    while (sets.size() < vts) sets.push_back(readTitleSet(disc.videoTs, uint32_t(sets.size()) + 1));
    return sets[vts - 1];
  };
  const std::string vmg = inFolder(disc.videoTs, "VIDEO_TS.IFO");
  if (!vmg.empty()) {
    using zem::ifo::Served;
    std::vector<CIfoFileReader::TitleSearch> search;
    const zem::ifo::IfoChoice choice =
        zem::ifo::readWithBackup(CString(vmg), [&](const CString& file, std::string& why) {
          CIfoFileReader reader;
          if (reader.open(file) != 1) {
            why = "cannot be opened";
            return Served::kNo;
          }
          const int got = reader.readTitleSearch(search);
          if (got <= 0) {
            why = got < 0 ? "is not a VIDEO_TS.IFO file" : "is damaged or cut: the title table (TT_SRPT) cannot be read";
            return Served::kNo;
          }
          // The set lambda returns sets[vts - 1], so a title set number of 0 has to be refused
          // before it gets there.
          for (size_t i = 0; i < search.size(); ++i)
            if (search[i].titleSet == 0) {
              why = "is damaged: title " + std::to_string(i + 1) + " names title set 0";
              return Served::kNo;
            }
          return Served::kWhole;
        });
    if (choice.path.IsEmpty()) throw Failure(choice.note);
    note(choice);
    for (size_t i = 0; i < search.size(); ++i) {
      const uint8_t vts = search[i].titleSet, ttn = search[i].titleInSet, angles = search[i].angles;
      const TitleSet& ts = set(vts);
      // Checked before parts is indexed and front() is called, both of which need a valid title
      // number and at least one chapter.
      if (ttn == 0 || ttn > ts.parts.size() || ts.parts[ttn - 1].empty())
        damaged(ts.ifo, "the chapters of title " + std::to_string(ttn));
      // The chain of the first chapter supplies the title's length and cells.
      DvdTitle t = makeTitle(ts, ts.parts[ttn - 1].front().first, ts.parts[ttn - 1]);
      t.number = uint32_t(i) + 1u;
      t.titleSet = vts;
      t.titleInSet = ttn;
      t.angles = angles;
      disc.titles.push_back(std::move(t));
    }
  } else {
    // No video manager: every title of every title set, in order.
    for (uint32_t vts = 1; vts <= 99; ++vts) {
      char name[32];
      std::snprintf(name, sizeof name, "VTS_%02u_0.IFO", vts);
      // Stops at the first missing number, which also suits set, since that needs all lower title
      // sets to exist.
      if (inFolder(disc.videoTs, name).empty()) break;
      const TitleSet& ts = set(vts);
      for (size_t ttn = 0; ttn < ts.parts.size(); ++ttn) {
        if (ts.parts[ttn].empty()) continue;
        DvdTitle t = makeTitle(ts, ts.parts[ttn].front().first, ts.parts[ttn]);
        // Counts the titles kept so far, so a skipped one leaves no gap here, while titleInSet
        // keeps the position in the set's own table.
        t.number = uint32_t(disc.titles.size()) + 1;
        t.titleSet = vts;
        t.titleInSet = uint32_t(ttn) + 1;
        // The angle count is taken from the title table of VIDEO_TS.IFO, which this branch does
        // not have, so one is assumed.
        t.angles = 1;
        disc.titles.push_back(std::move(t));
      }
    }
    if (sets.empty()) throw Failure("no DVD-Video title set (VIDEO_TS.IFO or VTS_01_0.IFO) in " + disc.videoTs);
  }
  // Starting below zero lets a title of length 0 be chosen when there is nothing longer; of
  // equally long titles the first wins.
  double longest = -1;
  for (const DvdTitle& t : disc.titles)
    if (t.length.totalSeconds() > longest) {
      longest = t.length.totalSeconds();
      disc.longestTitle = t.number;
    }
  return disc;
}

// Returns a reference into disc, so disc must outlive its use. Titles that cannot be read as one
// stream are refused here rather than while listing, so they still show up in disc.titles.
const DvdTitle& dvdTitle(const DvdDisc& disc, uint32_t n) {
  for (const DvdTitle& t : disc.titles)
    if (t.number == n) {
      if (t.vobs.empty()) throw Failure("title " + std::to_string(n) + " has no VOB file in " + disc.videoTs);
      if (!t.wholeFiles)
        throw Failure("title " + std::to_string(n) + " shares its VOB files with other titles of title set " +
                      std::to_string(t.titleSet) +
                      ": only a title that plays its VOBs whole can be read as one stream (zemidx dvd " +
                      disc.videoTs + " --vts " + std::to_string(t.titleSet) + " reads the title set)");
      return t;
    }
  throw Failure("--title " + std::to_string(n) + ": the disc has " + std::to_string(disc.titles.size()) + " title" +
                (disc.titles.size() == 1 ? "" : "s") + " (zemidx titles " + disc.videoTs + " lists them)");
}

// Joins the paths with "+" in playing order, such as "VTS_01_1.VOB+VTS_01_2.VOB"; a single file
// gives just its path.
std::string titleMediaPath(const DvdTitle& t) {
  std::string joined;
  for (const std::string& v : t.vobs) joined += (joined.empty() ? "" : "+") + v;
  return joined;
}

std::string titleIndexPath(const DvdDisc& disc, const DvdTitle& t) {
  char name[32];
  std::snprintf(name, sizeof name, "TITLE_%02u.idx", t.number);
  std::error_code ec;
  const std::string beside = fs::absolute(disc.videoTs + "/" + name, ec).lexically_normal().string();
  // An index that already exists is used even where the folder cannot be written to.
  if (isFile(beside) || zem::canCreateFileBeside(CString(beside))) return beside;
  // A read-only disc: the index folder of the settings, the disc's folder name in front.
  const std::string discName = fs::absolute(disc.videoTs, ec).lexically_normal().parent_path().filename().string();
  const std::string alt = (discName.empty() ? "DVD" : discName) + "_" + name;
  const zem::IndexSettings s = zem::readIndexSettings();
  if (!s.folder.IsEmpty()) return s.folder.toUtf8() + "/" + alt;
  // With no index folder in the settings the file goes into the current directory.
  return fs::absolute(alt, ec).string();
}

}  // namespace zemidx
