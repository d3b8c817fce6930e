// The coded frames of an indexed video stream, by number in coded order: what the
// decoded-picture reader needs of an index reader. One implementation serves an
// elementary stream through its ES index, one a program stream through its ".idx".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/ZemString.h"

namespace zem {

// No coded MPEG-2 picture comes near this size (the largest VBV buffer of the standard
// holds under 10 MiB); an index entry that claims more is damaged and is not read.
constexpr int64_t kMaxCodedFrameBytes = 64 * 1024 * 1024;

class CCodedFrameSource {
 public:
  virtual ~CCodedFrameSource() = default;

  // Picture types of all frames in coded order (1 I, 2 P, 3 B), from the index.
  virtual const std::vector<uint8_t>& pictureTypes() const = 0;
  // The coded bytes of frame i: 1, or 0 / a negative value when the index or the media
  // cannot give them.
  virtual int readFrame(int32_t i, std::vector<uint8_t>& bytes) = 0;
  // The PES time stamp that belongs to frame i (the packet in which it begins carries
  // one and no earlier frame begins in that packet), in 90 kHz units; -1 for none.
  virtual int64_t presentationTime(int32_t i) = 0;
  // frame_rate_code of the stream (0 when unknown).
  virtual uint32_t frameRateCode() const = 0;
  // Checks that the index describes this media file, from the entries' positions and
  // the media's length, without decoding: "" when it does, else the reason. frames:
  // the frame numbers whose entries are checked in full (their bytes read and their
  // first start code and picture type compared); the first and the last entry are
  // always checked.
  virtual std::string checkAgainstMedia(const std::vector<int32_t>& frames) = 0;
  virtual bool isProgramStream() const = 0;
};

// The source of an elementary stream (path + ".idx"); null with the reason in error.
// A non-empty indexPath names the index instead (both kinds).
std::unique_ptr<CCodedFrameSource> openEsFrameSource(const CString& path, std::string* error,
                                                     const CString& indexPath = CString());
// The source of a program stream with its ".idx" (found by the readers' rule); null
// with the reason in error.
std::unique_ptr<CCodedFrameSource> openPsFrameSource(const CString& path, std::string* error,
                                                     const CString& indexPath = CString());

// Whether coded frame bytes start as a frame of type type must: a sequence header, a
// GOP header or a picture header first, and a picture header whose
// picture_coding_type is type (any type after a sequence header, which the index marks
// as I). "" when they do, else what is wrong.
std::string checkFrameStart(const std::vector<uint8_t>& bytes, uint8_t type);

}  // namespace zem
