// DISC --title N for the commands that read one program stream (index, info, frame,
// keyframe, decode, audio, verify): the title's VOBs joined in order stand for the
// media, and its index is named after the title (TITLE_nn.idx in the VIDEO_TS folder).
#pragma once

#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace zemidx {

// Adds --title N to sub, stored in title.
void addTitleOption(CLI::App* sub, std::optional<unsigned>& title);

// With a title: reads the disc at media (a VIDEO_TS folder, its parent or VIDEO_TS.IFO),
// replaces media by the title's joined VOB paths and routes the library's index
// location for them to the title's index; returns that index path. Without a title:
// media stays, and "" comes back; a disc folder then fails with a hint at --title.
std::string useTitle(std::string& media, const std::optional<unsigned>& title);

}  // namespace zemidx
