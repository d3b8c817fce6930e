// The display order of an MPEG-1/MPEG-2 video stream from its picture types in coded
// order, without decoding it.
//
// MPEG-2 decoding shows a B picture as soon as it is decoded and holds an I or P picture
// back until the next I or P picture arrives (or the stream ends); temporal_reference
// numbers the pictures of a GOP in exactly that order. A decode from the start of the
// stream also never shows what cannot be reconstructed there: pictures before the first
// I picture, and, when the first GOP is open (closed_gop 0), the B pictures that follow
// the first I picture in coded order before the next I or P picture, since they refer
// to a GOP that is not in the stream. Those pictures get no display number, so display
// number k is the k-th picture of a linear decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zem {

struct DisplayOrder {
  std::vector<int32_t> codedToDisplay;  // -1 for a picture a linear decode does not show
  std::vector<int32_t> displayToCoded;
};

// types: picture_coding_type per coded frame (1 I, 2 P, 3 B, 4 D; any other value is
// taken as a P picture, a reference). firstGopClosed: closed_gop of the GOP that the
// first I picture begins.
DisplayOrder computeDisplayOrder(const std::vector<uint8_t>& types, bool firstGopClosed);

// The start of a decode that reconstructs coded frame c, with the decoder's own rule for
// B pictures without both references: the frame itself for an I picture; the last I
// picture before it for a P picture; for a B picture the last I picture at or before its
// forward reference, except that a B picture whose backward reference is the I picture
// of a closed GOP starts at that I picture. closedGop(k) tells whether the GOP of the I
// picture at k is closed. -1 when no I picture precedes what c needs.
template <class ClosedGop>
int32_t decodeStartFor(const std::vector<uint8_t>& types, int32_t c, ClosedGop closedGop);

// The last I picture at or before coded frame c; -1 when there is none.
int32_t keyFrameAtOrBefore(const std::vector<uint8_t>& types, int32_t c);

template <class ClosedGop>
int32_t decodeStartFor(const std::vector<uint8_t>& types, int32_t c, ClosedGop closedGop) {
  if (c < 0 || size_t(c) >= types.size()) return -1;
  if (types[size_t(c)] != 3) return keyFrameAtOrBefore(types, c);
  // The B picture's backward reference r1 (the last I or P before it) and forward
  // reference r0 (the one before r1).
  int32_t r1 = c - 1;
  while (r1 >= 0 && types[size_t(r1)] == 3) --r1;
  if (r1 < 0) return -1;
  if (types[size_t(r1)] == 1 && closedGop(r1)) return r1;
  int32_t r0 = r1 - 1;
  while (r0 >= 0 && types[size_t(r0)] == 3) --r0;
  if (r0 < 0) return -1;
  return keyFrameAtOrBefore(types, r0);
}

}  // namespace zem
