// Recovery from damage on real streams: every frame whose packets lie wholly outside
// the damaged bytes keeps its entry, the frame in progress at a damaged range may be
// lost, and the damaged ranges the writer reports cover the damage and no more than the
// packets it touched plus one pack. Damage of the kinds users meet: packet lengths
// overwritten with 0xFFFF (1, 5 and 20 packets of each stream type), a zeroed 2048-byte
// sector, a zeroed 64 KiB block, and one byte in 512 flipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <tuple>
#include <map>
#include <optional>
#include <set>

#include "IndexTestUtil.h"
#include "dvd/PSFileReader.h"
#include "index/MpgIdxFileWriter.h"
#include "support/Fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Span {
  int64_t start = 0;
  int64_t end = 0;  // exclusive
  bool intersects(int64_t a, int64_t b) const { return start < b && a < end; }
};

// Every packet of a program stream except pack headers and end codes.
std::vector<idxtest::Unit> allPackets(const Bytes& b) {
  std::vector<idxtest::Unit> out;
  for (const idxtest::Unit& u : idxtest::units(b))
    if (u.id != 0xBA && u.id != 0xB9) out.push_back(u);
  return out;
}

// One entry of a table, reduced to what identifies it, with the bytes its frame spans:
// from the start of the packet it begins in to the end of the packet it ends in.
struct Entry {
  uint64_t packetPos = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint64_t extra = 0;  // picture type, or the 5-byte time stamp
  Span span;
  bool operator<(const Entry& o) const {
    return std::tie(packetPos, offset, size, extra) < std::tie(o.packetPos, o.offset, o.size, o.extra);
  }
};

bool sameStream(const idxtest::Packet& a, const idxtest::Packet& b) {
  const bool va = a.id >= 0xE0 && a.id <= 0xEF, vb = b.id >= 0xE0 && b.id <= 0xEF;
  if (va || vb) return va && vb;
  return a.id == b.id && (a.id != 0xBD || a.substream == b.substream);
}

Span spanOf(const std::vector<idxtest::Packet>& packets, uint64_t pos, uint64_t bytes) {
  auto it = std::find_if(packets.begin(), packets.end(), [&](const idxtest::Packet& p) { return uint64_t(p.start) == pos; });
  if (it == packets.end()) return {int64_t(pos), int64_t(pos) + 1};
  const idxtest::Packet first = *it;
  Span s{first.start, int64_t(first.payload + first.payloadLength)};
  uint64_t left = bytes;
  for (; it != packets.end(); ++it) {
    if (!sameStream(*it, first)) continue;
    s.end = int64_t(it->payload + it->payloadLength);
    if (left <= it->payloadLength) break;
    left -= it->payloadLength;
  }
  return s;
}

// Tables of an index by stream: video under 0, audio under its stream id (the probe's
// order of the streams may change when their first packets are damaged).
std::map<uint32_t, std::vector<Entry>> tables(const zem::idx::IdxFileImage& img,
                                              const std::vector<idxtest::Packet>& packets) {
  std::map<uint32_t, std::vector<Entry>> out;
  out[0];
  for (const auto& e : img.videoEntries) {
    Entry x{e.packetPos, e.offset, e.frameSize, e.pictureType, {}};
    if (!packets.empty()) x.span = spanOf(packets, e.packetPos, uint64_t(e.offset) + e.frameSize);
    out[0].push_back(x);
  }
  for (size_t t = 0; t < img.audio.size(); ++t)
    for (const auto& e : img.audio[t].entries) {
      Entry x{e.packetPos, e.offset, e.frameLength, idxtest::timeStampBits(e.timeStamp), {}};
      if (!packets.empty()) x.span = spanOf(packets, e.packetPos, uint64_t(e.offset) + e.frameLength);
      out[img.audio[t].head.streamId].push_back(x);
    }
  return out;
}

struct Damage {
  std::string name;
  Bytes bytes;
  std::vector<Span> spans;  // the bytes changed
  bool located = true;      // the reported ranges must cover and stay near the spans
};

// Packets with their length set to 0xFFFF: count of them, spread evenly over the
// packets that match.
template <class Pred>
std::optional<Damage> lengthDamage(const Bytes& clean, const std::vector<idxtest::Unit>& all, const std::string& kind,
                                   size_t count, Pred match) {
  std::vector<idxtest::Unit> chosen;
  for (const auto& p : all)
    if (match(p)) chosen.push_back(p);
  if (chosen.size() < count) return std::nullopt;
  Damage d{kind + " x" + std::to_string(count), clean, {}, true};
  for (size_t k = 0; k < count; ++k) {
    const idxtest::Unit& p = chosen[(2 * k + 1) * chosen.size() / (2 * count)];
    d.bytes[size_t(p.start) + 4] = 0xFF;
    d.bytes[size_t(p.start) + 5] = 0xFF;
    d.spans.push_back({p.start + 4, p.start + 6});
  }
  return d;
}

std::vector<Damage> damages(const Bytes& clean) {
  const auto all = allPackets(clean);
  std::vector<Damage> out;
  struct Kind {
    const char* name;
    std::function<bool(const idxtest::Unit&)> match;
  };
  const Kind kinds[] = {
      {"video", [](const idxtest::Unit& p) { return p.id >= 0xE0 && p.id <= 0xEF; }},
      {"mpeg audio", [](const idxtest::Unit& p) { return p.id >= 0xC0 && p.id <= 0xDF; }},
      {"ac-3", [](const idxtest::Unit& p) { return p.id == 0xBD && p.substream >= 0x80 && p.substream <= 0x87; }},
      {"lpcm", [](const idxtest::Unit& p) { return p.id == 0xBD && p.substream >= 0xA0 && p.substream <= 0xAF; }},
      {"padding or private stream 2", [](const idxtest::Unit& p) { return p.id == 0xBE || p.id == 0xBF; }},
  };
  for (const Kind& k : kinds)
    for (size_t count : {1, 5, 20})
      if (auto d = lengthDamage(clean, all, k.name, count, k.match)) out.push_back(std::move(*d));

  const size_t sector = (clean.size() / 2048 / 2) * 2048;
  Damage z{"zeroed sector", clean, {{int64_t(sector), int64_t(sector + 2048)}}, true};
  std::fill(z.bytes.begin() + long(sector), z.bytes.begin() + long(sector + 2048), 0);
  out.push_back(std::move(z));

  const size_t at = clean.size() / 3 + 777, len = 65536;
  Damage b{"zeroed 64 KiB block", clean, {{int64_t(at), int64_t(at + len)}}, true};
  std::fill(b.bytes.begin() + long(at), b.bytes.begin() + long(at + len), 0);
  out.push_back(std::move(b));

  Damage f{"one byte in 512 flipped", clean, {}, false};
  uint32_t seed = 20261223;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (size_t n = 0; n < clean.size() / 512; ++n) {
    const size_t pos = 14 + next() % (clean.size() - 14);
    f.bytes[pos] ^= uint8_t(1u << (next() >> 29));
    f.spans.push_back({int64_t(pos), int64_t(pos + 1)});
  }
  out.push_back(std::move(f));
  return out;
}

class DamageRecovery : public ::testing::TestWithParam<const char*> {};

TEST_P(DamageRecovery, FramesOutsideTheDamageKeepTheirEntries) {
  const std::string file = zemtest::fixture(GetParam());
  ASSERT_FALSE(file.empty());
  const Bytes clean = zemtest::readFileBytes(file);
  const std::string dir = zemtest::tempDir();
  const idxtest::DamagedJob ref = idxtest::indexBytes(clean, dir);
  ASSERT_EQ(ref.job, 1);
  ASSERT_TRUE(ref.image);
  EXPECT_TRUE(ref.damaged.empty()) << "an intact stream reports no damage";
  const auto cleanPackets = idxtest::demux(clean);
  const auto all = allPackets(clean);
  const auto want = tables(*ref.image, cleanPackets);

  for (const Damage& d : damages(clean)) {
    SCOPED_TRACE(d.name);
    const idxtest::DamagedJob r = idxtest::indexBytes(d.bytes, dir);
    ASSERT_EQ(r.job, 1);
    ASSERT_TRUE(r.image);
    auto got = tables(*r.image, {});

    if (d.located) {
      // Every changed byte lies in a reported range; every range lies within the
      // packets the damage touched, plus one pack behind them.
      for (const Span& s : d.spans) {
        bool covered = std::any_of(r.damaged.begin(), r.damaged.end(),
                                   [&](const PsDamagedRange& g) { return g.start <= s.start && s.end <= g.end; });
        EXPECT_TRUE(covered) << "damage at " << s.start << ".." << s.end << " not reported";
      }
      for (const PsDamagedRange& g : r.damaged) {
        bool near = false;
        for (const Span& s : d.spans) {
          int64_t from = s.start, to = s.end;
          for (const idxtest::Unit& p : all)
            if (p.start < s.end && s.start < p.end) {
              from = std::min(from, p.start);
              to = std::max(to, p.end);
            }
          near = near || (from <= g.start && g.end <= to + 2048);
        }
        EXPECT_TRUE(near) << "reported range " << g.start << ".." << g.end << " is larger than the damage";
      }
    }

    // Frames whose packets lie outside the changed bytes and the reported ranges keep
    // their entries; the one frame in progress where a range begins may be lost.
    for (const auto& [t, entries] : want) {
      SCOPED_TRACE(t == 0 ? std::string("video") : "audio stream " + std::to_string(t));
      const std::set<Entry> have(got[t].begin(), got[t].end());
      std::set<size_t> inProgress;
      for (const PsDamagedRange& g : r.damaged) {
        size_t last = SIZE_MAX;
        for (size_t k = 0; k < entries.size() && entries[k].span.start < g.start; ++k) last = k;
        if (last != SIZE_MAX) inProgress.insert(last);
      }
      // LPCM frames are counted in bytes: behind damage of unknown extent the count
      // starts again at the next packet, so later frames are still all there but cut
      // at other places; after the loss of one packet of known size it keeps its place.
      const bool lpcm = t >= 0xBDA0 && t <= 0xBDAF;
      const bool unknownExtent = d.name.find(" x") == std::string::npos;
      int64_t restart = INT64_MAX;
      if (lpcm && unknownExtent && !r.damaged.empty()) {
        restart = r.damaged.front().start;
        size_t after = 0, afterGot = 0;
        for (const Entry& e : entries) after += e.span.start >= r.damaged.back().end;
        for (const Entry& e : got[t]) afterGot += int64_t(e.packetPos) >= r.damaged.back().end;
        EXPECT_GE(afterGot + 1, after) << "LPCM frames behind the damage";
      }
      size_t lost = 0, kept = 0;
      for (size_t k = 0; k < entries.size(); ++k) {
        const Entry& e = entries[k];
        bool touched = inProgress.count(k) > 0 || e.span.end > restart;
        for (const Span& s : d.spans) touched = touched || e.span.intersects(s.start, s.end);
        for (const PsDamagedRange& g : r.damaged) touched = touched || e.span.intersects(g.start, g.end);
        if (touched) continue;
        if (have.count(e))
          ++kept;
        else if (++lost <= 3)
          ADD_FAILURE() << "entry " << k << " (packet " << e.packetPos << ", offset " << e.offset << ") lost";
      }
      EXPECT_EQ(lost, 0u) << kept << " kept";
    }

    // One bad length does not throw the probe's inventory off.
    if (d.spans.size() == 1 && d.name.find(" x1") != std::string::npos) {
      QE_DVD_TITLE_INFO info, cleanInfo;
      ASSERT_TRUE(probeProgramStream(CString(dir + "/in.vob"), info));
      zemtest::writeFileBytes(dir + "/clean.vob", clean);
      ASSERT_TRUE(probeProgramStream(CString(dir + "/clean.vob"), cleanInfo));
      ASSERT_EQ(info.audioCount, cleanInfo.audioCount);
      for (uint16_t k = 0; k < info.audioCount; ++k) EXPECT_EQ(info.audioInfo[k].streamId, cleanInfo.audioInfo[k].streamId);
      EXPECT_EQ(info.width, cleanInfo.width);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RealStreams, DamageRecovery,
                         ::testing::Values("pal_ac3_mp2.vob", "ntsc_ac3_lpcm.vob", "mplex.vob"),
                         [](const auto& info) {
                           std::string n = info.param;
                           std::replace(n.begin(), n.end(), '.', '_');
                           return n;
                         });

}  // namespace
