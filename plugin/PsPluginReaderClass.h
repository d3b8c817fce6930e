// qePsPluginReaderClass: the plug-in reader class of MPEG program streams. It builds
// the ".idx" index with QeMpgIdxFileWriter (the job on the caller's thread), and reads
// video frames through the index reader and decoded audio through the audio sample
// reader.
#pragma once

#include <memory>

#include "api/ZemMediaInfo.h"
#include "api/ZemPlugin.h"
#include "api/ZemString.h"
#include "plugin/PluginSupport.h"

class QeMpgIdxFileReader;
class QeMpgIdxFileWriter;
class ZEM_MpgIdxAudioReader;

class qePsPluginReaderClass final : public PLUGIN_FILE_READER_CLASS {
 public:
  // What the class was opened for.
  enum Kind : uint32_t { kNone = 0, kVideo = 1, kAudio = 2 };

  qePsPluginReaderClass();
  // Stops an index job running on another thread and waits for it first.
  ~qePsPluginReaderClass() override;
  qePsPluginReaderClass(const qePsPluginReaderClass&) = delete;
  qePsPluginReaderClass& operator=(const qePsPluginReaderClass&) = delete;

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

  uint32_t kind() const { return kind_; }
  uint32_t rememberedOutputMode() const { return outputMode_; }

 private:
  int32_t openFile(const CString& path, uint32_t mode);
  // Destroys the readers and the writer; the path stays when keepPath is set.
  void closeAll(bool keepPath);
  int32_t mediaInfoWithoutIndex(ZEM_MEDIA_INFO2* info);

  PLUGIN_CLASS_INFO info_;
  std::unique_ptr<QeMpgIdxFileReader> reader_;
  std::unique_ptr<QeMpgIdxFileWriter> writer_;
  std::unique_ptr<ZEM_MpgIdxAudioReader> audio_;
  QE_MEDIA_BASE_INFO_ST audioInfo_;
  uint32_t kind_ = kNone;
  uint32_t outputMode_ = 0;
  zem::plugin::FrameBuffer frame_;
  CString path_;
  zem::plugin::IndexJobGuard jobs_;
};
