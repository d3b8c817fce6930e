#include "outside/avlib/AvLibrary.h"

#include <dlfcn.h>

#include <string>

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

// Plain storage that needs no destruction: it is never freed, neither at exit, where an
// object destroyed after it may still free a decoder through the stubs, nor when a host
// unloads the library, which must leave nothing allocated behind. The libraries stay
// open for the life of the process.
struct Loaded {
  void* handles[kLibraryCount];
  char error[kLibraryCount][1024];  // by library: its messages, cut at the buffer's end
  bool libraryComplete[kLibraryCount];
  bool complete;
};
Loaded state;

std::string lastDlError(const char* fallback) {
  const char* e = dlerror();
  return e ? e : fallback;
}

// Opens every library that opens and finds every function that is there, so that what
// did load still serves the few calls made without asking available() (an MD5, the log
// level).
bool load() {
  std::string errors[kLibraryCount];
  auto fail = [&errors](size_t library, const std::string& why) {
    std::string& error = errors[library];
    if (!error.empty()) error += "; ";
    error += why;
  };
  for (size_t i = 0; i < kLibraryCount; ++i) {
    dlerror();
    state.handles[i] = dlopen(kSonames[i], RTLD_NOW | RTLD_LOCAL);
    if (!state.handles[i]) fail(i, lastDlError(kSonames[i]));
  }
  for (size_t s = 0; s < detail::kFunctionCount; ++s) {
    const detail::Function& f = detail::kFunctions[s];
    void* handle = state.handles[size_t(f.library)];
    if (!handle) continue;  // the library's own failure is reported
    dlerror();
    detail::functionAddresses[s] = dlsym(handle, f.name);
    if (!detail::functionAddresses[s]) fail(size_t(f.library), lastDlError(f.name));
  }
  std::string error;
  for (size_t i = 0; i < kLibraryCount; ++i) {
    state.libraryComplete[i] = errors[i].empty();
    errors[i].copy(state.error[i], sizeof state.error[i] - 1);
    if (!errors[i].empty()) error += (error.empty() ? "" : "; ") + errors[i];
  }
  state.complete = error.empty();
  if (state.complete) {
    if (logEnabled()) {
      std::string names;
      for (const char* n : kSonames) names += std::string(names.empty() ? "" : ", ") + n;
      logWrite(LogLevel::Info, "AvLibrary", "loaded " + names);
    }
  } else {
    logWrite(LogLevel::Failure, "AvLibrary", "libav cannot be loaded whole, what needs the missing part fails: " + error);
  }
  return true;
}

const Loaded& loaded() {
  static const bool done = load();
  (void)done;
  return state;
}

}  // namespace

bool available() { return loaded().complete; }

bool available(std::initializer_list<Library> libraries) {
  const Loaded& l = loaded();
  for (Library library : libraries)
    if (!l.libraryComplete[size_t(library)]) return false;
  return true;
}

std::string loadError(std::initializer_list<Library> libraries) {
  const Loaded& l = loaded();
  std::string error;
  for (Library library : libraries) {
    const char* e = l.error[size_t(library)];
    if (*e) error += (error.empty() ? "" : "; ") + std::string(e);
  }
  return error;
}

std::string loadError() {
  return loadError({Library::avutil, Library::swresample, Library::avcodec, Library::avformat, Library::swscale});
}

size_t functionCount() { return detail::kFunctionCount; }

const char* functionName(size_t slot) {
  return slot < detail::kFunctionCount ? detail::kFunctions[slot].name : nullptr;
}

void* functionAddress(size_t slot) {
  loaded();
  return slot < detail::kFunctionCount ? detail::functionAddresses[slot] : nullptr;
}

}  // namespace zem::avlib
