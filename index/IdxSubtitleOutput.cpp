#include "index/IdxSubtitleOutput.h"

std::unique_ptr<IIdxSubtitleOutput> createIdxSubtitleOutput() { return nullptr; }
