// The libav libraries (libavutil, libswresample, libavcodec, libavformat, libswscale),
// opened on first use instead of linked. Linking them would load libav's whole tree of
// codec and format dependencies (about 130 shared objects) at every process start, also
// in processes that only index and never decode.
//
// AvStubs.cpp defines every libav function the library calls; each forwards to the
// function of the same name found in the loaded libraries. The first call of any of
// them, or of available(), loads the libraries by their sonames (the major versions of
// the headers the library was built with), once for the process and from any thread.
//
// The decoders ask available() before they open anything and fail as they do when
// libavcodec lacks a decoder. A function called anyway while its library is missing
// returns AVERROR(ENOSYS) (integer results), null (pointer results) or does nothing.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

namespace zem::avlib {

// The libraries, in the order they are loaded (each after those it depends on).
enum class Library { avutil, swresample, avcodec, avformat, swscale };

// True when every libav library loaded and every function the library calls was found.
// Loads the libraries on the first call.
bool available();
// True when each of the named libraries loaded with every function the library calls
// from it: a host without one library still has what needs only the others (a host
// without libswscale still decodes pictures and audio, and writes no PNG).
bool available(std::initializer_list<Library> libraries);

// What the decoders need: libavutil, libswresample and libavcodec.
inline bool decodersAvailable() { return available({Library::avutil, Library::swresample, Library::avcodec}); }

// The dynamic loader's messages of a failed load, "; " between them; empty when
// available(). The failure is also written to the log (ZEM_LOG) when it happens.
std::string loadError();
// The messages of the named libraries only; empty when available(libraries).
std::string loadError(std::initializer_list<Library> libraries);

// The libav functions the stubs forward to, by slot: name and the address found for it
// (null when it was not found). Both load the libraries like available().
size_t functionCount();
const char* functionName(size_t slot);
void* functionAddress(size_t slot);

namespace detail {

using avlib::Library;
inline constexpr size_t kLibraryCount = 5;

struct Function {
  Library library;
  const char* name;
};

// The table of AvStubs.cpp, in slot order, and the addresses the loader found for it.
extern const Function kFunctions[];
extern const size_t kFunctionCount;
extern void* functionAddresses[];

}  // namespace detail

}  // namespace zem::avlib
