/*
 * Returns the version string the build defines, or else the fallback.
 */
#include "api/ZemVersion.h"

#ifndef ZEM_VERSION_STRING
#define ZEM_VERSION_STRING "0.0.0"
#endif

extern "C" const char* ZEM_GetLibraryVersion() { return ZEM_VERSION_STRING; }
