// Faults of the medium and accidents of files on disk, met the way a user meets them:
// zemidx run with the fault file preloaded (an EIO range of a named file, a file that
// shrinks while it is read, slow writes, a full disk), and indexes that no longer
// describe their media.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "index/IdxFormat.h"
#include "support/Fixtures.h"

using namespace zemtest;
namespace fs = std::filesystem;

namespace {

std::string zemidx() { return buildDir() + "/zemidx"; }

// The environment that preloads the fault file for file name; extra: further settings.
std::string faulty(const std::string& name, const std::string& extra) {
  return "env LD_PRELOAD=" + buildDir() + "/libzemfaultshim.so ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
         "verify_asan_link_order=0 ZEM_FAULT_FILE=" + name + " " + extra + " ";
}

// Exit status of cmd; out and err (optional) receive its stdout and stderr.
int run(const std::string& cmd, std::string* out = nullptr, std::string* err = nullptr) {
  const std::string errFile = tempDir() + "/stderr";
  std::string o;
  const int rc = runCommand(cmd + " 2>'" + errFile + "'", &o);
  if (out) *out = o;
  if (err) {
    const auto b = readFileBytes(errFile);
    err->assign(b.begin(), b.end());
  }
  return rc;
}

// A copy of the fixture in a fresh folder, indexed there; its path.
std::string indexedCopy(const std::string& fixtureName, const std::string& as) {
  const std::string src = fixture(fixtureName);
  if (src.empty()) return std::string();
  const std::string dir = tempDir();
  const std::string media = dir + "/" + as;
  fs::copy_file(src, media);
  if (run(zemidx() + " --quiet index '" + media + "'") != 0) return std::string();
  return media;
}

std::string idxOf(const std::string& media) { return media.substr(0, media.rfind('.')) + ".idx"; }

zem::idx::IdxFileImage image(const std::string& idx) {
  const auto b = readFileBytes(idx);
  auto img = zem::idx::decodeFile(b.data(), b.size());
  EXPECT_TRUE(img.has_value()) << idx;
  return img ? *img : zem::idx::IdxFileImage{};
}

std::vector<int16_t> wavSamples(const std::string& path) {
  const auto b = readFileBytes(path);
  std::vector<int16_t> s;
  if (b.size() <= 44) return s;
  s.resize((b.size() - 44) / 2);
  std::memcpy(s.data(), b.data() + 44, s.size() * 2);
  return s;
}

constexpr int64_t kBadStart = 4 * 1048576 + 1000;
constexpr int64_t kBadLength = 65536;
const std::string kBadRange = "ZEM_FAULT_EIO=" + std::to_string(kBadStart) + ":" + std::to_string(kBadLength);

// An unreadable 64 KiB range costs the frames it touches: the scan records it as damage
// (from the failed read to the end of its sector at least) and writes the index of all
// the rest, equal to the intact file's index before the range.
TEST(FaultFile, IndexRecordsAnUnreadableRangeAndGoesOn) {
  const std::string media = indexedCopy("pal_long.vob", "a.vob");
  ASSERT_FALSE(media.empty());
  const auto good = image(idxOf(media));
  const std::string bad = fs::path(media).parent_path() / "bad.idx";
  std::string out, err;
  ASSERT_EQ(run(faulty("a.vob", kBadRange) + zemidx() + " --json index '" + media + "' -o '" + bad + "'", &out, &err), 0)
      << err;
  const auto j = nlohmann::json::parse(out);
  ASSERT_EQ(j["damaged"].size(), 1u) << out;
  const int64_t from = j["damaged"][0]["start"], to = j["damaged"][0]["end"];
  EXPECT_LE(from, kBadStart);
  EXPECT_GE(to, kBadStart + kBadLength);
  EXPECT_EQ(to % 2048, 0);
  EXPECT_LT(to - from, 3 * kBadLength);
  const auto got = image(bad);
  EXPECT_LT(got.videoEntries.size(), good.videoEntries.size());
  EXPECT_GT(got.videoEntries.size() + 10, good.videoEntries.size());
  for (size_t k = 0; k < got.videoEntries.size() && got.videoEntries[k].packetPos + 65536 < uint64_t(from); ++k)
    EXPECT_EQ(std::memcmp(&got.videoEntries[k], &good.videoEntries[k], sizeof(VideoFrameInfo)), 0) << k;
  // The entries behind the range are the intact file's, frame for frame.
  const VideoFrameInfo& last = got.videoEntries.back();
  EXPECT_EQ(std::memcmp(&last, &good.videoEntries.back(), sizeof last), 0);
}

// A file cut short while it is scanned: what is gone is one damaged range up to the size
// the file had, and the index of what is left is written.
TEST(FaultFile, IndexOfAFileThatShrinksWhileItIsScanned) {
  const std::string media = indexedCopy("pal_long.vob", "a.vob");
  ASSERT_FALSE(media.empty());
  const int64_t size = int64_t(fs::file_size(media));
  std::string out, err;
  ASSERT_EQ(run(faulty("a.vob", "ZEM_FAULT_SIZE=5000000 ZEM_FAULT_SIZE_AFTER=2000000") + zemidx() +
                    " --json index '" + media + "' -o '" + media + ".cut.idx'",
                &out, &err),
            0)
      << err;
  const auto j = nlohmann::json::parse(out);
  ASSERT_FALSE(j["damaged"].empty()) << out;
  EXPECT_EQ(j["damaged"].back()["end"], size);
  EXPECT_LE(j["damaged"].back()["start"].get<int64_t>(), 5000000);
  EXPECT_GT(j["videoFrames"].get<int>(), 80);
  EXPECT_LT(j["videoFrames"].get<int>(), 150);
}

// Through a good index, the frames whose bytes lie in the unreadable range fail with a
// clear error, every other frame is served whole, and the audio is silent only for the
// frames that cannot be read.
TEST(FaultFile, ReadersLoseOnlyWhatTheRangeTouches) {
  const std::string media = indexedCopy("pal_long.vob", "a.vob");
  ASSERT_FALSE(media.empty());
  const std::string dir = fs::path(media).parent_path();
  const std::string script = dir + "/frames.sh";
  const std::string loop = "for n in $(seq 85 115); do '" + zemidx() + "' --quiet frame '" + media + "' $n -o '" + dir +
                           "/f'$n; r=$?; [ $r -ne 0 ] && echo $n $r; done; exit 0\n";
  writeFileBytes(script, std::vector<uint8_t>(loop.begin(), loop.end()));
  std::string failed, err;
  ASSERT_EQ(run(faulty("a.vob", kBadRange) + "bash '" + script + "'", &failed, &err), 0);
  std::istringstream in(failed);
  std::vector<int> frames;
  int n = 0, rc = 0;
  while (in >> n >> rc) {
    frames.push_back(n);
    EXPECT_EQ(rc, 1) << n;
  }
  ASSERT_FALSE(frames.empty()) << "no frame lost";
  EXPECT_LE(frames.size(), 6u) << failed;
  EXPECT_EQ(frames.back() - frames.front() + 1, int(frames.size())) << failed;
  EXPECT_NE(err.find("cannot read frame"), std::string::npos) << err;
  EXPECT_GT(frames.front(), 85) << failed;
  EXPECT_LT(frames.back(), 115) << failed;
  // A frame behind the range comes whole, as from the intact file.
  const int after = frames.back() + 1;
  ASSERT_EQ(run(zemidx() + " --quiet frame '" + media + "' " + std::to_string(after) + " -o '" + dir + "/intact'"), 0);
  EXPECT_EQ(readFileBytes(dir + "/f" + std::to_string(after)), readFileBytes(dir + "/intact"));

  for (int stream : {0, 1}) {
    const std::string s = std::to_string(stream);
    ASSERT_EQ(run(zemidx() + " --quiet audio -y '" + media + "' --stream " + s + " -o '" + dir + "/good.wav'"), 0);
    ASSERT_EQ(run(faulty("a.vob", kBadRange) + zemidx() + " --quiet audio -y '" + media + "' --stream " + s + " -o '" +
                  dir + "/bad.wav'", nullptr, &err),
              0)
        << err;
    const auto good = wavSamples(dir + "/good.wav"), bad = wavSamples(dir + "/bad.wav");
    ASSERT_EQ(good.size(), bad.size());
    size_t first = SIZE_MAX, last = 0;
    for (size_t i = 0; i < good.size(); ++i)
      if (std::abs(int(good[i]) - int(bad[i])) > 8) {
        first = std::min(first, i);
        last = i;
      }
    ASSERT_NE(first, SIZE_MAX) << "stream " << s << ": nothing lost";
    // 64 KiB of an 8 Mbit/s stream is 65 ms; a few frames of 1152 or 1536 samples, two
    // channels, around it.
    EXPECT_LT(last - first, size_t(2 * 12000)) << "stream " << s;
  }
}

// A copy of the two-VOB DVD fixture in a fresh folder; its folder.
std::string dvdCopy() {
  const std::string src = fixture("dvd_two_vobs.dvd");
  if (src.empty()) return std::string();
  const std::string dir = tempDir() + "/dvd";
  fs::copy(src, dir, fs::copy_options::recursive);
  return dir;
}

nlohmann::json dvdJson(const std::string& env, const std::string& args, std::string* err = nullptr) {
  std::string out;
  EXPECT_EQ(run(env + zemidx() + " --json dvd " + args, &out, err), 0) << args;
  return nlohmann::json::parse(out, nullptr, false);
}

// An unreadable range in a VOB costs the DVD reader the frames it touches: the video
// goes on with the next readable VOBU, the audio behind the range, and every time stamp
// served is one the intact title has too; no cut frame is served.
TEST(FaultFile, DvdReaderGoesOnBehindAnUnreadableRange) {
  const std::string dir = dvdCopy();
  ASSERT_FALSE(dir.empty());
  const std::string bad = faulty("VTS_01_1.VOB", "ZEM_FAULT_EIO=400000:16384");
  // DVD mode (VOBU by VOBU), and the VOB alone in program-stream mode.
  for (const std::string& source : {"'" + dir + "' --vts 1", "'" + dir + "/VIDEO_TS/VTS_01_1.VOB'"})
  for (const std::string& list : std::vector<std::string>{"--frames", "--audio 0", "--audio 1"}) {
    SCOPED_TRACE(source);
    const std::string key = list == "--frames" ? "frames" : "audioFrames";
    const auto good = dvdJson("", source + " --limit 0 " + list);
    const auto got = dvdJson(bad, source + " --limit 0 " + list);
    ASSERT_TRUE(good.is_object() && got.is_object()) << list;
    const auto& g = good[key];
    const auto& b = got[key];
    EXPECT_LT(b.size(), g.size()) << list;
    EXPECT_GT(b.size() + 30, g.size()) << list << ": the title goes on behind the range";
    // Each frame served is one of the intact title's, with its time stamp and size.
    std::set<std::tuple<int64_t, int64_t, int64_t>> intact;
    for (const auto& f : g) intact.insert({f["pts"].get<int64_t>(), f["timelinePts"].get<int64_t>(), f["size"].get<int64_t>()});
    for (const auto& f : b)
      EXPECT_TRUE(intact.count({f["pts"].get<int64_t>(), f["timelinePts"].get<int64_t>(), f["size"].get<int64_t>()}))
          << list << ": " << f.dump();
    EXPECT_EQ(b.back()["timelinePts"], g.back()["timelinePts"]) << list;
  }
}

// An unreadable IFO gives way to its backup, a damaged pair to program-stream mode, and
// the tool says which.
TEST(FaultFile, DvdReaderFallsBackToTheBackupIfo) {
  const std::string dir = dvdCopy();
  ASSERT_FALSE(dir.empty());
  const std::string ifo = dir + "/VIDEO_TS/VTS_01_0.IFO", bup = dir + "/VIDEO_TS/VTS_01_0.BUP";
  std::string err;
  auto j = dvdJson(faulty("VTS_01_0.IFO", "ZEM_FAULT_EIO=0:1000000"), "'" + dir + "' --vts 1 --frames --limit 2", &err);
  EXPECT_EQ(j["mode"], "dvd");
  EXPECT_NE(err.find("VTS_01_0.BUP is used"), std::string::npos) << err;
  std::vector<uint8_t> junk(fs::file_size(ifo), 0x5A);
  writeFileBytes(ifo, junk);
  j = dvdJson("", "'" + dir + "' --vts 1 --frames --limit 2", &err);
  EXPECT_EQ(j["mode"], "dvd");
  EXPECT_NE(err.find("VTS_01_0.BUP is used"), std::string::npos) << err;
  writeFileBytes(bup, junk);
  j = dvdJson("", "'" + dir + "' --vts 1 --frames --limit 2", &err);
  EXPECT_EQ(j["mode"], "ps");
  EXPECT_NE(err.find("read as a program stream"), std::string::npos) << err;
}

// titles, ifo and --title N take the backup of an unreadable, cut or damaged IFO file,
// VIDEO_TS.IFO's and a title set's alike: the output is the intact disc's and a note
// names the backup. With the backup damaged too, one line says so and the exit is 1,
// except for the dump of a title set IFO, which shows what can be read of it.
TEST(FaultFile, DiscToolsFallBackToTheBackupIfo) {
  const std::string dir = dvdCopy();
  ASSERT_FALSE(dir.empty());
  const std::string vts = dir + "/VIDEO_TS";
  struct Command {
    std::string args;
    bool readsVideoManager;  // also VIDEO_TS.IFO, besides the title set's IFO
    std::string intact;      // its output on the intact disc
  } commands[] = {{" --json titles '" + dir + "'", true, ""},
                  {" titles '" + dir + "'", true, ""},
                  {" --json ifo '" + vts + "/VIDEO_TS.IFO'", true, ""},
                  {" --json ifo '" + vts + "/VTS_01_0.IFO'", false, ""},
                  {" ifo '" + vts + "/VTS_01_0.IFO'", false, ""}};
  for (Command& c : commands) ASSERT_EQ(run(zemidx() + c.args, &c.intact), 0) << c.args;
  // The sector of a table (VTS_PGCIT; TT_SRPT) moved past the end of the file.
  auto tablePastTheEnd = [](std::vector<uint8_t> b, size_t field) {
    for (size_t k = 0; k < 4; ++k) b[field + k] = 0x7F;
    return b;
  };
  for (const std::string name : {"VTS_01_0", "VIDEO_TS"}) {
    const std::string ifo = vts + "/" + name + ".IFO", bup = vts + "/" + name + ".BUP";
    const auto good = readFileBytes(ifo);
    const size_t tableField = name == "VIDEO_TS" ? 0xC4 : 0xC0 + 4 * 3;
    struct Damage {
      std::string what, env;
      std::vector<uint8_t> bytes;
    } damages[] = {
        {"unreadable", faulty(name + ".IFO", "ZEM_FAULT_EIO=0:1000000"), good},
        {"cut in its first table", "", {good.begin(), good.begin() + 200}},
        {"cut in its second table", "", {good.begin(), good.begin() + 2058}},
        {"a table past its end", "", tablePastTheEnd(good, tableField)},
    };
    // The commands that read the file.
    std::vector<const Command*> readers;
    for (const Command& c : commands)
      if (name != "VIDEO_TS" || c.readsVideoManager) readers.push_back(&c);
    for (const Damage& d : damages) {
      SCOPED_TRACE(name + ": " + d.what);
      writeFileBytes(ifo, d.bytes);
      for (const Command* c : readers) {
        std::string out, err;
        EXPECT_EQ(run(d.env + zemidx() + c->args, &out, &err), 0) << c->args << ": " << err;
        EXPECT_EQ(out, c->intact) << c->args;
        EXPECT_NE(err.find("its backup " + bup + " is used"), std::string::npos) << c->args << ": " << err;
      }
    }
    // A title read as one stream through the backup.
    std::string err;
    EXPECT_EQ(run(zemidx() + " -q index '" + dir + "' --title 1 -o '" + dir + "/t.idx' -y", nullptr, &err), 0) << err;
    EXPECT_NE(err.find(bup + " is used"), std::string::npos) << err;

    writeFileBytes(bup, tablePastTheEnd(good, tableField));
    for (const Command* c : readers) {
      if (c->args.find(" ifo '" + vts + "/VTS_01_0.IFO'") != std::string::npos) {
        // The dump of a title set IFO shows every table that can be read, says on stderr
        // which file that is, and marks the table that cannot be read.
        std::string out;
        EXPECT_EQ(run(zemidx() + c->args, &out, &err), 0) << c->args;
        EXPECT_NE(err.find(ifo + " is damaged or cut: the program chain table (VTS_PGCIT) cannot be read"),
                  std::string::npos)
            << c->args << ": " << err;
        EXPECT_NE(err.find("and its backup " + bup + " is damaged"), std::string::npos) << c->args << ": " << err;
        EXPECT_NE(err.find("what can be read of " + ifo + " is used"), std::string::npos) << c->args << ": " << err;
        EXPECT_NE(out, c->intact) << c->args;
        if (c->args.find("--json") == std::string::npos)
          EXPECT_NE(out.find("program chains: table missing or unreadable"), std::string::npos) << out;
        else
          EXPECT_FALSE(nlohmann::json::parse(out, nullptr, false).is_discarded()) << out;
        continue;
      }
      EXPECT_EQ(run(zemidx() + c->args, nullptr, &err), 1) << c->args;
      EXPECT_EQ(err.rfind("zemidx: error: " + ifo + " is damaged", 0), 0u) << c->args << ": " << err;
      EXPECT_NE(err.find("and its backup " + bup + " is damaged"), std::string::npos) << c->args << ": " << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c->args << ": " << err;
    }
    writeFileBytes(ifo, good);
    writeFileBytes(bup, good);
  }
}

// A write that fails (a full disk) fails the job and leaves the previous index; a kill
// while the index is written leaves it as well; two writers of one index both succeed.
TEST(IndexFileWrite, AFullDiskOrAKillLeavesThePreviousIndex) {
  const std::string media = indexedCopy("pal_long.vob", "a.vob");
  ASSERT_FALSE(media.empty());
  const std::string dir = fs::path(media).parent_path();
  const std::string idx = idxOf(media);
  const auto good = readFileBytes(idx);
  auto visible = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  };
  const std::set<std::string> before = visible();

  std::string err;
  EXPECT_EQ(run(faulty("a.vob", "ZEM_FAULT_ENOSPC_AFTER=4000") + zemidx() + " --quiet index '" + media + "'", nullptr,
                &err),
            1);
  EXPECT_NE(err.find("cannot create or write the index file"), std::string::npos) << err;
  EXPECT_EQ(readFileBytes(idx), good);
  EXPECT_EQ(visible(), before) << "a temporary file was left";

  for (int ms : {15, 40, 80, 150}) {
    run("bash -c '" + faulty("a.vob", "ZEM_FAULT_WRITE_MS=40") + zemidx() + " --quiet index \"" + media +
        "\" & p=$!; sleep 0." + std::to_string(1000 + ms).substr(1) + "; kill -9 $p; wait $p'");
    EXPECT_EQ(readFileBytes(idx), good) << "killed after " << ms << " ms";
  }
  for (const auto& name : visible())
    EXPECT_TRUE(before.count(name) || name[0] == '.') << "a visible partial file " << name;
  // What the killed writers left is hidden; once older than a minute the next index
  // written there removes it.
  // (One is made here as well, in case every kill came before the index write began.)
  writeFileBytes(dir + "/.a.idx.Kil1ed", {1, 2, 3});
  ASSERT_EQ(run("touch -d '2 minutes ago' '" + dir + "'/.a.idx.*"), 0);
  ASSERT_EQ(run(zemidx() + " --quiet index '" + media + "' >/dev/null"), 0);
  EXPECT_EQ(readFileBytes(idx), good);
  EXPECT_EQ(visible(), before);

  const std::string twice = zemidx() + " --quiet index '" + media + "' & " + zemidx() + " --quiet index '" + media +
                            "' & wait %1; a=$?; wait %2; b=$?; exit $((a + b))";
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(run("bash -c \"" + twice + "\""), 0);
    EXPECT_EQ(readFileBytes(idx), good);
  }
}

// The sub-picture outputs of index --dvb (.pgs, .xml, .dvbs) are written under
// temporary names and renamed when complete: a full disk leaves the previous outputs as
// they were, or none, and no partial or temporary file; a file of another kind under
// one of their names is left alone unless -y is given.
TEST(SubpictureOutputs, AFullDiskOrAForeignFileLeavesWhatWasThere) {
  const std::string dir = tempDir() + "/VIDEO_TS";
  fs::copy(fixture("vts_subpictures.dvd") + "/VIDEO_TS", dir);
  const std::string vob = dir + "/VTS_01_1.VOB";
  const std::vector<std::string> outputs = {vob + ".pgs", vob + ".xml", vob + ".dvbs"};
  for (const auto& o : outputs) fs::remove(o);
  auto names = [&] {
    std::set<std::string> n;
    for (const auto& e : fs::directory_iterator(dir)) n.insert(e.path().filename().string());
    return n;
  };
  const std::set<std::string> bare = names();
  const std::string index = zemidx() + " --quiet index '" + vob + "' --dvb";
  std::string err;

  // A disk that fills during the scan: no output at all, nothing hidden either.
  EXPECT_EQ(run(faulty("VOB", "ZEM_FAULT_ENOSPC_AFTER=20000") + index, nullptr, &err), 1);
  EXPECT_EQ(names(), bare) << err;

  ASSERT_EQ(run(index, nullptr, &err), 0) << err;
  std::vector<std::vector<uint8_t>> good;
  for (const auto& o : outputs) {
    good.push_back(readFileBytes(o));
    EXPECT_GT(good.back().size(), 0u) << o;
  }
  const std::set<std::string> indexed = names();
  for (long long after : {20000LL, 45000LL}) {
    EXPECT_EQ(run(faulty("VOB", "ZEM_FAULT_ENOSPC_AFTER=" + std::to_string(after)) + index, nullptr, &err), 1);
    for (size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(readFileBytes(outputs[i]), good[i]) << outputs[i] << after;
    EXPECT_EQ(names(), indexed) << err;
  }

  // A file that is not ours under an output's name.
  for (const auto& o : outputs) {
    SCOPED_TRACE(o);
    writeFileBytes(o, {'m', 'i', 'n', 'e', '\n'});
    EXPECT_EQ(run(index, nullptr, &err), 1);
    EXPECT_NE(err.find(o + " exists and is not a sub-picture output of this library: it is left alone (give -y"),
              std::string::npos)
        << err;
    EXPECT_EQ(readFileBytes(o), (std::vector<uint8_t>{'m', 'i', 'n', 'e', '\n'}));
    EXPECT_EQ(run(zemidx() + " --quiet -y index '" + vob + "' --dvb", nullptr, &err), 0) << err;
    for (size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(readFileBytes(outputs[i]), good[i]) << outputs[i];
  }
  EXPECT_EQ(names(), indexed);
}

// Indexes that do not describe their media are refused by every reader with one line
// that says so, and nothing of them is served.
TEST(IndexCheck, StaleForeignCutAndFlippedIndexesAreRefused) {
  const std::string media = indexedCopy("pal_long.vob", "a.vob");
  ASSERT_FALSE(media.empty());
  const std::string other = fixture("ps_joined.vob");
  ASSERT_FALSE(other.empty());
  const std::string idx = idxOf(media);
  const auto goodIdx = readFileBytes(idx);
  const auto goodMedia = readFileBytes(media);
  auto flip = [&](size_t at, uint8_t mask) {
    auto b = goodIdx;
    b[at] ^= mask;
    writeFileBytes(idx, b);
  };
  auto entryByte = [](size_t k, size_t field) { return zem::idx::kFirstVideoEntryOffset + 32 * k + field; };
  struct Case {
    const char* what;
    std::function<void()> damage;
    int frame;  // the frame asked for
  } cases[] = {
      {"media replaced by another stream of the same size",
       [&] {
         auto b = readFileBytes(other);
         b.resize(goodMedia.size(), 0);
         writeFileBytes(media, b);
       }, 100},
      {"media cut to half", [&] { writeFileBytes(media, {goodMedia.begin(), goodMedia.begin() + goodMedia.size() / 2}); },
       10},
      {"media emptied", [&] { writeFileBytes(media, {}); }, 0},
      {"index of another stream",
       [&] {
         const std::string o = indexedCopy("ps_joined.vob", "o.vob");
         writeFileBytes(idx, readFileBytes(idxOf(o)));
       }, 5},
      {"index cut short", [&] { writeFileBytes(idx, {goodIdx.begin(), goodIdx.end() - 100}); }, 0},
      {"index emptied", [&] { writeFileBytes(idx, {}); }, 0},
      {"first entry's packet position", [&] { flip(entryByte(0, 1), 0x10); }, 0},
      {"second entry's offset", [&] { flip(entryByte(1, 8), 0x04); }, 1},
      {"first entry's picture type", [&] { flip(entryByte(0, 16), 0x02); }, 0},
      {"a middle entry's size", [&] { flip(entryByte(37, 14), 0x01); }, 37},
      {"a middle entry's packet position", [&] { flip(entryByte(41, 0), 0x80); }, 41},
  };
  for (const Case& c : cases) {
    writeFileBytes(media, goodMedia);
    writeFileBytes(idx, goodIdx);
    c.damage();
    std::string out, err;
    EXPECT_EQ(run(zemidx() + " --quiet frame '" + media + "' " + std::to_string(c.frame) + " -o /dev/null", &out, &err),
              1)
        << c.what;
    EXPECT_NE(err.find("does not describe"), std::string::npos) << c.what << ": " << err;
    EXPECT_NE(err.find("index it again"), std::string::npos) << c.what << ": " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
    // A flipped middle entry fails only its frame; the index as a whole is refused otherwise.
    if (std::string(c.what).rfind("a middle entry", 0) == 0) continue;
    EXPECT_EQ(run(zemidx() + " --quiet info '" + media + "'", nullptr, &err), 1) << c.what;
    EXPECT_NE(err.find("does not describe"), std::string::npos) << c.what << ": " << err;
    EXPECT_NE(run(zemidx() + " --quiet audio '" + media + "' --count 4800 -o /dev/null", nullptr, &err), 0) << c.what;
    EXPECT_NE(err.find("does not describe"), std::string::npos) << c.what << ": " << err;
  }

  // a.vob and a.mpg share the index path a.idx: the one not indexed is refused, not
  // served from the other's index.
  writeFileBytes(media, goodMedia);
  writeFileBytes(idx, goodIdx);
  const std::string sibling = media.substr(0, media.size() - 4) + ".mpg";
  fs::copy_file(other, sibling);
  std::string err;
  EXPECT_EQ(run(zemidx() + " --quiet frame '" + sibling + "' 3 -o /dev/null", nullptr, &err), 1);
  EXPECT_NE(err.find("does not describe"), std::string::npos) << err;
  EXPECT_EQ(run(zemidx() + " --quiet keyframe '" + sibling + "' 3", nullptr, &err), 1);
  EXPECT_EQ(run(zemidx() + " --quiet frame '" + media + "' 3 -o /dev/null"), 0);
}

}  // namespace
