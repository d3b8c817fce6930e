// The IFO reader against libdvdread on a title set made by ffmpeg, spumux and
// dvdauthor, and against damaged copies of that file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "dvd/IfoFileReader.h"
#include "io/ByteReader.h"
#include "support/Fixtures.h"

namespace {

// An empty fixture path stays empty instead of becoming "/VIDEO_TS", so the callers'
// ASSERT_FALSE(vts.empty()) stops the test at its cause.
std::string titleSet() {
  std::string dir = zemtest::fixture("vts_subpictures.dvd");
  return dir.empty() ? dir : dir + "/VIDEO_TS";
}

// Our tables in the reference program's line format.
std::string describe(const IFO_TABLES& t) {
  // The result is compared with the oracle's output as one string, so labels, spacing and line
  // order have to match ifo_oracle.c exactly. t.vtsiMat is used unchecked: pass tables from a
  // successful parse.
  std::ostringstream o;
  const IFO_VTSI_MAT& m = *t.vtsiMat;
  o << "category " << m.category() << "\n";
  o << "vts_last_sector " << m.vtsLastSector() << "\n";
  o << "vtsi_last_sector " << m.vtsiLastSector() << "\n";
  o << "vtsi_last_byte " << m.vtsiMatLastByte() << "\n";
  for (int i = 0; i < 10; ++i) o << "start " << i << " " << m.startSector(i) << "\n";
  o << "menu_audio_lang " << m.menuAudioLanguage() << "\nmenu_subp_lang " << m.menuSubpictureLanguage() << "\n";
  o << "audio_streams " << m.audioStreamCount() << " subp_streams " << m.subpictureStreamCount() << "\n";
  for (int i = 0; i < 8; ++i) o << "audio_lang " << i << " " << m.audioLanguage(i) << "\n";
  for (int i = 0; i < 32; ++i) o << "subp_lang " << i << " " << m.subpictureLanguage(i) << "\n";
  // A missing table prints a count of 0 and its loop is skipped, so the difference shows up as
  // text in the failed comparison rather than as a crash.
  o << "pgcs " << (t.pgcit ? t.pgcit->count : 0) << "\n";
  for (uint32_t i = 0; t.pgcit && i < t.pgcit->count; ++i) {
    const IFO_PGCI_SRP& s = t.pgcit->entries[i];
    const IFO_PGC& p = *s.pgc;
    char line[200];
    // The time bytes are BCD, so printing them in hex gives their decimal digits: 0x59 appears as
    // 59. The last byte also carries the frame rate bits and is printed raw.
    const uint8_t* tm = p.playbackTime();
    std::snprintf(line, sizeof line, "pgc %u entry %u mask %u start %u programs %u cells %u time %02x:%02x:%02x:%02x links %u %u %u\n",
                  i, s.entryId, s.parentalMask, s.startByte, p.programCount(), p.cellCount(), tm[0], tm[1], tm[2],
                  tm[3], p.nextPgc(), p.prevPgc(), p.goUpPgc());
    o << line;
    for (int k = 0; k < 16; ++k) o << "pgc " << i << " palette " << k << " " << p.palette(k) << "\n";
    for (int k = 0; k < 8; ++k) o << "pgc " << i << " audio_control " << k << " " << p.audioControl(k) << "\n";
    // The count comes from the chain's header and can be nonzero while the map is null, so both
    // are tested before the map is indexed.
    for (uint32_t k = 0; p.programMap && k < p.programCount(); ++k)
      o << "pgc " << i << " program " << k << " first_cell " << unsigned(p.programMap[k]) << "\n";
    // The same holds for the cells: cellCount() may be 2 with cellPlayback null.
    for (uint32_t c = 0; p.cellPlayback && c < p.cellCount(); ++c) {
      const IFO_CELL_PLAYBACK& cp = p.cellPlayback[c];
      const uint8_t* ct = cp.playbackTime();
      std::snprintf(line, sizeof line, " time %02x:%02x:%02x:%02x\n", ct[0], ct[1], ct[2], ct[3]);
      o << "pgc " << i << " cell " << c << " " << cp.firstSector() << " " << cp.firstIlvuEndSector() << " "
        << cp.lastVobuStartSector() << " " << cp.lastSector() << line;
    }
  }
  o << "ptt_titles " << (t.pttSrpt ? t.pttSrpt->count : 0) << "\n";
  for (uint32_t i = 0; t.pttSrpt && i < t.pttSrpt->count; ++i)
    for (size_t k = 0; k < t.pttSrpt->titles[i].size(); ++k)
      o << "ptt " << i << " " << k << " pgc " << t.pttSrpt->titles[i][k].pgcn << " program "
        << t.pttSrpt->titles[i][k].pgn << "\n";
  o << "tmaps " << (t.tmapt ? t.tmapt->count : 0) << "\n";
  for (uint32_t i = 0; t.tmapt && i < t.tmapt->count; ++i) {
    const IFO_TIME_MAP& tm = t.tmapt->maps[i];
    o << "tmap " << i << " tmu " << unsigned(tm.tmu) << " entries " << tm.entryCount << "\n";
    for (uint32_t k = 0; k < tm.entryCount; ++k) o << "tmap " << i << " " << k << " " << tm.entries[k] << "\n";
  }
  // Unlike the tables above, an absent cell address table prints no line at all, not even a zero
  // count; the VOBU address map below follows the same form.
  if (t.cAdt) {
    o << "c_adt vobs " << t.cAdt->vobIdCount << " last_byte " << t.cAdt->lastByte << " entries " << t.cAdt->entryCount
      << "\n";
    for (uint32_t i = 0; i < t.cAdt->entryCount; ++i) {
      const IFO_CELL_ADDRESS& c = t.cAdt->entries[i];
      o << "cell_adr " << i << " " << c.vobId << " " << unsigned(c.cellId) << " " << c.startSector << " "
        << c.lastSector << "\n";
    }
  }
  if (t.vobuAdmap) {
    o << "vobu_admap last_byte " << t.vobuAdmap->lastByte << " entries " << t.vobuAdmap->entryCount << "\n";
    for (uint32_t i = 0; i < t.vobuAdmap->entryCount; ++i) o << "vobu " << i << " " << t.vobuAdmap->starts[i] << "\n";
  }
  return o.str();
}

// The libdvdread reading of a title set of the DVD folder (0: the video manager's title
// table), in the same format.
std::string referenceReading(const std::string& dvdFolder, int titleSet = 1) {
  // These statics make the program compile once per test process, at the first call; later calls
  // reuse the result, and a failed build is not tried again.
  static std::once_flag built;
  static std::string oracle = zemtest::buildDir() + "/testtmp/ifo_oracle";
  static int buildResult = -1;
  std::call_once(built, [] {
    // Test processes run side by side and each builds the program: each into a name of
    // its own, renamed into place whole.
    const std::string tmp = oracle + "." + std::to_string(getpid()) + ".tmp";
    // The steps are joined by &&, so mv runs only after cc has succeeded and a failed compile
    // cannot replace a working oracle. Renaming within one directory means another process finds
    // either the old or the new program, not half of one.
    std::string cmd = "mkdir -p '" + zemtest::buildDir() + "/testtmp' && cc -O1 -o '" + tmp + "' '" +
                      zemtest::sourceDir() + "/tests/dvd/ifo_oracle.c' -ldvdread && mv '" + tmp + "' '" +
                      oracle + "'";
    buildResult = zemtest::runCommand(cmd);
  });
  // Failure is reported as an empty string. describe() returns at least its header lines, so a
  // comparison with an empty reference fails instead of passing unnoticed.
  if (buildResult != 0) return {};
  std::string out;
  if (zemtest::runCommand("'" + oracle + "' '" + dvdFolder + "' " + std::to_string(titleSet) + " 2>/dev/null", &out) != 0) return {};
  // What the program or its library prints ahead of the "---" line is not part of the reading and
  // is cut off.
  size_t start = out.find("---\n");
  return start == std::string::npos ? std::string() : out.substr(start + 4);
}

// Ties the parsed tables to a scope: t is null when the file could not be opened or parsed, and
// the destructor hands it to release(), which also takes null. Pointers into the tables end with
// this object, so tests keep it alive while they compare.
struct Parsed {
  CIfoFileReader reader;
  IFO_TABLES* t = nullptr;
  explicit Parsed(const std::string& path) {
    if (reader.open(CString(path)) == 1) t = reader.parse();
  }
  ~Parsed() { CIfoFileReader::release(t); }
};

// Reads a big-endian number, the byte order of the IFO's fields; put16 and put32 below write the
// same order.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  zem::ByteReader r(b.data(), b.size());
  r.seek(at);
  return r.u32();
}
// at() checks the index, so an offset computed wrongly from the fixture throws instead of writing
// outside the vector.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b.at(at) = uint8_t(v >> 8);
  b.at(at + 1) = uint8_t(v);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  // The shifts run 24, 16, 8, 0, so 0x7FFFFFF0 is stored as 7F FF FF F0.
  for (int i = 0; i < 4; ++i) b.at(at + size_t(i)) = uint8_t(v >> (24 - 8 * i));
}

// zemidx with "ifo 'file'" and extra arguments, as a shell command line.
std::string ifoCommand(const std::string& file, const std::string& extra) {
  // The program and file paths are put in single quotes, while extra is appended bare so that the
  // shell still splits its options and acts on redirections such as "2>&1".
  std::string c;
  c += '\'';
  c += zemtest::buildDir();
  c += "/zemidx' ifo '";
  c += file;
  c += "' ";
  c += extra;
  return c;
}

}  // namespace

TEST(IfoFileReader, TablesAgreeWithLibdvdread) {
  std::string vts = titleSet();
  ASSERT_FALSE(vts.empty());
  // titleSet() ends in VIDEO_TS but the oracle takes the folder above it, hence the "/..".
  std::string ref = referenceReading(vts + "/..");
  ASSERT_FALSE(ref.empty()) << "libdvdread reference reader failed";
  Parsed p(vts + "/VTS_01_0.IFO");
  ASSERT_NE(p.t, nullptr);
  // These tables are required before the comparison because the checks further down dereference
  // them.
  ASSERT_TRUE(p.t->pgcit && p.t->tmapt && p.t->cAdt && p.t->vobuAdmap);
  EXPECT_EQ(describe(*p.t), ref);

  // The codes the index writers take: "en" and "de", first letter high.
  EXPECT_EQ(p.t->vtsiMat->subpictureLanguage(0), 0x656E);
  // A code is two ASCII letters, the first in the high byte: 'd' is 0x64 and 'e' is 0x65, giving
  // 0x6465.
  EXPECT_EQ(p.t->vtsiMat->subpictureLanguage(1), 0x6465);
  EXPECT_EQ(p.t->vtsiMat->audioLanguage(0), 0x656E);
  // Entries as many as the tables' last bytes allow.
  EXPECT_EQ(p.t->vobuAdmap->entryCount, (p.t->vobuAdmap->lastByte - 3) / 4);
  // Here the header has 8 bytes and an entry 12: a last byte of 31 gives (31 - 7) / 12 = 2
  // entries.
  EXPECT_EQ(p.t->cAdt->entryCount, (p.t->cAdt->lastByte - 7) / 12);
}

// The title tables (VIDEO_TS.IFO's title search pointers, the chapters, program maps
// and cell times of each title set) on discs of one and of two titles, against
// libdvdread, and what the stream attributes decode to.
TEST(IfoFileReader, TitleTablesAgreeWithLibdvdread) {
  // titles counts the whole disc and is checked against VIDEO_TS.IFO, while aspect, audio and
  // subpictures describe title set 1 alone.
  struct Case {
    const char* fixture;
    size_t titles;
    const char* aspect;
    size_t audio, subpictures;
  } cases[] = {
      {"dvd_two_titles.dvd", 2, "16:9", 1, 0},
      {"dvd_two_vobs.dvd", 1, "4:3", 2, 0},
      {"vts_subpictures.dvd", 1, "4:3", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string disc = zemtest::fixture(c.fixture);
    ASSERT_FALSE(disc.empty());
    Parsed p(disc + "/VIDEO_TS/VTS_01_0.IFO");
    ASSERT_NE(p.t, nullptr);
    ASSERT_NE(p.t->pttSrpt, nullptr);
    // This also covers the chapter lines, which describe() leaves out when pttSrpt is null; the
    // assertion above makes sure there are some to compare.
    EXPECT_EQ(describe(*p.t), referenceReading(disc));

    CIfoFileReader vmg;
    ASSERT_EQ(vmg.open(CString(disc + "/VIDEO_TS/VIDEO_TS.IFO")), 1);
    EXPECT_EQ(vmg.kind(), CIfoFileReader::Kind::kVideoManager);
    std::vector<CIfoFileReader::TitleSearch> titles;
    ASSERT_EQ(vmg.readTitleSearch(titles), 1);
    ASSERT_EQ(titles.size(), c.titles);
    // Built in the layout the oracle prints for title set 0, so that one string comparison covers
    // the number of titles and every field.
    std::ostringstream o;
    o << "titles " << titles.size() << "\n";
    for (size_t i = 0; i < titles.size(); ++i)
      o << "title " << i << " angles " << unsigned(titles[i].angles) << " chapters " << titles[i].chapters << " mask "
        << titles[i].parentalMask << " vts " << unsigned(titles[i].titleSet) << " ttn "
        << unsigned(titles[i].titleInSet) << " sector " << titles[i].startSector << "\n";
    EXPECT_EQ(o.str(), referenceReading(disc, 0));
    // A title set IFO has no title search table.
    CIfoFileReader vts;
    // open() accepts both kinds of IFO and kind() tells them apart, so the refusal has to come
    // from readTitleSearch().
    ASSERT_EQ(vts.open(CString(disc + "/VIDEO_TS/VTS_01_0.IFO")), 1);
    EXPECT_EQ(vts.kind(), CIfoFileReader::Kind::kTitleSet);
    EXPECT_EQ(vts.readTitleSearch(titles), -1);

    // The programs' times add up to their chain's playback time.
    ASSERT_NE(p.t->pgcit, nullptr);
    for (uint32_t i = 0; i < p.t->pgcit->count; ++i) {
      const IFO_PGC& pgc = *p.t->pgcit->entries[i].pgc;
      double sum = 0;
      // Programs are numbered from 1. The tolerance of 0.05 s is a little more than one frame at
      // 25 frames/s (0.04 s), which leaves room for rounding in the sum.
      for (uint32_t k = 1; k <= pgc.programCount(); ++k) sum += zem::ifo::programSeconds(pgc, k);
      EXPECT_NEAR(sum, zem::ifo::timeFromBcd(pgc.playbackTime()).totalSeconds(), 0.05) << "chain " << i + 1;
      // A number one past the last program gives exactly 0 instead of reading beyond the program
      // map.
      EXPECT_EQ(zem::ifo::programSeconds(pgc, pgc.programCount() + 1u), 0.0);
    }

    const zem::ifo::TitleSetAttributes a = zem::ifo::titleSetAttributes(*p.t->vtsiMat);
    EXPECT_EQ(a.videoStandard, "PAL");
    EXPECT_EQ(a.aspect, c.aspect);
    EXPECT_EQ(a.width, 720u);
    EXPECT_EQ(a.height, 576u);
    EXPECT_EQ(a.audio.size(), c.audio);
    EXPECT_EQ(a.subpictures.size(), c.subpictures);
  }
}

// BCD times with the frame rate in the frame byte's two high bits, and stream ids in the
// records' form.
TEST(IfoFileReader, TimesAndStreamIds) {
  // The bytes are hours, minutes, seconds and frames. In the last one the two high bits select the
  // rate and the low six hold the BCD frame number: 0x40 | 0x12 is frame 12 at 25 frames/s, so 12
  // / 25 = 0.480 s is added to 3600 + 120 + 3 = 3723 s. 0xC0 | 0x15 is frame 15 at 30 frames/s,
  // half a second.
  struct Case {
    uint8_t bcd[4];
    double seconds;
    const char* text;
  } cases[] = {
      {{0x01, 0x02, 0x03, 0x40 | 0x12}, 3723 + 12 / 25.0, "01:02:03.480"},
      {{0x00, 0x00, 0x05, 0xC0 | 0x15}, 5 + 15 / 30.0, "00:00:05.500"},
      {{0x00, 0x59, 0x59, 0x24}, 3599, "00:59:59.000"},  // no rate: frames give no fraction
  };
  for (const Case& c : cases) {
    const zem::ifo::DvdTime t = zem::ifo::timeFromBcd(c.bcd);
    EXPECT_DOUBLE_EQ(t.totalSeconds(), c.seconds) << c.text;
    EXPECT_EQ(t.text(), c.text);
  }
  EXPECT_EQ(zem::ifo::timeFromSeconds(2.0, 25).text(), "00:00:02.000");
  // An MPEG audio id becomes the high byte with 0 below it. AC-3 and subpicture ids are substreams
  // of private stream 1, so 0xBD is the high byte and the id the low one.
  EXPECT_EQ(zem::ifo::recordStreamId(0xC1), 0xC100);
  EXPECT_EQ(zem::ifo::recordStreamId(0x80), 0xBD80);
  EXPECT_EQ(zem::ifo::recordStreamId(0x21), 0xBD21);
}

// The backup rule: the IFO when whole, else its backup when whole, else the one that
// serves in part (the IFO first); the last reading is always of the file chosen.
TEST(IfoFileReader, BackupRuleChoosesTheFileThatServesBest) {
  using zem::ifo::Served;
  const std::string dir = zemtest::tempDir();
  // The files are empty because the callback below supplies the outcome of each reading; what
  // matters is which of them exist.
  zemtest::writeFileBytes(dir + "/VTS_01_0.IFO", {});
  zemtest::writeFileBytes(dir + "/VTS_01_0.BUP", {});
  zemtest::writeFileBytes(dir + "/VTS_02_0.ifo", {});  // no backup beside it
  // The VTS_02 rows say that a backup would be whole although none exists, so choosing one there
  // would show up as a wrong result.
  struct Case {
    std::string ifo;
    Served ifoServes, backupServes;
    const char* chosen;  // "IFO", "BUP" or "" (neither)
    bool whole;
    std::string note;  // a part of the note; empty: no note
  } cases[] = {
      {"VTS_01_0.IFO", Served::kWhole, Served::kNo, "IFO", true, ""},
      {"VTS_01_0.IFO", Served::kInPart, Served::kWhole, "BUP", true, "VTS_01_0.IFO is bad: its backup "},
      {"VTS_01_0.IFO", Served::kNo, Served::kWhole, "BUP", true, "VTS_01_0.BUP is used"},
      {"VTS_01_0.IFO", Served::kInPart, Served::kInPart, "IFO", false,
       "is bad, and its backup " + dir + "/VTS_01_0.BUP is bad: what can be read of " + dir + "/VTS_01_0.IFO is used"},
      {"VTS_01_0.IFO", Served::kNo, Served::kInPart, "BUP", false, "what can be read of " + dir + "/VTS_01_0.BUP"},
      {"VTS_01_0.IFO", Served::kNo, Served::kNo, "", false, "VTS_01_0.IFO is bad, and its backup "},
      {"VTS_02_0.ifo", Served::kInPart, Served::kWhole, "IFO", false, "VTS_02_0.ifo is bad: what can be read of it"},
      {"VTS_02_0.ifo", Served::kNo, Served::kWhole, "", false, "VTS_02_0.ifo is bad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ifo + " " + std::to_string(int(c.ifoServes)) + std::to_string(int(c.backupServes)));
    std::vector<std::string> read;
    // Stands in for a real parse: it records each path it is asked to read, gives a fixed reason
    // for the note, and answers from the case according to the file's extension. Anything that
    // does not end in .IFO or .ifo counts as the backup.
    const auto choice = zem::ifo::readWithBackup(CString(dir + "/" + c.ifo), [&](const CString& path, std::string& why) {
      read.push_back(path.toUtf8());
      why = "is bad";
      return read.back().ends_with(".IFO") || read.back().ends_with(".ifo") ? c.ifoServes : c.backupServes;
    });
    // An empty path means that neither file serves; only then is the backup flag left out of
    // account.
    const std::string chosen = choice.path.IsEmpty() ? "" : choice.backup ? "BUP" : "IFO";
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(choice.whole, c.whole);
    if (!chosen.empty()) {
      // The order matters to a caller whose callback fills a result. When both files serve in
      // part, the backup is read after the IFO, so the IFO has to be read once more or the caller
      // would be left with the backup's data.
      EXPECT_EQ(read.back(), choice.path.toUtf8());
    }
    if (chosen == "BUP") {
      EXPECT_EQ(choice.path.toUtf8(), dir + "/VTS_01_0.BUP");
    }
    if (c.note.empty()) {
      EXPECT_TRUE(choice.note.empty()) << choice.note;
    } else {
      EXPECT_NE(choice.note.find(c.note), std::string::npos) << choice.note;
    }
  }
  // The new extension keeps the letter case of the old one, which matters on file systems that
  // tell case apart; a name that is not an IFO has no backup path.
  EXPECT_EQ(zem::ifo::backupPath(CString("/d/VIDEO_TS.IFO")).toUtf8(), "/d/VIDEO_TS.BUP");
  EXPECT_EQ(zem::ifo::backupPath(CString("/d/vts_01_0.ifo")).toUtf8(), "/d/vts_01_0.bup");
  EXPECT_TRUE(zem::ifo::backupPath(CString("/d/VTS_01_1.VOB")).IsEmpty());
}

TEST(IfoFileReader, RefusesWhatIsNotATitleSetIfo) {
  std::string vts = titleSet();
  ASSERT_FALSE(vts.empty());
  {
    // Parsed leaves t null whether open() or parse() does the refusing, so this check does not
    // depend on which of them rejects the file.
    Parsed vmg(vts + "/VIDEO_TS.IFO");  // the video manager: "DVDVIDEO-VMG"
    EXPECT_EQ(vmg.t, nullptr);
  }
  CIfoFileReader r;
  EXPECT_EQ(r.open(CString(vts + "/missing.IFO")), -1);
  // Calling parse() after a failed open() is allowed and gives null, as is releasing null on the
  // next line.
  EXPECT_EQ(r.parse(), nullptr);
  CIfoFileReader::release(nullptr);

  std::string dir = zemtest::tempDir();
  auto bytes = zemtest::readFileBytes(vts + "/VTS_01_0.IFO");
  // VTSI_MAT takes 984 bytes and is the one part a title set cannot do without, so 983 bytes yield
  // no tables at all.
  bytes.resize(983);  // one byte short of VTSI_MAT
  zemtest::writeFileBytes(dir + "/short.IFO", bytes);
  Parsed shortFile(dir + "/short.IFO");
  EXPECT_EQ(shortFile.t, nullptr);
}

// Each damage fails the table that holds it; the other tables still parse.
TEST(IfoFileReader, DamageFailsOnlyItsTable) {
  std::string vts = titleSet();
  ASSERT_FALSE(vts.empty());
  const auto good = zemtest::readFileBytes(vts + "/VTS_01_0.IFO");
  ASSERT_GT(good.size(), 984u);
  // The start sectors are 4-byte numbers from 0xC0 on, and entry i stands at 0xC0 + 4 * i. Each is
  // a sector of 2048 bytes counted from the start of the IFO, so sector 2 is byte 4096.
  const size_t pgcit = size_t(be32(good, 0xC0 + 4 * 3)) * 2048;
  const size_t tmapt = size_t(be32(good, 0xC0 + 4 * 5)) * 2048;
  const size_t cadt = size_t(be32(good, 0xC0 + 4 * 8)) * 2048;
  const size_t admap = size_t(be32(good, 0xC0 + 4 * 9)) * 2048;
  const size_t ptt = size_t(be32(good, 0xC0 + 4 * 2)) * 2048;
  // The table has an 8-byte header, then one 8-byte entry per chain whose last 4 bytes are the
  // chain's start, relative to the table. The first start is therefore at offset 12.
  const size_t chain = pgcit + be32(good, pgcit + 12);
  // The time map offsets follow the 8-byte header directly and are relative to the table too, so
  // the first is at offset 8.
  const size_t map0 = tmapt + be32(good, tmapt + 8);
  // A sector of 0 means that the table is absent. Its offset would then be 0 and the damage below
  // would hit VTSI_MAT instead of the table.
  ASSERT_TRUE(pgcit && tmapt && cadt && admap && ptt);

  // Names the one table each case is expected to lose.
  enum Table { kPgcit, kTmapt, kCAdt, kAdmap, kPtt };
  struct Case {
    const char* name;
    Table broken;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  // The division rounds down, so adding 1 gives a sector that starts beyond the last byte: 12288
  // bytes are 6 sectors, and sector 7 starts at byte 14336.
  const uint32_t pastEnd = uint32_t(good.size() / 2048 + 1);
  const Case cases[] = {
      {"PGCIT sector past the end", kPgcit, [&](auto& b) { put32(b, 0xC0 + 12, pastEnd); }},
      {"PGCIT absurd chain count", kPgcit, [&](auto& b) { put16(b, pgcit, 0xFFFF); }},
      {"chain start byte past the end", kPgcit, [&](auto& b) { put32(b, pgcit + 12, 0x7FFFFFF0); }},
      {"cell playback offset past the end", kPgcit, [&](auto& b) { put16(b, chain + 0xE8, 0xFFF0); }},
      {"TMAPT sector past the end", kTmapt, [&](auto& b) { put32(b, 0xC0 + 20, 0xFFFFFFFF); }},
      {"TMAPT absurd map count", kTmapt, [&](auto& b) { put16(b, tmapt, 0xFFFF); }},
      {"time map offset past the end", kTmapt, [&](auto& b) { put32(b, tmapt + 8, 0xFFFFFFF0); }},
      {"time map absurd entry count", kTmapt, [&](auto& b) { put16(b, map0 + 2, 0xFFFF); }},
      {"C_ADT absurd last byte", kCAdt, [&](auto& b) { put32(b, cadt + 4, 0xFFFFFFFF); }},
      {"C_ADT last byte below its header", kCAdt, [&](auto& b) { put32(b, cadt + 4, 3); }},
      {"C_ADT sector past the end", kCAdt, [&](auto& b) { put32(b, 0xC0 + 32, pastEnd); }},
      {"VOBU_ADMAP absurd last byte", kAdmap, [&](auto& b) { put32(b, admap, 0xFFFFFFF0); }},
      {"VOBU_ADMAP last byte below its header", kAdmap, [&](auto& b) { put32(b, admap, 1); }},
      {"PTT_SRPT sector past the end", kPtt, [&](auto& b) { put32(b, 0xC0 + 8, pastEnd); }},
      {"PTT_SRPT absurd title count", kPtt, [&](auto& b) { put16(b, ptt, 0xFFFF); }},
  };
  std::string dir = zemtest::tempDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the intact bytes, so damage does not pile up from one case to the
    // next.
    auto bytes = good;
    c.damage(bytes);
    zemtest::writeFileBytes(dir + "/VTS_01_0.IFO", bytes);
    Parsed p(dir + "/VTS_01_0.IFO");
    ASSERT_NE(p.t, nullptr);
    // Comparing two truth values checks both directions at once: the damaged table has to be null
    // and the other four have to be present.
    EXPECT_EQ(p.t->pgcit == nullptr, c.broken == kPgcit);
    EXPECT_EQ(p.t->tmapt == nullptr, c.broken == kTmapt);
    EXPECT_EQ(p.t->cAdt == nullptr, c.broken == kCAdt);
    EXPECT_EQ(p.t->vobuAdmap == nullptr, c.broken == kAdmap);
    EXPECT_EQ(p.t->pttSrpt == nullptr, c.broken == kPtt);
  }
}

// Absent parts are null rather than empty allocations.
TEST(IfoFileReader, AbsentPartsAreNull) {
  std::string vts = titleSet();
  ASSERT_FALSE(vts.empty());
  const auto good = zemtest::readFileBytes(vts + "/VTS_01_0.IFO");
  const size_t pgcit = size_t(be32(good, 0xC0 + 4 * 3)) * 2048;
  const size_t tmapt = size_t(be32(good, 0xC0 + 4 * 5)) * 2048;
  const size_t ptt = size_t(be32(good, 0xC0 + 4 * 2)) * 2048;
  const size_t chain = pgcit + be32(good, pgcit + 12);
  const size_t map0 = tmapt + be32(good, tmapt + 8);
  std::string dir = zemtest::tempDir();

  auto bytes = good;
  // Entry 5 of the start sectors, at 0xC0 + 4 * 5. These four edits share one file because each
  // touches a different table or field, and their effects can be told apart.
  put32(bytes, 0xC0 + 20, 0);      // no VTS_TMAPT
  put16(bytes, chain + 0xE8, 0);   // no cell playback table
  put16(bytes, chain + 0xE6, 0xFFF0);  // a program map past the end: the chain is kept
  put32(bytes, ptt + 8, 0x7FFFFFF0);   // a title's chapter list past the end: the table is kept
  zemtest::writeFileBytes(dir + "/a.IFO", bytes);
  {
    Parsed p(dir + "/a.IFO");
    ASSERT_NE(p.t, nullptr);
    EXPECT_EQ(p.t->tmapt, nullptr);
    ASSERT_NE(p.t->pgcit, nullptr);
    EXPECT_EQ(p.t->pgcit->entries[0].pgc->cellPlayback, nullptr);
    // The count is still the one in the chain's header although the cell table is gone, so code
    // that loops over cells has to test the pointer and not just the count.
    EXPECT_EQ(p.t->pgcit->entries[0].pgc->cellCount(), 2);
    EXPECT_EQ(p.t->pgcit->entries[0].pgc->programMap, nullptr);
    ASSERT_NE(p.t->pttSrpt, nullptr);
    ASSERT_EQ(p.t->pttSrpt->titles.size(), 1u);
    // The title keeps its place with an empty list, so the positions of titles in the vector still
    // match their numbers.
    EXPECT_TRUE(p.t->pttSrpt->titles[0].empty());
    EXPECT_NE(p.t->cAdt, nullptr);
    EXPECT_NE(p.t->vobuAdmap, nullptr);
  }
  bytes = good;
  // The count is at offset 2 of the map. With 0 entries the map itself stays in the table, unlike
  // a table whose start sector is 0, which is dropped as a whole.
  put16(bytes, map0 + 2, 0);  // a time map without entries
  zemtest::writeFileBytes(dir + "/b.IFO", bytes);
  {
    Parsed p(dir + "/b.IFO");
    ASSERT_NE(p.t, nullptr);
    ASSERT_NE(p.t->tmapt, nullptr);
    EXPECT_EQ(p.t->tmapt->maps[0].entryCount, 0);
    EXPECT_EQ(p.t->tmapt->maps[0].entries, nullptr);
  }
}

TEST(IfoFileReader, SubpictureInfoOfAVobFile) {
  std::string vts = titleSet();
  ASSERT_FALSE(vts.empty());
  // The fixture's names are upper case: the derived "0.ifo" falls back to "0.IFO".
  CString ifo = zem::ifo::titleSetIfoPath(CString(vts + "/VTS_01_1.VOB"));
  EXPECT_EQ(ifo.toUtf8(), vts + "/VTS_01_0.IFO");
  zem::ifo::SubpictureInfo info;
  ASSERT_TRUE(zem::ifo::readSubpictureInfo(ifo, info));
  EXPECT_EQ(info.languages[0], 0x656E);
  EXPECT_EQ(info.languages[1], 0x6465);
  // The fixture has two subpicture streams; the slots after them read as 0.
  EXPECT_EQ(info.languages[2], 0);
  EXPECT_TRUE(info.hasPalette);
  Parsed p(ifo.toUtf8());
  ASSERT_TRUE(p.t && p.t->pgcit);
  // The palette is the one of the title set's first program chain.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(info.palette[i], p.t->pgcit->entries[0].pgc->palette(i));

  zem::ifo::SubpictureInfo untouched;
  // The 7 is a marker: a refused file must leave the caller's record as it was, not cleared or
  // half filled.
  untouched.languages[0] = 7;
  EXPECT_FALSE(zem::ifo::readSubpictureInfo(CString(vts + "/VIDEO_TS.IFO"), untouched));
  EXPECT_EQ(untouched.languages[0], 7);
}

TEST(IfoCommand, JsonCarriesTheTables) {
  std::string vts = titleSet();
  ASSERT_FALSE(vts.empty());
  std::string out;
  ASSERT_EQ(zemtest::runCommand(ifoCommand(vts + "/VTS_01_0.IFO", "--json"), &out), 0);
  auto j = nlohmann::json::parse(out);
  // The expected values come from the reader itself, which TablesAgreeWithLibdvdread checks
  // against libdvdread, so what is tested here is how the command writes them out.
  Parsed p(vts + "/VTS_01_0.IFO");
  ASSERT_TRUE(p.t && p.t->pgcit && p.t->tmapt && p.t->cAdt && p.t->vobuAdmap);
  const IFO_VTSI_MAT& m = *p.t->vtsiMat;
  EXPECT_EQ(j["vtsLastSector"], m.vtsLastSector());
  EXPECT_EQ(j["vtsiLastSector"], m.vtsiLastSector());
  EXPECT_EQ(j["category"], m.category());
  EXPECT_EQ(j["vtsiMatLastByte"], m.vtsiMatLastByte());
  // Sizes are asserted before elements are compared, so a short array ends the test here instead
  // of being indexed past its end.
  ASSERT_EQ(j["startSectors"].size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(j["startSectors"][i], m.startSector(i));
  // One language per stream, beside the streams' attributes.
  ASSERT_EQ(j["audioLanguages"].size(), 1u);
  ASSERT_EQ(j["subpictureLanguages"].size(), 2u);
  EXPECT_EQ(j["subpictureLanguages"][0], "en");
  EXPECT_EQ(j["subpictureLanguages"][1], "de");
  ASSERT_EQ(j["audio"].size(), 1u);
  EXPECT_EQ(j["audio"][0]["codec"], "AC-3");
  EXPECT_EQ(j["audio"][0]["streamId"], 0xBD80);
  ASSERT_EQ(j["subpictures"].size(), 2u);
  EXPECT_EQ(j["subpictures"][1]["streamId"], 0xBD21);
  ASSERT_EQ(j["pgcs"].size(), 1u);
  const IFO_PGC& pgc = *p.t->pgcit->entries[0].pgc;
  const auto& pj = j["pgcs"][0];
  EXPECT_EQ(pj["programs"], pgc.programCount());
  EXPECT_EQ(pj["cells"], pgc.cellCount());
  // The playback time as seconds, not its BCD bytes.
  EXPECT_EQ(pj["playbackTime"]["seconds"], 4.0);
  EXPECT_EQ(pj["playbackTime"]["text"], "00:00:04.000");
  ASSERT_EQ(pj["palette"].size(), 16u);
  ASSERT_EQ(pj["cellPlayback"].size(), pgc.cellCount());
  // A cell is written as an array of four sectors, the last sector at index 3; index 1 picks the
  // second cell.
  EXPECT_EQ(pj["cellPlayback"][1][3], pgc.cellPlayback[1].lastSector());
  ASSERT_EQ(j["timeMaps"].size(), p.t->tmapt->count);
  EXPECT_EQ(j["timeMaps"][0]["tmu"], p.t->tmapt->maps[0].tmu);
  EXPECT_EQ(j["timeMaps"][0]["entries"].size(), p.t->tmapt->maps[0].entryCount);
  for (uint32_t k = 0; k < p.t->tmapt->maps[0].entryCount; ++k) {
    const uint32_t e = p.t->tmapt->maps[0].entries[k];
    // A time map entry packs two values: the low 31 bits are the sector and the top bit marks a
    // discontinuity. 0x80000123 is sector 0x123 with the mark set.
    EXPECT_EQ(j["timeMaps"][0]["entries"][k]["sector"], e & 0x7FFFFFFF) << k;
    EXPECT_EQ(j["timeMaps"][0]["entries"][k]["discontinuity"], (e >> 31) != 0) << k;
  }
  ASSERT_EQ(j["cellAddresses"].size(), p.t->cAdt->entryCount);
  // Compares the whole array, and with it the order of the values: VOB id, cell id, first sector,
  // last sector.
  EXPECT_EQ(j["cellAddresses"][1], nlohmann::json({p.t->cAdt->entries[1].vobId, p.t->cAdt->entries[1].cellId,
                                                   p.t->cAdt->entries[1].startSector, p.t->cAdt->entries[1].lastSector}));
  ASSERT_EQ(j["vobuStarts"].size(), p.t->vobuAdmap->entryCount);
  for (uint32_t i = 0; i < p.t->vobuAdmap->entryCount; ++i) EXPECT_EQ(j["vobuStarts"][i], p.t->vobuAdmap->starts[i]);
}

TEST(IfoCommand, ErrorsAreOneLine) {
  std::string vts = titleSet();
  ASSERT_FALSE(vts.empty());
  // VIDEO_TS.IFO is the disc's title table.
  std::string out;
  ASSERT_EQ(zemtest::runCommand(ifoCommand(vts + "/VIDEO_TS.IFO", "--json"), &out), 0);
  EXPECT_EQ(nlohmann::json::parse(out)["titles"].size(), 1u);
  const std::string text = zemtest::tempDir() + "/text.IFO";
  // Long enough to hold VTSI_MAT, so it is the content and not the length that makes this file
  // unfit.
  zemtest::writeFileBytes(text, std::vector<uint8_t>(4000, 'x'));
  for (const std::string& file : {text, vts + "/nothing.IFO"}) {
    std::string err;
    // The order of the redirections matters: stderr is first sent to where stdout goes, the
    // captured output, and then stdout alone is discarded. err therefore holds just the error
    // text.
    int rc = zemtest::runCommand(ifoCommand(file, "2>&1 >/dev/null"), &err);
    EXPECT_NE(rc, 0) << file;
    // rfind with position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(err.rfind("zemidx: error: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// Random damage to the table areas and random truncation: every parse ends with some
// tables or none, never with a read outside the file (run under the sanitizers in CI).
TEST(IfoFileReader, RandomDamageIsContained) {
  std::string vts = titleSet();
  ASSERT_FALSE(vts.empty());
  const auto good = zemtest::readFileBytes(vts + "/VTS_01_0.IFO");
  std::string path = zemtest::tempDir() + "/VTS_01_0.IFO";
  // A fixed seed makes each run damage the same bytes, so a failing round can be repeated.
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  int parsed = 0;
  for (int round = 0; round < 300; ++round) {
    auto bytes = good;
    if (round % 10 == 9) {
      // Every tenth round shortens the file instead, to between 984 bytes and one less than its
      // full size, so that VTSI_MAT stays complete.
      bytes.resize(984 + next() % (good.size() - 984));
    } else {
      for (int k = 0; k < 6; ++k) {
        // The start sectors, or anywhere in the tables after VTSI_MAT.
        size_t at = (k == 0) ? 0xC0 + next() % 40 : 2048 + next() % (good.size() - 2048);
        // The value comes from the top byte because the low bits of such a generator repeat after
        // short periods.
        bytes[at] = uint8_t(next() >> 24);
      }
    }
    zemtest::writeFileBytes(path, bytes);
    Parsed p(path);
    if (p.t) {
      ++parsed;
      // Whatever was kept is consistent with its own counts.
      if (p.t->vobuAdmap) {
        // A map is either dropped or kept with the count its own last byte gives; a count cut down
        // to fit the file would break this equation.
        EXPECT_EQ(p.t->vobuAdmap->entryCount, (p.t->vobuAdmap->lastByte - 3) / 4);
      }
      if (p.t->cAdt) {
        EXPECT_EQ(p.t->cAdt->entryCount, (p.t->cAdt->lastByte - 7) / 12);
      }
      // A chain that cannot be read makes the whole table null, so code that walks a table it was
      // given need not test each pgc.
      for (uint32_t i = 0; p.t->pgcit && i < p.t->pgcit->count; ++i) EXPECT_NE(p.t->pgcit->entries[i].pgc, nullptr);
      // A chapter list never reaches past the end of the file.
      if (p.t->pttSrpt) {
        size_t chapters = 0;
        for (const auto& title : p.t->pttSrpt->titles) chapters += title.size();
        // A chapter takes 4 bytes in the file, two for the chain number and two for the program
        // number, so the lists together cannot need more bytes than the file has.
        EXPECT_LE(chapters * 4, bytes.size());
      }
    }
  }
  // Each round has to yield tables: the file keeps at least its first 984 bytes, and the bytes
  // changed within them are start sectors, which cost single tables and not the parse.
  EXPECT_EQ(parsed, 300);  // VTSI_MAT itself is never damaged here
}
