// qePsPluginReaderModule: the module object that GetPluginReadModule hands to a host.
// It describes the library, tells a file's format from its name or its first bytes,
// and creates the reader classes of the two formats it serves.
#pragma once

#include "api/ZemPlugin.h"

class qePsPluginReaderModule final : public PLUGIN_FILE_READER_MODULE {
 public:
  qePsPluginReaderModule();
  ~qePsPluginReaderModule() override = default;
  qePsPluginReaderModule(const qePsPluginReaderModule&) = delete;
  qePsPluginReaderModule& operator=(const qePsPluginReaderModule&) = delete;

  int32_t GetModuleInfo(PLUGIN_MODULE_INFO* info) override;
  int32_t GetFileFormat(CComBSTR path, uint32_t* format) override;
  int32_t DetectFormat(const uint8_t* data, uint32_t length, uint32_t* format) override;
  int32_t CreateReaderClass(uint32_t format, PLUGIN_FILE_READER_CLASS** out) override;
  int32_t ConfigureModule(int32_t item, void* value, int32_t size) override;

  // The bytes DetectFormat looks at, at most.
  static constexpr uint32_t kDetectWindow = 4096;

 private:
  PLUGIN_MODULE_INFO info_;
};
