// The DVD sub-picture palette used when no title set information gives one: sixteen
// entries of Y, Cr, Cb in the low three bytes, as the program chain stores its own.
#pragma once

#include <cstdint>

namespace zem {

inline constexpr uint32_t kDvdDefaultPalette[16] = {
    0x108080, 0x2B8080, 0xEB8080, 0x51EF5A, 0x7D8080, 0xB48080, 0xA910A5, 0x6ADDCA,
    0xD29210, 0x1C76B8, 0x50505A, 0x30B86D, 0x5D4792, 0x3DAFA5, 0x718947, 0xEB8080,
};

}  // namespace zem
