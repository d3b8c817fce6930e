// The module links libavcodec, libavutil and libswresample itself, so whenever the module
// is loaded they are too: the adapters compiled into it find libav always there.
#include "outside/avlib/AvLibrary.h"

namespace zem::avlib {

bool available() { return true; }

}  // namespace zem::avlib
