// zem_fuzz_seeds OUTDIR CUT FILE...: writes the seed corpus of every fuzz target into
// OUTDIR/<target>/, from synthetic streams of the test stream builder and from the real
// files given (fixtures made by tests/fixtures/ recipes), each cut to at most CUT bytes.
//
//   .vob / .mpg          program-stream targets (ps_index, probe, ps_scan, ps_reader); its sub-picture
//                        packets become subtitle seeds; its AC-3 frames syntax seeds
//   .m2v                 elementary-stream targets (es_writer, es_reader, mpeg_syntax)
//   .mp2 / .mp3          mpga
//   .ifo / .IFO          ifo
//   a folder             its VIDEO_TS/*.IFO and VIDEO_TS/VTS_*_1.VOB; VTS_01_0.IFO with
//                        VTS_01_1.VOB for the DVD reader (dvd)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "esindex/Mpeg2ESIdxWriter.h"
#include "index/MpgIdxFileWriter.h"
#include "support/StreamBuilder.h"

namespace fs = std::filesystem;
using zemtest::Bytes;

namespace {

fs::path gOut;
size_t gCut = 65536;

Bytes readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void put(const std::string& target, const std::string& name, const Bytes& b) {
  fs::create_directories(gOut / target);
  std::ofstream out(gOut / target / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

Bytes cut(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + std::ptrdiff_t(std::min(n, b.size()))); }

// The stream's index made by the writer, for the damaged-index target: 4-byte stream
// length, the stream, the index.
Bytes esWithIndex(const Bytes& es) {
  fs::path dir = fs::temp_directory_path() / ("zemseeds." + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path p = dir / "s.m2v";
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(es.data()), std::streamsize(es.size()));
  }
  CMpeg2ESIdxWriter w;
  w.Initialize();
  Bytes idx;
  if (w.SetInputFile(CString(p.string())) == 1 && w.Start() == 1) idx = readAll(p.string() + ".idx");
  fs::remove_all(dir);
  const uint32_t n = uint32_t(es.size());
  Bytes out = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  out.insert(out.end(), es.begin(), es.end());
  out.insert(out.end(), idx.begin(), idx.end());
  return out;
}

// The ".idx" file the program-stream index writer makes of a stream (for the index
// decoding target); empty when it makes none.
Bytes psIndex(const Bytes& ps) {
  fs::path dir = fs::temp_directory_path() / ("zemseeds." + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path p = dir / "s.vob";
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(ps.data()), std::streamsize(ps.size()));
  }
  Bytes idx;
  {
    QeMpgIdxFileWriter w;
    if (w.SetInputFile(CString(p.string())) == 1) {
      w.SetOutputFile(CString((dir / "s.idx").string()));
      if (w.StartSync() == 1) idx = readAll(dir / "s.idx");
    }
  }
  fs::remove_all(dir);
  return idx;
}

// A program stream with its index, for the index reader target: 4-byte stream length,
// the stream, the index the writer makes of it.
Bytes psWithIndex(const Bytes& ps) {
  const Bytes idx = psIndex(ps);
  const uint32_t n = uint32_t(ps.size());
  Bytes out = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  out.insert(out.end(), ps.begin(), ps.end());
  out.insert(out.end(), idx.begin(), idx.end());
  return out;
}

// Private-stream-1 sub-picture packets of a program stream, each behind its two-byte
// size (the subtitle target's input form), up to limit bytes.
Bytes subpicturePackets(const Bytes& ps, size_t limit) {
  Bytes out;
  for (size_t i = 0; i + 9 < ps.size() && out.size() < limit; ++i) {
    if (ps[i] || ps[i + 1] || ps[i + 2] != 1 || ps[i + 3] != 0xBD) continue;
    const size_t len = size_t(ps[i + 4]) << 8 | ps[i + 5];
    const size_t h = ps[i + 8];
    if (i + 6 + len > ps.size() || 9 + h >= 6 + len) continue;
    const uint8_t s = ps[i + 9 + h];
    if (s < 0x20 || s > 0x2F) continue;
    const size_t n = len + 6;
    out.push_back(uint8_t(n >> 8));
    out.push_back(uint8_t(n));
    out.insert(out.end(), ps.begin() + std::ptrdiff_t(i), ps.begin() + std::ptrdiff_t(i + n));
    i += n - 1;
  }
  return out;
}

// The first AC-3 sync frames found in a program stream (for the syntax target).
Bytes firstAc3Bytes(const Bytes& ps) {
  for (size_t i = 0; i + 2 < ps.size(); ++i)
    if (ps[i] == 0x0B && ps[i + 1] == 0x77) return Bytes(ps.begin() + std::ptrdiff_t(i), ps.begin() + std::ptrdiff_t(std::min(ps.size(), i + 1024)));
  return {};
}

void synthetic() {
  using namespace zemtest;
  const Bytes gop = cat({sequenceHeader(720, 576, 2, 3), sequenceExtension(), gopHeader(true), frame(1, 600),
                         frame(2, 300), frame(3, 200), frame(3, 200), frame(2, 300), frame(3, 200)});
  const Bytes fields = cat({sequenceHeader(720, 480, 3, 4), sequenceExtension(1, false), gopHeader(false),
                            frame(1, 300, 1), frame(1, 300, 2), frame(2, 200, 3)});
  const Bytes es = cat({gop, fields, gop, sequenceEnd()});
  put("es_writer", "synthetic.m2v", es);
  put("es_writer", "garbage_first.m2v", cat({hex("12 34 00 00 00 01 B2 FF"), gop, sequenceEnd(), gop}));
  put("es_reader", "synthetic", esWithIndex(es));
  put("mpeg_syntax", "es", cut(es, 2048));
  put("mpeg_syntax", "ac3", cat({ac3Frame(10, 2), ac3Frame(28, 7, true)}));
  put("mpga", "mp2", cat({mp2Frame(10, 1, true), mp2Frame(4, 0, false)}));

  StreamBuilder ps;
  ps.packHeader(0).systemHeader();
  ps.videoPacks(es, 90000);
  ps.packHeader(3600).ac3(0x80, cat({ac3Frame(10, 2), ac3Frame(10, 2)}), 90000, 2, 1).padToPack();
  ps.packHeader(3700).pes(0xC0, cat({mp2Frame(), mp2Frame()}), 90000).padToPack();
  ps.packHeader(3800).lpcm(0xA0, Bytes(2000, 0x11), 90000).padToPack();
  Bytes spu = hex("00 40 00 20 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00 11 22 33 44 55 66 77 88 99 AA BB CC"
                  "00 00 00 28 01 03 03 00 FF 04 FF 00 05 00 00 00 00 00 00 06 00 04 00 08 FF 00 "
                  "00 AF 00 28 02 FF");
  ps.packHeader(3900).subpicture(0x20, spu, 95000).padToPack();
  ps.packHeader(4000).subpicture(0x21, spu, 96000).padToPack();
  ps.videoPacks(gop, 93600);
  ps.programEnd();
  put("ps_index", "synthetic.vob", ps.bytes());
  put("probe", "synthetic.vob", ps.bytes());
  put("ps_scan", "synthetic.vob", ps.bytes());
  put("ps_push", "synthetic.vob", ps.bytes());
  put("idx_file", "synthetic.idx", psIndex(ps.bytes()));
  put("ps_reader", "synthetic", psWithIndex(ps.bytes()));
  put("subtitle", "synthetic", subpicturePackets(ps.bytes(), 1 << 20));
}

void addFile(const fs::path& p) {
  const std::string ext = p.extension().string();
  const std::string stem = p.filename().string();
  if (fs::is_directory(p)) {
    // The DVD reader's target: IFO length, the title set's IFO, its first VOB cut.
    const Bytes ifo = readAll(p / "VIDEO_TS" / "VTS_01_0.IFO"), vob = readAll(p / "VIDEO_TS" / "VTS_01_1.VOB");
    if (!ifo.empty() && ifo.size() <= 0xFFFF && !vob.empty()) {
      Bytes seed = {uint8_t(ifo.size() >> 8), uint8_t(ifo.size())};
      seed.insert(seed.end(), ifo.begin(), ifo.end());
      // Enough of the VOB for the first VOBUs of the map, which decide DVD mode.
      const Bytes part = cut(vob, std::max(gCut, size_t(1) << 20));
      seed.insert(seed.end(), part.begin(), part.end());
      put("dvd", stem, seed);
    }
    for (const auto& e : fs::directory_iterator(p / "VIDEO_TS")) {
      const std::string n = e.path().filename().string();
      if (n.size() > 4 && n.substr(n.size() - 4) == ".IFO") addFile(e.path());
      if (n.size() > 6 && n.substr(n.size() - 6) == "_1.VOB") addFile(e.path());
    }
    return;
  }
  const Bytes b = readAll(p);
  if (b.empty()) return;
  if (ext == ".vob" || ext == ".VOB" || ext == ".mpg") {
    put("ps_index", stem, cut(b, gCut));
    put("probe", stem, cut(b, gCut));
    put("ps_scan", stem, cut(b, std::max(gCut, size_t(140000))));
    put("ps_push", stem, cut(b, std::max(gCut, size_t(300000))));
    const Bytes idx = psIndex(cut(b, gCut));
    if (!idx.empty()) put("idx_file", stem + ".idx", cut(idx, 16384));
    put("ps_reader", stem, psWithIndex(cut(b, std::min<size_t>(gCut, 96 * 1024))));
    const Bytes sub = subpicturePackets(b, std::min<size_t>(gCut, 96 * 1024));
    if (!sub.empty()) put("subtitle", stem, sub);
    const Bytes ac3 = firstAc3Bytes(b);
    if (!ac3.empty()) put("mpeg_syntax", stem + ".ac3", ac3);
  } else if (ext == ".m2v") {
    const Bytes es = cut(b, gCut);
    put("es_writer", stem, es);
    put("es_reader", stem, esWithIndex(cut(b, std::min<size_t>(gCut, 48 * 1024))));
    put("mpeg_syntax", stem, cut(b, 4096));
  } else if (ext == ".mp2" || ext == ".mp3") {
    put("mpga", stem, cut(b, std::min<size_t>(gCut, 4096)));
  } else if (ext == ".ifo" || ext == ".IFO") {
    put("ifo", stem, cut(b, gCut));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTDIR CUTBYTES [FILE...]\n", argv[0]);
    return 2;
  }
  gOut = argv[1];
  gCut = size_t(std::strtoull(argv[2], nullptr, 10));
  synthetic();
  for (int i = 3; i < argc; ++i) addFile(argv[i]);
  return 0;
}
