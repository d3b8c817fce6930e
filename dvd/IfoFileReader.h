// CIfoFileReader: the IFO files of a DVD-Video disc read into memory tables: the title
// set information file (VTS_xx_0.IFO) of a title set, and the title search pointer table
// of the video manager (VIDEO_TS.IFO). The decoded views below (stream attributes, BCD
// playback times) serve every reader of these files.
//
// The tables keep the layouts of the DVD-Video format. Each fixed-size record is held
// as the bytes of the file with the big-endian fields that the library uses converted
// to host order in place; the accessors below read those fields. The variable parts
// (program chain search pointers, time maps, cell addresses, VOBU start sectors) are
// plain arrays. Sectors of the cell playback table, time maps, cell address table and
// VOBU address map count 2048-byte sectors from the first byte of the title VOBS.
//
// A damaged file fails only the table that holds the damage: every count and offset is
// checked against the size of the file before anything is allocated or read, so no
// table allocates more than the file can hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/ZemString.h"

class CFileStream;

namespace zem::ifo {

// Host-order field of a converted record image.
inline uint16_t hostU16(const uint8_t* image, size_t offset) {
  uint16_t v;
  std::memcpy(&v, image + offset, sizeof v);
  return v;
}
inline uint32_t hostU32(const uint8_t* image, size_t offset) {
  uint32_t v;
  std::memcpy(&v, image + offset, sizeof v);
  return v;
}

}  // namespace zem::ifo

// VTSI_MAT: the first 984 bytes of the file.
struct IFO_VTSI_MAT {
  static constexpr size_t kSize = 984;
  static constexpr int kStartSectorCount = 10;
  // Indexes into the start sector list, in the order of the file.
  enum StartSector {
    kMenuVobs = 0,
    kTitleVobs,
    kVtsPttSrpt,
    kVtsPgcit,
    kVtsmPgciUt,
    kVtsTmapt,
    kVtsmCAdt,
    kVtsmVobuAdmap,
    kVtsCAdt,
    kVtsVobuAdmap,
  };

  uint8_t raw[kSize];

  uint32_t vtsLastSector() const { return zem::ifo::hostU32(raw, 0x00C); }
  uint32_t vtsiLastSector() const { return zem::ifo::hostU32(raw, 0x01C); }
  uint32_t category() const { return zem::ifo::hostU32(raw, 0x022); }
  uint32_t vtsiMatLastByte() const { return zem::ifo::hostU32(raw, 0x080); }
  uint32_t startSector(int i) const { return zem::ifo::hostU32(raw, 0x0C0 + 4 * size_t(i)); }
  uint16_t menuAudioLanguage() const { return zem::ifo::hostU16(raw, 0x106); }
  uint16_t menuSubpictureLanguage() const { return zem::ifo::hostU16(raw, 0x158); }
  // Language codes: first letter in the high byte; 0 when none is set.
  uint16_t audioLanguage(int i) const { return zem::ifo::hostU16(raw, 0x204 + 8 * size_t(i) + 2); }
  uint16_t subpictureLanguage(int i) const { return zem::ifo::hostU16(raw, 0x256 + 6 * size_t(i) + 2); }
  // The title set's video attributes (2 bytes), its audio stream count and the 8 bytes of
  // audio stream i (0..7), its sub-picture stream count and the 6 bytes of stream i
  // (0..31), as stored apart from the language codes above.
  const uint8_t* videoAttributes() const { return raw + 0x200; }
  uint16_t audioStreamCount() const { return zem::ifo::hostU16(raw, 0x202); }
  const uint8_t* audioAttributes(int i) const { return raw + 0x204 + 8 * size_t(i); }
  uint16_t subpictureStreamCount() const { return zem::ifo::hostU16(raw, 0x254); }
  const uint8_t* subpictureAttributes(int i) const { return raw + 0x256 + 6 * size_t(i); }
};

// One entry of a program chain's cell playback table, 24 bytes.
struct IFO_CELL_PLAYBACK {
  static constexpr size_t kSize = 24;
  uint8_t raw[kSize];

  // Playback time as stored: BCD hours, minutes, seconds, then the frame byte.
  const uint8_t* playbackTime() const { return raw + 0x04; }
  uint32_t firstSector() const { return zem::ifo::hostU32(raw, 0x08); }
  uint32_t firstIlvuEndSector() const { return zem::ifo::hostU32(raw, 0x0C); }
  uint32_t lastVobuStartSector() const { return zem::ifo::hostU32(raw, 0x10); }
  uint32_t lastSector() const { return zem::ifo::hostU32(raw, 0x14); }
};

// The first 236 bytes of a program chain, with its cell playback table.
struct IFO_PGC {
  static constexpr size_t kSize = 236;
  uint8_t raw[kSize];
  IFO_CELL_PLAYBACK* cellPlayback;  // number-of-cells entries; null when the chain has none
  // The first cell (from 1) of each program, number-of-programs entries; null when the
  // chain has no program map or it cannot be read (the chain is kept).
  uint8_t* programMap;

  uint8_t programCount() const { return raw[0x02]; }
  uint8_t cellCount() const { return raw[0x03]; }
  // Playback time as stored: BCD hours, minutes, seconds, then the frame byte.
  const uint8_t* playbackTime() const { return raw + 0x04; }
  uint16_t audioControl(int i) const { return zem::ifo::hostU16(raw, 0x0C + 2 * size_t(i)); }
  uint32_t subpictureControl(int i) const { return zem::ifo::hostU32(raw, 0x1C + 4 * size_t(i)); }
  uint16_t nextPgc() const { return zem::ifo::hostU16(raw, 0x9C); }
  uint16_t prevPgc() const { return zem::ifo::hostU16(raw, 0x9E); }
  uint16_t goUpPgc() const { return zem::ifo::hostU16(raw, 0xA0); }
  // Palette entry i (0..15): 0x00YYCrCb.
  uint32_t palette(int i) const { return zem::ifo::hostU32(raw, 0xA4 + 4 * size_t(i)); }
  uint16_t commandTableOffset() const { return zem::ifo::hostU16(raw, 0xE4); }
  uint16_t programMapOffset() const { return zem::ifo::hostU16(raw, 0xE6); }
  uint16_t cellPlaybackOffset() const { return zem::ifo::hostU16(raw, 0xE8); }
  uint16_t cellPositionOffset() const { return zem::ifo::hostU16(raw, 0xEA); }
};

// Program chain search pointer with its chain.
struct IFO_PGCI_SRP {
  uint8_t entryId;
  uint8_t blockFlags;
  uint16_t parentalMask;
  uint32_t startByte;  // relative to the start of VTS_PGCIT
  IFO_PGC* pgc;
};

struct IFO_VTS_PGCIT {
  uint16_t count;
  uint32_t lastByte;
  IFO_PGCI_SRP* entries;
};

struct IFO_TIME_MAP {
  uint8_t tmu;  // time unit in seconds
  uint8_t reserved;
  uint16_t entryCount;
  uint32_t* entries;  // sector in bits 30-0, discontinuity flag in bit 31; null when none
};

struct IFO_VTS_TMAPT {
  uint16_t count;
  uint32_t lastByte;
  IFO_TIME_MAP* maps;
  uint32_t* offsets;  // of each time map, relative to the start of VTS_TMAPT
};

struct IFO_CELL_ADDRESS {
  uint16_t vobId;
  uint8_t cellId;
  uint8_t reserved;
  uint32_t startSector;
  uint32_t lastSector;
};

struct IFO_VTS_C_ADT {
  uint16_t vobIdCount;
  uint32_t lastByte;
  uint32_t entryCount;  // (last byte - 7) / 12
  IFO_CELL_ADDRESS* entries;
};

struct IFO_VTS_VOBU_ADMAP {
  uint32_t lastByte;
  uint32_t entryCount;  // (last byte - 3) / 4
  uint32_t* starts;
};

// One chapter (part of title) of VTS_PTT_SRPT: the program chain and its program, from 1.
struct IFO_PTT {
  uint16_t pgcn;
  uint16_t pgn;
};

struct IFO_VTS_PTT_SRPT {
  uint16_t count;  // titles of the title set
  uint32_t lastByte;
  // The chapters of each title, count entries; a title's list ends where the next
  // title's starts or at the last byte, and at the end of the file.
  std::vector<std::vector<IFO_PTT>> titles;
};

// The parse result: each table null when absent or unreadable.
struct IFO_TABLES {
  IFO_VTSI_MAT* vtsiMat;
  IFO_VTS_PTT_SRPT* pttSrpt;
  IFO_VTS_PGCIT* pgcit;
  IFO_VTS_TMAPT* tmapt;
  IFO_VTS_C_ADT* cAdt;
  IFO_VTS_VOBU_ADMAP* vobuAdmap;
};

class CIfoFileReader {
 public:
  CIfoFileReader();
  ~CIfoFileReader();
  CIfoFileReader(const CIfoFileReader&) = delete;
  CIfoFileReader& operator=(const CIfoFileReader&) = delete;

  // 1 when the file is open, -1 otherwise. Closes a file opened before.
  int open(const CString& path);
  // The tables, or null when the file is not open or is not a title set IFO. Release
  // the result with release().
  IFO_TABLES* parse();
  static void release(IFO_TABLES* tables);
  void close();

  // What the open file is by its first 12 bytes: a title set IFO (VTS_xx_0.IFO), the
  // video manager (VIDEO_TS.IFO), or neither (also when it is not open or shorter).
  enum class Kind { kOther, kTitleSet, kVideoManager };
  Kind kind();

  // One entry of the video manager's title search pointer table (TT_SRPT).
  struct TitleSearch {
    uint8_t playbackType = 0;
    uint8_t angles = 0;
    uint16_t chapters = 0;
    uint16_t parentalMask = 0;
    uint8_t titleSet = 0;    // VTS number
    uint8_t titleInSet = 0;  // VTS_TTN
    uint32_t startSector = 0;
  };
  // The title table of the open file when it is VIDEO_TS.IFO: 1 with the table, 0 when
  // the table cannot be read (damaged or cut), -1 when the file is not a video manager.
  int readTitleSearch(std::vector<TitleSearch>& titles);

 private:
  bool readAt(uint64_t offset, void* buffer, uint32_t count);
  // count bytes at offset into out, when they lie wholly inside the file.
  bool readBlock(uint64_t offset, uint64_t count, std::vector<uint8_t>& out);
  // The 8-byte head most tables begin with: a count, two reserved bytes, the last byte.
  struct TableHead {
    uint16_t count = 0;
    uint32_t lastByte = 0;
  };
  bool readTableHead(uint64_t base, TableHead& head);
  // That head and the count entries of entrySize bytes that follow it.
  bool readCountedTable(uint64_t base, uint32_t entrySize, TableHead& head, std::vector<uint8_t>& entries);
  // A counted table whose entries are 4-byte offsets from the table start (the chapter
  // table, the time-map table): its head and the offsets decoded.
  bool readOffsetTable(uint64_t base, TableHead& head, std::vector<uint32_t>& offsets);
  // The bytes of a table after its head of headSize bytes up to its last byte (counted
  // from the table start).
  bool readBody(uint64_t base, uint32_t headSize, uint32_t lastByte, std::vector<uint8_t>& out);
  IFO_VTS_PTT_SRPT* readPttSrpt(uint32_t sector);
  IFO_VTS_PGCIT* readPgcit(uint32_t sector);
  IFO_VTS_TMAPT* readTmapt(uint32_t sector);
  IFO_VTS_C_ADT* readCAdt(uint32_t sector);
  IFO_VTS_VOBU_ADMAP* readVobuAdmap(uint32_t sector);

  std::unique_ptr<CFileStream> stream_;
  uint64_t fileSize_ = 0;
};

namespace zem::ifo {

// A playback time of the DVD format: hours, minutes, seconds and frames, with the
// frame rate from the frame byte's two high bits (25 or 30 frames/s; 0 when unset).
struct DvdTime {
  uint32_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  double frameRate = 0;
  double totalSeconds() const;
  // "hh:mm:ss.fff" (fraction from the frame count).
  std::string text() const;
};

// The time of four bytes as the IFO stores them (BCD hours, minutes, seconds, frames).
DvdTime timeFromBcd(const uint8_t* bcd4);
// A time of whole milliseconds as hours, minutes, seconds and frames at rate.
DvdTime timeFromSeconds(double seconds, double rate);

// The playing time in seconds of program (from 1) of the chain: the times of its cells,
// from its first cell up to the next program's first cell or to the chain's last cell.
// 0 for a program the chain does not have or without its program map or cells; a map's
// cell 0 or a cell past the chain's count adds nothing.
double programSeconds(const IFO_PGC& pgc, uint32_t program);

struct AudioAttributes {
  std::string format;     // "AC-3", "MPEG-1", "MPEG-2 ext", "LPCM", "DTS", "SDDS" or "unknown"
  uint32_t channels = 0;  // 1..8
  uint32_t sampleRate = 0;
  std::string language;   // two letters, empty when none is set
  uint8_t streamId = 0;   // the private-stream substream (0x80.., 0xA0..) or MPEG PES id (0xC0..)
};

struct SubpictureAttributes {
  std::string language;
  uint8_t streamId = 0;  // 0x20 + stream number
};

// The attributes a title set IFO gives all its titles.
struct TitleSetAttributes {
  std::string videoStandard = "unknown";  // "PAL", "NTSC"
  std::string aspect = "unknown";         // "4:3", "16:9"
  uint32_t width = 0, height = 0;
  std::vector<AudioAttributes> audio;       // at most 8
  std::vector<SubpictureAttributes> subpictures;  // at most 32
};
TitleSetAttributes titleSetAttributes(const IFO_VTSI_MAT& mat);

// A DVD stream id in the form the library's records use: PES stream id << 8 for MPEG
// audio (0xC0.. -> 0xC000..), 0xBD00 + substream id for private stream 1 (AC-3, LPCM,
// DTS, sub-pictures).
uint16_t recordStreamId(uint8_t dvdStreamId);

// What the index writers take from a title set: the first 16 sub-picture language
// codes and the first program chain's palette.
struct SubpictureInfo {
  uint16_t languages[16] = {};
  uint32_t palette[16] = {};
  bool hasPalette = false;
};

// Reads the IFO at path, or its backup (readWithBackup). False when neither can be
// opened or parsed (info untouched).
bool readSubpictureInfo(const CString& ifoPath, SubpictureInfo& info);

// Which tables of a parsed title set IFO are damaged: the first table that VTSI_MAT
// names but that could not be read, or the first program chain whose program map could
// not be read, as a phrase ("the time map table (VTS_TMAPT)"); empty when every table
// named was read whole.
std::string damagedTable(const IFO_TABLES& tables);

// The backup of a DVD's IFO file: VTS_xx_0.IFO -> VTS_xx_0.BUP, VIDEO_TS.IFO ->
// VIDEO_TS.BUP (the case of the extension kept); empty for another extension.
CString backupPath(const CString& ifoPath);

// How far one IFO file serves a reader: not at all, in part (some tables damaged), whole.
enum class Served { kNo, kInPart, kWhole };

// One reading of an IFO file for a reader: it reads path, keeps what it read, says how
// far the file serves and, unless whole, why not, as a phrase that follows the file's
// name ("cannot be opened", "is damaged or cut: ...").
using IfoAttempt = std::function<Served(const CString& path, std::string& why)>;

// How far parsed tables serve a reader that needs them all: whole, or in part with why
// ("is damaged or cut: ... cannot be read", from damagedTable).
Served servedByTables(const IFO_TABLES& tables, std::string& why);

// The file an IFO reader uses.
struct IfoChoice {
  CString path;         // the file in use; empty when neither serves
  bool backup = false;  // it is the backup
  bool whole = false;   // it served whole
  // Empty when the IFO served whole; else which file is used and why, or why neither is.
  std::string note;
};

// The backup rule of every IFO reader. Every DVD-Video disc carries each IFO file twice
// (the .BUP in other sectors of the disc, for a scratch or a bad burn): the IFO is read
// first; when it does not serve whole, its backup is read; when that does not serve whole
// either, the one that serves in part is used, the IFO first. The attempt made last is
// always on the file chosen, so what it kept belongs to that file; when neither serves,
// what it kept is of no use.
IfoChoice readWithBackup(const CString& ifoPath, const IfoAttempt& attempt);

// The IFO of the title set of a VOB file: the path without its last 5 characters
// followed by "0.ifo" (VTS_01_1.VOB -> VTS_01_0.ifo). DVD file names are upper case
// while Linux names are case-sensitive, so "0.IFO" is tried when "0.ifo" is missing.
CString titleSetIfoPath(const CString& vobPath);

}  // namespace zem::ifo
