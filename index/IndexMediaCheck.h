// Whether a program-stream index describes the media it is about to serve.
//
// The index format keeps no size or checksum of its media, so the check uses what the
// entries promise: every entry's packet lies inside the media, and the packets of a few
// entries of every table (the first ones, one in the middle, the last) begin with a PES
// start code of the entry's stream, with the frame's first bytes where the entry puts
// them: a picture, sequence or GOP start code of the picture type the entry names for
// video, the sync word for MPEG audio and AC-3. An index of another stream (a replaced
// file, a copy under another name, a second medium of the same name stem) or of a file
// that has since been cut short fails it; the readers then refuse the index instead of
// serving wrong bytes, and check each frame they serve as well.
#pragma once

#include <cstdint>
#include <string>

#include "api/ZemString.h"
#include "index/IdxFormat.h"

class CMultiFileReader;

namespace zem::idx {

// Result code of a reader that refuses an index that does not describe its media (its
// SetInputFile, or a frame whose bytes are not what its entry promises).
constexpr int kIndexMismatch = -3;

// Empty when the index describes the media; else what does not match.
std::string indexMismatch(const IdxFileImage& image, CMultiFileReader& media);

// The one-line error: "the index IDX does not describe MEDIA (WHY): index it again".
std::string notDescribedMessage(const CString& indexPath, const CString& mediaPath, const std::string& why);

// Whether a video frame's bytes begin as a frame must (00 00 01 and a picture, sequence
// or GOP start code).
bool beginsLikeVideoFrame(const uint8_t* bytes, size_t size);

// Whether a whole video frame's bytes agree with the picture type its entry lists: 1
// for a frame that begins with a sequence header, else the picture_coding_type of its
// first picture header (looked for in its first 4 KiB).
bool pictureTypeMatches(const uint8_t* bytes, size_t size, uint8_t listedType);

}  // namespace zem::idx
