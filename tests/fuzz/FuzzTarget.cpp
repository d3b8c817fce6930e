// The libFuzzer program of one target: ZEM_FUZZ_TARGET names the entry function of
// tests/regress/FuzzEntries.cpp that receives every input.
#include <cstdio>
#include <cstdlib>

#include "FuzzEntries.h"

#ifndef ZEM_FUZZ_TARGET
#error "ZEM_FUZZ_TARGET must name the target"
#endif

namespace {
const zemfuzz::Entry* entry() {
  static const zemfuzz::Entry* e = [] {
    const zemfuzz::Entry* found = zemfuzz::findEntry(ZEM_FUZZ_TARGET);
    if (!found) {
      std::fprintf(stderr, "no fuzz entry named %s\n", ZEM_FUZZ_TARGET);
      std::abort();
    }
    return found;
  }();
  return e;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  entry()->run(data, size);
  return 0;
}
