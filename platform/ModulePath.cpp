#include "platform/ModulePath.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

namespace zem {
namespace {
int moduleAnchor = 0;  // any object inside this module will do for dladdr
}

std::string moduleFilePath() {
  Dl_info info{};
  if (dladdr(&moduleAnchor, &info) == 0 || !info.dli_fname || !*info.dli_fname) {
    // Linked into the main program: dladdr may report its name as invoked.
    char buf[PATH_MAX];
    if (realpath("/proc/self/exe", buf)) return buf;
    return {};
  }
  char buf[PATH_MAX];
  if (realpath(info.dli_fname, buf)) return buf;
  return info.dli_fname;
}

std::string moduleFolderPath() {
  std::string p = moduleFilePath();
  auto slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

}  // namespace zem
