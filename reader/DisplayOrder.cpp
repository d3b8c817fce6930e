#include "reader/DisplayOrder.h"

namespace zem {

int32_t keyFrameAtOrBefore(const std::vector<uint8_t>& types, int32_t c) {
  if (c < 0) return -1;
  if (size_t(c) >= types.size()) c = int32_t(types.size()) - 1;
  while (c >= 0 && types[size_t(c)] != 1) --c;
  return c;
}

DisplayOrder computeDisplayOrder(const std::vector<uint8_t>& types, bool firstGopClosed) {
  DisplayOrder o;
  const size_t n = types.size();
  o.codedToDisplay.assign(n, -1);
  o.displayToCoded.reserve(n);
  auto show = [&o](size_t c) {
    o.codedToDisplay[c] = int32_t(o.displayToCoded.size());
    o.displayToCoded.push_back(int32_t(c));
  };
  bool started = false;  // the first I picture has been met
  int references = 0;    // I and P pictures decoded since then
  int64_t held = -1;     // the reference picture not yet shown
  for (size_t c = 0; c < n; ++c) {
    const uint8_t t = types[c];
    if (!started) {
      if (t != 1) continue;
      started = true;
    }
    if (t == 3) {
      // Without a forward reference a B picture can only be reconstructed when its
      // GOP is closed (it then predicts from the following I picture alone).
      if (references < 2 && !firstGopClosed) continue;
      show(c);
      continue;
    }
    if (held >= 0) show(size_t(held));
    held = int64_t(c);
    ++references;
  }
  if (held >= 0) show(size_t(held));
  return o;
}

}  // namespace zem
