// PGS output of the DVD sub-picture streams met while indexing: one chunked ".pgs"
// file holding every complete unit of every substream, a group record per unit
// (start time, display time, file position, size), the video description and one
// index per stream (the layout and its records: subtitle/PgsFormat.h); and an XML
// description of that file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/ZemString.h"
#include "outside/fileaccess/FileAccess.h"
#include "platform/ReplacingFile.h"
#include "subtitle/PgsFormat.h"

namespace zem::subtitle {

struct VideoFacts;
PGS_VIDEO_INFO makePgsVideoInfo(const VideoFacts& video);

// The initial unit buffer, and the largest unit kept: a sub-picture unit is at most
// 65,535 bytes and a DVB subtitle PES at most 65,535, so a unit past 4 MiB is damage;
// its further bytes are dropped rather than growing the buffer without bound.
inline constexpr int32_t kPgsInitialBuffer = 524288;
inline constexpr int32_t kPgsBufferSlack = 65536;
inline constexpr int32_t kPgsMaxUnit = 4 * 1024 * 1024;

// Display time hint of a unit in milliseconds; 0 when the unit gives none.
uint32_t unitDurationHint(const uint8_t* unit, uint32_t size);

// Whether path holds nothing, an empty file, or an output of this library of that kind:
// a ".pgs" file (its "DVB " chunk first), its ".xml" description (a <PGS> root in its
// first bytes), a ".dvbs" file (its "DVBS" chunk first). Other files under their names
// are not replaced.
bool isPgsFileOrAbsent(const std::string& path);
bool isPgsDescriptionOrAbsent(const std::string& path);
bool isDvbsFileOrAbsent(const std::string& path);

}  // namespace zem::subtitle

class CPgsStream {
 public:
  CPgsStream(ZMCT_FileEx* file, uint32_t substreamId);
  ~CPgsStream();
  CPgsStream(const CPgsStream&) = delete;
  CPgsStream& operator=(const CPgsStream&) = delete;

  // 1; 0 when the packet is not a whole private-stream-1 packet.
  int ProcessPacket(const uint8_t* packet, uint32_t size);
  // Processes the unit being collected.
  int Flush();
  // Records the group of the last unit written, with its own display time hint as
  // duration (0 when it has none). Called once the stream has ended.
  void CommitLastGroup();

  void SetFile(ZMCT_FileEx* file) { file_ = file; }
  uint32_t GetSubstreamId() const { return substreamId_; }
  const std::vector<stPGSIdxData>& GetGroups() const { return groups_; }
  uint32_t GetTotalBytes() const { return totalBytes_; }
  // Whether a unit could not be written (the ".pgs" file is then incomplete).
  bool WriteFailed() const { return writeFailed_; }

 private:
  // 1, or -710 (no file position) / -711 (write failed): the unit is skipped.
  int processUnit(const uint8_t* bytes, uint32_t size, uint32_t timeMs);
  bool reserve(uint64_t needed, bool keep);

  uint32_t substreamId_;
  ZMCT_FileEx* file_;  // shared, not owned
  bool collecting_ = false;
  std::unique_ptr<uint8_t[]> buffer_;
  int32_t capacity_ = 0;
  uint32_t collected_ = 0;
  int64_t pts_ = 0;
  stPGSIdxData staged_{};  // duration holds the staged unit's hint
  std::vector<stPGSIdxData> groups_;
  uint32_t totalBytes_ = 0;
  bool writeFailed_ = false;
};

class CPgsSubTitleProcessor {
 public:
  CPgsSubTitleProcessor();
  ~CPgsSubTitleProcessor();
  CPgsSubTitleProcessor(const CPgsSubTitleProcessor&) = delete;
  CPgsSubTitleProcessor& operator=(const CPgsSubTitleProcessor&) = delete;

  // 1; -100 no file object, -101 initialisation failed, -102 creation failed, -103 to
  // -106 a header write failed. The file is written under a temporary name in its
  // folder (zem::ReplacingFile) and takes its name only when WriteDescription completes
  // it; until then, and after any failure, a file there before stays as it was.
  int SetPgsFile(const CString& path);
  int SetVideoFile(const CString& path);
  // The stream's result (1), or 0 for a packet that is not a whole private-stream-1
  // packet.
  int ProcessPacket(const uint8_t* packet, uint32_t size);
  // Processes the last unit of every stream and records its group; 1.
  int Finish();
  int SetVideoInfo(const PGS_VIDEO_INFO& info);
  // 2 when the ".pgs" and ".xml" files are complete and in place; -600 to -611 for the
  // ".pgs" index steps, -612 a unit that could not be written, -613 the ".pgs" file's
  // close or rename failed, -101 to -104 for the ".xml" file (written the same way).
  int WriteDescription();

  const std::vector<std::unique_ptr<CPgsStream>>& GetStreams() const { return streams_; }
  // The XML description text (UTF-16), as WriteDescription writes it.
  std::u16string BuildDescription() const;

 private:
  int writeChunkHeader(uint32_t size, const char tag[4], int sizeError, int tagError);
  // Writes the image whole; false when fewer bytes were written.
  template <size_t N>
  bool writeImage(const std::array<uint8_t, N>& b);

  std::vector<std::unique_ptr<CPgsStream>> streams_;
  PGS_VIDEO_INFO video_{};
  std::unique_ptr<ZMCT_FileEx> file_;
  zem::ReplacingFile pending_;
  CString pgsPath_;
  CString videoPath_;
  char tag_[4] = {0, 0, 0, 0};
  uint32_t chunkSize_ = 0;
  uint32_t written_ = 0;
};
