#include "index/IdxSubtitleOutput.h"

#include "subtitle/IndexSubtitleOutput.h"

std::unique_ptr<IIdxSubtitleOutput> createIdxSubtitleOutput() { return zem::subtitle::createIndexSubtitleOutput(); }
