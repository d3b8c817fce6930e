// ZEM_MpgIdxFileWriter2: builds the side index (".idx") of an MPEG-2 program stream that
// the host pushes in buffers, for example while it is being received. The first pushed
// buffer starts a worker thread that discovers the streams from the first 2 MiB and
// scans the data as it arrives; Stop ends the input and returns once the index (and the
// ".pgs" output of the DVD sub-pictures) is written. The index is the one
// ZEM_MpgIdxFileWriter writes for the same bytes.
#pragma once

#include <cstdint>

#include "api/ZemApi.h"
#include "api/ZemMpgIdxWriter.h"
#include "api/ZemString.h"

// How long the writer waits, in polls of a given interval. ZEM_WAIT_UNLIMITED as a poll
// count waits as long as it takes.
constexpr uint32_t ZEM_WAIT_UNLIMITED = 0xFFFFFFFF;
struct ZEM_API MPG_IDX_WAIT_LIMITS {
  uint32_t maxQueuedBuffers = 101;  // InputBuffer waits while this many buffers are queued
  uint32_t readPollMs = 1;          // the worker waits for the next buffer ...
  uint32_t readPolls = 60000;       // ... this many polls before it gives up (-100)
  uint32_t finishPollMs = 100;      // Stop waits for the worker to take every buffer ...
  uint32_t finishPolls = 600;       // ... this many polls before it returns -1
};
static_assert(sizeof(MPG_IDX_WAIT_LIMITS) == 20);

class QeMpgIdxFileWriter2;

class ZEM_API ZEM_MpgIdxFileWriter2 {
 public:
  ZEM_MpgIdxFileWriter2();
  ~ZEM_MpgIdxFileWriter2();
  ZEM_MpgIdxFileWriter2(const ZEM_MpgIdxFileWriter2&) = delete;
  ZEM_MpgIdxFileWriter2& operator=(const ZEM_MpgIdxFileWriter2&) = delete;

  // 1 and the path taken when it is not empty, else 0.
  int SetIdxFile(CComBSTR path);
  // The ".pgs" output of the DVD sub-pictures; 1 when not empty, else 0.
  int SetSubtFile(CComBSTR path);
  // Prepares a new input; 0 while a job runs.
  int Start();
  // Pushes a copy of size bytes (waiting while the queue is full): 1, or -1 when size
  // is below 1, the input has been stopped or the job has failed.
  int InputBuffer(unsigned char* data, int size);
  // Ends the input and waits until the index is written: 1; -100 when the input is no
  // program stream or a wait for data ran out, -32 when the index file cannot be
  // created, -1 when the worker did not take the pushed data within the wait limit.
  int Stop(bool unused = false);
  int ConfigureObj(int, void*, int);
  // The waiting limits, set before the first InputBuffer of a job.
  int SetWaitLimits(const MPG_IDX_WAIT_LIMITS& limits);

 private:
  QeMpgIdxFileWriter2* impl_;
};
