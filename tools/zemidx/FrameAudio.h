// zemidx frame MEDIA N --audio K: the decoded audio of stream K for the span of video
// frame N, through the index reader's audio mode.
#pragma once

#include <string>

#include "zemidx/Command.h"

namespace zemidx {

void runFrameAudio(Context& ctx, const std::string& media, long long n, int stream, const std::string& out);

}  // namespace zemidx
