// QeMpgIdxPictureReader: decoded pictures of an indexed stream in display order, behind
// ZEM_MpgIdxPictureReader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/ZemPictureReader.h"
#include "api/ZemString.h"
#include "outside/mpeg2dec/Mpeg2VideoDecoder.h"
#include "reader/CodedFrameSource.h"
#include "reader/DisplayOrder.h"

class QeMpgIdxPictureReader {
 public:
  QeMpgIdxPictureReader();
  ~QeMpgIdxPictureReader();
  QeMpgIdxPictureReader(const QeMpgIdxPictureReader&) = delete;
  QeMpgIdxPictureReader& operator=(const QeMpgIdxPictureReader&) = delete;

  int Initialize();
  int SetInputFile(const CString& path);
  // The index the next SetInputFile opens; empty: the location rule's.
  void setIndexPath(const CString& indexPath) { explicitIndex_ = indexPath; }
  int GetPictureCount() const;
  int GetCodedFrameCount() const;
  int GetPicture(int32_t frame, ZEM_DECODED_PICTURE& picture);
  int GetPictureByCodedFrame(int32_t codedFrame, ZEM_DECODED_PICTURE& picture);
  int GetDisplayFrame(int32_t codedFrame) const;
  int GetCodedFrame(int32_t frame) const;
  // 1 when picture frame of the time line is a repeat of the last good picture before
  // it (a picture lost in a damaged stretch), 0 when it is a picture of its own, -1 out
  // of range.
  int IsRepeat(int32_t frame) const;
  // Pictures the time line repeats in place of pictures lost in damage.
  int32_t repeatedPictures() const { return int32_t(slotToDisplay_.size() - order_.displayToCoded.size()); }

  // Why the last SetInputFile or GetPicture failed ("" after a success).
  const std::string& lastError() const { return error_; }
  // Coded pictures given to the decoder since the open (a measure of the work done).
  int64_t picturesDecoded() const { return sent_; }
  // Decoder slice threads (0: one per core and one more, at most 4); takes effect at the
  // next open.
  void setDecoderThreads(int threads) { threads_ = threads; }
  zem::CCodedFrameSource* source() { return source_.get(); }
  // The current picture (valid after a successful GetPicture) in the adapter's form.
  const zem::DecodedPicture& currentPicture() const { return current_; }

 private:
  bool gopClosedAt(int32_t keyFrame);
  // The time line: one slot per picture of a linear decode of the undamaged stream.
  void buildTimeline();
  int32_t resumeAfterGap(int32_t first, int32_t next, double perPicture);
  int32_t slotCount() const { return int32_t(slotToDisplay_.size()); }
  // frame_rate_code of the sequence header that key frame keyFrame begins with (0: none).
  uint32_t sequenceFrameRateCode(int32_t keyFrame);
  int decodeTo(int32_t frame);
  int sendNext();
  void fill(ZEM_DECODED_PICTURE& out, int32_t slot) const;
  void close();

  std::unique_ptr<zem::CCodedFrameSource> source_;
  std::unique_ptr<zem::CMpeg2VideoDecoder> decoder_;
  zem::DisplayOrder order_;
  // The time line's slots: the display number each serves (the same one again for a
  // repeat), and each display number's slot.
  std::vector<int32_t> slotToDisplay_;
  std::vector<int32_t> displayToSlot_;
  std::unordered_map<int32_t, bool> closedGop_;  // closed_gop of the GOPs met, by I picture
  std::vector<uint8_t> bytes_;
  std::string error_;
  CString explicitIndex_;
  int threads_ = 0;
  double framePeriod90k_ = 3600;  // one frame period in 90 kHz units

  // Decoder position: the next coded frame to give it, and the display number of the
  // last picture it gave out (-1: none since the last jump).
  bool positioned_ = false;
  bool drained_ = false;
  int32_t nextCoded_ = 0;
  int32_t lastDisplay_ = -1;
  int64_t lastPts_ = -1;  // presentation time of the last picture given out
  int lastRepeat_ = 0;
  int64_t anchorPts_ = -1;         // the last time stamp the stream gave
  int64_t fieldsSinceAnchor_ = 0;  // field periods shown since that picture
  int64_t sent_ = 0;

  bool haveCurrent_ = false;
  zem::DecodedPicture current_;
  int32_t currentFrame_ = -1;
  int64_t currentPts_ = -1;
};
