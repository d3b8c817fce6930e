/*
 * Gathers packets into timestamped units per substream, appends the units to one ".pgs" file and
 * then writes the index and an XML description. A packet with a PTS ends the unit before it, and
 * that unit's group is recorded only when the next one arrives, because its duration depends on
 * the next start time. All streams append through the same file object, so its position must stay
 * at the end until the index is written. The order is SetPgsFile, SetVideoFile, ProcessPacket for
 * the packets, Finish, SetVideoInfo, WriteDescription.
 */
#include "subtitle/PgsSubTitleProcessor.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "io/ByteReader.h"
#include "subtitle/SubtitleProcessor.h"
#include "xml/XmlDocument.h"

namespace zem::subtitle {

PGS_VIDEO_INFO makePgsVideoInfo(const VideoFacts& video) {
  PGS_VIDEO_INFO v;
  v.width = video.width;
  v.height = video.height;
  v.frameCount = video.frameCount;
  // PTS ticks run at 90 kHz, so 90000 becomes 1000 ms; a negative PTS means none and becomes 0.
  v.firstTimestamp = video.firstPts < 0 ? 0 : uint32_t(video.firstPts / 90);
  frameRatePair(video.frameRateCode, v.rateDenominator, v.rateNumerator);
  return v;
}

namespace {

// DVB subtitle data (ETSI EN 300 743): the page_time_out of the first page
// composition segment, in milliseconds.
uint32_t dvbPageTimeout(const uint8_t* unit, uint32_t size) {
  ByteReader r(unit, size);
  size_t i = 0;
  while (i < size) {
    const uint8_t b = r.peek(i);
    if (b == 0xFF) return 0;  // end_of_PES_data_field_marker
    // Bytes ahead of a segment are stepped over one at a time until a sync byte turns up.
    if (b != 0x0F) {
      ++i;
      continue;
    }
    // sync_byte, segment_type, page_id (16), segment_length (16)
    if (!r.seek(i) || !r.has(6)) return 0;
    r.skip(1);
    const uint8_t type = r.u8();
    r.skip(2);
    const uint16_t length = r.u16();
    if (type == 0x10) {
      const uint8_t timeout = r.u8();
      return r.ok() ? uint32_t(timeout) * 1000 : 0;
    }
    // The 6 header bytes are not part of the length: a segment of length 10 moves the scan on by
    // 16.
    i += 6 + size_t(length);
  }
  return 0;
}

// DVD sub-picture unit: the delay of the second control sequence (SP_DCSQ_STM, in
// units of 1024 / 90000 s), the time at which the first display stops.
uint32_t spuStopDelay(const uint8_t* unit, uint32_t size) {
  ByteReader r(unit, size);
  r.skip(2);  // SPDSZ
  // Offset of the first control sequence from the start of the unit. That sequence opens with its
  // own delay (2 bytes, skipped), followed by the offset of the next one.
  const uint16_t first = r.u16();
  if (!r.ok() || !r.seek(first) || !r.skip(2)) return 0;
  const uint16_t next = r.u16();
  // When the offset points back to the same sequence, the delay read below is that sequence's own.
  if (!r.ok() || !r.seek(next)) return 0;
  const uint16_t delay = r.u16();
  if (!r.ok()) return 0;
  // A delay of 300 gives 300 * 1024 / 90 = 3413 ms. The largest product, 65535 * 1024, still fits
  // 32 bits.
  return uint32_t(delay) * 1024 / 90;
}

}  // namespace

uint32_t unitDurationHint(const uint8_t* unit, uint32_t size) {
  if (!unit || size == 0) return 0;
  // The first byte selects the format: 0x20 is the data identifier that opens DVB subtitle data,
  // anything else is read as a DVD unit.
  return unit[0] == 0x20 ? dvbPageTimeout(unit, size) : spuStopDelay(unit, size);
}

namespace {

// The first bytes of path (at most n); -1 when it is not a regular file, else the count
// (0 for a missing or empty file).
long headOf(const std::string& path, char* buf, size_t n) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  if (!S_ISREG(st.st_mode)) return -1;
  if (st.st_size == 0) return 0;
  FILE* f = std::fopen(path.c_str(), "rb");
  // A file that exists but cannot be opened counts as foreign, since its content is unknown.
  if (!f) return -1;
  const size_t got = std::fread(buf, 1, n, f);
  std::fclose(f);
  return long(got);
}

bool startsWithChunk(const std::string& path, const char* eight) {
  char b[8];
  const long n = headOf(path, b, sizeof b);
  // A file of 1 to 7 bytes is refused: it is neither empty nor long enough to hold the chunk
  // header.
  return n == 0 || (n == 8 && std::memcmp(b, eight, 8) == 0);
}

}  // namespace

// The eight bytes are the little-endian size 8 and the tag, as SetPgsFile writes them.
bool isPgsFileOrAbsent(const std::string& path) { return startsWithChunk(path, "\x08\0\0\0DVB "); }
bool isDvbsFileOrAbsent(const std::string& path) { return startsWithChunk(path, "\x0C\0\0\0DVBS"); }
bool isPgsDescriptionOrAbsent(const std::string& path) {
  char b[256];
  const long n = headOf(path, b, sizeof b);
  // The space after PGS matches because BuildDescription gives the root attributes; the tag must
  // lie within the first 256 bytes.
  return n == 0 || (n > 0 && std::string(b, size_t(n)).find("<PGS ") != std::string::npos);
}
}  // namespace zem::subtitle

// ---- CPgsStream ----

CPgsStream::CPgsStream(ZMCT_FileEx* file, uint32_t substreamId) : substreamId_(substreamId), file_(file) {
  // A failed allocation leaves capacity 0, so reserve tries again when the first bytes arrive.
  buffer_.reset(new (std::nothrow) uint8_t[zem::subtitle::kPgsInitialBuffer]);
  capacity_ = buffer_ ? zem::subtitle::kPgsInitialBuffer : 0;
}

CPgsStream::~CPgsStream() = default;

// Room for needed bytes: the buffer grows to needed + 64 KiB, keeping its contents when
// keep is set. needed never exceeds the largest unit kept.
bool CPgsStream::reserve(uint64_t needed, bool keep) {
  if (needed <= uint64_t(std::max(capacity_, 0))) return true;
  // The slack spares a reallocation per packet: a need of 600,000 bytes allocates 665,536.
  const uint64_t grown = needed + zem::subtitle::kPgsBufferSlack;
  std::unique_ptr<uint8_t[]> b(new (std::nothrow) uint8_t[grown]);
  if (!b) return false;
  if (keep && collected_) std::memcpy(b.get(), buffer_.get(), collected_);
  buffer_ = std::move(b);
  capacity_ = int32_t(grown);
  return true;
}

int CPgsStream::ProcessPacket(const uint8_t* packet, uint32_t size) {
  zem::subtitle::PesFields f;
  if (!zem::subtitle::decodePesHeader(packet, size, f)) return 0;
  // The extra byte skipped is the substream id, which is not part of the unit; the payload lengths
  // below are reduced by 1 for it.
  const uint8_t* data = packet + f.payloadOffset + 1;
  const uint32_t maxUnit = uint32_t(zem::subtitle::kPgsMaxUnit);

  // Without a PTS the packet continues the current unit. Bytes that arrive before the stream's
  // first PTS are collected too, but the first PTS discards them, as no unit was open.
  if (f.pts < 1) {
    // The unit is cut at the maximum: with 4,194,300 bytes collected, a further 2,000 add only 4.
    const uint32_t n = std::min(f.payloadLength - 1, maxUnit - std::min(collected_, maxUnit));
    if (n == 0) return 1;
    if (!reserve(uint64_t(collected_) + n, true)) return 1;  // no memory: the bytes are dropped
    std::memcpy(buffer_.get() + collected_, data, n);
    collected_ += n;
    return 1;
  }
  // The old unit is written with its own PTS, so this must precede the assignment of the new one.
  // A failure is remembered for WriteDescription, while collection goes on.
  if (collecting_ && processUnit(buffer_.get(), collected_, uint32_t(uint64_t(pts_) / 90)) < 0) writeFailed_ = true;
  collecting_ = true;
  pts_ = f.pts;
  collected_ = 0;
  const uint32_t n = std::min(f.payloadLength - 1, maxUnit);
  // The old contents are already written out, so growing need not copy them.
  if (n && reserve(n, false)) {
    std::memcpy(buffer_.get(), data, n);
    collected_ = n;
  }
  return 1;
}

int CPgsStream::Flush() {
  if (!collecting_) return 1;
  // Cleared before writing, so a second Flush does not write the same unit twice.
  collecting_ = false;
  const int r = processUnit(buffer_.get(), collected_, uint32_t(uint64_t(pts_) / 90));
  if (r < 0) writeFailed_ = true;
  return r;
}

int CPgsStream::processUnit(const uint8_t* bytes, uint32_t size, uint32_t timeMs) {
  // Offset 0 can mark an empty slot because the file begins with 16 bytes of chunk headers; an
  // empty unit has size 0 and gets no group.
  if (staged_.offset != 0 && staged_.size != 0) {
    // The staged unit is shown until this one starts, or for its own display time when
    // that is shorter.
    const uint32_t gap = timeMs - staged_.timestamp;
    const uint32_t hint = staged_.duration;
    // A unit at 1000 ms with a hint of 5000 lasts 2000 ms if the next starts at 3000, but 5000 ms
    // if it starts at 9000.
    const uint32_t duration = (hint == 0 || int32_t(gap) < int32_t(hint)) ? gap : hint;
    groups_.push_back({staged_.timestamp, duration, staged_.offset, staged_.size});
  }
  // Emptied before the write, so a unit that fails leaves no group, while the one before it is
  // already recorded.
  staged_ = {};

  int64_t pos = 0;
  // Group offsets are 32-bit: a unit past 4 GiB into the file could not be found again.
  if (!file_ || !file_->SetFilePointerEx(0, &pos, FILE_CURRENT) || pos < 1 || pos > int64_t(UINT32_MAX)) return -710;
  // Taken from the unit's own bytes and kept in the staged duration field until the next unit or
  // CommitLastGroup settles it.
  const uint32_t hint = zem::subtitle::unitDurationHint(bytes, size);
  uint32_t written = 0;
  if (!file_->WriteFile(bytes, size, &written, nullptr) || written != size) return -711;
  staged_ = {timeMs, hint, uint32_t(pos), size};
  totalBytes_ += size;
  return 1;
}

// Must follow Flush, which stages the last unit. Clearing the slot makes a repeated call add
// nothing.
void CPgsStream::CommitLastGroup() {
  if (staged_.offset != 0 && staged_.size != 0) groups_.push_back(staged_);
  staged_ = {};
}

// ---- CPgsSubTitleProcessor ----

CPgsSubTitleProcessor::CPgsSubTitleProcessor() = default;
CPgsSubTitleProcessor::~CPgsSubTitleProcessor() = default;

template <size_t N>
bool CPgsSubTitleProcessor::writeImage(const std::array<uint8_t, N>& b) {
  written_ = 0;
  return file_->WriteFile(b.data(), uint32_t(N), &written_, nullptr) && written_ == N;
}

int CPgsSubTitleProcessor::writeChunkHeader(uint32_t size, const char tag[4], int sizeError, int tagError) {
  // size counts the 8 header bytes too, so an empty chunk passes 8. The tag is exactly 4
  // characters, copied without a terminator.
  chunkSize_ = size;
  std::memcpy(tag_, tag, 4);
  // The size and the tag are written one after the other, each with its own error.
  const auto head = zem::pgs::encodeChunkHeader(zem::pgs::chunkHeader(chunkSize_, tag_));
  written_ = 0;
  if (!file_->WriteFile(head.data(), 4, &written_, nullptr) || written_ != 4) return sizeError;
  written_ = 0;
  if (!file_->WriteFile(head.data() + 4, 4, &written_, nullptr) || written_ != 4) return tagError;
  return 1;
}

int CPgsSubTitleProcessor::SetPgsFile(const CString& path) {
  pgsPath_ = path;
  file_.reset(new (std::nothrow) ZMCT_FileEx());
  // The streams share the writer: they follow the replacement.
  for (auto& s : streams_) s->SetFile(file_.get());
  if (!file_) return -100;
  ZMCT_FIlEACCESSINFO_ST info = zmctStandardAccessInfo();
  if (file_->Initialize(&info) != 1) return -101;
  // Written under a temporary name, renamed by WriteDescription once complete.
  const HANDLE h = HANDLE(pending_.create(path.toUtf8()));
  if (h == INVALID_HANDLE_VALUE) return -102;
  // When the attach fails the handle is closed here and the temporary file given up.
  if (file_->Attach(h, CComBSTR(path.str())) <= 0) {
    zem::closeFile(zem::FileHandle(h));
    pending_.abandon();
    return -102;
  }
  int r = writeChunkHeader(8, "DVB ", -103, -104);
  if (r != 1) return r;
  // The data chunk's size is set once every unit is written.
  return writeChunkHeader(0, "DATA", -105, -106);
}

int CPgsSubTitleProcessor::SetVideoFile(const CString& path) {
  videoPath_ = path;
  return 1;
}

int CPgsSubTitleProcessor::ProcessPacket(const uint8_t* packet, uint32_t size) {
  zem::subtitle::PesFields f;
  if (!zem::subtitle::decodePesHeader(packet, size, f)) return 0;
  // The first payload byte tells the substreams apart. A new id appends a stream, so the vector
  // keeps the order of first appearance that the index and the XML follow.
  const uint32_t id = packet[f.payloadOffset];
  for (auto& s : streams_)
    if (s->GetSubstreamId() == id) return s->ProcessPacket(packet, size);
  streams_.push_back(std::make_unique<CPgsStream>(file_.get(), id));
  return streams_.back()->ProcessPacket(packet, size);
}

int CPgsSubTitleProcessor::Finish() {
  for (auto& s : streams_) s->Flush();
  // The last unit of a stream has no successor to close its group: it is recorded with
  // its own display time.
  for (auto& s : streams_) s->CommitLastGroup();
  return 1;
}

int CPgsSubTitleProcessor::SetVideoInfo(const PGS_VIDEO_INFO& info) {
  video_ = info;
  return 1;
}

// Lists only recorded groups, so before Finish the last unit of a stream is absent.
std::u16string CPgsSubTitleProcessor::BuildDescription() const {
  CXmlDocument doc;
  CXmlElement& pgs = doc.SetRoot(u"PGS");
  pgs.SetAttribute(u"videoFilename", videoPath_.str())
      .SetAttribute(u"pgsFilename", pgsPath_.str())
      .SetAttribute(u"pgsStreamsCount", int(streams_.size()));
  std::string rate = std::to_string(int(video_.rateNumerator)) + "/" + std::to_string(int(video_.rateDenominator));
  pgs.AddChild(u"Video")
      .SetAttribute(u"width", int(video_.width))
      .SetAttribute(u"height", int(video_.height))
      .SetAttribute(u"frameRate", std::u16string(rate.begin(), rate.end()))
      .SetAttribute(u"firstTimestamp", int(video_.firstTimestamp));
  for (size_t i = 0; i < streams_.size(); ++i) {
    const auto& groups = streams_[i]->GetGroups();
    CXmlElement& sub = pgs.AddChild(u"SubStream");
    // streamID is the position in the list and PID the substream id: 0x21 met first gives streamID
    // 0 and PID 33.
    sub.SetAttribute(u"streamID", int(i))
        .SetAttribute(u"PID", int(streams_[i]->GetSubstreamId()))
        .SetAttribute(u"format", u"dvb")
        .SetAttribute(u"groupsCount", int(groups.size()));
    for (size_t j = 0; j < groups.size(); ++j)
      sub.AddChild(u"Group")
          .SetAttribute(u"groupID", int(j))
          .SetAttribute(u"timestamp", int(groups[j].timestamp))
          .SetAttribute(u"duration", int(groups[j].duration));
  }
  return doc.ToText();
}

int CPgsSubTitleProcessor::WriteDescription() {
  if (!file_) return -600;
  int r = writeChunkHeader(32, "INFO", -601, -602);
  if (r != 1) return r;
  if (!writeImage(zem::pgs::encodeVideoInfo(video_))) return -603;

  // Starts with the DATA chunk's own header and gains the bytes of every stream: units of 5,000
  // bytes in total give 5,008.
  uint32_t running = 8;
  for (auto& s : streams_) {
    running += s->GetTotalBytes();
    const auto& groups = s->GetGroups();
    const uint32_t g = uint32_t(groups.size());
    // The STRM size spans its own 24 bytes and the whole IDX chunk behind it: with 2 groups, 64 =
    // 24 + 40.
    r = writeChunkHeader(32 + 16 * g, "STRM", -604, -605);
    if (r != 1) return r;
    zem::pgs::StreamRecord record;
    record.substreamId = s->GetSubstreamId();
    record.groupCount = g;
    if (!writeImage(zem::pgs::encodeStreamRecord(record))) return -606;
    r = writeChunkHeader(8 + 16 * g, "IDX ", -607, -608);
    if (r != 1) return r;
    for (const auto& e : groups)
      if (!writeImage(zem::pgs::encodeGroup(e))) return -609;
  }
  // Tested before the rename, so a file that lacks a unit does not take the final name.
  for (auto& s : streams_)
    if (s->WriteFailed()) return -612;
  // The data chunk's size, now that every unit is written.
  if (!file_->SetFilePointerEx(8, nullptr, FILE_BEGIN)) return -610;
  const auto data = zem::pgs::encodeChunkHeader(zem::pgs::chunkHeader(running, "DATA"));
  written_ = 0;
  if (!file_->WriteFile(data.data(), 4, &written_, nullptr) || written_ != 4) return -611;
  // From here the ".pgs" file is in place, so a later error concerns only the XML file.
  if (!file_->CloseHandle() || !pending_.commit()) return -613;

  std::string text = zem::utf16ToUtf8(BuildDescription());
  // The line break at the end of the text is left out of the file.
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
  auto xml = std::make_unique<ZMCT_FileEx>();
  ZMCT_FIlEACCESSINFO_ST info = zmctStandardAccessInfo();
  if (xml->Initialize(&info) != 1) return -101;
  CString xmlPath = videoPath_ + u".xml";
  zem::ReplacingFile pendingXml;
  const HANDLE h = HANDLE(pendingXml.create(xmlPath.toUtf8()));
  if (h == INVALID_HANDLE_VALUE) return -102;
  if (xml->Attach(h, CComBSTR(xmlPath.str())) <= 0) {
    zem::closeFile(zem::FileHandle(h));
    return -102;
  }
  uint32_t n = 0;
  if (!xml->WriteFile(text.data(), uint32_t(text.size()), &n, nullptr) || n != text.size()) {
    xml->CloseHandle();
    return -103;
  }
  if (!xml->CloseHandle()) return -103;
  if (!pendingXml.commit()) return -104;
  return 2;
}
