// qeEsPluginReaderClass: the plug-in reader class of MPEG video elementary streams. It
// builds the stream's index with CMpeg2ESIdxWriter (input path + ".idx") and serves
// the media information and the frames through CMpeg2ESIdxReader.
#pragma once

#include <memory>

#include "api/ZemPlugin.h"
#include "api/ZemString.h"
#include "outside/log/LogManager.h"
#include "plugin/PluginSupport.h"

class CMpeg2ESIdxReader;
class CMpeg2ESIdxWriter;

class qeEsPluginReaderClass final : public PLUGIN_FILE_READER_CLASS {
 public:
  qeEsPluginReaderClass();
  // Stops an index job running on another thread and waits for it first.
  ~qeEsPluginReaderClass() override;
  qeEsPluginReaderClass(const qeEsPluginReaderClass&) = delete;
  qeEsPluginReaderClass& operator=(const qeEsPluginReaderClass&) = delete;

  int32_t GetClassInfo(PLUGIN_CLASS_INFO* info) override;
  int32_t OpenFile(CComBSTR path, uint32_t mode) override;
  int32_t StartIndex() override;
  int32_t GetIndexProgress(uint32_t kind, PLUGIN_INDEX_PROGRESS* progress) override;
  int32_t StopIndex() override;
  int32_t GetMediaInfo(uint32_t kind, ZEM_MEDIA_INFO2* info) override;
  int32_t GetVideoFrame(int32_t stream, uint32_t frame, uint8_t** data, uint32_t* size,
                        uint32_t* pictureType) override;
  int32_t GetAudioSamples(uint32_t streamOrChannel, int64_t start, uint32_t count, uint8_t** data,
                          int32_t* size) override;
  int32_t ConfigureReader(uint32_t item, uint32_t* value, uint32_t valueSize) override;

  // True while StartIndex runs (on any thread).
  bool indexing() { return jobs_.busy(); }

 private:
  int32_t openFile(const CString& path, uint32_t mode);
  void closeAll();

  PLUGIN_CLASS_INFO info_;
  std::unique_ptr<CMpeg2ESIdxReader> reader_;
  std::unique_ptr<CMpeg2ESIdxWriter> writer_;
  CString path_;
  zem::plugin::FrameBuffer frame_;
  zem::plugin::IndexJobGuard jobs_;
  ZEM_LogManagerU log_;
};
