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

namespace {

// The process-wide lock and loader exist from the library's load to its unload. They are
// reached through pointers, not objects with static storage, so that no host object
// destroyed at the end of the process (after the library's own statics) meets a
// destroyed lock; the unload hook below frees them, and with them the decoder module,
// when the library is unloaded (dlclose), or after every exit handler at the end of the
// process.
zem::CriticalSection*& lockSlot() {
  static zem::CriticalSection* lock = new zem::CriticalSection();
  return lock;
}

CAudioBufDecoderLoader*& loaderSlot() {
  static CAudioBufDecoderLoader* loader = new CAudioBufDecoderLoader();
  return loader;
}

__attribute__((constructor)) void createAudioProcessObjects() {
  lockSlot();
  loaderSlot();
}

__attribute__((destructor)) void destroyAudioProcessObjects() {
  if (CAudioBufDecoderLoader*& loader = loaderSlot()) {
    loader->unload();
    delete loader;
    loader = nullptr;
  }
  delete lockSlot();
  lockSlot() = nullptr;
}

}  // namespace

namespace zem {

CriticalSection& audioProcessLock() { return *lockSlot(); }

CAudioBufDecoderLoader& audioBufDecoderLoader() { return *loaderSlot(); }

}  // namespace zem
