// CAudioFrameIdxReader: the audio mode of the index reader. For a video frame number it
// serves the audio of the selected stream that plays during that video frame, converted
// to the output format the host chose.
//
// It keeps its settings in an IDX_USER_DEFINE_DATA record (audio stream, video frame
// rate, output media type) and selects the stream's audio table of the decoded index on
// every setSources.
//
// Video frame N at f frames per second plays the samples floor(N x rate / f) up to
// floor((N + 1) x rate / f) of the stream, counted from the first video frame as the
// audio sample reader counts them (the stream's first time stamp against the first video
// time stamp), so the audio of consecutive frames joins without a gap or an overlap and
// never drifts from the picture. The samples come from the stream's decoder
// (CAudioStreamDecoder: AC-3 through the audio buffer decoder module, MPEG audio and LPCM
// through the library's own decoders), whose decoded-frame cache makes consecutive video
// frames decode each audio frame once; a change of stream, index or media configures it
// anew, so no frame of another stream is ever served. They are then converted to the
// output format by ZEM_PCMBasicProcess::ReformatLPCM.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "api/ZemMediaTypes.h"
#include "api/ZemMpgIdxReader.h"
#include "index/IdxFormat.h"

class CMultiFileReader;
class CAudioFrameSource;
class CAudioStreamDecoder;
class ZEM_PCMBasicProcess;

class CAudioFrameIdxReader {
 public:
  CAudioFrameIdxReader();
  virtual ~CAudioFrameIdxReader();
  CAudioFrameIdxReader(const CAudioFrameIdxReader&) = delete;
  CAudioFrameIdxReader& operator=(const CAudioFrameIdxReader&) = delete;

  // Keeps the media and the input format of the selected stream (in the index reader's
  // title information; both not owned) and the decoded index (shared), and selects the
  // stream's audio table. 0 when the index is null or the settings hold no media type,
  // else 1.
  int setSources(CMultiFileReader* media, std::shared_ptr<const zem::idx::IdxFileImage> index,
                 const WAVEFORMATEX* input);
  // The audio of video frame number frame (0 up to the index's video frame count) in the
  // output format, into buffer, which must hold it (at most maxFrameBytes()); *size := its
  // bytes, *type := 1; 1. Silence where the stream has no samples. 0 for a null buffer
  // (there is no size query in audio mode), a frame number outside the video, a stream
  // the index does not have, an output format that cannot be made, a missing audio buffer
  // decoder module or a decoder failure (logged).
  int getFrame(unsigned char* buffer, int frame, int* size, unsigned* type);
  // The most bytes getFrame gives for one video frame with the current settings and
  // stream (0 before setSources found the stream).
  int maxFrameBytes() const;

  // Store into the settings; 1. The media type is copied deeply (record and format
  // block); a null media type leaves the settings' one in place.
  int setFrameRate(double framesPerSecond);
  int setStream(unsigned stream);
  int setMediaType(const AM_MEDIA_TYPE* type);

  // The settings record (its mediaType points at the settings' own copy).
  const IDX_USER_DEFINE_DATA& settings() const { return *settings_; }
  // The output format: the format block of the settings' media type.
  const WAVEFORMATEX* outputFormat() const;
  // The selected stream's table: its offset in the index (0 when there is none), its
  // stream id and its head.
  uint32_t tableOffset() const { return tableOffset_; }
  uint16_t streamId() const { return streamId_; }
  const zem::idx::IdxAudioTableHead& tableHead() const { return tableHead_; }

  // The default output media type: MEDIATYPE_Audio, FORMAT_WaveFormatEx, 16-bit PCM
  // stereo at 48 kHz. The format block is allocated with new[] (freed by freeMediaType).
  static AM_MEDIA_TYPE* defaultMediaType();
  static AM_MEDIA_TYPE* copyMediaType(const AM_MEDIA_TYPE& type);
  static void freeMediaType(AM_MEDIA_TYPE* type);

 private:
  // Loads the audio buffer decoder module and creates its decoder, once: on the first
  // audio request, so that a reader that only serves video never loads the module (nor
  // the codec libraries behind it).
  void loadBufferDecoder();
  class IndexEntries;
  void selectTable();
  void configureDecoder();
  bool framesPerSecond(int64_t& num, int64_t& den) const;

  CMultiFileReader* media_ = nullptr;
  std::shared_ptr<const zem::idx::IdxFileImage> index_;
  const WAVEFORMATEX* input_ = nullptr;
  std::unique_ptr<IDX_USER_DEFINE_DATA> settings_;
  const zem::idx::IdxAudioTable* table_ = nullptr;  // in index_
  uint32_t tableOffset_ = 0;
  uint16_t streamId_ = 0;
  zem::idx::IdxAudioTableHead tableHead_;

  // The decoding of the selected stream, and what it was configured for.
  void* bufDecoder_ = nullptr;  // the audio buffer decoder object (type 5) of the module
  bool bufDecoderTried_ = false;
  std::unique_ptr<IndexEntries> entries_;
  std::unique_ptr<CAudioFrameSource> frames_;
  std::unique_ptr<CAudioStreamDecoder> decoder_;
  std::unique_ptr<ZEM_PCMBasicProcess> pcm_;
  bool configured_ = false;
  CMultiFileReader* configuredMedia_ = nullptr;
  // Held while configured, so that another index never comes to the same address.
  std::shared_ptr<const zem::idx::IdxFileImage> configuredIndex_;
  uint32_t configuredOffset_ = 0;
  zem::idx::IdxAudioTableHead configuredHead_;
  int64_t configuredVideoPts_ = -1;
  uint32_t videoFrames_ = 0;
  int64_t videoPts_ = -1;
  std::vector<uint8_t> accumulation_;
};
