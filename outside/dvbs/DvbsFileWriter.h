// The DVB subtitle writer: receives the subtitle units of a program stream's DVD
// sub-picture streams and writes them, with the description record of the title, to a
// ".dvbs" file.
//
// Callers create it with CreateDvbsFileWriter, drive it through the six operations in
// this order (Init, SetOutputFile, BeginFile, WriteSubtitle for every unit,
// SetStreamInfo, EndFile) and destroy it with DestroyDvbsFileWriter. Results are 1 for
// success and 0 for failure; the index writers ignore them.
//
// ".dvbs" layout (the records: outside/dvbs/DvbsFormat.h): a sequence of chunks, each
// a little-endian u32 size that counts the chunk's own 8-byte header, then a
// 4-character tag, then the body.
//
//   "DVBS"  body: u32 format version (1)                       written by BeginFile
//   "SUBT"  one per unit, in arrival order. body:             written by WriteSubtitle
//             i64 PTS (90 kHz), u32 substream id (0x20..0x2F),
//             u32 unit size N, then the N unit bytes
//   "DESC"  body: the 896-byte DVB description record          written by EndFile, when
//             (picture size, frame rate, frame count, first     SetStreamInfo gave one
//             video PTS, per-stream languages, palette)
//   "END "  empty body: the file is complete                   written by EndFile
//
// A file without the "END " chunk was not finished (the job stopped or failed).
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/ZemString.h"
#include "outside/dvbs/DvbsFormat.h"

// Size of the description record passed to SetStreamInfo.
constexpr size_t kDvbDescriptionRecordSize = zem::dvbs::kDescriptionSize;

class IDvbsFileWriter {
 public:
  virtual int Init() = 0;
  virtual int SetOutputFile(BSTR path) = 0;
  virtual int BeginFile() = 0;
  // record: kDvbDescriptionRecordSize bytes.
  virtual int SetStreamInfo(const uint8_t* record) = 0;
  virtual int WriteSubtitle(const uint8_t* unit, uint32_t size, int64_t pts, uint32_t substreamId) = 0;
  virtual int EndFile() = 0;

 protected:
  virtual ~IDvbsFileWriter() = default;
  friend void DestroyDvbsFileWriter(IDvbsFileWriter* writer);
};

IDvbsFileWriter* CreateDvbsFileWriter();
void DestroyDvbsFileWriter(IDvbsFileWriter* writer);
