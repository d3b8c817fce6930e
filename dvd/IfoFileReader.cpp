/*
 * Reads the IFO file of a DVD title set into tables in host byte order, and chooses between that
 * file and its .BUP copy. open() sets the stream and the file size that bounds the reads; parse()
 * then takes the VTSI_MAT first, since its start sectors lead to the other tables. A later table
 * that fails to read stays null while the rest are kept, so damagedTable() can compare start
 * sectors with null pointers and servedByTables() can grade the file. The tables are copies that
 * do not depend on the open stream, and they are given back through release(). The zem::ifo
 * functions work on such tables or on paths and keep no state between calls.
 */
#include "dvd/IfoFileReader.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "io/ByteReader.h"
#include "io/FileStream.h"
#include "mpeg/DvdPalette.h"
#include "platform/FileSystem.h"

namespace {

// The IFO gives table positions in sectors from its own start, so sector 2 is byte 4096. The
// product is made in 64 bits because a large sector number times 2048 does not fit in 32.
constexpr uint64_t kSectorSize = 2048;
// The head of VTS_PTT_SRPT, VTS_PGCIT, VTS_TMAPT, VTS_C_ADT and TT_SRPT.
constexpr uint32_t kTableHead = 8;
// One program chain search pointer: entry id, block flags, a 16-bit parental mask and a 32-bit
// start byte, 1 + 1 + 2 + 4.
constexpr uint32_t kSrpSize = 8;
constexpr uint32_t kTimeMapHead = 4;
// VOB id, cell id, a reserved byte and two 32-bit sectors: 2 + 1 + 1 + 4 + 4.
constexpr uint32_t kCellAddressSize = 12;
// The VOBU address map starts with its last byte only and has no count, so readVobuAdmap works the
// count out from the length.
constexpr uint32_t kAdmapHeader = 4;
// What one table may allocate for its chains and cells, or its time map entries. Search
// pointers and time map offsets may name one record many times over, so the records a
// file can hold are no bound: a few hundred KiB of IFO could otherwise ask for
// gigabytes. A title set has at most 999 program chains of at most 255 cells and time
// maps of at most 2048 entries, some 8 MiB: the bound leaves room for shared records.
constexpr uint64_t kTableAllocationLimit = 32u << 20;

// Converts the big-endian field at offset of a record image to host order in place.
void toHost16(uint8_t* image, size_t size, size_t offset) {
  zem::ByteReader r(image, size);
  r.seek(offset);
  uint16_t v = r.u16();
  // The copy goes through memcpy because the fields need not be aligned for their type: 0x022, for
  // one, is not a multiple of 4.
  if (r.ok()) std::memcpy(image + offset, &v, sizeof v);
}
void toHost32(uint8_t* image, size_t size, size_t offset) {
  zem::ByteReader r(image, size);
  r.seek(offset);
  uint32_t v = r.u32();
  if (r.ok()) std::memcpy(image + offset, &v, sizeof v);
}

// Swaps in place, so it must run once per image: on a little-endian host a second pass would put
// the file's byte order back. It has to run before the first startSector() call.
void convertVtsiMat(IFO_VTSI_MAT& m) {
  const size_t n = IFO_VTSI_MAT::kSize;
  toHost32(m.raw, n, 0x00C);
  toHost32(m.raw, n, 0x01C);
  toHost32(m.raw, n, 0x022);
  toHost32(m.raw, n, 0x080);
  for (int i = 0; i < IFO_VTSI_MAT::kStartSectorCount; ++i) toHost32(m.raw, n, 0x0C0 + 4 * size_t(i));
  toHost16(m.raw, n, 0x106);
  toHost16(m.raw, n, 0x158);
  toHost16(m.raw, n, 0x202);
  toHost16(m.raw, n, 0x254);
  // Only the 16-bit language code at byte 2 of each 8-byte audio record is turned (record 1 begins
  // at 0x20C, its code at 0x20E). The attribute bytes stay as they are, as titleSetAttributes
  // picks bits out of them singly.
  for (int i = 0; i < 8; ++i) toHost16(m.raw, n, 0x204 + 8 * size_t(i) + 2);
  for (int i = 0; i < 32; ++i) toHost16(m.raw, n, 0x256 + 6 * size_t(i) + 2);
}

void convertPgc(IFO_PGC& p) {
  const size_t n = IFO_PGC::kSize;
  for (int i = 0; i < 8; ++i) toHost16(p.raw, n, 0x0C + 2 * size_t(i));
  for (int i = 0; i < 32; ++i) toHost32(p.raw, n, 0x1C + 4 * size_t(i));
  toHost16(p.raw, n, 0x9C);
  toHost16(p.raw, n, 0x9E);
  toHost16(p.raw, n, 0xA0);
  for (int i = 0; i < 16; ++i) toHost32(p.raw, n, 0xA4 + 4 * size_t(i));
  // Offsets of the chain's parts, counted from the start of the chain. readPgcit finds the program
  // map and the cells through them, so it converts the chain before it asks for either.
  for (size_t off : {0xE4, 0xE6, 0xE8, 0xEA}) toHost16(p.raw, n, off);
}

// Turns the four 32-bit sector fields only. The playback time stays as BCD bytes, which
// timeFromBcd reads one at a time.
void convertCellPlayback(IFO_CELL_PLAYBACK& c) {
  for (size_t off : {0x08, 0x0C, 0x10, 0x14}) toHost32(c.raw, IFO_CELL_PLAYBACK::kSize, off);
}

// Also takes a half-built table, as TableGuard hands over when readPgcit gives up: entries not
// reached yet are zeroed, so their chain pointer is null and is skipped.
void freePgcit(IFO_VTS_PGCIT* t) {
  if (!t) return;
  if (t->entries) {
    for (uint32_t i = 0; i < t->count; ++i) {
      if (IFO_PGC* pgc = t->entries[i].pgc) {
        delete[] pgc->cellPlayback;
        delete[] pgc->programMap;
        delete pgc;
      }
    }
    delete[] t->entries;
  }
  delete t;
}

// The chapter lists are vectors inside the table, so deleting it frees them too.
void freePttSrpt(IFO_VTS_PTT_SRPT* t) { delete t; }

// If only one of the two arrays could be allocated, count is still 0 and the loop does not touch
// any map.
void freeTmapt(IFO_VTS_TMAPT* t) {
  if (!t) return;
  if (t->maps) {
    for (uint32_t i = 0; i < t->count; ++i) delete[] t->maps[i].entries;
    delete[] t->maps;
  }
  delete[] t->offsets;
  delete t;
}

void freeCAdt(IFO_VTS_C_ADT* t) {
  if (!t) return;
  delete[] t->entries;
  delete t;
}

void freeVobuAdmap(IFO_VTS_VOBU_ADMAP* t) {
  if (!t) return;
  delete[] t->starts;
  delete t;
}

// Owns a table while it is being read; frees it unless released to the caller.
template <class T, void (*Free)(T*)>
struct TableGuard {
  T* t;
  explicit TableGuard(T* p) : t(p) {}
  ~TableGuard() { Free(t); }
  // Afterwards the destructor calls Free with null, which is why each of the free functions has to
  // accept null.
  T* release() {
    T* r = t;
    t = nullptr;
    return r;
  }
};

}  // namespace

CIfoFileReader::CIfoFileReader() = default;
CIfoFileReader::~CIfoFileReader() { close(); }

// Returns 1, or -1 when the file cannot be opened. A size that is zero or unknown becomes 0; the
// open still succeeds, but then no byte can be read and parse() returns null.
int CIfoFileReader::open(const CString& path) {
  close();
  stream_ = std::make_unique<CFileStream>(path, CFileStream::kReadMode, 0);
  if (!stream_->isOpen()) {
    stream_.reset();
    return -1;
  }
  int64_t size = stream_->getSize();
  fileSize_ = size > 0 ? uint64_t(size) : 0;
  return 1;
}

void CIfoFileReader::close() {
  stream_.reset();
  fileSize_ = 0;
}

// A read of count bytes at offset that must lie wholly inside the file: offsets and
// counts taken from the file are checked here before anything depends on them.
bool CIfoFileReader::readAt(uint64_t offset, void* buffer, uint32_t count) {
  // The offset is tested first so that the subtraction cannot wrap, and subtracting avoids a sum
  // that could overflow. With a 4096-byte file, 8 bytes at 4090 are refused, as only 6 are left.
  if (!stream_ || offset > fileSize_ || count > fileSize_ - offset) return false;
  if (count == 0) return true;
  if (stream_->seek(int64_t(offset), 0) != int64_t(offset)) return false;
  // A short read counts as a failure, so callers never work on a partly filled buffer.
  return stream_->read(buffer, count) == int(count);
}

bool CIfoFileReader::readBlock(uint64_t offset, uint64_t count, std::vector<uint8_t>& out) {
  // Checked before the buffer is made, so that a count the file cannot hold allocates nothing.
  if (offset > fileSize_ || count > fileSize_ - offset || count > UINT32_MAX) return false;
  // A count of 0 succeeds with an empty vector; readAt returns before it uses the buffer pointer,
  // which may then be null.
  out.resize(size_t(count));
  return readAt(offset, out.data(), uint32_t(count));
}

bool CIfoFileReader::readCountedTable(uint64_t base, uint32_t entrySize, TableHead& head,
                                      std::vector<uint8_t>& entries) {
  // The head must come first because it supplies the count. That count has 16 bits, so with 8-byte
  // entries the block is at most 65535 * 8 = 524280 bytes.
  return readTableHead(base, head) && readBlock(base + kTableHead, uint64_t(head.count) * entrySize, entries);
}

// Gives the offsets in host order but does not check where they point; readPttSrpt and readTmapt
// do that when they follow them.
bool CIfoFileReader::readOffsetTable(uint64_t base, TableHead& head, std::vector<uint32_t>& offsets) {
  std::vector<uint8_t> raw;
  if (!readCountedTable(base, 4, head, raw)) return false;
  offsets.resize(head.count);
  zem::ByteReader r(raw.data(), raw.size());
  for (uint32_t& o : offsets) o = r.u32();
  return true;
}

bool CIfoFileReader::readBody(uint64_t base, uint32_t headSize, uint32_t lastByte, std::vector<uint8_t>& out) {
  // The last byte counts from the table start, so the head itself ends at headSize - 1.
  if (lastByte < headSize - 1) return false;
  // With an 8-byte head and a last byte of 31, 31 - 7 = 24 bytes follow the head. A last byte of 7
  // is a valid table with an empty body.
  return readBlock(base + headSize, uint64_t(lastByte) - (headSize - 1), out);
}

bool CIfoFileReader::readTableHead(uint64_t base, TableHead& head) {
  uint8_t raw[kTableHead];
  if (!readAt(base, raw, sizeof raw)) return false;
  zem::ByteReader r(raw, sizeof raw);
  head.count = r.u16();
  r.skip(2);
  head.lastByte = r.u32();
  return true;
}

// Null means no open stream, no memory, or a first table that is cut or has the wrong magic.
// Otherwise the caller owns the result and passes it to release(), even when some tables in it are
// null.
IFO_TABLES* CIfoFileReader::parse() {
  if (!stream_) return nullptr;
  auto* tables = new (std::nothrow) IFO_TABLES();
  if (!tables) return nullptr;

  tables->vtsiMat = new (std::nothrow) IFO_VTSI_MAT();
  if (!tables->vtsiMat || !readAt(0, tables->vtsiMat->raw, IFO_VTSI_MAT::kSize) ||
      std::memcmp(tables->vtsiMat->raw, "DVDVIDEO-VTS", 12) != 0) {
    // The set is only partly filled here; release() copes because the tables not read yet are
    // null.
    release(tables);
    return nullptr;
  }
  convertVtsiMat(*tables->vtsiMat);
  const IFO_VTSI_MAT& mat = *tables->vtsiMat;

  // A start sector of 0 means that the title set has no such table. The pointer then stays null
  // without counting as damage, a difference that damagedTable relies on.
  if (uint32_t s = mat.startSector(IFO_VTSI_MAT::kVtsPttSrpt)) tables->pttSrpt = readPttSrpt(s);
  if (uint32_t s = mat.startSector(IFO_VTSI_MAT::kVtsPgcit)) tables->pgcit = readPgcit(s);
  if (uint32_t s = mat.startSector(IFO_VTSI_MAT::kVtsTmapt)) tables->tmapt = readTmapt(s);
  if (uint32_t s = mat.startSector(IFO_VTSI_MAT::kVtsCAdt)) tables->cAdt = readCAdt(s);
  if (uint32_t s = mat.startSector(IFO_VTSI_MAT::kVtsVobuAdmap)) tables->vobuAdmap = readVobuAdmap(s);
  return tables;
}

// All or nothing apart from the program maps: one chain or cell that cannot be read drops the
// whole table. Search pointers that name the same chain each get a copy of their own, so freePgcit
// can delete every entry's chain exactly once.
IFO_VTS_PGCIT* CIfoFileReader::readPgcit(uint32_t sector) {
  const uint64_t base = uint64_t(sector) * kSectorSize;
  // The search pointers are read before anything is allocated for them, so a count
  // that the file cannot hold fails here.
  TableHead head;
  std::vector<uint8_t> srp;
  if (!readCountedTable(base, kSrpSize, head, srp)) return nullptr;
  const uint16_t count = head.count;
  const uint32_t lastByte = head.lastByte;

  TableGuard<IFO_VTS_PGCIT, freePgcit> t(new (std::nothrow) IFO_VTS_PGCIT());
  if (!t.t) return nullptr;
  t.t->lastByte = lastByte;
  if (count == 0) return t.release();
  t.t->entries = new (std::nothrow) IFO_PGCI_SRP[count]();
  if (!t.t->entries) return nullptr;
  // Set only once the zeroed entries exist, since from here on freePgcit walks count entries on
  // any early return.
  t.t->count = count;

  zem::ByteReader sr(srp.data(), srp.size());
  uint64_t allocated = 0;
  for (uint32_t i = 0; i < count; ++i) {
    IFO_PGCI_SRP& e = t.t->entries[i];
    e.entryId = sr.u8();
    e.blockFlags = sr.u8();
    e.parentalMask = sr.u16();
    e.startByte = sr.u32();

    e.pgc = new (std::nothrow) IFO_PGC();
    if (!e.pgc) return nullptr;
    const uint64_t chain = base + e.startByte;
    if (!readAt(chain, e.pgc->raw, IFO_PGC::kSize)) return nullptr;
    convertPgc(*e.pgc);

    const uint16_t cellOffset = e.pgc->cellPlaybackOffset();
    const uint8_t cells = e.pgc->cellCount();
    const uint16_t mapOffset = e.pgc->programMapOffset();
    const uint8_t programs = e.pgc->programCount();
    // Added up before the cells and the map are allocated, so a chain that would pass the limit is
    // refused first. A part whose offset is 0 costs nothing, as nothing is allocated for it.
    allocated += sizeof(IFO_PGC) + (cellOffset ? uint64_t(cells) * sizeof(IFO_CELL_PLAYBACK) : 0) +
                 (mapOffset ? programs : 0);
    if (allocated > kTableAllocationLimit) return nullptr;
    // An unreadable program map leaves the chain without one: the cells still play.
    if (mapOffset != 0 && programs != 0) {
      auto* map = new (std::nothrow) uint8_t[programs];
      if (!map) return nullptr;
      if (readAt(chain + mapOffset, map, programs))
        e.pgc->programMap = map;
      else
        delete[] map;
    }
    // A chain without cells stays in the table with a null cellPlayback, which keeps the later
    // chains at their index. Users test the pointer, as programSeconds does.
    if (cellOffset == 0 || cells == 0) continue;
    e.pgc->cellPlayback = new (std::nothrow) IFO_CELL_PLAYBACK[cells]();
    if (!e.pgc->cellPlayback) return nullptr;
    for (uint32_t c = 0; c < cells; ++c) {
      if (!readAt(chain + cellOffset + uint64_t(c) * IFO_CELL_PLAYBACK::kSize, e.pgc->cellPlayback[c].raw,
                  IFO_CELL_PLAYBACK::kSize))
        return nullptr;
      convertCellPlayback(e.pgc->cellPlayback[c]);
    }
  }
  return t.release();
}

// The table stores no list lengths; each list runs to where the next one begins. With two titles
// at offsets 16 and 28 and a last byte of 35, the first has (28 - 16) / 4 = 3 chapters and the
// second (36 - 28) / 4 = 2.
IFO_VTS_PTT_SRPT* CIfoFileReader::readPttSrpt(uint32_t sector) {
  const uint64_t base = uint64_t(sector) * kSectorSize;
  TableHead head;
  std::vector<uint32_t> offsets;
  if (!readOffsetTable(base, head, offsets)) return nullptr;
  const uint16_t count = head.count;
  const uint32_t lastByte = head.lastByte;

  TableGuard<IFO_VTS_PTT_SRPT, freePttSrpt> t(new (std::nothrow) IFO_VTS_PTT_SRPT());
  if (!t.t) return nullptr;
  t.t->count = count;
  t.t->lastByte = lastByte;
  // One list per title from the start, so a title skipped below keeps its place with an empty list
  // and the others keep their index.
  t.t->titles.resize(count);
  uint64_t allocated = 0;
  uint64_t taken = 0;  // where the last list taken ends, from the table start
  for (uint32_t i = 0; i < count; ++i) {
    // The last title's list ends after the last byte (which counts from the table start).
    const uint32_t end = i + 1 < count ? offsets[i + 1] : uint32_t(lastByte + 1);
    const uint64_t at = base + offsets[i];
    // The lists follow one another; one that begins inside an earlier one is damage, so
    // that no chapter is counted twice.
    if (end <= offsets[i] || at > fileSize_ || offsets[i] < taken) continue;
    // The list is cut at the end of the file.
    const uint64_t entries = std::min<uint64_t>((end - offsets[i]) / 4, (fileSize_ - at) / 4);
    allocated += entries * sizeof(IFO_PTT);
    if (allocated > kTableAllocationLimit) return nullptr;
    std::vector<uint8_t> raw;
    if (!readBlock(at, entries * 4, raw)) return nullptr;
    zem::ByteReader r(raw.data(), raw.size());
    // Counts whole 4-byte entries actually taken. A list at 16 with 3 entries ends at 28, so a
    // next list at 28 is accepted and one at 24 is skipped.
    taken = uint64_t(offsets[i]) + entries * 4;
    std::vector<IFO_PTT>& list = t.t->titles[i];
    list.resize(size_t(entries));
    for (IFO_PTT& p : list) {
      p.pgcn = r.u16();
      p.pgn = r.u16();
    }
  }
  return t.release();
}

// A file shorter than the magic, or no open file at all, is kOther rather than an error.
CIfoFileReader::Kind CIfoFileReader::kind() {
  uint8_t magic[12];
  if (!readAt(0, magic, sizeof magic)) return Kind::kOther;
  if (std::memcmp(magic, "DVDVIDEO-VTS", 12) == 0) return Kind::kTitleSet;
  if (std::memcmp(magic, "DVDVIDEO-VMG", 12) == 0) return Kind::kVideoManager;
  return Kind::kOther;
}

// Returns 1 with the titles filled in, 0 when the video manager has no title table or it cannot be
// read, and -1 when the file is no video manager. On 0 and -1 the list is left empty.
int CIfoFileReader::readTitleSearch(std::vector<TitleSearch>& titles) {
  titles.clear();
  if (kind() != Kind::kVideoManager) return -1;
  uint8_t at[4];
  // In a video manager's first table, 0xC4 holds the start sector of TT_SRPT. It is read directly,
  // as parse() accepts title set files only.
  if (!readAt(0xC4, at, sizeof at)) return 0;
  zem::ByteReader ar(at, sizeof at);
  const uint32_t sector = ar.u32();
  constexpr uint32_t kEntry = 12;
  const uint64_t base = uint64_t(sector) * kSectorSize;
  TableHead head;
  std::vector<uint8_t> raw;
  if (sector == 0 || !readCountedTable(base, kEntry, head, raw)) return 0;
  zem::ByteReader r(raw.data(), raw.size());
  titles.resize(head.count);
  for (TitleSearch& e : titles) {
    e.playbackType = r.u8();
    e.angles = r.u8();
    e.chapters = r.u16();
    e.parentalMask = r.u16();
    e.titleSet = r.u8();
    e.titleInSet = r.u8();
    e.startSector = r.u32();
  }
  return 1;
}

// As with the program chains, one map that cannot be read drops the whole table; the guard then
// frees the maps already filled.
IFO_VTS_TMAPT* CIfoFileReader::readTmapt(uint32_t sector) {
  const uint64_t base = uint64_t(sector) * kSectorSize;
  TableHead head;
  std::vector<uint32_t> offsets;
  if (!readOffsetTable(base, head, offsets)) return nullptr;
  const uint16_t count = head.count;
  const uint32_t lastByte = head.lastByte;

  TableGuard<IFO_VTS_TMAPT, freeTmapt> t(new (std::nothrow) IFO_VTS_TMAPT());
  if (!t.t) return nullptr;
  t.t->lastByte = lastByte;
  if (count == 0) return t.release();
  t.t->offsets = new (std::nothrow) uint32_t[count]();
  t.t->maps = new (std::nothrow) IFO_TIME_MAP[count]();
  if (!t.t->offsets || !t.t->maps) return nullptr;
  t.t->count = count;

  std::copy(offsets.begin(), offsets.end(), t.t->offsets);

  uint64_t allocated = 0;
  for (uint32_t i = 0; i < count; ++i) {
    IFO_TIME_MAP& m = t.t->maps[i];
    const uint64_t at = base + t.t->offsets[i];
    uint8_t mh[kTimeMapHead];
    if (!readAt(at, mh, sizeof mh)) return nullptr;
    zem::ByteReader mr(mh, sizeof mh);
    m.tmu = mr.u8();
    m.reserved = mr.u8();
    const uint16_t entries = mr.u16();
    // An empty map keeps its slot with no entries, so the maps after it stay at their index.
    if (entries == 0) continue;
    allocated += uint64_t(entries) * 4;
    if (allocated > kTableAllocationLimit) return nullptr;
    std::vector<uint8_t> raw;
    if (!readBlock(at + kTimeMapHead, uint64_t(entries) * 4, raw)) return nullptr;
    m.entries = new (std::nothrow) uint32_t[entries];
    if (!m.entries) return nullptr;
    m.entryCount = entries;
    zem::ByteReader er(raw.data(), raw.size());
    // Entries are stored whole: the top bit, which the DVD format uses as a discontinuity mark, is
    // still set and has to be masked off before an entry is used as a sector.
    for (uint32_t k = 0; k < entries; ++k) m.entries[k] = er.u32();
  }
  return t.release();
}

// The head's count is of VOBs, and a VOB can have several cells, so the number of entries comes
// from the length instead: a last byte of 43 leaves 43 - 7 = 36 bytes, which are 3 cells. The VOB
// count is stored without being compared with them.
IFO_VTS_C_ADT* CIfoFileReader::readCAdt(uint32_t sector) {
  const uint64_t base = uint64_t(sector) * kSectorSize;
  TableHead head;
  if (!readTableHead(base, head)) return nullptr;
  const uint16_t vobIds = head.count;  // this table's head counts VOBs
  const uint32_t lastByte = head.lastByte;
  std::vector<uint8_t> raw;
  if (!readBody(base, kTableHead, lastByte, raw)) return nullptr;
  const uint32_t bytes = uint32_t(raw.size());

  TableGuard<IFO_VTS_C_ADT, freeCAdt> t(new (std::nothrow) IFO_VTS_C_ADT());
  if (!t.t) return nullptr;
  t.t->vobIdCount = vobIds;
  t.t->lastByte = lastByte;
  const uint32_t count = bytes / kCellAddressSize;
  if (count == 0) return t.release();
  t.t->entries = new (std::nothrow) IFO_CELL_ADDRESS[count]();
  if (!t.t->entries) return nullptr;
  t.t->entryCount = count;
  zem::ByteReader r(raw.data(), raw.size());
  for (uint32_t i = 0; i < count; ++i) {
    IFO_CELL_ADDRESS& e = t.t->entries[i];
    e.vobId = r.u16();
    e.cellId = r.u8();
    e.reserved = r.u8();
    e.startSector = r.u32();
    e.lastSector = r.u32();
  }
  return t.release();
}

// The number of VOBUs follows from the last byte alone: 403 leaves 403 - 3 = 400 bytes, so 100
// entries. No allocation limit is needed, because the body must lie inside the file and nothing in
// it points to further records.
IFO_VTS_VOBU_ADMAP* CIfoFileReader::readVobuAdmap(uint32_t sector) {
  const uint64_t base = uint64_t(sector) * kSectorSize;
  uint8_t head[kAdmapHeader];
  if (!readAt(base, head, sizeof head)) return nullptr;
  zem::ByteReader hr(head, sizeof head);
  const uint32_t lastByte = hr.u32();
  std::vector<uint8_t> raw;
  if (!readBody(base, kAdmapHeader, lastByte, raw)) return nullptr;
  const uint32_t bytes = uint32_t(raw.size());

  TableGuard<IFO_VTS_VOBU_ADMAP, freeVobuAdmap> t(new (std::nothrow) IFO_VTS_VOBU_ADMAP());
  if (!t.t) return nullptr;
  t.t->lastByte = lastByte;
  const uint32_t count = bytes / 4;
  if (count == 0) return t.release();
  t.t->starts = new (std::nothrow) uint32_t[count];
  if (!t.t->starts) return nullptr;
  t.t->entryCount = count;
  zem::ByteReader r(raw.data(), raw.size());
  for (uint32_t i = 0; i < count; ++i) t.t->starts[i] = r.u32();
  return t.release();
}

// Needs no reader object and accepts null as well as a set with tables missing. The set must not
// be used afterwards, nor any chain or cell pointer taken from it.
void CIfoFileReader::release(IFO_TABLES* tables) {
  if (!tables) return;
  delete tables->vtsiMat;
  freePttSrpt(tables->pttSrpt);
  freePgcit(tables->pgcit);
  freeTmapt(tables->tmapt);
  freeCAdt(tables->cAdt);
  freeVobuAdmap(tables->vobuAdmap);
  delete tables;
}

namespace zem::ifo {

namespace {

// One decimal digit per half byte: 0x59 is 5 * 10 + 9 = 59.
uint32_t bcd(uint8_t b) { return uint32_t(b >> 4) * 10 + (b & 0x0F); }

// Gives an empty string unless both bytes are lower-case letters, so unset or odd codes do not
// reach the caller as text.
std::string languageOf(uint8_t a, uint8_t b) {
  if (a < 'a' || a > 'z' || b < 'a' || b > 'z') return {};
  return std::string{char(a), char(b)};
}

}  // namespace

DvdTime timeFromBcd(const uint8_t* bcd4) {
  zem::ByteReader r(bcd4, 4);
  DvdTime t;
  t.hours = bcd(r.u8());
  t.minutes = bcd(r.u8());
  t.seconds = bcd(r.u8());
  // The last byte holds the rate in its top two bits and the BCD frame count in the lower six:
  // 0xD2 is rate code 3, so 30, and 0x12, so 12 frames. Other rate codes give 0, which tells
  // totalSeconds() and text() to ignore the frames.
  const uint8_t f = r.u8();
  t.frames = bcd(f & 0x3F);
  t.frameRate = (f >> 6) == 1 ? 25.0 : (f >> 6) == 3 ? 30.0 : 0.0;
  return t;
}

DvdTime timeFromSeconds(double s, double rate) {
  DvdTime t;
  t.frameRate = rate;
  const double whole = s < 0 ? 0 : s;
  // Rounding to whole milliseconds comes first, so a carry reaches the larger units. At 25 frames,
  // 3725.48 s becomes 3725480 ms, then 1 h, 2 min, 5 s and 480 ms, which is 12 frames.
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

double DvdTime::totalSeconds() const {
  return hours * 3600.0 + minutes * 60.0 + seconds + (frameRate > 0 ? frames / frameRate : 0.0);
}

std::string DvdTime::text() const {
  char b[48];
  // 12 frames at 25 print as .480. A frame count as high as the rate would give 1000, so the value
  // is held at 999 to keep three digits.
  const uint32_t ms = frameRate > 0 ? uint32_t(frames * 1000.0 / frameRate + 0.5) : 0;
  std::snprintf(b, sizeof b, "%02u:%02u:%02u.%03u", hours, minutes, seconds, ms > 999 ? 999 : ms);
  return b;
}

// The program map holds each program's first cell, counted from 1, and a program runs up to the
// next one's first cell. With the map {1, 4} and 6 cells, program 1 is cells 1 to 3 and program 2
// is cells 4 to 6. A program out of range, or a chain without map or cells, gives 0.
double programSeconds(const IFO_PGC& pgc, uint32_t program) {
  const uint32_t programs = pgc.programCount(), cells = pgc.cellCount();
  if (!pgc.programMap || !pgc.cellPlayback || program == 0 || program > programs) return 0;
  const uint32_t first = pgc.programMap[program - 1];
  const uint32_t next = program < programs ? pgc.programMap[program] : cells + 1;
  double seconds = 0;
  // The map's values come from the file unchecked: starting at 1 at least keeps k - 1 from
  // wrapping, and the test against cells keeps the index inside the array.
  for (uint32_t k = std::max<uint32_t>(first, 1); k < next && k <= cells; ++k)
    seconds += timeFromBcd(pgc.cellPlayback[k - 1].playbackTime()).totalSeconds();
  return seconds;
}

TitleSetAttributes titleSetAttributes(const IFO_VTSI_MAT& mat) {
  TitleSetAttributes ts;
  const uint8_t v0 = mat.videoAttributes()[0], v1 = mat.videoAttributes()[1];
  // For example, v0 = 0x5C has standard 1 (PAL) and aspect 3 (16:9); with v1 = 0 the resolution
  // code is 0, giving 720 x 576.
  const uint32_t standard = (v0 >> 4) & 3, aspect = (v0 >> 2) & 3, resolution = (v1 >> 3) & 7;
  ts.videoStandard = standard == 0 ? "NTSC" : standard == 1 ? "PAL" : "unknown";
  ts.aspect = aspect == 0 ? "4:3" : aspect == 3 ? "16:9" : "unknown";
  const uint32_t lines = standard == 1 ? 576 : 480;
  static const uint32_t widths[4] = {720, 704, 352, 352};
  if (resolution < 4) {
    ts.width = widths[resolution];
    ts.height = resolution == 3 ? lines / 2 : lines;
  }
  // Stream ids are counted per format, so AC-3, DTS, AC-3 get 0x80, 0x88, 0x81. Both MPEG kinds
  // share one counter because they share the range from 0xC0.
  uint32_t mpegNumber = 0, ac3Number = 0, lpcmNumber = 0, dtsNumber = 0;
  for (int i = 0; i < mat.audioStreamCount() && i < 8; ++i) {
    const uint8_t* b = mat.audioAttributes(i);
    const uint8_t a0 = b[0], a1 = b[1];
    const uint16_t language = mat.audioLanguage(i);
    AudioAttributes a;
    switch (a0 >> 5) {
      case 0: a.format = "AC-3"; a.streamId = uint8_t(0x80 + ac3Number++); break;
      case 2: a.format = "MPEG-1"; a.streamId = uint8_t(0xC0 + mpegNumber++); break;
      case 3: a.format = "MPEG-2 ext"; a.streamId = uint8_t(0xC0 + mpegNumber++); break;
      case 4: a.format = "LPCM"; a.streamId = uint8_t(0xA0 + lpcmNumber++); break;
      case 6: a.format = "DTS"; a.streamId = uint8_t(0x88 + dtsNumber++); break;
      case 7: a.format = "SDDS"; break;
      default: a.format = "unknown"; break;
    }
    // The file stores the channel count less one, so 5 means 6 channels.
    a.channels = (a1 & 7) + 1u;
    a.sampleRate = ((a1 >> 4) & 3) == 1 ? 96000 : 48000;
    // The language field counts only when the type bits say 1. The first letter is in the high
    // byte: 0x656E is "en".
    if (((a0 >> 2) & 3) == 1) a.language = languageOf(uint8_t(language >> 8), uint8_t(language));
    ts.audio.push_back(a);
  }
  for (int i = 0; i < mat.subpictureStreamCount() && i < 32; ++i) {
    const uint8_t s0 = mat.subpictureAttributes(i)[0];
    const uint16_t language = mat.subpictureLanguage(i);
    SubpictureAttributes s;
    s.streamId = uint8_t(0x20 + i);
    if ((s0 & 3) == 1) s.language = languageOf(uint8_t(language >> 8), uint8_t(language));
    ts.subpictures.push_back(s);
  }
  return ts;
}

// MPEG audio ids move to the high byte (0xC1 gives 0xC100); other ids become sub-streams of
// private stream 1, 0xBD (0x80 gives 0xBD80).
uint16_t recordStreamId(uint8_t id) {
  return id >= 0xC0 && id <= 0xDF ? uint16_t(id << 8) : uint16_t(0xBD00 | id);
}

// Names the first loss found, or returns an empty string when each table the VTSI_MAT points to
// was read.
std::string damagedTable(const IFO_TABLES& t) {
  if (!t.vtsiMat) return "the title set information (VTSI_MAT)";
  const IFO_VTSI_MAT& m = *t.vtsiMat;
  const struct {
    IFO_VTSI_MAT::StartSector table;
    bool read;
    const char* name;
  } named[] = {
      {IFO_VTSI_MAT::kVtsPttSrpt, t.pttSrpt != nullptr, "the chapter table (VTS_PTT_SRPT)"},
      {IFO_VTSI_MAT::kVtsPgcit, t.pgcit != nullptr, "the program chain table (VTS_PGCIT)"},
      {IFO_VTSI_MAT::kVtsTmapt, t.tmapt != nullptr, "the time map table (VTS_TMAPT)"},
      {IFO_VTSI_MAT::kVtsCAdt, t.cAdt != nullptr, "the cell address table (VTS_C_ADT)"},
      {IFO_VTSI_MAT::kVtsVobuAdmap, t.vobuAdmap != nullptr, "the VOBU address map (VTS_VOBU_ADMAP)"},
  };
  for (const auto& n : named)
    if (m.startSector(n.table) != 0 && !n.read) return n.name;
  // A missing program map is the one loss that readPgcit lets pass, so the null test on the tables
  // cannot show it and it is looked for chain by chain.
  for (uint32_t i = 0; t.pgcit && i < t.pgcit->count; ++i) {
    const IFO_PGC* p = t.pgcit->entries[i].pgc;
    if (p && p->programMapOffset() != 0 && p->programCount() != 0 && !p->programMap)
      return "the program map of program chain " + std::to_string(i + 1);
  }
  return {};
}

// Does not return kNo: a caller that got no tables has to report that itself. The reason is worded
// to follow a file name, as readWithBackup puts it into its note.
Served servedByTables(const IFO_TABLES& t, std::string& why) {
  const std::string damaged = damagedTable(t);
  if (damaged.empty()) return Served::kWhole;
  why = "is damaged or cut: " + damaged + " cannot be read";
  return Served::kInPart;
}

// Keeps the case of the extension, so VTS_01_0.IFO gives VTS_01_0.BUP. Any other ending, mixed
// case included, gives an empty path, which readWithBackup treats as having no backup.
CString backupPath(const CString& ifoPath) {
  const std::u16string& p = ifoPath.str();
  if (p.size() < 4) return CString();
  const std::u16string ext = p.substr(p.size() - 4);
  if (ext == u".IFO") return CString(p.substr(0, p.size() - 4) + u".BUP");
  if (ext == u".ifo") return CString(p.substr(0, p.size() - 4) + u".bup");
  return CString();
}

// The attempt keeps what it read as a side effect, so the last call made must be the one for the
// path returned. A whole IFO is preferred, then a whole backup, then a partial IFO, then a partial
// backup. An empty path in the result means that neither file serves.
IfoChoice readWithBackup(const CString& ifoPath, const IfoAttempt& attempt) {
  IfoChoice c;
  std::string why;
  const Served ifo = attempt(ifoPath, why);
  if (ifo == Served::kWhole) {
    c.path = ifoPath;
    c.whole = true;
    return c;
  }
  const std::string name = ifoPath.toUtf8();
  const CString backup = backupPath(ifoPath);
  const std::string backupName = backup.toUtf8();
  if (backup.IsEmpty() || !zem::fileExists(backupName)) {
    // No backup beside it: the IFO alone, as far as it serves (its reading was the last).
    c.note = name + " " + why;
    if (ifo == Served::kInPart) {
      c.path = ifoPath;
      c.note += ": what can be read of it is used";
    }
    return c;
  }
  std::string backupWhy;
  const Served bup = attempt(backup, backupWhy);
  if (bup == Served::kWhole) {
    c.path = backup;
    c.backup = true;
    c.whole = true;
    c.note = name + " " + why + ": its backup " + backupName + " is used";
    return c;
  }
  c.note = name + " " + why + ", and its backup " + backupName + " " + backupWhy;
  if (ifo == Served::kInPart) {
    // Read again, so that what the attempt keeps is the IFO's.
    std::string again;
    // This second reading decides: if the IFO now gives nothing, the path stays empty.
    if (attempt(ifoPath, again) != Served::kNo) {
      c.path = ifoPath;
      c.note += ": what can be read of " + name + " is used";
    }
  } else if (bup == Served::kInPart) {
    // The backup was the last file read, so the attempt already holds its data and no further
    // reading is needed.
    c.path = backup;
    c.backup = true;
    c.note += ": what can be read of " + backupName + " is used";
  }
  return c;
}

bool readSubpictureInfo(const CString& ifoPath, SubpictureInfo& info) {
  CIfoFileReader reader;
  IFO_TABLES* t = nullptr;
  const IfoChoice choice = readWithBackup(ifoPath, [&](const CString& path, std::string& why) {
    // The attempt can run up to three times (IFO, backup, IFO again), so the tables of the
    // previous run are freed first.
    CIfoFileReader::release(t);
    t = nullptr;
    if (reader.open(path) != 1) {
      why = "cannot be opened";
      return Served::kNo;
    }
    t = reader.parse();
    if (!t) {
      why = "is no title set IFO file or is cut in its first table";
      return Served::kNo;
    }
    return servedByTables(*t, why);
  });
  if (choice.path.IsEmpty()) {
    CIfoFileReader::release(t);
    return false;
  }
  SubpictureInfo got;
  // A path was chosen, so the last attempt did not return kNo; t is therefore set, and parse()
  // never returns tables without a vtsiMat.
  for (int i = 0; i < 16; ++i) got.languages[i] = t->vtsiMat->subpictureLanguage(i);
  // A title set without a program chain has no palette of its own: the default
  // sub-picture palette stands in for it.
  std::memcpy(got.palette, zem::kDvdDefaultPalette, sizeof got.palette);
  // The palette is taken from the first program chain only. hasPalette tells the caller whether it
  // came from the disc or is the default.
  if (t->pgcit && t->pgcit->count > 0 && t->pgcit->entries[0].pgc) {
    for (int i = 0; i < 16; ++i) got.palette[i] = t->pgcit->entries[0].pgc->palette(i);
    got.hasPalette = true;
  }
  CIfoFileReader::release(t);
  reader.close();
  // Written only on success, so the caller's info is unchanged when false is returned.
  info = got;
  return true;
}

CString titleSetIfoPath(const CString& vobPath) {
  CString base = vobPath.Left(vobPath.GetLength() - 5);
  CString lower = base + u"0.ifo";
  if (zem::fileExists(lower.toUtf8())) return lower;
  CString upper = base + u"0.IFO";
  if (zem::fileExists(upper.toUtf8())) return upper;
  return lower;
}

}  // namespace zem::ifo
