// Run-time loading of the library's companion modules.
//
// A module named "NAME.dll" is the file "libNAME.so" in the library's private module
// folder ("zemmpgidx" beside the library's own module file, where an installed library
// keeps it) or else beside the library's module file itself, and it is opened by that absolute path only: the dynamic linker's
// search path is never consulted, so a stray library elsewhere cannot stand in.
#pragma once

#include <string>

namespace zem {

using ModuleHandle = void*;

// "<module folder>/zemmpgidx/libNAME.so" when that file exists, else
// "<module folder>/libNAME.so", for "NAME.dll" (or "NAME"); empty for a name that is
// not a plain file name.
std::string modulePathForName(const std::string& dllName);

// Loads the module; null when it is missing or cannot be loaded.
ModuleHandle loadModule(const std::string& dllName);
// The module when it is already loaded in this process, without loading it; the
// handle must be released with freeModule.
ModuleHandle findLoadedModule(const std::string& dllName);
void* findSymbol(ModuleHandle module, const char* name);
void freeModule(ModuleHandle module);

}  // namespace zem
