#include "audio/AudioBufDecoderLoader.h"

#include "outside/audbufdec/AudioBufDecoder.h"

int CAudioBufDecoderLoader::load() {
  if (!module_) module_ = zem::loadModule("zemAudBufDec.dll");
  return module_ ? 1 : 0;
}

int CAudioBufDecoderLoader::create(void** object, int type) {
  if (!module_) return 0;
  if (!createFn_) createFn_ = zem::findSymbol(module_, "CreateAudioBufDecoder");
  if (!createFn_) return 0;
  return reinterpret_cast<CreateAudioBufDecoderFn>(createFn_)(object, type);
}

void CAudioBufDecoderLoader::destroy(void* object) {
  if (!module_) return;
  if (!destroyFn_) destroyFn_ = zem::findSymbol(module_, "DestroyAudioBufDecoder");
  if (destroyFn_) reinterpret_cast<DestroyAudioBufDecoderFn>(destroyFn_)(object);
}

int CAudioBufDecoderLoader::unload() {
  if (module_) {
    zem::freeModule(module_);
    module_ = nullptr;
    createFn_ = nullptr;
    destroyFn_ = nullptr;
  }
  return 1;
}

namespace zem {

CriticalSection& audioProcessLock() {
  static CriticalSection* lock = new CriticalSection();  // lives to the process's end
  return *lock;
}

CAudioBufDecoderLoader& audioBufDecoderLoader() {
  static CAudioBufDecoderLoader* loader = new CAudioBufDecoderLoader();
  return *loader;
}

}  // namespace zem
