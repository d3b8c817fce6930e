#include "platform/ModulePath.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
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

[[maybe_unused]] bool exists(const std::string& p) { return !p.empty() && access(p.c_str(), F_OK) == 0; }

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
  if (exists(candidate)) return realPath(candidate);
#else
  (void)program;
#endif
  return {};
}

// The file of the loaded object that holds this code. The dynamic linker's map names a
// shared object by the absolute path it opened; the main program's entry has an empty
// name (dladdr then reports the program's argv[0], a bare "zemidx" when it was started
// from PATH, which means nothing in the current directory), so the main program is
// named by /proc/self/exe instead.
std::string objectFileOfThisCode(bool* isMainProgram) {
  *isMainProgram = false;
  Dl_info info{};
  struct link_map* map = nullptr;
  if (dladdr1(&moduleAnchor, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 && map &&
      map->l_name && *map->l_name) {
    std::string self = realPath(map->l_name);
    if (!self.empty()) return self;
  }
  *isMainProgram = true;
  return realPath("/proc/self/exe");
}

}  // namespace

std::string moduleFilePath() {
  bool mainProgram = false;
  std::string self = objectFileOfThisCode(&mainProgram);
  if (mainProgram) {
    std::string library = installedLibraryFor(self);
    return library.empty() ? self : library;
  }
  return self;
}

std::string moduleFolderPath() { return folderOf(moduleFilePath()); }

std::string privateModuleFolderPath() {
  std::string folder = moduleFolderPath();
  if (folder.empty()) return {};
#ifdef ZEM_PRIVATE_MODULE_SUBDIR
  return folder + "/" ZEM_PRIVATE_MODULE_SUBDIR;
#else
  return folder + "/zemmpgidx";
#endif
}

std::string systemSettingsFolderPath() {
#ifdef ZEM_INSTALL_LIBDIR
  // <prefix>/<libdir> -> <prefix>/etc, and /etc for the prefix /usr, as the install
  // rules place the system configuration.
  std::string folder = moduleFolderPath();
  const std::string libdir = "/" ZEM_INSTALL_LIBDIR;
  if (folder.size() <= libdir.size() || folder.compare(folder.size() - libdir.size(), libdir.size(), libdir) != 0)
    return {};
  std::string prefix = folder.substr(0, folder.size() - libdir.size());
  return (prefix == "/usr" ? std::string("/etc") : prefix + "/etc") + "/zemmpgidx";
#else
  return {};
#endif
}

std::string libraryFilePath() {
#ifdef ZEM_LIBRARY_FILE_NAME
  return moduleFolderPath() + "/" ZEM_LIBRARY_FILE_NAME;
#else
  return moduleFolderPath() + "/libzemmpgidx.so";
#endif
}

}  // namespace zem
