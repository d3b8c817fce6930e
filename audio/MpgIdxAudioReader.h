// qeMpgIdxAudioReader: decoded PCM of the audio streams of an indexed MPEG program
// stream, by sample number, with sample 0 at the first video frame.
//
// Every audio table of the index is one stream with a decoder of its own
// (CAudioStreamDecoder: decoder, decoded-frame cache and position), so requests that take
// the streams in turn each continue their own stream, and reopening forgets them all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/ZemMediaInfo.h"
#include "api/ZemString.h"
#include "audio/AudioFrameSource.h"
#include "audio/AudioStreamDecoder.h"
#include "index/IdxFormat.h"

class CMultiFileReader;

class qeMpgIdxAudioReader {
 public:
  qeMpgIdxAudioReader();
  ~qeMpgIdxAudioReader();
  qeMpgIdxAudioReader(const qeMpgIdxAudioReader&) = delete;
  qeMpgIdxAudioReader& operator=(const qeMpgIdxAudioReader&) = delete;

  // Opens the media file and its index: 1, 0 for a missing or damaged index or missing
  // media, zem::idx::kIndexMismatch for an index that does not describe the media
  // (indexError says why), or the media source's own result (0 or below).
  int SetInputFile(const CComBSTR& path);
  // The index the next SetInputFile opens; empty: the location rule's.
  void setIndexPath(const CString& indexPath) { explicitIndex_ = indexPath; }
  const std::string& indexError() const { return indexError_; }
  // count samples of stream k from the aligned sample start, in the stream's decoded
  // format (outputFormat). 1 with *data pointing at size bytes (owned here, valid until
  // the next call); samples outside the stream are silence. 0 for a stream number out of
  // range, a reader that is not open, a negative or oversized count, or a decoder that
  // cannot be set up or fails.
  int GetSamples(int64_t start, int32_t count, uint32_t k, uint8_t** data, int& size);

  bool isOpen() const { return index_ != nullptr; }
  const QE_MEDIA_BASE_INFO_ST& info() const { return info_; }
  uint32_t streamCount() const;
  // The PCM format stream k decodes to (16-bit, or 24-bit for LPCM of 20 and 24 bits).
  bool outputFormat(uint32_t k, WAVEFORMATEX& format) const;
  // The aligned sample numbers of the first sample of stream k and one past its last.
  bool streamSpan(uint32_t k, int64_t& first, int64_t& end);
  // The coded frames of stream k: their count, samples per frame and the aligned sample
  // number of frame 0's first sample; false for a stream number out of range.
  bool codedLayout(uint32_t k, int64_t& frames, int32_t& samplesPerFrame, int64_t& firstSample);
  // The coded bytes of frame i of stream k into *data (owned here, valid until the next
  // call): false for a stream or frame out of range or a frame that cannot be read.
  bool codedFrame(uint32_t k, int64_t i, uint8_t** data, int& size);
  // The stream id of stream k's index table; 0 for none.
  uint16_t streamId(uint32_t k) const {
    return index_ && k < index_->audio.size() ? index_->audio[k].head.streamId : 0;
  }

 private:
  struct Stream;
  void readHeader();

  std::unique_ptr<CMultiFileReader> media_;
  std::shared_ptr<const zem::idx::IdxFileImage> index_;  // the loaded index of this open
  CAudioFrameSource frames_;
  std::vector<std::unique_ptr<Stream>> streams_;
  void* bufDecoder_ = nullptr;  // the audio buffer decoder object, kept, not used here
  QE_MEDIA_BASE_INFO_ST info_;
  CString mediaPath_;
  CString indexPath_;
  CString explicitIndex_;
  std::vector<uint8_t> out_;  // the output buffer handed to the caller
  std::string indexError_;
};
