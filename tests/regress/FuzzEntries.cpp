#include "FuzzEntries.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "api/ZemDvdReader.h"
#include "dvd/DvdReader.h"
#include "dvd/IfoFileReader.h"
#include "dvd/PSFileReader.h"
#include "esindex/Mpeg2ESIdxReader.h"
#include "esindex/Mpeg2ESIdxWriter.h"
#include "index/IdxFormat.h"
#include "index/IndexMediaCheck.h"
#include "mpeg/MpegSyntax.h"
#include "index/MpgAudioParser.h"
#include "index/MpgIdxFileWriter.h"
#include "index/MpgIdxFileWriter2.h"
#include "index/MpgVideoParser.h"
#include "index/PsScanner.h"
#include "io/MultiFileReader.h"
#include "io/ByteReader.h"
#include "outside/dvbs/DvbsFileWriter.h"
#include "reader/MpgIdxFileReader.h"
#include "platform/PrivateProfile.h"
#include "outside/mpga/MpegAudioDecoder.h"
#include "subtitle/PgsSubTitleProcessor.h"
#include "subtitle/SubtitleProcessor.h"
#include "api/ZemAudioReader.h"
#include "outside/mpeg2dec/Mpeg2VideoDecoder.h"
#include "reader/MpgIdxPictureReader.h"

namespace zemfuzz {

void violation(const char* target, const std::string& what) {
  std::fprintf(stderr, "zemfuzz %s: wrong answer: %s\n", target, what.c_str());
  std::fflush(stderr);
  std::abort();
}

const std::string& scratchDir() {
  static const std::string dir = [] {
    namespace fs = std::filesystem;
    std::string base;
    if (const char* t = std::getenv("ZEM_FUZZ_TMP"); t && *t)
      base = t;
    else if (fs::is_directory("/dev/shm"))
      base = "/dev/shm";
    else
      base = fs::temp_directory_path().string();
    std::string d = base + "/zemfuzz." + std::to_string(getpid());
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::string writeScratch(const std::string& name, const uint8_t* data, size_t size) {
  std::string path = scratchDir() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (size) out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  return path;
}

void removeScratch(const std::string& name) {
  std::error_code ec;
  std::filesystem::remove(scratchDir() + "/" + name, ec);
}

namespace {

// A copy of bytes in a heap block of exactly their size, so that AddressSanitizer sees
// a read one byte past what a parser was given.
struct Exact {
  std::unique_ptr<uint8_t[]> p;
  size_t n;
  Exact(const uint8_t* data, size_t size) : p(new uint8_t[size ? size : 1]), n(size) {
    if (size) std::memcpy(p.get(), data, size);
  }
  const uint8_t* get() const { return p.get(); }
};

// ---- MPEG syntax helpers ----

// The start codes the byte-stepping finder reports from 0 while the position is below
// limit, and those the fast finder reports, must be the same positions.
void checkStartCodeFinders(const uint8_t* buf, size_t size) {
  if (size < 3) return;
  const size_t limit = size - 2;  // both finders may look at limit + 1
  std::vector<size_t> stepping, fast;
  for (size_t i = 0; i < limit;) {
    bool found = false;
    size_t next = zem::startCodeStep(buf, i, found);
    if (found) stepping.push_back(i);
    i = next;
  }
  for (size_t i = 0; i < limit;) {
    size_t j = zem::findStartCode(buf, i, limit);
    if (j >= limit) break;
    if (buf[j] != 0 || buf[j + 1] != 0 || buf[j + 2] != 1) violation("mpeg_syntax", "findStartCode gave a non start code");
    fast.push_back(j);
    i = j + 3;
  }
  if (stepping != fast)
    violation("mpeg_syntax", "findStartCode found " + std::to_string(fast.size()) + " start codes, stepping " +
                                 std::to_string(stepping.size()));
}

void checkAc3(const std::optional<zem::Ac3SyncInfo>& info, size_t available) {
  (void)available;
  if (!info) return;
  if (info->frameBytes == 0 || info->frameBytes > 8192) violation("mpeg_syntax", "AC-3 frame size out of range");
  if (info->sampleRate == 0 || info->sampleRate > 48000) violation("mpeg_syntax", "AC-3 sampling rate out of range");
  if (info->channels == 0 || info->channels > 6) violation("mpeg_syntax", "AC-3 channel count out of range");
}

void fuzzMpegSyntax(const uint8_t* data, size_t size) {
  Exact whole(data, size);
  checkStartCodeFinders(whole.get(), size);

  // Every header parser on the whole input and on the bytes after each start code,
  // each time in a block of exactly the bytes it is given.
  checkAc3(zem::parseAc3SyncInfo(whole.get(), size), size);
  checkAc3(zem::parseA52SyncInfo(whole.get(), size), size);
  (void)zem::parseSequenceHeader(whole.get(), size);
  (void)zem::parseSequenceExtension(whole.get(), size);
  (void)zem::parsePictureHeader(whole.get(), size);
  (void)zem::parsePictureCodingExtension(whole.get(), size);

  int budget = 64;
  for (size_t i = 0; i + 1 < size && budget > 0; ++i) {
    if (data[i] == 0x0B && data[i + 1] == 0x77) {
      --budget;
      Exact a(data + i, size - i);
      checkAc3(zem::parseAc3SyncInfo(a.get(), a.n), a.n);
      checkAc3(zem::parseA52SyncInfo(a.get(), a.n), a.n);
    }
    if (i + 3 < size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      --budget;
      Exact a(data + i + 4, size - i - 4);
      switch (data[i + 3]) {
        case zem::kSequenceHeaderCode:
          if (auto h = zem::parseSequenceHeader(a.get(), a.n); h && h->byteLength > a.n)
            violation("mpeg_syntax", "sequence header longer than its bytes");
          break;
        case zem::kExtensionStartCode:
          (void)zem::parseSequenceExtension(a.get(), a.n);
          (void)zem::parsePictureCodingExtension(a.get(), a.n);
          break;
        case zem::kPictureStartCode:
          (void)zem::parsePictureHeader(a.get(), a.n);
          break;
        default:
          break;
      }
    }
  }
  if (size >= 5) (void)zem::decodePesTimeStamp(whole.get());
}

// ---- MPEG audio frame headers and frame decoding ----

void fuzzMpga(const uint8_t* data, size_t size) {
  ZEM_MPGABufferDecode dec;
  dec.Initialize();
  // Header recognition at every position, given at most 16 bytes as the parsers do.
  size_t firstFrame = size;
  const size_t positions = std::min<size_t>(size, 8192);
  for (size_t i = 0; i < positions; ++i) {
    const size_t n = std::min<size_t>(size - i, 16);
    Exact a(data + i, n);
    _MPEG_AUDIO_FRAME_INFO info{};
    dec.GetAudioFrameInfo(a.get(), int(n), info);
    if (info.recognised & 0xFF) {
      if (info.frameLength == 0 || info.frameLength > 8192)
        violation("mpga", "recognised header with frame length " + std::to_string(info.frameLength));
      if (info.sampleRate == 0) violation("mpga", "recognised header without a sampling rate");
      if (firstFrame == size) firstFrame = i;
    }
  }
  // Decoding of the frames that follow the first recognised header, each cut to the
  // bytes that remain (as a damaged file would give them).
  dec.StartDecode();
  size_t pos = firstFrame;
  for (int k = 0; k < 6 && pos + 4 <= size; ++k) {
    _MPEG_AUDIO_FRAME_INFO info{};
    dec.GetAudioFrameInfo(data + pos, int(std::min<size_t>(size - pos, 16)), info);
    size_t len = (info.recognised & 0xFF) ? info.frameLength : std::min<size_t>(size - pos, 1441);
    len = std::min(len, size - pos);
    if (len == 0) break;
    Exact f(data + pos, len);
    int64_t pts = 0;
    if (dec.SetInputBuffer(f.get(), int(len), &pts) > 0) {
      uint8_t* out = nullptr;
      int outSize = 0;
      if (dec.GetOutputBuffer(&out, &outSize) > 0 && outSize > 0 && out) {
        volatile uint8_t touch = out[0] ^ out[outSize - 1];
        (void)touch;
      }
    }
    pos += len;
  }
  dec.StopDecode();
}

// ---- IFO reader ----

template <class T>
uint64_t touch(const T* p, size_t n) {
  uint64_t sum = 0;
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n * sizeof(T); i += 7) sum += b[i];
  if (n) sum += b[n * sizeof(T) - 1];
  return sum;
}

void fuzzIfo(const uint8_t* data, size_t size) {
  const std::string path = writeScratch("in.ifo", data, size);
  {
    CIfoFileReader reader;
    if (reader.open(CString(path)) == 1) {
      if (IFO_TABLES* t = reader.parse()) {
        // Every table is walked to its stated counts: a count larger than what was
        // allocated shows up as an overrun.
        uint64_t sum = touch(t->vtsiMat, 1);
        if (t->pgcit && t->pgcit->count) {
          if (!t->pgcit->entries) violation("ifo", "program chain count without entries");
          for (uint32_t i = 0; i < t->pgcit->count; ++i) {
            const IFO_PGC* pgc = t->pgcit->entries[i].pgc;
            if (!pgc) violation("ifo", "program chain entry without its chain");
            sum += touch(pgc, 1);
            if (pgc->cellPlayback) sum += touch(pgc->cellPlayback, pgc->cellCount());
            if (pgc->programMap) sum += touch(pgc->programMap, pgc->programCount());
          }
        }
        if (t->pttSrpt) {
          if (t->pttSrpt->titles.size() != t->pttSrpt->count) violation("ifo", "chapter lists unlike the title count");
          uint64_t chapters = 0;
          for (const auto& title : t->pttSrpt->titles) {
            if (!title.empty()) sum += touch(title.data(), title.size());
            chapters += title.size();
          }
          if (chapters * 4 > size) violation("ifo", "more chapters than bytes");
        }
        sum += zem::ifo::titleSetAttributes(*t->vtsiMat).audio.size();
        if (t->tmapt && t->tmapt->count) {
          sum += touch(t->tmapt->offsets, t->tmapt->count);
          for (uint32_t i = 0; i < t->tmapt->count; ++i) {
            const IFO_TIME_MAP& m = t->tmapt->maps[i];
            if (m.entryCount && !m.entries) violation("ifo", "time map count without entries");
            if (m.entries) sum += touch(m.entries, m.entryCount);
          }
        }
        if (t->cAdt && t->cAdt->entryCount) sum += touch(t->cAdt->entries, t->cAdt->entryCount);
        if (t->vobuAdmap && t->vobuAdmap->entryCount) sum += touch(t->vobuAdmap->starts, t->vobuAdmap->entryCount);
        // Counts come from the file, so tables cannot be larger than it is.
        if (t->cAdt && uint64_t(t->cAdt->entryCount) * 12 > size) violation("ifo", "more cell addresses than bytes");
        if (t->vobuAdmap && uint64_t(t->vobuAdmap->entryCount) * 4 > size)
          violation("ifo", "more VOBU starts than bytes");
        volatile uint64_t keep = sum;
        (void)keep;
        CIfoFileReader::release(t);
      }
      // The same bytes as a video manager's title table.
      std::vector<CIfoFileReader::TitleSearch> titles;
      if (reader.readTitleSearch(titles) == 1 && uint64_t(titles.size()) * 12 > size)
        violation("ifo", "more titles than bytes");
      reader.close();
    }
  }
  zem::ifo::SubpictureInfo info;
  (void)zem::ifo::readSubpictureInfo(CString(path), info);
  removeScratch("in.ifo");
}

// ---- Sub-picture processors ----

// The input is a run of packets, each preceded by its size as two big-endian bytes
// (a size beyond the input takes what is left), as the scanner would hand them over.
std::vector<std::pair<const uint8_t*, uint32_t>> splitPackets(const uint8_t* data, size_t size) {
  std::vector<std::pair<const uint8_t*, uint32_t>> out;
  size_t i = 0;
  while (i + 2 <= size && out.size() < 4096) {
    size_t n = (size_t(data[i]) << 8) | data[i + 1];
    i += 2;
    n = std::min(n, size - i);
    out.emplace_back(data + i, uint32_t(n));
    i += n;
  }
  return out;
}

// Reads the ".pgs" file back and checks that its chunks and group records agree with
// one another and with the units written.
void checkPgsFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), {});
  zem::ByteReader r(f.data(), f.size());
  auto le32 = [&]() {
    const uint8_t* p = r.take(4);
    return p ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24 : 0u;
  };
  if (le32() != 8 || !r.take(4)) violation("subtitle", "bad .pgs file header");
  const uint32_t dataSize = le32();
  if (!r.take(4) || dataSize < 8 || 8 + uint64_t(dataSize) + 32 > f.size())
    violation("subtitle", "DATA chunk size " + std::to_string(dataSize) + " in a file of " + std::to_string(f.size()));
  const uint64_t dataEnd = 8 + uint64_t(dataSize);
  r.seek(dataEnd);
  if (le32() != 32) violation("subtitle", "INFO chunk not behind the units");
  r.skip(28);
  uint64_t units = 0;
  while (r.ok() && r.remaining() > 0) {
    const uint32_t strmSize = le32();
    r.skip(4 + 8);
    r.skip(4);
    const uint32_t groups = le32();
    const uint32_t idxSize = le32();
    r.skip(4);
    if (!r.ok() || strmSize != 32 + 16 * uint64_t(groups) || idxSize != 8 + 16 * uint64_t(groups))
      violation("subtitle", "STRM/IDX chunk sizes disagree with the group count");
    for (uint32_t g = 0; g < groups; ++g) {
      r.skip(8);
      const uint32_t off = le32(), sz = le32();
      if (!r.ok()) violation("subtitle", "IDX chunk shorter than its group count");
      if (off < 16 || uint64_t(off) + sz > dataEnd) violation("subtitle", "group record outside the DATA chunk");
      units += sz;
    }
  }
  if (units > dataSize - 8) violation("subtitle", "groups hold more bytes than the DATA chunk");
}

void fuzzSubtitle(const uint8_t* data, size_t size) {
  (void)zem::subtitle::unitDurationHint(Exact(data, size).get(), uint32_t(size));

  const auto packets = splitPackets(data, size);
  const std::string pgsPath = scratchDir() + "/sub.pgs";
  const std::string videoPath = scratchDir() + "/sub.vob";
  const std::string dvbsPath = scratchDir() + "/sub.vob.dvbs";
  {
    IDvbsFileWriter* dvb = CreateDvbsFileWriter();
    if (dvb) {
      dvb->Init();
      dvb->SetOutputFile(CComBSTR(CString(dvbsPath).str()));
      dvb->BeginFile();
    }
    std::vector<std::unique_ptr<CSubtitleProcessor>> dvbProcs;
    CPgsSubTitleProcessor pgs;
    pgs.SetPgsFile(CString(pgsPath));
    pgs.SetVideoFile(CString(videoPath));

    for (const auto& [p, n] : packets) {
      Exact pkt(p, n);
      pgs.ProcessPacket(pkt.get(), n);
      // The scanner picks the processor by the substream byte behind the PES header.
      uint32_t sub = 0x20;
      if (n > 8 && size_t(p[8]) + 9 < n) sub = p[p[8] + 9];
      CSubtitleProcessor* proc = nullptr;
      for (auto& d : dvbProcs)
        if (d->GetSubstreamId() == sub) proc = d.get();
      if (!proc && dvbProcs.size() < 16) {
        dvbProcs.push_back(std::make_unique<CSubtitleProcessor>());
        proc = dvbProcs.back().get();
        proc->SetWriter(dvb);
        proc->SetSubstreamId(sub);
        proc->SetLanguage(uint16_t(sub * 257));
      }
      if (proc) proc->ProcessPacket(pkt.get(), n);
    }

    for (auto& d : dvbProcs) d->Flush();
    if (dvb) {
      std::vector<CSubtitleProcessor*> list;
      for (auto& d : dvbProcs) list.push_back(d.get());
      zem::subtitle::VideoFacts facts;
      facts.width = 720;
      facts.height = 576;
      facts.frameRateCode = 3;
      facts.frameCount = 100;
      const auto record = zem::subtitle::buildDvbDescriptionRecord(facts, list, zem::subtitle::kDefaultPalette);
      dvb->SetStreamInfo(record.data());
      dvb->EndFile();
      DestroyDvbsFileWriter(dvb);
    }

    pgs.Finish();
    PGS_VIDEO_INFO vi;
    vi.width = 720;
    vi.height = 576;
    vi.frameCount = 100;
    vi.rateDenominator = 1;
    vi.rateNumerator = 25;
    pgs.SetVideoInfo(vi);
    if (pgs.WriteDescription() == 2) checkPgsFile(pgsPath);
  }
  removeScratch("sub.pgs");
  removeScratch("sub.vob.xml");
  removeScratch("sub.vob.dvbs");
}

// ---- Program-stream probe ----

void checkTitleInfo(const char* target, const QE_DVD_TITLE_INFO& info) {
  if (info.audioCount && !info.audioInfo) violation(target, "audio count without audio records");
  // One record per stream: 8 AC-3, 16 LPCM and 32 MPEG audio stream ids exist.
  if (info.audioCount > 56) violation(target, "more audio records than stream ids: " + std::to_string(info.audioCount));
  for (uint16_t i = 0; i < info.audioCount; ++i)
    for (uint16_t k = 0; k < i; ++k)
      if (info.audioInfo[i].streamId == info.audioInfo[k].streamId) violation(target, "one audio stream listed twice");
}

// The probe loads and frees the analyser module on every run; one reference held for
// the whole process keeps it mapped, so the fuzzer's coverage counters in it stay valid
// and the runs do not pay for a fresh load each time.
void holdAnalyzerModule() {
  static void* const handle = [] {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? nullptr : dlopen((exe.parent_path() / "librarudovedav.so").c_str(), RTLD_NOW);
  }();
  (void)handle;
}

void fuzzProbe(const uint8_t* data, size_t size) {
  holdAnalyzerModule();
  const std::string path = writeScratch("probe.vob", data, size);
  {
    QE_DVD_TITLE_INFO info;
    if (probeProgramStream(CString(path), info)) checkTitleInfo("probe", info);
  }
  removeScratch("probe.vob");
}

// ---- DVD reader ----

// Input: a 16-bit big-endian IFO length, the IFO, then the VOB. The reader opens the pair
// (DVD mode when the IFO's map points at NAV packs) and the VOB alone, seeks and reads a
// bounded number of video and audio frames in each mode.
void readDvd(const char* target, QeDvdReader& r) {
  QE_DVD_TITLE_INFO info;
  r.GetTitleInfo(info);
  checkTitleInfo(target, info);
  QE_DVD_VIDEO_FRAME v{};
  for (double t : {0.0, 1.5, -3.0, 1e15, 0.5}) {
    int64_t pts = r.SeekToTime(t);
    if (!r.dvdMode() && pts != 0) violation(target, "a seek in program-stream mode did something");
    for (int i = 0; i < 40; ++i) {
      int got = r.GetNextVideoFrame(v);
      if (got != 1) break;
      if (v.size && !v.data) violation(target, "a frame of bytes without data");
      if (v.size > 0x800000) violation(target, "a frame larger than the video buffer");
      volatile uint8_t first = v.size ? v.data[0] : 0, last = v.size ? v.data[v.size - 1] : 0;
      (void)first;
      (void)last;
    }
    r.GetCurrentFilePos();
  }
  for (int k = -1; k <= int(info.audioCount); ++k) {
    QE_DVD_AUDIO_FRAME a{};
    for (int i = 0; i < 60 && r.GetNextAudioFrame(k, a) == 1; ++i) {
      if (!a.data || !a.size) violation(target, "an audio frame without bytes");
      volatile uint8_t last = a.data[a.size - 1];
      (void)last;
    }
    delete[] a.data;
  }
}

void fuzzDvd(const uint8_t* data, size_t size) {
  holdAnalyzerModule();
  if (size < 2) return;
  size_t ifoLength = std::min(size - 2, size_t(data[0]) << 8 | data[1]);
  const std::string ifo = writeScratch("dvd.ifo", data + 2, ifoLength);
  const std::string vob = writeScratch("dvd.vob", data + 2 + ifoLength, size - 2 - ifoLength);
  {
    QeDvdReader r;
    if (r.Open(CString(vob), CString(ifo)) == 1) readDvd("dvd", r);
    if (r.Open(CString(vob), CString()) == 1) readDvd("dvd", r);
  }
  removeScratch("dvd.ifo");
  removeScratch("dvd.vob");
}

// ---- Elementary-stream index writer and reader ----

// Reads every frame (at most 2000) through the reader and, when expected is given,
// checks that each is exactly the bytes of the stream its record names.
void readAllFrames(const char* target, CMpeg2ESIdxReader& reader, const uint8_t* es, size_t esSize, bool exact) {
  QE_MEDIA_BASE_INFO_ST media{};
  reader.GetMediaInfo(media);
  ZEM_MEDIA_INFO2 media2{};
  reader.GetMediaInfo(media2);
  const size_t count = std::min<size_t>(reader.frames().size(), 2000);
  std::vector<uint8_t> buf;
  for (size_t n = 0; n < count; ++n) {
    int32_t fsize = -1, type = -1;
    if (reader.GetFrame(int32_t(n), nullptr, fsize, type) != 1) continue;
    if (fsize < 0) violation(target, "negative frame size");
    // The reader takes no capacity: the caller sizes the buffer by the record, as a
    // host would, but only for records that the stream can hold.
    if (size_t(fsize) > esSize) {
      if (exact) violation(target, "frame record runs past the end of the stream");
      continue;
    }
    buf.assign(size_t(fsize) + 1, 0xA5);
    int32_t s2 = 0, t2 = 0;
    const int r = reader.GetFrame(int32_t(n), buf.data(), s2, t2);
    if (buf[size_t(fsize)] != 0xA5) violation(target, "GetFrame wrote past the frame size");
    const ES_FRAME_INFO& f = reader.frames()[n];
    if (r == 1 && fsize > 0) {
      if (f.offset < 0 || uint64_t(f.offset) + uint64_t(fsize) > esSize)
        violation(target, "GetFrame succeeded on a frame outside the stream");
      if (std::memcmp(buf.data(), es + f.offset, size_t(fsize)) != 0)
        violation(target, "GetFrame bytes differ from the stream");
    } else if (exact && r != 1) {
      violation(target, "GetFrame failed on a frame of a fresh index");
    }
  }
  int32_t s = 0, t = 0;
  reader.GetFrame(-1, nullptr, s, t);
  reader.GetFrame(int32_t(reader.header().frameCount), nullptr, s, t);
}

void fuzzEsWriter(const uint8_t* data, size_t size) {
  const std::string path = writeScratch("es.m2v", data, size);
  const std::string idxPath = path + ".idx";
  removeScratch("es.m2v.idx");
  {
    CMpeg2ESIdxWriter writer;
    writer.Initialize();
    // A small window makes the search cross window edges often.
    writer.SetScanWindow(size % 3 == 0 ? CMpeg2ESIdxWriter::kMinScanWindow : 4096);
    if (writer.SetInputFile(CString(path)) == 1 && writer.Start() == 1) {
      ES_PROGRESS_INFO progress;
      writer.GetProgress(progress);
      if (progress.status == ES_STATUS_FINISHED) {
        const auto& frames = writer.frames();
        if (writer.header().frameCount != frames.size()) violation("es_writer", "header count differs from records");
        int64_t end = 0;
        for (const ES_FRAME_INFO& f : frames) {
          if (f.offset < end || uint64_t(f.offset) + f.size > size)
            violation("es_writer", "frame record overlaps another or runs past the stream");
          if (f.size < 4) violation("es_writer", "frame record shorter than its start code");
          if (data[f.offset] != 0 || data[f.offset + 1] != 0 || data[f.offset + 2] != 1)
            violation("es_writer", "frame record does not begin at a start code");
          end = f.offset + f.size;
        }
        std::error_code ec;
        const uintmax_t idxSize = std::filesystem::file_size(idxPath, ec);
        if (ec || idxSize != 256 + 16 * uintmax_t(frames.size())) violation("es_writer", "index file of the wrong size");
        // A job that found no picture fails and writes nothing; every index a finished
        // job wrote must open.
        if (frames.empty()) violation("es_writer", "a finished job wrote an index that lists no frame");
        CMpeg2ESIdxReader reader;
        reader.Initialize();
        if (reader.SetInputFile(CString(path)) == 1) {
          if (reader.frames().size() != frames.size()) violation("es_writer", "reader loaded another record count");
          readAllFrames("es_writer", reader, data, size, true);
        } else {
          violation("es_writer", "reader refused a fresh index");
        }
      }
    }
  }
  removeScratch("es.m2v");
  removeScratch("es.m2v.idx");
}

// The input holds the stream and its (damaged) index: a 4-byte little-endian stream
// length, the stream, then the index.
void fuzzEsReader(const uint8_t* data, size_t size) {
  if (size < 4) return;
  size_t esSize = size_t(data[0]) | size_t(data[1]) << 8 | size_t(data[2]) << 16 | size_t(data[3]) << 24;
  esSize = std::min(esSize, size - 4);
  const uint8_t* es = data + 4;
  const std::string path = writeScratch("esr.m2v", es, esSize);
  writeScratch("esr.m2v.idx", es + esSize, size - 4 - esSize);
  {
    CMpeg2ESIdxReader reader;
    reader.Initialize();
    const int r = reader.SetInputFile(CString(path));
    if (r == 1) {
      const size_t idxSize = size - 4 - esSize;
      if (idxSize < 48) violation("es_reader", "an index shorter than its header was accepted");
      const uint64_t frameCount = reader.header().frameCount;
      if (frameCount && idxSize < 256 + 16 * frameCount)
        violation("es_reader", "an index shorter than its frame count was accepted");
      if (reader.frames().size() != frameCount) violation("es_reader", "records loaded differ from the count");
    } else if (!reader.frames().empty()) {
      violation("es_reader", "a refused index left records behind");
    }
    readAllFrames("es_reader", reader, es, esSize, false);
  }
  removeScratch("esr.m2v");
  removeScratch("esr.m2v.idx");
}

// ---- Decoded pictures through an ES index ----

// The input is an elementary stream and its index, as for es_reader. Whatever the bytes,
// a picture the reader serves has planes of the sizes it reports and is the picture that
// was asked for.
void fuzzPictures(const uint8_t* data, size_t size) {
  if (size < 4) return;
  size_t esSize = size_t(data[0]) | size_t(data[1]) << 8 | size_t(data[2]) << 16 | size_t(data[3]) << 24;
  esSize = std::min(esSize, size - 4);
  const uint8_t* es = data + 4;
  const std::string path = writeScratch("pic.m2v", es, esSize);
  writeScratch("pic.m2v.idx", es + esSize, size - 4 - esSize);
  {
    QeMpgIdxPictureReader reader;
    reader.setDecoderThreads(1);
    if (reader.SetInputFile(CString(path)) == 1) {
      const int n = reader.GetPictureCount();
      if (n > reader.GetCodedFrameCount()) violation("pictures", "more pictures than coded frames");
      // The first pictures in order, then a jump back and one far ahead.
      const int asks[] = {0, 1, 2, 3, n / 2, 1, n - 1};
      for (int f : asks) {
        if (f < 0 || f >= n) continue;
        ZEM_DECODED_PICTURE pic{};
        if (reader.GetPicture(f, pic) != 1) continue;
        if (pic.frame != f || reader.GetDisplayFrame(pic.codedFrame) != f)
          violation("pictures", "served another picture than the one asked for");
        if (pic.width <= 0 || pic.height <= 0 || !pic.planes[0] || !pic.planes[1] || !pic.planes[2] ||
            pic.strides[0] < pic.width || pic.strides[1] < pic.chromaWidth || pic.chromaWidth > pic.width ||
            pic.chromaHeight > pic.height)
          violation("pictures", "a picture's planes disagree with its sizes");
        // Every byte of the planes is readable (the sanitizers watch).
        char md5[33];
        zem::pictureMd5(reader.currentPicture(), md5);
      }
    }
  }
  removeScratch("pic.m2v");
  removeScratch("pic.m2v.idx");
}

// ---- Program-stream index writer (scanner, video and audio parsers, sub-pictures) ----

// Every entry of an index must name a PES packet of the stream: its position holds
// 00 00 01 and a stream id that the scanner hands to a parser.
void checkEntryPacket(const char* target, const uint8_t* data, size_t size, uint64_t pos, const char* what) {
  if (pos + 4 > size) violation(target, std::string(what) + " entry points past the end of the stream");
  const uint8_t id = data[pos + 3];
  if (data[pos] != 0 || data[pos + 1] != 0 || data[pos + 2] != 1 ||
      !((id >= 0xE0 && id <= 0xEF) || (id >= 0xC0 && id <= 0xDF) || id == 0xBD))
    violation(target, std::string(what) + " entry at " + std::to_string(pos) + " is not at a PES packet");
}

void fuzzPsIndex(const uint8_t* data, size_t size) {
  holdAnalyzerModule();
  // DVD names, so that the DVB output's IFO look-up runs its path rule too.
  const std::string path = writeScratch("VTS_01_1.VOB", data, size);
  const std::string idxPath = scratchDir() + "/VTS_01_1.idx";
  removeScratch("VTS_01_1.idx");
  {
    QeMpgIdxFileWriter writer;
    writer.Initialize();
    // The work mode with DVB output for half of the inputs.
    if (size && (data[size - 1] & 1)) writer.SetWorkMode(ZEM_IDX_WORK_MODE_DVB);
    if (writer.SetInputFile(CString(path)) == 1) {
      checkTitleInfo("ps_index", writer.titleInfo());
      writer.SetOutputFile(CString(idxPath));
      const int r = writer.StartSync();
      MPG_IDX_PROGRESS_INFO progress{};
      writer.GetProgress(progress);
      std::error_code ec;
      const bool exists = std::filesystem::exists(idxPath, ec);
      if (r == QeMpgIdxFileWriter::kErrorNotProgramStream) {
        if (exists) violation("ps_index", "a failed scan left an index file");
        if (progress.percent != -100 || progress.finished) violation("ps_index", "failed scan not reported as -100");
      } else if (r == 1 && writer.errorCode() == 0) {
        if (!progress.finished) violation("ps_index", "finished job not reported as finished");
        std::ifstream in(idxPath, std::ios::binary);
        std::vector<uint8_t> idx((std::istreambuf_iterator<char>(in)), {});
        std::string why;
        auto image = zem::idx::decodeFile(idx.data(), idx.size(), &why);
        if (!image) violation("ps_index", "the writer's index does not decode: " + why);
        if (image->videoEntries.size() != progress.videoFrames)
          violation("ps_index", "video entries differ from the frames reported");
        for (const VideoFrameInfo& e : image->videoEntries) checkEntryPacket("ps_index", data, size, e.packetPos, "video");
        for (const auto& t : image->audio)
          for (const AudioFrameInfo& e : t.entries) checkEntryPacket("ps_index", data, size, e.packetPos, "audio");
      }
    }
  }
  for (const char* f : {"VTS_01_1.VOB", "VTS_01_1.idx", "VTS_01_1.VOB.idx", "VTS_01_1.VOB.pgs", "VTS_01_1.VOB.xml",
                        "VTS_01_1.VOB.dvbs"})
    removeScratch(f);
}

// ---- The buffer-fed index writer: the input pushed in buffers of random sizes ----

// The index from pushed buffers is the file writer's for the same bytes: both discover
// the streams from the whole input (it is below 2 MiB) and run the same scan, so any
// difference is a fault of the buffer path (windows, packets completed from the
// stream, the end of the input). Only an MPEG audio stream's block align differs.
void fuzzPsPush(const uint8_t* data, size_t size) {
  holdAnalyzerModule();
  if (size > QeMpgIdxFileWriter2::kDiscoveryBytes) return;
  const std::string path = writeScratch("push.vob", data, size);
  const std::string fileIdx = scratchDir() + "/file.idx", pushIdx = scratchDir() + "/push.idx";
  removeScratch("file.idx");
  removeScratch("push.idx");
  auto readAll = [](const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
  };
  int fileResult = 0;
  std::vector<PsDamagedRange> fileDamage;
  {
    QeMpgIdxFileWriter writer;
    if (writer.SetInputFile(CString(path)) != 1) return;
    writer.SetOutputFile(CString(fileIdx));
    fileResult = writer.StartSync();
    if (fileResult == 1 && writer.errorCode() != 0) return;
    fileDamage = writer.damagedRanges();
  }
  std::vector<PsDamagedRange> pushDamage;
  int pushResult = 0;
  {
    QeMpgIdxFileWriter2 writer;
    CBufferSimpleStream::Limits limits;
    limits.readPolls = 5000;  // a lost wake-up shows within libFuzzer's time-out
    limits.maxQueued = 4;     // the producer is held back often
    writer.SetStreamLimits(limits);
    writer.SetIdxFile(CString(pushIdx));
    writer.SetSubtFile(CString(scratchDir() + "/push.pgs"));
    // Buffer sizes from the bytes themselves: runs of 1 to 4 bytes, packet-sized ones
    // and large ones.
    uint32_t rng = 2166136261u ^ uint32_t(size);
    for (size_t k = 0; k < std::min<size_t>(size, 64); ++k) rng = (rng ^ data[k]) * 16777619u;
    size_t at = 0;
    while (at < size) {
      rng = rng * 1664525u + 1013904223u;
      size_t n = (rng >> 28) < 4 ? 1 + (rng >> 8) % 4 : (rng >> 28) < 14 ? 1 + (rng >> 8) % 9000 : 1 + (rng >> 4) % 300000;
      n = std::min(n, size - at);
      if (writer.InputBuffer(data + at, int(n)) != 1) break;
      at += n;
    }
    pushResult = writer.Stop(false);
    pushDamage = writer.damagedRanges();
    if (pushResult == 1 && at != size) violation("ps_push", "a buffer was refused but Stop reports success");
  }
  const bool fileFailed = fileResult == QeMpgIdxFileWriter::kErrorNotProgramStream;
  if (size == 0) {
    if (pushResult != 1) violation("ps_push", "Stop without input did not return 1");
  } else if (fileFailed != (pushResult == QeMpgIdxFileWriter2::kErrorNotProgramStream)) {
    violation("ps_push", "the file writer and the buffer-fed writer disagree on whether this is a program stream");
  } else if (!fileFailed) {
    if (pushResult != 1) violation("ps_push", "Stop failed on a stream the file writer indexes");
    std::vector<uint8_t> a = readAll(fileIdx), b = readAll(pushIdx);
    auto ia = zem::idx::decodeFile(a.data(), a.size()), ib = zem::idx::decodeFile(b.data(), b.size());
    if (!ia || !ib) violation("ps_push", "an index does not decode");
    if (ia->audio.size() != ib->audio.size()) violation("ps_push", "different audio tables");
    for (size_t k = 0; k < ib->audio.size(); ++k) {
      auto head = ib->audio[k].head;
      if (head.format != 2) continue;
      head.waveFormat.nBlockAlign = ia->audio[k].head.waveFormat.nBlockAlign;
      auto image = zem::idx::encodeAudioHead(head);
      std::copy(image.begin(), image.end(), b.begin() + long(ib->audio[k].offset));
    }
    if (a != b) violation("ps_push", "the pushed index differs from the file writer's");
    bool sameDamage = fileDamage.size() == pushDamage.size();
    for (size_t k = 0; sameDamage && k < fileDamage.size(); ++k)
      sameDamage = fileDamage[k].start == pushDamage[k].start && fileDamage[k].end == pushDamage[k].end;
    if (!sameDamage) violation("ps_push", "the damaged ranges differ from the file writer's");
  }
  for (const char* f : {"push.vob", "file.idx", "push.idx", "push.pgs", "push.xml", "push.vob.pgs", "push.vob.xml"})
    removeScratch(f);
}

// ---- The scanner and its parsers alone (no probe: many more inputs per second) ----

// The sub-picture packets the scanner hands on: whole packets of the substream named.
class CheckingSubpictureSink : public IPsSubpictureSink {
 public:
  void onSubpicture(uint8_t substream, const uint8_t* packet, size_t size) override {
    if (substream < 0x20 || substream > 0x2F) violation("ps_scan", "sub-picture packet of another substream");
    if (size < 9 || packet[0] != 0 || packet[1] != 0 || packet[2] != 1 || packet[3] != 0xBD)
      violation("ps_scan", "sub-picture packet does not start with 00 00 01 BD");
    if (size != ((size_t(packet[4]) << 8) | packet[5]) + 6) violation("ps_scan", "sub-picture packet of another size");
    volatile uint8_t last = packet[size - 1];
    (void)last;
    ++count;
  }
  size_t count = 0;
};

void fuzzPsScan(const uint8_t* data, size_t size) {
  const std::string path = writeScratch("scan.vob", data, size);
  {
    CMultiFileReader source(0);
    if (source.open({CString(path)}) == 1) {
      CMpgVideoParser video;
      video.reset(&source);
      // AC-3 0x80 and 0x81, LPCM 0xA0, MPEG audio 0xC0 and 0xC1: the streams a probe
      // could report.
      std::vector<std::unique_ptr<CMpgAudioParser>> owned;
      std::vector<CMpgAudioParser*> audio;
      for (uint32_t id : {0xBD80u, 0xBD81u, 0xBDA0u, 0xC000u, 0xC100u}) {
        owned.push_back(std::make_unique<CMpgAudioParser>());
        owned.back()->reset(&source, id);
        audio.push_back(owned.back().get());
      }
      PsScanShared shared;
      shared.totalSize.store(source.length());
      CheckingSubpictureSink sink;
      CPsScanner scanner;
      const int r = scanner.scan(source, video, audio, shared, &sink);
      if (r == 1) {
        for (const VideoFrameInfo& e : video.frames()) {
          checkEntryPacket("ps_scan", data, size, e.packetPos, "video");
          const size_t L = (size_t(data[e.packetPos + 4]) << 8) | data[e.packetPos + 5];
          if (e.offset > L) violation("ps_scan", "video entry offset beyond its packet");
        }
        for (const auto& a : owned)
          for (const AudioFrameInfo& e : a->frames()) {
            checkEntryPacket("ps_scan", data, size, e.packetPos, "audio");
            const size_t L = (size_t(data[e.packetPos + 4]) << 8) | data[e.packetPos + 5];
            if (e.offset > L) violation("ps_scan", "audio entry offset beyond its packet");
            if (e.frameLength == 0) violation("ps_scan", "audio entry of length 0");
          }
      } else if (r != CPsScanner::kNotProgramStream) {
        violation("ps_scan", "scan result " + std::to_string(r));
      }
    }
  }
  removeScratch("scan.vob");
}

// ---- Index file decoding (a damaged ".idx") ----

void fuzzIdxFile(const uint8_t* data, size_t size) {
  Exact whole(data, size);
  auto image = zem::idx::decodeFile(whole.get(), size);
  if (!image) return;
  // Tables may overlap in a damaged file, but each must lie inside it.
  if (image->header.videoHeadOffset + 32 + 32 * uint64_t(image->videoEntries.size()) > size)
    violation("idx_file", "video table decoded past the end of the file");
  for (const auto& t : image->audio)
    if (t.offset + 32 + 32 * uint64_t(t.entries.size()) > size)
      violation("idx_file", "audio table decoded past the end of the file");
}

// ---- Settings file and the UTF-8 / UTF-16 conversions of paths ----

// ---- Program-stream index reader (video frames, key frames, media information) ----

// Input: 4-byte little-endian media length, the media (a program stream), its ".idx"
// file. Either part may be damaged: every frame the reader lists is read into a buffer
// of exactly its size (the sanitizers see any write past it), and its answers must hold
// together.
void fuzzPsReader(const uint8_t* data, size_t size) {
  holdAnalyzerModule();
  if (size < 4) return;
  size_t mediaSize = size_t(data[0]) | size_t(data[1]) << 8 | size_t(data[2]) << 16 | size_t(data[3]) << 24;
  mediaSize = std::min(mediaSize, size - 4);
  const std::string path = writeScratch("psr.vob", data + 4, mediaSize);
  const size_t idxSize = size - 4 - mediaSize;
  writeScratch("psr.idx", data + 4 + mediaSize, idxSize);
  {
    QeMpgIdxFileReader reader;
    // Half of the inputs open a second time (what the first open held is released).
    const int opens = (data[size - 1] & 1) ? 2 : 1;
    for (int open = 0; open < opens; ++open) {
      if (reader.SetInputFile(CString(path)) != 1) break;
      const uint32_t n = reader.frameCount();
      if (n > 0 && idxSize < 288 + 32ull * n) violation("ps_reader", "more frames than the index file holds entries");
      QE_MEDIA_BASE_INFO_ST* info = nullptr;
      if (reader.GetInfo(&info) != 1 || !info) violation("ps_reader", "an open reader without media information");
      if (info->frameCount != n) violation("ps_reader", "media information and index disagree on the frame count");
      const uint32_t frames = std::min<uint32_t>(n, 2048);
      std::vector<uint8_t> types(frames, 0);
      for (uint32_t f = 0; f < frames; ++f) {
        int fsize = -1, type = 0;
        const int q = reader.GetFrame(nullptr, int(f), &fsize, type);
        if (q != 0 && q != 1) violation("ps_reader", "size query result " + std::to_string(q));
        if (q != 1) continue;
        if (fsize < 0 || size_t(fsize) > mediaSize) violation("ps_reader", "a frame larger than the media");
        types[f] = uint8_t(type);
        std::vector<uint8_t> buf(size_t(std::max(fsize, 1)));
        int size2 = -1, type2 = 0;
        const int r = reader.GetFrame(buf.data(), int(f), &size2, type2);
        // The bytes read may show that the entry does not describe the media (they do not
        // begin with the start code it promises): a refusal, never wrong bytes.
        if (r == zem::idx::kIndexMismatch) continue;
        if (r < -1 || r > 1) violation("ps_reader", "frame result " + std::to_string(r));
        if (size2 != fsize || type2 != type) violation("ps_reader", "size or type differ between two calls");
      }
      // Key frames: the frame found is an I frame on the searched side.
      for (uint32_t f = 0; f < frames; f += std::max<uint32_t>(1, frames / 32)) {
        for (int dir : {0, 1}) {
          const int k = reader.GetNearestKeyFrame(int(f), dir);
          if (k == -1) continue;
          if (k < 0 || uint32_t(k) >= n || (dir == 0 ? uint32_t(k) < f : uint32_t(k) > f))
            violation("ps_reader", "key frame " + std::to_string(k) + " on the wrong side of " + std::to_string(f));
          if (uint32_t(k) < frames && types[size_t(k)] != 0 && types[size_t(k)] != 1)
            violation("ps_reader", "key frame " + std::to_string(k) + " is not an I frame");
        }
      }
      // Audio mode over the index's audio tables (no decoding yet: every answer is 0),
      // then back to video frames for the next open.
      IDX_USER_DEFINE_DATA mode;
      mode.flags = IDX_USER_DEFINE_FRAME_MODE | IDX_USER_DEFINE_AUDIO_MODE;
      reader.SetUserDefineData(&mode, sizeof mode);
      for (uint32_t stream = 0; stream < 3; ++stream) {
        IDX_USER_DEFINE_DATA d;
        d.flags = IDX_USER_DEFINE_STREAM;
        d.audioStream = stream;
        reader.SetUserDefineData(&d, sizeof d);
        // Room for the converted audio of one video frame at the default 25 frames per
        // second (7680 bytes of 48 kHz 16-bit stereo) many times over.
        std::vector<uint8_t> buf(1 << 20);
        int asize = 0, atype = 0;
        reader.GetFrame(buf.data(), 0, &asize, atype);
      }
      mode.flags = IDX_USER_DEFINE_FRAME_MODE;
      reader.SetUserDefineData(&mode, sizeof mode);
    }
  }
  removeScratch("psr.vob");
  removeScratch("psr.idx");
}

void fuzzSettings(const uint8_t* data, size_t size) {
  const std::string path = writeScratch("zemfsdk.ini", data, size);
  (void)zem::getProfileInt(path, "FILERW", "MPG_IdxPathMode", 0);
  const std::u16string dir = zem::getProfileString(path, "FILERW", "MPG_IdxPath", u"", 260);
  if (dir.size() > 260) violation("settings", "profile string longer than asked for");
  removeScratch("zemfsdk.ini");

  // Any bytes convert to UTF-16 and back to the same text when they were valid UTF-8;
  // converting that again changes nothing.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::u16string wide = zem::utf8ToUtf16(text);
  const std::string narrow = zem::utf16ToUtf8(wide);
  if (zem::utf8ToUtf16(narrow) != wide) violation("settings", "UTF-8 round trip is not stable");
  const std::u16string raw(reinterpret_cast<const char16_t*>(Exact(data, size & ~size_t(1)).get()), size / 2);
  const std::string fromRaw = zem::utf16ToUtf8(raw);
  if (zem::utf16ToUtf8(zem::utf8ToUtf16(fromRaw)) != fromRaw) violation("settings", "UTF-16 round trip is not stable");
}

// ---- Decoded audio through an index: the input is a media file and its index ----
//
// Layout: a 32-bit little-endian media length, the media bytes, then the index bytes. The
// seeds hold a real stream and its good index, so mutations reach both damaged media
// read through a good index and good media read through a damaged index.

void fuzzAudioReader(const uint8_t* data, size_t size) {
  if (size < 4) return;
  const size_t mediaLength = std::min<size_t>(size - 4, size_t(data[0]) | size_t(data[1]) << 8 |
                                                            size_t(data[2]) << 16 | size_t(data[3]) << 24);
  const std::string media = writeScratch("a.vob", data + 4, mediaLength);
  writeScratch("a.idx", data + 4 + mediaLength, size - 4 - mediaLength);
  {
    ZEM_MpgIdxAudioReader reader;
    reader.Initialize();
    if (reader.SetInputFile(CComBSTR(media)) == 1) {
      QE_MEDIA_BASE_INFO_ST info;
      reader.GetItemInfo(&info);
      const struct { int mode; int stream; int64_t start; int32_t count; } requests[] = {
          {1, 0, 0, 3000},    {1, 0, 2500, 3000}, {1, 0, 40000, 500}, {1, 0, 1000, 100}, {1, 1, 0, 5000},
          {1, 1, 30000, 900}, {0, 0, 0, 2000},    {0, 2, 7000, 2000}, {0, 5, 100, 10},   {1, 2, -500, 1000}};
      for (const auto& q : requests) {
        int mode = q.mode;
        reader.ConfigureObj(0, nullptr, 0, &mode, 4);
        AudioReaderDataIn in;
        in.start = q.start;
        in.count = q.count;
        in.stream = q.stream;
        unsigned char* pcm = nullptr;
        int got = -1;
        if (reader.GetSamples(in, &pcm, got, nullptr) < 1) continue;
        if (!pcm || got <= 0 || got % q.count != 0) violation("audio_reader", "samples of another size than asked");
        volatile uint8_t last = pcm[got - 1];
        (void)last;
      }
    }
  }
  removeScratch("a.vob");
  removeScratch("a.idx");
}

}  // namespace

const std::vector<Entry>& entries() {
  static const std::vector<Entry> list = {
      {"mpeg_syntax", fuzzMpegSyntax},
      {"mpga", fuzzMpga},
      {"ifo", fuzzIfo},
      {"subtitle", fuzzSubtitle},
      {"probe", fuzzProbe},
      {"es_writer", fuzzEsWriter},
      {"es_reader", fuzzEsReader},
      {"ps_index", fuzzPsIndex},
      {"ps_scan", fuzzPsScan},
      {"ps_push", fuzzPsPush},
      {"idx_file", fuzzIdxFile},
      {"settings", fuzzSettings},
      {"dvd", fuzzDvd},
      {"audio_reader", fuzzAudioReader},
      {"ps_reader", fuzzPsReader},
      {"pictures", fuzzPictures},
  };
  return list;
}

const Entry* findEntry(const std::string& name) {
  for (const Entry& e : entries())
    if (name == e.name) return &e;
  return nullptr;
}

}  // namespace zemfuzz
