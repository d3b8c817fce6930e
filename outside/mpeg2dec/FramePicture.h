// The one mapping from a decoded AVFrame to the adapter's DecodedPicture, shared by the
// decoder adapter and the linear decode so that both describe a picture alike.
#pragma once

#include "outside/mpeg2dec/Mpeg2VideoDecoder.h"

struct AVFrame;

namespace zem {

// Fills pic from f (planes, sizes, chroma format, picture type, field flags, sample
// aspect ratio); the tag is left -1 for the caller. False for a frame that is not
// planar Y'CbCr 4:2:0, 4:2:2 or 4:4:4.
bool pictureOfFrame(const AVFrame* f, DecodedPicture& pic);

}  // namespace zem
