// Pieces shared by the subtitle tests: sub-picture PES packets, DVD sub-picture units
// with a given stop delay, DVB subtitle units with a page time-out, and a reader of the
// ".pgs" chunk file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/ByteReader.h"
#include "support/StreamBuilder.h"

namespace subtest {

using zemtest::Bytes;

// One private-stream-1 packet of substream s carrying data (pts -1: none).
inline Bytes packet(uint8_t s, const Bytes& data, int64_t pts) {
  zemtest::StreamBuilder b;
  b.subpicture(s, data, pts);
  return b.bytes();
}

// A DVD sub-picture unit of size bytes (at least 16): pixel filler, then two control
// sequences, the first starting the display, the second stopping it after stopDelay
// (units of 1024/90000 s) and pointing at itself as the last one. fill tells units apart.
inline Bytes spuUnit(size_t size, uint16_t stopDelay, uint8_t fill = 0x55) {
  Bytes u(size, fill);
  const size_t c1 = size - 12, c2 = c1 + 6;
  auto put16 = [&](size_t at, size_t v) {
    u[at] = uint8_t(v >> 8);
    u[at + 1] = uint8_t(v);
  };
  put16(0, size);
  put16(2, c1);
  put16(c1, 0);
  put16(c1 + 2, c2);
  u[c1 + 4] = 0x01;  // STA_DSP
  u[c1 + 5] = 0xFF;
  put16(c2, stopDelay);
  put16(c2 + 2, c2);
  u[c2 + 4] = 0x02;  // STP_DSP
  u[c2 + 5] = 0xFF;
  return u;
}

// DVB subtitle PES data: data_identifier 0x20, stream id 0, optional leading segments,
// a page composition segment with page_time_out, the end marker.
inline Bytes dvbUnit(uint8_t pageTimeout, const Bytes& before = {}) {
  const Bytes page = {0x0F, 0x10, 0x00, 0x01, 0x00, 0x02, pageTimeout, 0x04};
  Bytes u(2 + before.size() + page.size() + 1, 0);
  u[0] = 0x20;
  std::copy(before.begin(), before.end(), u.begin() + 2);
  std::copy(page.begin(), page.end(), u.begin() + 2 + std::ptrdiff_t(before.size()));
  u.back() = 0xFF;
  return u;
}

struct PgsGroup {
  uint32_t timestamp, duration, offset, size;
};
struct PgsStreamIndex {
  uint32_t id = 0;
  std::vector<PgsGroup> groups;
};
struct PgsFile {
  uint32_t dataSize = 0;
  size_t infoAt = 0;
  uint32_t video[6] = {};
  std::vector<PgsStreamIndex> streams;
  Bytes bytes;
};

// Reads the whole chunk structure, failing the test on any deviation from the layout.
inline PgsFile readPgs(const Bytes& b) {
  PgsFile f;
  f.bytes = b;
  zem::ByteReader r(b.data(), b.size());
  auto tag = [&](const char* t) {
    const uint8_t* p = r.take(4);
    EXPECT_TRUE(p && std::string(reinterpret_cast<const char*>(p), 4) == t) << "expected tag " << t;
  };
  EXPECT_EQ(r.u32le(), 8u);
  tag("DVB ");
  f.dataSize = r.u32le();
  tag("DATA");
  EXPECT_GE(f.dataSize, 8u);
  if (!r.skip(f.dataSize - 8)) {
    ADD_FAILURE() << "DATA chunk runs past the file";
    return f;
  }
  f.infoAt = r.pos();
  EXPECT_EQ(r.u32le(), 32u);
  tag("INFO");
  for (auto& v : f.video) v = r.u32le();
  while (r.ok() && r.remaining() > 0) {
    PgsStreamIndex s;
    uint32_t strmSize = r.u32le();
    tag("STRM");
    s.id = r.u32le();
    EXPECT_EQ(r.u32le(), 1u);
    EXPECT_EQ(r.u32le(), 0u);
    uint32_t g = r.u32le();
    EXPECT_EQ(strmSize, 32 + 16 * g);
    EXPECT_EQ(r.u32le(), 8 + 16 * g);
    tag("IDX ");
    for (uint32_t i = 0; i < g && r.ok(); ++i) {
      PgsGroup e;
      e.timestamp = r.u32le();
      e.duration = r.u32le();
      e.offset = r.u32le();
      e.size = r.u32le();
      s.groups.push_back(e);
    }
    f.streams.push_back(s);
  }
  EXPECT_TRUE(r.ok()) << "truncated index chunks";
  return f;
}

// The bytes a group points at.
inline Bytes groupBytes(const PgsFile& f, const PgsGroup& g) {
  if (uint64_t(g.offset) + g.size > f.bytes.size()) return {};
  return Bytes(f.bytes.begin() + g.offset, f.bytes.begin() + g.offset + g.size);
}

}  // namespace subtest
