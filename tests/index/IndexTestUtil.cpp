/*
 * Walks program streams and runs the index writer on them, so that tests can compare its entries
 * with bytes found independently. demux and units step through the bytes by the lengths stored in
 * them, and gather follows the packets from demux to collect what an index entry points at. The
 * two job runners set the input, then the output, then call StartSync, and decode the index file
 * found afterwards.
 */
#include "IndexTestUtil.h"

#include <algorithm>
#include <filesystem>

#include "index/MpgIdxFileWriter.h"
#include "support/Fixtures.h"

namespace idxtest {

std::vector<Packet> demux(const Bytes& b) {
  std::vector<Packet> out;
  size_t i = 0;
  while (i + 6 <= b.size()) {
    if (!(b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1)) {
      ++i;  // resynchronise on damaged input
      continue;
    }
    uint8_t id = b[i + 3];
    if (id == 0xBA) {
      if (i + 14 > b.size()) break;
      // The low three bits of byte 13 count the stuffing bytes that follow the 14-byte pack
      // header.
      i += 14 + (b[i + 13] & 7);
      continue;
    }
    if (id == 0xB9) {
      i += 4;
      continue;
    }
    size_t L = size_t(b[i + 4]) << 8 | b[i + 5];
    size_t end = std::min(b.size(), i + 6 + L);
    // Padding (BE) and private stream 2 (BF) carry no optional PES header, so their byte 8 is not
    // a header length. The test against end keeps that byte inside the packet.
    if (id >= 0xBD && id != 0xBE && id != 0xBF && id != 0xBB && i + 9 <= end) {
      Packet p;
      p.start = int64_t(i);
      p.id = id;
      size_t h = b[i + 8];
      p.payload = i + 9 + h;
      if (id == 0xBD && p.payload < end) {
        p.substream = b[p.payload];
        size_t sub = (p.substream >= 0xA0 && p.substream <= 0xAF) ? 7 : (p.substream >= 0x80 && p.substream <= 0x87) ? 4 : 1;
        p.payload += sub;
      }
      // A header length that runs past the packet gives an empty payload here instead of an
      // unsigned subtraction that wraps.
      p.payloadLength = p.payload <= end ? end - p.payload : 0;
      out.push_back(p);
    }
    i += 6 + L;
  }
  return out;
}

Bytes gather(const Bytes& ps, const std::vector<Packet>& packets, uint64_t packetPos, uint32_t offset, uint64_t size) {
  auto it = std::find_if(packets.begin(), packets.end(), [&](const Packet& p) { return uint64_t(p.start) == packetPos; });
  if (it == packets.end()) return {};
  const uint8_t id = it->id, sub = it->substream;
  auto sameStream = [&](const Packet& p) {
    bool video = id >= 0xE0 && id <= 0xEF;
    if (video) return p.id >= 0xE0 && p.id <= 0xEF;
    return p.id == id && (id != 0xBD || p.substream == sub);
  };
  Bytes out;
  size_t skip = offset;
  for (; it != packets.end() && out.size() < size; ++it) {
    if (!sameStream(*it)) continue;
    size_t n = it->payloadLength;
    size_t from = std::min(skip, n);
    // What is left of the offset carries into the stream's next packet: 10 with a 4-byte payload
    // leaves 6.
    skip -= from;
    size_t take = std::min<uint64_t>(n - from, size - out.size());
    out.insert(out.end(), ps.begin() + long(it->payload + from), ps.begin() + long(it->payload + from + take));
  }
  return out;
}

JobResult indexFile(const std::string& path, const std::string& idxPath, int workMode) {
  JobResult r;
  QeMpgIdxFileWriter w;
  w.SetWorkMode(workMode);
  if (w.SetInputFile(CString(path)) <= 0) {
    r.result = -1;
    return r;
  }
  w.SetOutputFile(CString(idxPath));
  r.result = w.StartSync();
  MPG_IDX_PROGRESS_INFO p{};
  w.GetProgress(p);
  r.percent = p.percent;
  r.finished = p.finished;
  Bytes bytes = zemtest::readFileBytes(idxPath);
  if (!bytes.empty()) r.image = zem::idx::decodeFile(bytes.data(), bytes.size());
  return r;
}

std::vector<Unit> units(const Bytes& b) {
  std::vector<Unit> out;
  size_t i = 0;
  while (i + 6 <= b.size()) {
    if (b[i] || b[i + 1] || b[i + 2] != 1) {
      ++i;
      continue;
    }
    Unit u;
    u.start = int64_t(i);
    u.id = b[i + 3];
    size_t n = 4;
    if (u.id == 0xBA)
      n = i + 14 <= b.size() ? 14 + (b[i + 13] & 7) : b.size() - i;
    else if (u.id != 0xB9)
      n = 6 + (size_t(b[i + 4]) << 8 | b[i + 5]);
    if (u.id == 0xBD && i + 9 < b.size() && i + 9 + b[i + 8] < b.size()) u.substream = b[i + 9 + b[i + 8]];
    u.end = int64_t(std::min(b.size(), i + n));
    out.push_back(u);
    i += n;
  }
  return out;
}

uint64_t timeStampBits(const uint8_t stamp[5]) {
  uint64_t v = 0;
  // Byte 0 ends up highest although the stamp is stored low byte first, so the result suits
  // equality checks but is not the time: 90000 gives 0x905F010000.
  for (int k = 0; k < 5; ++k) v = v << 8 | stamp[k];
  return v;
}

DamagedJob indexBytes(const Bytes& ps, const std::string& dir) {
  const std::string path = dir + "/in.vob", idx = dir + "/in.idx";
  zemtest::writeFileBytes(path, ps);
  // An index left by an earlier call in the same folder would otherwise be decoded as this job's.
  std::filesystem::remove(idx);
  DamagedJob r;
  QeMpgIdxFileWriter w;
  if (w.SetInputFile(CString(path)) != 1) return r;
  w.SetOutputFile(CString(idx));
  r.job = w.StartSync();
  r.damaged = w.damagedRanges();
  if (std::filesystem::exists(idx)) {
    const Bytes b = zemtest::readFileBytes(idx);
    r.image = zem::idx::decodeFile(b.data(), b.size());
  }
  return r;
}

}  // namespace idxtest
