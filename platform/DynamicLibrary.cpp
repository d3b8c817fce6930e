/*
 * Turns a module name into one absolute path and hands that path to dlopen, either to load the
 * module or to probe for it. Both routes resolve the name the same way, so a probe looks for the
 * file a load would open. A non-null handle from either route is a counted reference that
 * freeModule gives back.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

#include <unistd.h>

#include <cctype>

#include "platform/ModulePath.h"

namespace zem {

std::string modulePathForName(const std::string& dllName) {
  std::string base = dllName;
  if (base.size() > 4) {
    std::string ext = base.substr(base.size() - 4);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Any letter case of the suffix is cut: "Abc.DLL" becomes "Abc" and resolves to libAbc.so.
    if (ext == ".dll") base.resize(base.size() - 4);
  }
  if (base.empty() || base.find('/') != std::string::npos || base == "." || base == "..") return {};
  std::string folder = moduleFolderPath();
  if (folder.empty()) return {};
  // An installed library keeps its modules in its private folder; the build folder
  // keeps them beside the library.
  std::string priv = privateModuleFolderPath() + "/lib" + base + ".so";
  if (access(priv.c_str(), F_OK) == 0) return priv;
  return folder + "/lib" + base + ".so";
}

ModuleHandle loadModule(const std::string& dllName) {
  std::string path = modulePathForName(dllName);
  if (path.empty()) return nullptr;
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

ModuleHandle findLoadedModule(const std::string& dllName) {
  std::string path = modulePathForName(dllName);
  if (path.empty()) return nullptr;
  // RTLD_NOLOAD gives null for a module not yet resident, but raises the count of one that is.
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
}

void* findSymbol(ModuleHandle module, const char* name) {
  return module ? dlsym(module, name) : nullptr;
}

void freeModule(ModuleHandle module) {
  if (module) dlclose(module);
}

}  // namespace zem
