// The audio buffer decoder module: type 5 objects decode AC-3 and E-AC-3 frames through
// zemddpDec, set up from the first frame they are given.
#include <new>

#include "outside/ac3dec/Ac3Decoder.h"
#include "outside/audbufdec/AudioBufDecoder.h"

namespace {

// Open creates the decoder, Decode sets it up on the first usable frame and Close releases it;
// started_ records whether that setup is done.
class Ac3BufDecoder final : public IZEM_AudioBufDecoder {
 public:
  int GetType() override { return ZEM_AUDIO_BUF_DECODER_AC3; }
  int Open() override {
    dec_ = new (std::nothrow) zemddpDec();
    return dec_ && dec_->Initialize() > 0 ? 1 : 0;
  }
  // Drops buffered data but keeps the setup, so the next Decode does not examine the stream again.
  int Reset() override {
    if (dec_) dec_->Flush();
    return 1;
  }
  int Decode(const uint8_t* in, int inLength, uint8_t** out, int* outLength, WAVEFORMATEX** format) override {
    if (out) *out = nullptr;
    if (outLength) *outLength = 0;
    if (!dec_ || !in || inLength <= 0 || !out || !outLength) return 0;
    // A failure in this block leaves started_ false, and the next call tries the setup again with
    // its own frame.
    if (!started_) {
      InStreamInfo info;
      if (dec_->GetInputStreamInfo(in, inLength, info) < 1) return 0;
      dec_->SetOutMode(1);
      DDPDecParam param;
      param.streamType = info.streamType;
      param.channels = info.channels;
      param.bitRate = info.bitRate;
      dec_->SetDecParam(param);
      if (dec_->StartDec() < 1) return 0;
      started_ = true;
    }
    int length = inLength;
    int got = 0;
    if (dec_->DecodeBuffer(in, length, out, got) < 1 || got <= 0) return 0;
    *outLength = got;
    dec_->GetOutputFormat(format_);
    // Points into this object: the next successful Decode overwrites it, and it dies with the
    // object.
    if (format) *format = &format_;
    return 1;
  }
  int Close() override {
    delete dec_;
    dec_ = nullptr;
    // Makes a later Open and Decode take their parameters from the new stream's first frame.
    started_ = false;
    return 1;
  }
  ~Ac3BufDecoder() { delete dec_; }

 private:
  zemddpDec* dec_ = nullptr;
  bool started_ = false;
  alignas(4) WAVEFORMATEX format_{};
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int CreateAudioBufDecoder(void** object, int type) {
  if (!object) return 0;
  *object = nullptr;
  if (type != ZEM_AUDIO_BUF_DECODER_AC3) return 0;
  auto* d = new (std::nothrow) Ac3BufDecoder();
  if (!d) return 0;
  *object = static_cast<IZEM_AudioBufDecoder*>(d);
  return 1;
}

extern "C" __attribute__((visibility("default"))) void DestroyAudioBufDecoder(void* object) {
  // Undoes the casts of CreateAudioBufDecoder in reverse, so object must be a pointer obtained
  // there; null does nothing.
  delete static_cast<Ac3BufDecoder*>(static_cast<IZEM_AudioBufDecoder*>(object));
}
