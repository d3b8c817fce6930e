#include "zemidx/DisplayNumbers.h"

#include <vector>

#include "mpeg/MpegSyntax.h"
#include "zemidx/Command.h"
#include "zemidx/ReaderCommon.h"

namespace zemidx {

zem::DisplayOrder displayOrderOf(QeMpgIdxFileReader& reader) {
  const uint32_t count = reader.frameCount();
  std::vector<uint8_t> types(count, 0);
  int32_t firstKey = -1;
  for (uint32_t i = 0; i < count; ++i) {
    int size = 0, type = 0;
    // A frame that cannot be served keeps type 0, so the positions in types still match the coded
    // frame numbers.
    if (reader.GetFrame(nullptr, int(i), &size, type) > 0) types[i] = uint8_t(type);
    if (firstKey < 0 && types[i] == 1) firstKey = int32_t(i);
  }
  bool closed = false;
  if (firstKey >= 0) {
    int size = 0, type = 0;
    if (reader.GetFrame(nullptr, firstKey, &size, type) > 0 && size > 4) {
      std::vector<uint8_t> bytes(size_t(size) + 1);
      if (reader.GetFrame(bytes.data(), firstKey, &size, type) > 0) {
        // The GOP header, when there is one, precedes the I picture's header.
        const size_t n = size_t(size), limit = n - 3;
        // The limit of n - 3 keeps the code byte at i + 3 inside the frame: with n = 10, i stops
        // at 6 and reads byte 9.
        for (size_t i = zem::findStartCode(bytes.data(), 0, limit); i < limit;
             i = zem::findStartCode(bytes.data(), i + 3, limit)) {
          const uint8_t code = bytes[i + 3];
          if (code == zem::kPictureStartCode) break;
          if (code == zem::kGroupStartCode) {
            auto gop = zem::parseGroupOfPicturesHeader(bytes.data() + i + 4, n - i - 4);
            closed = gop && gop->closed_gop;
            break;
          }
        }
      }
    }
  }
  return zem::computeDisplayOrder(types, closed);
}

nlohmann::json displayNumberJson(const zem::DisplayOrder& order, int64_t c) {
  if (c < 0 || size_t(c) >= order.codedToDisplay.size() || order.codedToDisplay[size_t(c)] < 0) return nullptr;
  return order.codedToDisplay[size_t(c)];
}

long long codedFrameOfPicture(const std::string& media, long long n) {
  QeMpgIdxFileReader reader;
  openIndexedStream(reader, media);
  const zem::DisplayOrder order = displayOrderOf(reader);
  const size_t shown = order.displayToCoded.size();
  // The bound is the number of pictures shown, which can be lower than the frame count.
  if (n < 0 || size_t(n) >= shown)
    throw Failure("picture " + std::to_string(n) + " out of range: " + media + " shows " + std::to_string(shown) +
                  " pictures in display order");
  return order.displayToCoded[size_t(n)];
}

}  // namespace zemidx
