#include "outside/avlib/AvLibrary.h"

#include <dlfcn.h>

#include <vector>

#include "outside/log/LogManager.h"

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
#include <libswscale/version.h>
}

namespace zem::avlib {
namespace {

using detail::kLibraryCount;
using detail::Library;

// By Library: the sonames of the major versions the headers describe, whose interface
// the stubs were compiled against.
constexpr const char* kSonames[kLibraryCount] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
    "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
};

struct Loaded {
  void* handles[kLibraryCount] = {};
  std::vector<void*> addresses;  // by slot
  std::string error;
  bool complete = false;
};

std::string lastDlError(const char* fallback) {
  const char* e = dlerror();
  return e ? e : fallback;
}

// Opens every library that opens and finds every function that is there, so that what
// did load still serves the few calls made without asking available() (an MD5, the log
// level); the handles stay open for the life of the process.
Loaded* load() {
  auto* l = new Loaded;
  l->addresses.assign(detail::kFunctionCount, nullptr);
  auto fail = [l](const std::string& why) {
    if (!l->error.empty()) l->error += "; ";
    l->error += why;
  };
  for (size_t i = 0; i < kLibraryCount; ++i) {
    dlerror();
    l->handles[i] = dlopen(kSonames[i], RTLD_NOW | RTLD_LOCAL);
    if (!l->handles[i]) fail(lastDlError(kSonames[i]));
  }
  for (size_t s = 0; s < detail::kFunctionCount; ++s) {
    const detail::Function& f = detail::kFunctions[s];
    void* handle = l->handles[size_t(f.library)];
    if (!handle) continue;  // the library's own failure is reported
    dlerror();
    l->addresses[s] = dlsym(handle, f.name);
    if (!l->addresses[s]) fail(lastDlError(f.name));
  }
  l->complete = l->error.empty();
  if (l->complete) {
    if (logEnabled()) {
      std::string names;
      for (const char* n : kSonames) names += std::string(names.empty() ? "" : ", ") + n;
      logWrite(LogLevel::Info, "AvLibrary", "loaded " + names);
    }
  } else {
    logWrite(LogLevel::Failure, "AvLibrary", "libav cannot be loaded, nothing is decoded: " + l->error);
  }
  return l;
}

// Never destroyed: a decoder freed by another object's destructor at exit still calls
// through the table.
const Loaded& loaded() {
  static const Loaded* const l = load();
  return *l;
}

}  // namespace

bool available() { return loaded().complete; }

const std::string& loadError() { return loaded().error; }

size_t functionCount() { return detail::kFunctionCount; }

const char* functionName(size_t slot) {
  return slot < detail::kFunctionCount ? detail::kFunctions[slot].name : nullptr;
}

void* functionAddress(size_t slot) {
  const Loaded& l = loaded();
  return slot < l.addresses.size() ? l.addresses[slot] : nullptr;
}

}  // namespace zem::avlib
