// zemidx index -: the program stream from standard input, pushed in buffers through the
// buffer-fed index writer as it arrives.
#pragma once

#include <string>

#include "zemidx/Command.h"

namespace zemidx {

// output: the index file (required); pgs: the sub-pictures' ".pgs" output, or empty;
// stallSeconds: how long a pause of standard input is waited for (0: as long as it
// stays open).
void runIndexStdin(Context& ctx, const std::string& output, const std::string& pgs, double stallSeconds);

}  // namespace zemidx
