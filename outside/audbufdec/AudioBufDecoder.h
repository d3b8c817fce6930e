// The audio buffer decoder: the run-time module "zemAudBufDec.dll" (libzemAudBufDec.so
// beside the library) and the object interface its callers and the module share.
//
// The module exports two C functions:
//   int CreateAudioBufDecoder(void** object, int type)  stores a new decoder, 1 on success
//   void DestroyAudioBufDecoder(void* object)           destroys it
// The only type is 5: AC-3 and E-AC-3 frames to 16-bit interleaved PCM. Callers reach the
// object through its virtual operations by slot: slot 1 right after creation, slot 3 to
// decode one frame, slot 4 right before destruction; slot 2 forgets the state carried
// from frame to frame (before a jump). The object has no virtual destructor: only the
// module destroys it.
#pragma once

#include <cstdint>

#include "api/ZemMediaTypes.h"

class IZEM_AudioBufDecoder {
 public:
  // Slot 0: the type the object was created for.
  virtual int GetType() = 0;
  // Slot 1: prepares the decoder; 1 on success.
  virtual int Open() = 0;
  // Slot 2: forgets the inter-frame state; 1.
  virtual int Reset() = 0;
  // Slot 3: decodes one whole coded frame. 1 or more on success, with *out pointing at
  // the PCM (valid until the next call), *outLength its bytes and *format its format.
  virtual int Decode(const uint8_t* in, int inLength, uint8_t** out, int* outLength, WAVEFORMATEX** format) = 0;
  // Slot 4: releases the decoder's resources; 1.
  virtual int Close() = 0;

 protected:
  ~IZEM_AudioBufDecoder() = default;
};

constexpr int ZEM_AUDIO_BUF_DECODER_AC3 = 5;

extern "C" {
using CreateAudioBufDecoderFn = int (*)(void** object, int type);
using DestroyAudioBufDecoderFn = void (*)(void* object);
}
