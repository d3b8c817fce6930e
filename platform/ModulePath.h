// The library's own module file, found from an address inside the library, and the
// load/unload hooks that compute process-wide paths once.
#pragma once

#include <string>

namespace zem {

// Full path (UTF-8) of the shared object (or executable) that holds this code.
std::string moduleFilePath();
// That path cut before its last '/'.
std::string moduleFolderPath();
// The library's private folder of run-time modules, "zemmpgidx" inside that folder (an
// installed library keeps its modules there; the build folder keeps them beside it).
std::string privateModuleFolderPath();
// The system's settings folder of an installed library: <prefix>/etc/zemmpgidx for a
// library in <prefix>/<libdir>, /etc/zemmpgidx for the prefix /usr; empty elsewhere
// (the build folder).
std::string systemSettingsFolderPath();
// libzemmpgidx.so.MAJOR in that folder: what a program carrying the core opens with
// dlopen to use the library as a plug-in host does (the build folder's library, or
// the installed one for the installed tool).
std::string libraryFilePath();

}  // namespace zem
