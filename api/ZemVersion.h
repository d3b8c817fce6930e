// Library version, for hosts and for `zemidx --version`.
#pragma once

#include "api/ZemApi.h"

extern "C" ZEM_API const char* ZEM_GetLibraryVersion();
