// The reader plug-in interface: hosts that load reader plug-ins find the library's one
// C entry point, GetPluginReadModule, and reach everything else through two abstract
// classes whose virtual operations stand in a fixed table order.
//
//   PLUGIN_FILE_READER_MODULE  describes the library, maps a file name or a file's first
//                              bytes to a format code, creates reader classes
//   PLUGIN_FILE_READER_CLASS   opens one file of its format: builds its index, serves its
//                              media information, video frames and (program streams)
//                              decoded audio samples
//
// A host loads libzemmpgidx.so, looks up "GetPluginReadModule", and owns every object
// it receives: it destroys the module and each class through their virtual
// destructors. Class objects do not depend on the module that made them.
//
// Results are signed 32-bit: 1 success, 0 failure or "nothing" (OpenFile also returns
// 2 when asked to read an index that does not exist yet).
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/ZemApi.h"
#include "api/ZemMediaInfo2.h"
#include "api/ZemString.h"

// Format codes.
constexpr uint32_t PLUGIN_FORMAT_MPEG_ES = 2097;         // MPEG video elementary stream
constexpr uint32_t PLUGIN_FORMAT_MPEG_PS = 2098;         // MPEG program stream
constexpr uint32_t PLUGIN_FORMAT_MPEG_PS_SYSTEM = 2101;  // pack header followed by a system header at +12

// Bits of the OpenFile mode.
constexpr uint32_t PLUGIN_OPEN_INDEX_WRITER = 1;  // create the index writer on the file
constexpr uint32_t PLUGIN_OPEN_INDEX_READER = 2;  // read through the index (alone: 2 when it is missing)
constexpr uint32_t PLUGIN_OPEN_VIDEO = 4;         // read video frames
constexpr uint32_t PLUGIN_OPEN_AUDIO = 8;         // read audio samples (program streams; before 4 and 2)

// OpenFile's result when the mode is exactly PLUGIN_OPEN_INDEX_READER and the file has
// no index yet.
constexpr int PLUGIN_OPEN_NO_INDEX = 2;

// The record kind that GetIndexProgress and GetMediaInfo accept.
constexpr uint32_t PLUGIN_RECORD_KIND = 1;

// Values of PLUGIN_INDEX_PROGRESS::status.
constexpr uint32_t PLUGIN_INDEX_RUNNING = 0;   // running, or nothing run yet
constexpr uint32_t PLUGIN_INDEX_FINISHED = 1;  // the index is written
constexpr uint32_t PLUGIN_INDEX_FAILED = 2;    // no index (percent carries a negative error)
constexpr uint32_t PLUGIN_INDEX_STOPPED = 3;   // stopped: the index of what was scanned is written

// The module's description, 132 bytes, copied out as a block.
struct PLUGIN_MODULE_INFO {
  uint32_t signature = 0;         // "1000" (0x30303031)
  char name[32] = {};             // "PS Plugin Reader Module", zero-filled
  uint32_t classCount = 0;        // 2
  uint32_t classFormats[16] = {}; // 2097, 2098, then zeros
  uint32_t value104 = 0;          // 3
  uint8_t reserved[24] = {};
};
static_assert(sizeof(PLUGIN_MODULE_INFO) == 132);
static_assert(offsetof(PLUGIN_MODULE_INFO, signature) == 0);
static_assert(offsetof(PLUGIN_MODULE_INFO, name) == 4);
static_assert(offsetof(PLUGIN_MODULE_INFO, classCount) == 36);
static_assert(offsetof(PLUGIN_MODULE_INFO, classFormats) == 40);
static_assert(offsetof(PLUGIN_MODULE_INFO, value104) == 104);
static_assert(offsetof(PLUGIN_MODULE_INFO, reserved) == 108);

// A reader class's description, 64 bytes, copied out as a block.
struct PLUGIN_CLASS_INFO {
  char name[32] = {};   // "ES  Plugin File Reader" / "PS  Plugin File Reader", zero-filled
  uint32_t format = 0;  // 2097 / 2098
  uint32_t flags = 0;   // 11 / 15
  uint8_t reserved[24] = {};
};
static_assert(sizeof(PLUGIN_CLASS_INFO) == 64);
static_assert(offsetof(PLUGIN_CLASS_INFO, name) == 0);
static_assert(offsetof(PLUGIN_CLASS_INFO, format) == 32);
static_assert(offsetof(PLUGIN_CLASS_INFO, flags) == 36);
static_assert(offsetof(PLUGIN_CLASS_INFO, reserved) == 40);

// Progress of an index job, 40 bytes.
struct PLUGIN_INDEX_PROGRESS {
  int32_t percent = 0;       // 0..100, or a negative error code of the writer
  uint32_t frameCount = 0;   // video frames found
  uint64_t value8 = 0;       // always 0
  uint64_t value16 = 0;      // always 0
  uint64_t value24 = 0;      // always 0
  uint32_t status = 0;       // PLUGIN_INDEX_*
  uint32_t reserved = 0;
};
static_assert(sizeof(PLUGIN_INDEX_PROGRESS) == 40);
static_assert(offsetof(PLUGIN_INDEX_PROGRESS, percent) == 0);
static_assert(offsetof(PLUGIN_INDEX_PROGRESS, frameCount) == 4);
static_assert(offsetof(PLUGIN_INDEX_PROGRESS, value8) == 8);
static_assert(offsetof(PLUGIN_INDEX_PROGRESS, status) == 32);
static_assert(offsetof(PLUGIN_INDEX_PROGRESS, reserved) == 36);

// One open file of one format. The operations stand in this table order.
class PLUGIN_FILE_READER_CLASS {
 public:
  virtual ~PLUGIN_FILE_READER_CLASS() = default;
  // Copies the 64-byte description; 0 for a null out.
  virtual int32_t GetClassInfo(PLUGIN_CLASS_INFO* info) = 0;
  // Opens the file with the PLUGIN_OPEN_* bits: 1, PLUGIN_OPEN_NO_INDEX, or 0. After a
  // failed open every operation returns 0 until the next successful one.
  virtual int32_t OpenFile(CComBSTR path, uint32_t mode) = 0;
  // Runs the whole index job on the calling thread (opened with PLUGIN_OPEN_INDEX_WRITER).
  virtual int32_t StartIndex() = 0;
  // kind must be PLUGIN_RECORD_KIND. From another thread while StartIndex runs, or after.
  virtual int32_t GetIndexProgress(uint32_t kind, PLUGIN_INDEX_PROGRESS* progress) = 0;
  // From another thread: ends the running job early (the partial index is written).
  virtual int32_t StopIndex() = 0;
  // kind must be PLUGIN_RECORD_KIND.
  virtual int32_t GetMediaInfo(uint32_t kind, ZEM_MEDIA_INFO2* info) = 0;
  // The coded bytes of frame n. data may be null (only size and picture type are set);
  // otherwise *data points into a buffer of the class, valid until the next call or the
  // class's destruction. stream is not used.
  virtual int32_t GetVideoFrame(int32_t stream, uint32_t frame, uint8_t** data, uint32_t* size,
                                uint32_t* pictureType) = 0;
  // Decoded PCM: count samples from start of an audio stream (output mode 1) or of the
  // 16-bit stereo pair holding a channel (output mode 0, the default). *data points into
  // the audio reader's buffer, valid until the next call.
  virtual int32_t GetAudioSamples(uint32_t streamOrChannel, int64_t start, uint32_t count, uint8_t** data,
                                  int32_t* size) = 0;
  // Item 0: the audio output mode (0 stereo pair of a channel, 1 all channels of a
  // stream); item 1: the audio reader's second setting. value points to a 32-bit value.
  virtual int32_t ConfigureReader(uint32_t item, uint32_t* value, uint32_t valueSize) = 0;
};

// The module. The operations stand in this table order.
class PLUGIN_FILE_READER_MODULE {
 public:
  virtual ~PLUGIN_FILE_READER_MODULE() = default;
  // Copies the 132-byte description; 0 for a null out.
  virtual int32_t GetModuleInfo(PLUGIN_MODULE_INFO* info) = 0;
  // The format of a file name's extension ("ES", "M2V": 2097; "PS", "M2P", "VOB": 2098,
  // in any case); 0 with format 0 for any other.
  virtual int32_t GetFileFormat(CComBSTR path, uint32_t* format) = 0;
  // The format of a file from its first bytes (at most 4096 are looked at); 0 with
  // format 0 when none is recognised.
  virtual int32_t DetectFormat(const uint8_t* data, uint32_t length, uint32_t* format) = 0;
  // A new reader class for 2097 or 2098 (the host destroys it); 0 for other formats.
  virtual int32_t CreateReaderClass(uint32_t format, PLUGIN_FILE_READER_CLASS** out) = 0;
  // No settings exist; returns 1.
  virtual int32_t ConfigureModule(int32_t item, void* value, int32_t size) = 0;
};

// The entry point: a new module (null when memory runs out), owned by the caller.
ZEM_C_API PLUGIN_FILE_READER_MODULE* GetPluginReadModule();

// Its type, for hosts that look it up with dlsym.
using PFN_GetPluginReadModule = PLUGIN_FILE_READER_MODULE* (*)();
