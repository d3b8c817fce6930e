#include "platform/ModulePath.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace zem {
namespace {
int moduleAnchor = 0;  // any object inside this module will do for dladdr

std::string realPath(const std::string& p) {
  char buf[PATH_MAX];
  if (realpath(p.c_str(), buf)) return buf;
  return {};
}

std::string folderOf(const std::string& p) {
  auto slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

// A program that carries the core in itself (the installed zemidx) stands in for the
// library: when the installed library lies at the place the install rules put it
// relative to the program's folder, the modules and the settings file are the ones
// beside that library, exactly as for a host that links libzemmpgidx.so. In the build
// folder the path does not exist and the program's own folder is kept.
std::string installedLibraryFor(const std::string& program) {
#if defined(ZEM_PROGRAM_LIBRARY_FOLDER) && defined(ZEM_LIBRARY_FILE_NAME)
  std::string folder = folderOf(program);
  if (folder.empty()) return {};
  std::string candidate = folder + "/" ZEM_PROGRAM_LIBRARY_FOLDER "/" ZEM_LIBRARY_FILE_NAME;
  if (access(candidate.c_str(), F_OK) == 0) return realPath(candidate);
#else
  (void)program;
#endif
  return {};
}

}  // namespace

std::string moduleFilePath() {
  std::string program = realPath("/proc/self/exe");
  Dl_info info{};
  std::string self;
  if (dladdr(&moduleAnchor, &info) != 0 && info.dli_fname && *info.dli_fname) {
    self = realPath(info.dli_fname);
    if (self.empty()) self = info.dli_fname;
  }
  // Linked into the main program, dladdr may report its name as invoked (or nothing).
  if (self.empty() || self == program) {
    std::string library = installedLibraryFor(program);
    return library.empty() ? program : library;
  }
  return self;
}

std::string moduleFolderPath() { return folderOf(moduleFilePath()); }

std::string libraryFilePath() {
#ifdef ZEM_LIBRARY_FILE_NAME
  return moduleFolderPath() + "/" ZEM_LIBRARY_FILE_NAME;
#else
  return moduleFolderPath() + "/libzemmpgidx.so";
#endif
}

}  // namespace zem
