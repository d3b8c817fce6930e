// CAudioFrameIdxReader: the audio mode of the index reader. For a video frame number it
// serves the audio of the selected stream that plays during that video frame, converted
// to the output format the host chose.
//
// It keeps its settings in an IDX_USER_DEFINE_DATA record (audio stream, video frame
// rate, output media type) and selects the stream's audio table of the index on every
// setSources.
#pragma once

#include <cstdint>
#include <memory>

#include "api/ZemMediaTypes.h"
#include "api/ZemMpgIdxReader.h"
#include "index/IdxFormat.h"

class CMultiFileReader;
class CFileStream;

class CAudioFrameIdxReader {
 public:
  CAudioFrameIdxReader();
  virtual ~CAudioFrameIdxReader();
  CAudioFrameIdxReader(const CAudioFrameIdxReader&) = delete;
  CAudioFrameIdxReader& operator=(const CAudioFrameIdxReader&) = delete;

  // Keeps the sources (not owned) and the input format of the selected stream (in the
  // index reader's title information), and selects the stream's audio table. 0 when the
  // index stream is null or the settings hold no media type, else 1.
  int setSources(CMultiFileReader* media, CFileStream* index, const WAVEFORMATEX* input);
  // The audio of video frame number frame: *type := 1; 0 for a null buffer (there is no
  // size query in audio mode).
  int getFrame(unsigned char* buffer, int frame, int* size, unsigned* type);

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
  void selectTable();

  CMultiFileReader* media_ = nullptr;
  CFileStream* index_ = nullptr;
  const WAVEFORMATEX* input_ = nullptr;
  std::unique_ptr<IDX_USER_DEFINE_DATA> settings_;
  uint32_t tableOffset_ = 0;
  uint16_t streamId_ = 0;
  zem::idx::IdxAudioTableHead tableHead_;
};
