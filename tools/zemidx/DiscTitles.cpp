#include "zemidx/DiscTitles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "index/IndexLocation.h"
#include "io/ByteReader.h"
#include "zemidx/Command.h"

namespace zemidx {
namespace {

namespace fs = std::filesystem;
using zem::ByteReader;
constexpr size_t kSector = 2048;
// An IFO holds tables of a few hundred KiB at most; a larger file is not read.
constexpr uintmax_t kMaxIfoBytes = 64u << 20;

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
  std::string p = folder + "/" + upper;
  if (isFile(p)) return p;
  std::string lower = upper;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  p = folder + "/" + lower;
  return isFile(p) ? p : std::string();
}

std::vector<uint8_t> readIfo(const std::string& path) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) throw Failure("cannot open " + path + ": " + ec.message());
  if (size > kMaxIfoBytes) throw Failure(path + " is too large for an IFO file");
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  std::ifstream in(path, std::ios::binary);
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size)))
    throw Failure("cannot read " + path);
  return bytes;
}

uint32_t bcd(uint8_t b) { return uint32_t(b >> 4) * 10 + (b & 0x0F); }

DvdTime dvdTime(ByteReader& r) {
  DvdTime t;
  t.hours = bcd(r.u8());
  t.minutes = bcd(r.u8());
  t.seconds = bcd(r.u8());
  const uint8_t f = r.u8();
  t.frames = bcd(f & 0x3F);
  t.frameRate = (f >> 6) == 1 ? 25.0 : (f >> 6) == 3 ? 30.0 : 0.0;
  return t;
}

DvdTime fromSeconds(double s, double rate) {
  DvdTime t;
  t.frameRate = rate;
  const double whole = s < 0 ? 0 : s;
  uint64_t ms = uint64_t(whole * 1000.0 + 0.5);
  t.hours = uint32_t(ms / 3600000);
  ms %= 3600000;
  t.minutes = uint32_t(ms / 60000);
  ms %= 60000;
  t.seconds = uint32_t(ms / 1000);
  ms %= 1000;
  t.frames = rate > 0 ? uint32_t(double(ms) * rate / 1000.0 + 0.5) : 0;
  return t;
}

std::string languageOf(uint8_t a, uint8_t b) {
  if (a < 'a' || a > 'z' || b < 'a' || b > 'z') return {};
  return std::string{char(a), char(b)};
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
    std::vector<uint32_t> programFirstCell;  // from 1
    std::vector<DvdCell> cells;
  };
  std::vector<Chain> chains;
  std::vector<std::string> vobs;    // VTS_nn_1.VOB ... in order
  std::vector<uint64_t> vobSectors;  // each file's length in sectors
};

void readAttributes(DvdTitleSetAttributes& ts, const std::string& ifo, ByteReader& r) {
  r.seek(0x200);
  const uint8_t v0 = r.u8(), v1 = r.u8();
  const uint32_t standard = (v0 >> 4) & 3, aspect = (v0 >> 2) & 3, resolution = (v1 >> 3) & 7;
  ts.videoStandard = standard == 0 ? "NTSC" : standard == 1 ? "PAL" : "unknown";
  ts.aspect = aspect == 0 ? "4:3" : aspect == 3 ? "16:9" : "unknown";
  const uint32_t lines = standard == 1 ? 576 : 480;
  static const uint32_t widths[4] = {720, 704, 352, 352};
  if (resolution < 4) {
    ts.width = widths[resolution];
    ts.height = resolution == 3 ? lines / 2 : lines;
  }
  const uint16_t audioCount = r.u16();
  uint32_t mpegNumber = 0, ac3Number = 0, lpcmNumber = 0, dtsNumber = 0;
  for (uint16_t i = 0; i < audioCount && i < 8; ++i) {
    r.seek(0x204 + 8 * size_t(i));
    const uint8_t a0 = r.u8(), a1 = r.u8(), l0 = r.u8(), l1 = r.u8();
    DvdAudioAttributes a;
    switch (a0 >> 5) {
      case 0: a.format = "AC-3"; a.streamId = uint8_t(0x80 + ac3Number++); break;
      case 2: a.format = "MPEG-1"; a.streamId = uint8_t(0xC0 + mpegNumber++); break;
      case 3: a.format = "MPEG-2 ext"; a.streamId = uint8_t(0xC0 + mpegNumber++); break;
      case 4: a.format = "LPCM"; a.streamId = uint8_t(0xA0 + lpcmNumber++); break;
      case 6: a.format = "DTS"; a.streamId = uint8_t(0x88 + dtsNumber++); break;
      case 7: a.format = "SDDS"; break;
      default: a.format = "unknown"; break;
    }
    a.channels = (a1 & 7) + 1u;
    a.sampleRate = ((a1 >> 4) & 3) == 1 ? 96000 : 48000;
    if (((a0 >> 2) & 3) == 1) a.language = languageOf(l0, l1);
    ts.audio.push_back(a);
  }
  r.seek(0x254);
  const uint16_t spCount = r.u16();
  for (uint16_t i = 0; i < spCount && i < 32; ++i) {
    r.seek(0x256 + 6 * size_t(i));
    const uint8_t s0 = r.u8();
    r.u8();
    const uint8_t l0 = r.u8(), l1 = r.u8();
    DvdSubpictureAttributes s;
    s.streamId = uint8_t(0x20 + i);
    if (((s0 >> 0) & 3) == 1) s.language = languageOf(l0, l1);
    ts.subpictures.push_back(s);
  }
  if (!r.ok()) damaged(ifo, "the title set attributes");
}

void readParts(TitleSet& ts, const std::vector<uint8_t>& bytes, uint32_t sector) {
  ByteReader r(bytes);
  const size_t base = size_t(sector) * kSector;
  if (!sector || !r.seek(base)) damaged(ts.ifo, "the chapter table (VTS_PTT_SRPT)");
  const uint16_t titles = r.u16();
  r.u16();
  const uint32_t lastByte = r.u32();
  std::vector<uint32_t> offsets;
  for (uint16_t i = 0; i < titles; ++i) offsets.push_back(r.u32());
  if (!r.ok()) damaged(ts.ifo, "the chapter table (VTS_PTT_SRPT)");
  for (uint16_t i = 0; i < titles; ++i) {
    const uint32_t end = i + 1u < titles ? offsets[i + 1u] : lastByte + 1;
    std::vector<std::pair<uint16_t, uint16_t>> list;
    if (end > offsets[i] && r.seek(base + offsets[i])) {
      for (uint32_t n = (end - offsets[i]) / 4; n > 0 && r.ok(); --n) {
        const uint16_t pgc = r.u16(), pg = r.u16();
        if (r.ok()) list.emplace_back(pgc, pg);
      }
    }
    ts.parts.push_back(std::move(list));
  }
}

void readChains(TitleSet& ts, const std::vector<uint8_t>& bytes, uint32_t sector) {
  ByteReader r(bytes);
  const size_t base = size_t(sector) * kSector;
  if (!sector || !r.seek(base)) damaged(ts.ifo, "the program chain table (VTS_PGCIT)");
  const uint16_t count = r.u16();
  r.u16();
  r.u32();
  std::vector<uint32_t> starts;
  for (uint16_t i = 0; i < count; ++i) {
    r.skip(4);
    starts.push_back(r.u32());
  }
  if (!r.ok()) damaged(ts.ifo, "the program chain table (VTS_PGCIT)");
  for (uint16_t i = 0; i < count; ++i) {
    TitleSet::Chain c;
    const size_t pgc = base + starts[i];
    if (!r.seek(pgc + 2)) damaged(ts.ifo, "program chain " + std::to_string(i + 1));
    const uint8_t programs = r.u8(), cells = r.u8();
    c.length = dvdTime(r);
    r.seek(pgc + 0xE6);
    const uint16_t programMap = r.u16(), cellPlayback = r.u16();
    if (!r.ok()) damaged(ts.ifo, "program chain " + std::to_string(i + 1));
    if (programMap && r.seek(pgc + programMap))
      for (uint8_t p = 0; p < programs && r.ok(); ++p) c.programFirstCell.push_back(r.u8());
    double start = 0;
    (void)start;
    if (cellPlayback && r.seek(pgc + cellPlayback)) {
      for (uint8_t k = 0; k < cells; ++k) {
        const size_t at = pgc + cellPlayback + 24 * size_t(k);
        if (!r.seek(at + 4)) break;
        DvdCell cell;
        cell.number = k + 1u;
        cell.length = dvdTime(r);
        cell.firstSector = r.u32();
        r.u32();
        r.u32();
        cell.lastSector = r.u32();
        if (!r.ok()) break;
        c.cells.push_back(cell);
      }
    }
    if (c.cells.size() != cells || c.programFirstCell.size() != programs)
      damaged(ts.ifo, "the cells of program chain " + std::to_string(i + 1));
    ts.chains.push_back(std::move(c));
  }
}

TitleSet readTitleSet(const std::string& videoTs, uint32_t vts) {
  char name[32];
  std::snprintf(name, sizeof name, "VTS_%02u_0.IFO", vts);
  TitleSet ts;
  ts.ifo = inFolder(videoTs, name);
  if (ts.ifo.empty()) throw Failure("no " + std::string(name) + " in " + videoTs);
  const std::vector<uint8_t> bytes = readIfo(ts.ifo);
  ByteReader r(bytes);
  const uint8_t* magic = r.take(12);
  if (!magic || std::memcmp(magic, "DVDVIDEO-VTS", 12) != 0) throw Failure(ts.ifo + " is not a title set IFO file");
  readAttributes(ts, ts.ifo, r);
  r.seek(0xC8);
  const uint32_t ptt = r.u32(), pgcit = r.u32();
  if (!r.ok()) damaged(ts.ifo, "the table addresses");
  readParts(ts, bytes, ptt);
  readChains(ts, bytes, pgcit);
  for (uint32_t k = 1; k <= 9; ++k) {
    std::snprintf(name, sizeof name, "VTS_%02u_%u.VOB", vts, k);
    const std::string vob = inFolder(videoTs, name);
    if (vob.empty()) break;
    std::error_code ec;
    ts.vobs.push_back(fs::absolute(vob, ec).lexically_normal().string());
    ts.vobSectors.push_back(fs::file_size(vob, ec) / kSector);
  }
  return ts;
}

std::string findVideoTs(const std::string& path) {
  if (isFile(path)) {
    const std::string name = fs::path(path).filename().string();
    std::string upper = name;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (upper.size() < 4 || upper.compare(upper.size() - 4, 4, ".IFO") != 0)
      throw Failure(path + " is no IFO file: give the disc folder, its VIDEO_TS or VIDEO_TS.IFO");
    return fs::path(path).parent_path().empty() ? "." : fs::path(path).parent_path().string();
  }
  if (!isDir(path)) throw Failure("cannot open " + path + ": " + std::strerror(errno ? errno : ENOENT));
  for (const char* sub : {"VIDEO_TS", "video_ts"})
    if (isDir(path + "/" + sub)) return path + "/" + sub;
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
  if (pgc == 0 || pgc > ts.chains.size()) return t;
  const TitleSet::Chain& c = ts.chains[pgc - 1];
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
    const uint32_t next = program < cc.programFirstCell.size() ? cc.programFirstCell[program] : uint32_t(cc.cells.size()) + 1;
    double seconds = 0;
    // Cell numbers count from 1; a damaged map's 0 names no cell.
    for (uint32_t k = std::max<uint32_t>(first, 1); k < next && k <= cc.cells.size(); ++k)
      seconds += cc.cells[k - 1].length.totalSeconds();
    DvdChapter ch;
    ch.number = ++number;
    ch.firstCell = first;
    ch.length = fromSeconds(seconds, rate);
    ch.startSeconds = start;
    start += seconds;
    t.chapters.push_back(ch);
  }
  // The VOB files that hold a sector of the title's cells.
  std::vector<bool> used(ts.vobs.size(), false);
  for (const DvdCell& cell : t.cells) {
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
      if (t.vobs.empty()) first = fileStart;
      t.vobs.push_back(ts.vobs[f]);
      end = fileStart + ts.vobSectors[f];
    }
    fileStart += ts.vobSectors[f];
  }
  // The cells, in sector order, must run from the first file's start to the last one's end.
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (const DvdCell& cell : t.cells) spans.emplace_back(cell.firstSector, uint64_t(cell.lastSector) + 1);
  std::sort(spans.begin(), spans.end());
  uint64_t reached = first;
  bool whole = !t.vobs.empty();
  for (const auto& [a, b] : spans) {
    if (a > reached) whole = false;
    reached = std::max(reached, b);
  }
  t.wholeFiles = whole && reached >= end;
  return t;
}

}  // namespace

DvdTitleSetAttributes readTitleSetAttributes(const std::string& ifoPath) {
  const std::vector<uint8_t> bytes = readIfo(ifoPath);
  ByteReader r(bytes);
  const uint8_t* magic = r.take(12);
  if (!magic || std::memcmp(magic, "DVDVIDEO-VTS", 12) != 0) throw Failure(ifoPath + " is not a title set IFO file");
  DvdTitleSetAttributes a;
  readAttributes(a, ifoPath, r);
  return a;
}

DvdTime dvdTimeFromBcd(const uint8_t* bcd4) {
  ByteReader r(bcd4, 4);
  return dvdTime(r);
}

double DvdTime::totalSeconds() const {
  return hours * 3600.0 + minutes * 60.0 + seconds + (frameRate > 0 ? frames / frameRate : 0.0);
}

std::string DvdTime::text() const {
  char b[48];
  const uint32_t ms = frameRate > 0 ? uint32_t(frames * 1000.0 / frameRate + 0.5) : 0;
  std::snprintf(b, sizeof b, "%02u:%02u:%02u.%03u", hours, minutes, seconds, ms > 999 ? 999 : ms);
  return b;
}

bool looksLikeDvdDisc(const std::string& path) {
  if (isFile(path)) {
    std::string name = fs::path(path).filename().string();
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    return name == "VIDEO_TS.IFO";
  }
  if (!isDir(path)) return false;
  const std::string v = findVideoTs(path);
  return !inFolder(v, "VIDEO_TS.IFO").empty() || !inFolder(v, "VTS_01_0.IFO").empty();
}

DvdDisc readDvdDisc(const std::string& path) {
  DvdDisc disc;
  disc.videoTs = findVideoTs(path);
  std::vector<TitleSet> sets;
  auto set = [&](uint32_t vts) -> const TitleSet& {
    while (sets.size() < vts) sets.push_back(readTitleSet(disc.videoTs, uint32_t(sets.size()) + 1));
    return sets[vts - 1];
  };
  const std::string vmg = inFolder(disc.videoTs, "VIDEO_TS.IFO");
  if (!vmg.empty()) {
    const std::vector<uint8_t> bytes = readIfo(vmg);
    ByteReader r(bytes);
    const uint8_t* magic = r.take(12);
    if (!magic || std::memcmp(magic, "DVDVIDEO-VMG", 12) != 0) throw Failure(vmg + " is not a VIDEO_TS.IFO file");
    r.seek(0xC4);
    const uint32_t ttSrpt = r.u32();
    if (!r.ok() || !ttSrpt || !r.seek(size_t(ttSrpt) * kSector)) damaged(vmg, "the title table (TT_SRPT)");
    const uint16_t count = r.u16();
    r.skip(6);
    for (uint16_t i = 0; i < count; ++i) {
      r.u8();
      const uint8_t angles = r.u8();
      const uint16_t chapters = r.u16();
      r.u16();
      const uint8_t vts = r.u8(), ttn = r.u8();
      r.u32();
      if (!r.ok()) damaged(vmg, "the title table (TT_SRPT)");
      (void)chapters;
      if (vts == 0) damaged(vmg, "title " + std::to_string(i + 1) + " (title set 0)");
      const TitleSet& ts = set(vts);
      if (ttn == 0 || ttn > ts.parts.size() || ts.parts[ttn - 1].empty())
        damaged(ts.ifo, "the chapters of title " + std::to_string(ttn));
      DvdTitle t = makeTitle(ts, ts.parts[ttn - 1].front().first, ts.parts[ttn - 1]);
      t.number = i + 1u;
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
      if (inFolder(disc.videoTs, name).empty()) break;
      const TitleSet& ts = set(vts);
      for (size_t ttn = 0; ttn < ts.parts.size(); ++ttn) {
        if (ts.parts[ttn].empty()) continue;
        DvdTitle t = makeTitle(ts, ts.parts[ttn].front().first, ts.parts[ttn]);
        t.number = uint32_t(disc.titles.size()) + 1;
        t.titleSet = vts;
        t.titleInSet = uint32_t(ttn) + 1;
        t.angles = 1;
        disc.titles.push_back(std::move(t));
      }
    }
    if (sets.empty()) throw Failure("no DVD-Video title set (VIDEO_TS.IFO or VTS_01_0.IFO) in " + disc.videoTs);
  }
  double longest = -1;
  for (const DvdTitle& t : disc.titles)
    if (t.length.totalSeconds() > longest) {
      longest = t.length.totalSeconds();
      disc.longestTitle = t.number;
    }
  return disc;
}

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

uint16_t recordStreamId(uint8_t id) {
  return id >= 0xC0 && id <= 0xDF ? uint16_t(id << 8) : uint16_t(0xBD00 | id);
}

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
  if (isFile(beside) || zem::canCreateFileBeside(CString(beside))) return beside;
  // A read-only disc: the index folder of the settings, the disc's folder name in front.
  const std::string discName = fs::absolute(disc.videoTs, ec).lexically_normal().parent_path().filename().string();
  const std::string alt = (discName.empty() ? "DVD" : discName) + "_" + name;
  const zem::IndexSettings s = zem::readIndexSettings();
  if (!s.folder.IsEmpty()) return s.folder.toUtf8() + "/" + alt;
  return fs::absolute(alt, ec).string();
}

}  // namespace zemidx
