// The module links libavcodec, libavutil and libswresample itself, so whenever the module
// is loaded they are too: the adapters compiled into it find libav always there (they
// ask only for those three).
#include "outside/avlib/AvLibrary.h"

namespace zem::avlib {

bool available() { return true; }
bool available(std::initializer_list<Library>) { return true; }

}  // namespace zem::avlib
