// CAudioBufDecoderLoader: loads the audio buffer decoder module "zemAudBufDec.dll" (by
// absolute path from the library's folder) and creates and destroys its decoder objects.
//
// One process-wide loader exists, guarded by the process-wide audio lock that the audio
// frame access also takes for its object count: callers hold the lock around load,
// create and destroy. The module, once loaded, stays loaded until the library is unloaded.
#pragma once

#include "platform/DynamicLibrary.h"
#include "platform/Threading.h"

class CAudioBufDecoderLoader {
 public:
  CAudioBufDecoderLoader() = default;
  virtual ~CAudioBufDecoderLoader() = default;
  CAudioBufDecoderLoader(const CAudioBufDecoderLoader&) = delete;
  CAudioBufDecoderLoader& operator=(const CAudioBufDecoderLoader&) = delete;

  // 1 when the module is loaded (now or before), else 0.
  int load();
  // 0 without the module or its "CreateAudioBufDecoder"; else that function's result.
  int create(void** object, int type);
  // Destroys through "DestroyAudioBufDecoder"; nothing without the module or function.
  void destroy(void* object);
  int unload();

 private:
  zem::ModuleHandle module_ = nullptr;
  void* createFn_ = nullptr;
  void* destroyFn_ = nullptr;
};

namespace zem {

// The process-wide audio lock and the loader it guards.
CriticalSection& audioProcessLock();
CAudioBufDecoderLoader& audioBufDecoderLoader();

}  // namespace zem
