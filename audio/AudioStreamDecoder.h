// CAudioStreamDecoder: decoded PCM of one audio stream of an indexed program stream, by
// sample number with sample 0 at the first video frame; silence outside the stream.
//
// It keeps the stream's decode state: its decoder (MPEG audio, AC-3/E-AC-3 or LPCM,
// created on first use), the decoded-frame cache and the number of the frame its decoder
// would decode next. A request that continues where the last one ended (inside the cached
// frame or at the next frame) decodes each frame once; any other request is a jump, which
// rebuilds the decoder state for its first frame (MPEG audio from up to four frames before
// it, AC-3 from the frame before it, whose transform overlaps the target), so that a jump
// gives the samples of a decode from the start. configure forgets all of it: a cache only
// ever holds a frame of the stream it was configured for.
//
// The stream's time line: the first sample plays at the time stamp of the table's first
// entry; for LPCM, whose entries carry the time stamp of the packet in which a frame is
// completed, at the PES time stamp of the packet in which the first frame begins. From
// there the frames follow one another, F samples each, except where the time stamps
// show frames missing (a damaged stretch of the media that the index skipped): the
// frame after the gap is placed where its time stamp puts it, on the frame grid, and
// the frames lost in between play as silence, so every later sample keeps its time.
// A gap is taken only when the next time stamp confirms it; time stamps that go back
// or claim a gap the next one does not confirm are taken as damaged and ignored.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "api/ZemMediaTypes.h"
#include "api/ZemMpgIdxWriter.h"
#include "index/IdxFormat.h"

class CAudioFrameSource;
class IZEM_AudioBufDecoder;
class ZEM_MPGABufferDecode;
class zemddpDec;
class CDvdLpcmDecoder;

// The entries of one audio table, wherever they are kept.
class IAudioEntryTable {
 public:
  virtual ~IAudioEntryTable() = default;
  virtual int64_t frameCount() const = 0;
  // Entry i (0 <= i < frameCount()); false when it cannot be read.
  virtual bool entry(int64_t i, AudioFrameInfo& e) const = 0;
};

class CAudioStreamDecoder {
 public:
  CAudioStreamDecoder();
  ~CAudioStreamDecoder();
  CAudioStreamDecoder(const CAudioStreamDecoder&) = delete;
  CAudioStreamDecoder& operator=(const CAudioStreamDecoder&) = delete;

  // Sets up the stream of the table head over its entries (kept, not owned), read from the
  // media through frames (kept, not owned); videoPts is the first video frame's time stamp
  // (-1 when unknown: then sample 0 is the stream's first). Forgets every decode state.
  void configure(const zem::idx::IdxAudioTableHead& head, const IAudioEntryTable* entries, CAudioFrameSource* frames,
                 int64_t videoPts);
  // AC-3 frames go through this audio buffer decoder object (not owned) instead of an own
  // zemddpDec; null goes back to the own decoder.
  void useBufferDecoder(IZEM_AudioBufDecoder* decoder);

  // The head describes a format this decoder decodes (AC-3, MPEG audio, 16/20/24-bit
  // LPCM; 1 to 8 channels; 8 to 192 kHz).
  bool usable() const { return usable_; }
  uint32_t codec() const { return codec_; }             // 1042, 1048, 1040; 0 unknown
  uint32_t samplesPerFrame() const { return F_; }
  int64_t frameCount() const;
  // The decoded format: 16-bit PCM, 24-bit for LPCM of 20 and 24 bits.
  const WAVEFORMATEX& outputFormat() const { return out_; }
  // The sample numbers of the stream's first sample and one past its last.
  void span(int64_t& first, int64_t& end);
  // Frames of the time line: the table's entries and the silent frames of its gaps.
  int64_t timelineFrames();
  // The coded bytes of entry i of the stream's table as the index records it (the time
  // line may hold silent frames of gaps between entries: see timelineFrames); false when i
  // is out of range or the frame cannot be read. The decode state is not touched.
  bool codedFrame(int64_t i, std::vector<uint8_t>& out);
  // n samples from sample s into out (n x block align bytes): 1; 0 when the stream is not
  // usable or its decoder cannot be set up or fails. Samples outside the stream, after a
  // frame that cannot be read, and of AC-3 frames the decoder rejects (after the second
  // rejection within one request: the rest of it) are silence.
  int read(int64_t s, int64_t n, uint8_t* out);

 private:
  enum class FrameResult { Ok, ReadFailed, Rejected, Failed };
  // From frame slot `slot` of the time line on, entry `entry` and those after it follow
  // one another (up to the next segment).
  struct Segment {
    int64_t slot;
    int64_t entry;
  };
  void resolveStart();
  void buildTimeline();
  // The entry that plays in time-line frame slot c; -1 for a silent frame of a gap.
  int64_t entryAtSlot(int64_t c) const;
  int64_t shift();
  int decodeRange(int64_t s, int64_t n, uint8_t* out);
  void seekTo(int64_t c);
  FrameResult decodeFrame(int64_t i);
  bool readFrame(int64_t i);
  bool startAc3();
  void ensureMpeg();
  int decodeAc3(uint8_t** pcm, int* length, int* channels);

  zem::idx::IdxAudioTableHead head_{};
  const IAudioEntryTable* entries_ = nullptr;
  CAudioFrameSource* frames_ = nullptr;
  IZEM_AudioBufDecoder* bufDecoder_ = nullptr;
  int64_t videoPts_ = -1;
  uint32_t codec_ = 0;
  uint32_t F_ = 0;
  WAVEFORMATEX out_{};
  uint32_t BA_ = 0;
  bool usable_ = false;
  bool startResolved_ = false;
  int64_t firstPts_ = -1;
  std::vector<Segment> segments_;
  int64_t slots_ = 0;
  std::unique_ptr<ZEM_MPGABufferDecode> mpeg_;
  std::unique_ptr<zemddpDec> ac3_;
  bool ac3Started_ = false;
  std::unique_ptr<CDvdLpcmDecoder> lpcm_;
  std::vector<uint8_t> cache_;
  int64_t cacheFrame_ = -1;
  int64_t next_ = -1;
  std::vector<uint8_t> frame_;
  std::vector<uint8_t> pcm_;
};
