// Export control and the basic integer types of the public interface.
#pragma once

#include <cstdint>

#if defined(__GNUC__)
#define ZEM_API __attribute__((visibility("default")))
#else
#define ZEM_API
#endif

// C linkage for the plug-in entry point.
#define ZEM_C_API extern "C" ZEM_API
