// After damage the index holds every frame the damage spared, exactly as the intact
// file's index has it: real streams damaged at fixed places (overwritten packet lengths,
// a zeroed sector, 64 KiB of random bytes), their entries outside the damage compared
// one for one with the intact index. A frame is spared when none of its bytes and none
// of the headers of the packets that carry it were changed; the first frame behind a
// damaged range is such a frame as soon as it begins in an intact packet (a frame under
// way across a range may be lost: the scan cannot tell which stream lost bytes there). Each reported
// damaged range covers the changed bytes and lies within the packs and packets the
// damage touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "IndexTestUtil.h"
#include "index/MpgIdxFileWriter.h"
#include "support/Fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Span {
  int64_t start = 0;
  int64_t end = 0;  // exclusive
  bool intersects(const Span& o) const { return start < o.end && o.start < end; }
};

struct Entry {
  uint64_t packetPos = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint64_t extra = 0;  // picture type, or the 5-byte time stamp
  bool operator<(const Entry& o) const {
    return std::tie(packetPos, offset, size, extra) < std::tie(o.packetPos, o.offset, o.size, o.extra);
  }
  bool operator==(const Entry& o) const { return !(*this < o) && !(o < *this); }
};

// The bytes an entry's frame needs, by the intact stream's packets: in each packet that
// carries some of it, the packet's header and the frame's bytes there. Empty when its
// first packet is no packet of the intact stream. A picture ends where the next start
// code of the video begins, so its four bytes belong to it too.
std::vector<Span> frameBytes(const std::vector<idxtest::Packet>& packets, const Entry& e) {
  auto it = std::find_if(packets.begin(), packets.end(), [&](const idxtest::Packet& p) { return uint64_t(p.start) == e.packetPos; });
  if (it == packets.end()) return {};
  const idxtest::Packet first = *it;
  auto same = [&](const idxtest::Packet& p) {
    const bool v = first.id >= 0xE0 && first.id <= 0xEF;
    if (v) return p.id >= 0xE0 && p.id <= 0xEF;
    return p.id == first.id && (p.id != 0xBD || p.substream == first.substream);
  };
  std::vector<Span> out;
  const bool video = first.id >= 0xE0 && first.id <= 0xEF;
  uint64_t skip = e.offset, left = uint64_t(e.size) + (video ? 4 : 0);
  for (; it != packets.end() && left > 0; ++it) {
    if (!same(*it)) continue;
    const uint64_t from = std::min<uint64_t>(skip, it->payloadLength);
    skip -= from;
    const uint64_t take = std::min<uint64_t>(it->payloadLength - from, left);
    left -= take;
    out.push_back({it->start, int64_t(it->payload + from + take)});
  }
  return out;
}

// Tables by stream: video under 0, audio under its stream id.
std::map<uint32_t, std::vector<Entry>> tables(const zem::idx::IdxFileImage& img) {
  std::map<uint32_t, std::vector<Entry>> out;
  out[0];
  for (const auto& e : img.videoEntries) out[0].push_back({e.packetPos, e.offset, e.frameSize, e.pictureType});
  for (const auto& a : img.audio)
    for (const auto& e : a.entries)
      out[a.head.streamId].push_back({e.packetPos, e.offset, e.frameLength, idxtest::timeStampBits(e.timeStamp)});
  return out;
}

struct Damage {
  std::string name;
  Bytes bytes;
  std::vector<Span> changed;
};

// count packets of the stream ids that match, spread evenly, get the length 0xFFFF.
// phase: only packets in sectors k with k % 12 == phase (-1: all).
template <class Pred>
Damage lengths(const Bytes& clean, const std::vector<idxtest::Packet>& packets, const std::string& name, size_t count,
               Pred match, int phase = -1) {
  std::vector<idxtest::Packet> chosen;
  for (const auto& p : packets)
    if (match(p) && (phase < 0 || int(p.start / 2048 % 12) == phase)) chosen.push_back(p);
  Damage d{name, clean, {}};
  count = std::min(count, chosen.size());
  for (size_t k = 0; k < count; ++k) {
    const auto& p = chosen[(2 * k + 1) * chosen.size() / (2 * count)];
    d.bytes[size_t(p.start) + 4] = d.bytes[size_t(p.start) + 5] = 0xFF;
  }
  return d;
}

std::vector<Span> changedBytes(const Bytes& a, const Bytes& b) {
  std::vector<Span> out;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (!out.empty() && out.back().end == int64_t(i))
      ++out.back().end;
    else
      out.push_back({int64_t(i), int64_t(i) + 1});
  }
  return out;
}

std::vector<Damage> damages(const Bytes& clean, const std::vector<idxtest::Packet>& packets) {
  auto video = [](const idxtest::Packet& p) { return p.id >= 0xE0 && p.id <= 0xEF; };
  auto mpa = [](const idxtest::Packet& p) { return p.id >= 0xC0 && p.id <= 0xDF; };
  auto ac3 = [](const idxtest::Packet& p) { return p.id == 0xBD && p.substream >= 0x80 && p.substream <= 0x87; };
  auto lpcm = [](const idxtest::Packet& p) { return p.id == 0xBD && p.substream >= 0xA0 && p.substream <= 0xAF; };
  auto any = [](const idxtest::Packet&) { return true; };
  std::vector<Damage> out;
  out.push_back(lengths(clean, packets, "5 video lengths", 5, video));
  out.push_back(lengths(clean, packets, "5 MPEG audio lengths", 5, mpa));
  out.push_back(lengths(clean, packets, "5 AC-3 lengths", 5, ac3));
  out.push_back(lengths(clean, packets, "20 LPCM lengths", 20, lpcm));
  out.push_back(lengths(clean, packets, "20 lengths of any packet", 20, any));
  // Up to the stream's last AC-3 packet, whose lost payload ends in zeros.
  out.push_back(lengths(clean, packets, "20 AC-3 lengths in every 12th sector", 20, ac3, 9));

  const size_t sector = (clean.size() / 2048 / 2) * 2048 + 2048 * 3;
  Damage z{"zeroed sector", clean, {}};
  std::fill(z.bytes.begin() + long(sector), z.bytes.begin() + long(sector + 2048), 0);
  out.push_back(std::move(z));

  const size_t at = clean.size() / 3 + 777, len = 65536;
  Damage r{"64 KiB of random bytes", clean, {}};
  uint32_t seed = 20261225;
  for (size_t k = at; k < at + len; ++k) r.bytes[k] = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
  out.push_back(std::move(r));

  // Random bytes from inside a pack header on: its start code stands, and behind it
  // random bytes hold almost no start codes.
  size_t pack = clean.size() / 14 * 11;
  while (pack + 4 < clean.size() && !(clean[pack] == 0 && clean[pack + 1] == 0 && clean[pack + 2] == 1 && clean[pack + 3] == 0xBA)) ++pack;
  if (pack + 9 + len <= clean.size()) {
    Damage q{"64 KiB of random bytes behind a pack start code", clean, {}};
    for (size_t k = pack + 9; k < pack + 9 + len; ++k) q.bytes[k] = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    out.push_back(std::move(q));
  }

  std::vector<Damage> kept;
  for (Damage& d : out) {
    d.changed = changedBytes(clean, d.bytes);
    if (!d.changed.empty()) kept.push_back(std::move(d));
  }
  return kept;
}

bool touches(const std::vector<Span>& pieces, const std::vector<Span>& damage) {
  for (const Span& p : pieces)
    for (const Span& d : damage)
      if (p.intersects(d)) return true;
  return false;
}

class DamageEntries : public ::testing::TestWithParam<const char*> {};

TEST_P(DamageEntries, EntriesOutsideTheDamageAreTheIntactOnes) {
  const std::string file = zemtest::fixture(GetParam());
  ASSERT_FALSE(file.empty());
  const Bytes clean = zemtest::readFileBytes(file);
  const std::string dir = zemtest::tempDir();
  const idxtest::DamagedJob ref = idxtest::indexBytes(clean, dir);
  ASSERT_EQ(ref.job, 1);
  ASSERT_TRUE(ref.image);
  ASSERT_TRUE(ref.damaged.empty());
  const auto packets = idxtest::demux(clean);
  const auto all = idxtest::units(clean);
  const auto want = tables(*ref.image);

  for (const Damage& d : damages(clean, packets)) {
    SCOPED_TRACE(d.name);
    const idxtest::DamagedJob r = idxtest::indexBytes(d.bytes, dir);
    ASSERT_EQ(r.job, 1);
    ASSERT_TRUE(r.image);
    std::vector<Span> ranges;
    for (const auto& g : r.damaged) ranges.push_back({g.start, g.end});

    // Every changed byte lies in a reported range. A range reaches no further than the
    // packs and packets the damage touched: from the first unit holding a changed byte
    // of an area to the last, areas that overlap in one unit taken together.
    for (const Span& c : d.changed) {
      const bool covered = std::any_of(ranges.begin(), ranges.end(), [&](const Span& g) { return g.start <= c.start && c.end <= g.end; });
      EXPECT_TRUE(covered) << "changed bytes " << c.start << ".." << c.end << " not reported";
    }
    std::vector<Span> hulls;
    for (const Span& c : d.changed) {
      Span h = c;
      for (const idxtest::Unit& u : all)
        if (c.intersects({u.start, u.end})) h = {std::min(h.start, u.start), std::max(h.end, u.end)};
      if (!hulls.empty() && h.start <= hulls.back().end)
        hulls.back().end = std::max(hulls.back().end, h.end);
      else
        hulls.push_back(h);
    }
    for (const Span& g : ranges) {
      const bool within = std::any_of(hulls.begin(), hulls.end(), [&](const Span& h) { return h.start <= g.start && g.end <= h.end; });
      EXPECT_TRUE(within) << "reported range " << g.start << ".." << g.end << " reaches beyond the damaged packets";
    }

    // One for one: a frame the damage spared has its intact entry, and an entry whose
    // frame lies outside the reported ranges is an intact entry. LPCM frames are counted
    // in bytes and found again from time stamps, which ffmpeg's LPCM does not carry
    // exactly enough; they are left to the LPCM tests.
    auto got = tables(*r.image);
    for (const auto& [t, entries] : want) {
      if (t >= 0xBDA0 && t <= 0xBDAF) continue;
      SCOPED_TRACE(t == 0 ? std::string("video") : "audio stream " + std::to_string(t));
      const std::set<Entry> have(got[t].begin(), got[t].end());
      const std::set<Entry> intact(entries.begin(), entries.end());
      size_t lost = 0, spared = 0, strange = 0;
      for (size_t k = 0; k < entries.size(); ++k) {
        const auto pieces = frameBytes(packets, entries[k]);
        if (touches(pieces, d.changed)) continue;
        // A frame under way where a range begins may have lost bytes in it, as far as
        // the scan can tell: a zeroed or overwritten area may have held any stream.
        // The last picture ends with the stream, wherever that is.
        const int64_t end = t == 0 && k + 1 == entries.size() ? int64_t(clean.size()) : pieces.empty() ? 0 : pieces.back().end;
        if (!pieces.empty() && touches({{pieces.front().start, end}}, ranges)) continue;
        ++spared;
        if (!have.count(entries[k]) && ++lost <= 3)
          ADD_FAILURE() << "entry " << k << " (packet " << entries[k].packetPos << ", offset " << entries[k].offset << ") lost";
      }
      for (const Entry& e : got[t]) {
        if (intact.count(e)) continue;
        const auto pieces = frameBytes(packets, e);
        if ((pieces.empty() || !touches(pieces, ranges)) && ++strange <= 3)
          ADD_FAILURE() << "entry at packet " << e.packetPos << ", offset " << e.offset << " is no intact entry";
      }
      EXPECT_EQ(lost, 0u) << spared << " frames spared";
      EXPECT_EQ(strange, 0u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RealStreams, DamageEntries, ::testing::Values("pal_gops_ac3_mp2.vob", "ntsc_ac3_lpcm.vob", "mplex.vob", "pal_ac3_51.vob"),
                         [](const auto& info) {
                           std::string n = info.param;
                           std::replace(n.begin(), n.end(), '.', '_');
                           return n;
                         });

}  // namespace
