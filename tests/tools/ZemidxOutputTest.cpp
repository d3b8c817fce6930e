// What zemidx writes, as a user meets it: outputs never replace their inputs or files
// the user owns, come complete or not at all, name the system's reason when they fail,
// and go to pipes; indexes go where the media folder cannot take them and are read
// from where the user says.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/Fixtures.h"

using namespace zemtest;
namespace fs = std::filesystem;

namespace {

std::string zemidx() { return "'" + buildDir() + "/zemidx'"; }

std::string q(const std::string& s) { return "'" + s + "'"; }

// Runs zemidx with args in dir; stderr joins stdout in *out.
int inDir(const std::string& dir, const std::string& args, std::string* out = nullptr) {
  return runCommand("cd " + q(dir) + " && XDG_CACHE_HOME=" + q(dir + "/cache") + " " + zemidx() + " " + args +
                        " 2>&1",
                    out);
}

std::string text(const std::string& path) {
  auto b = readFileBytes(path);
  return std::string(b.begin(), b.end());
}

// The files of dir whose names hold a temporary output's mark.
std::string partFiles(const std::string& dir) {
  std::string names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".part-") != std::string::npos) names += e.path().filename().string() + " ";
  return names;
}

// A folder with an indexed VOB (v.vob, v.idx), an indexed elementary stream (e.m2v,
// e.m2v.idx) and a link to the VOB.
std::string mediaFolder() {
  std::string dir = tempDir();
  fs::copy_file(fixture("pal_ac3_mp2.vob"), dir + "/v.vob");
  fs::copy_file(fixture("es_bframes.m2v"), dir + "/e.m2v");
  fs::create_symlink(dir + "/v.vob", dir + "/link.vob");
  EXPECT_EQ(inDir(dir, "-q index v.vob >/dev/null"), 0);
  EXPECT_EQ(inDir(dir, "-q es-index e.m2v >/dev/null"), 0);
  return dir;
}

TEST(ZemidxOutput, AnInputOrItsIndexIsNeverTheOutput) {
  const std::string dir = mediaFolder();
  const auto vob = readFileBytes(dir + "/v.vob"), idx = readFileBytes(dir + "/v.idx"),
             esIdx = readFileBytes(dir + "/e.m2v.idx");
  const char* cases[] = {
      "index v.vob -o v.vob",         "index v.vob -o link.vob",      "frame v.vob 5 -o v.vob",
      "frame v.vob 5 -o link.vob",    "frame v.vob 0 -o v.idx",       "audio v.vob --count 100 -o v.vob",
      "frame v.vob 3 --audio 0 -o v.idx", "decode v.vob 0 -o v.vob --format y4m", "es-frame e.m2v 1 -o e.m2v.idx",
      "plugin v.vob --frame 2 -o v.vob",
  };
  for (const char* c : cases) {
    std::string out;
    // -y does not open the door to an input either.
    EXPECT_NE(inDir(dir, std::string("-y ") + c, &out), 0) << c;
    EXPECT_NE(out.find("refusing to write"), std::string::npos) << c << ": " << out;
  }
  EXPECT_EQ(readFileBytes(dir + "/v.vob"), vob);
  EXPECT_EQ(readFileBytes(dir + "/v.idx"), idx);
  EXPECT_EQ(readFileBytes(dir + "/e.m2v.idx"), esIdx);
  EXPECT_EQ(partFiles(dir), "");
}

// Every subcommand that writes a file leaves an existing one alone unless -y is given.
TEST(ZemidxOutput, AnExistingFileIsReplacedOnlyWithY) {
  const std::string dir = mediaFolder();
  const char* cases[] = {
      "frame v.vob 5 -o keep.m2v",         "es-frame e.m2v 1 -o keep.m2v",   "audio v.vob --count 100 -o keep.wav",
      "frame v.vob 3 --audio 1 -o keep.wav", "decode v.vob 0 -o keep.png",   "decode v.vob 0 -o keep.y4m",
      "plugin e.m2v --frame 2 -o keep.m2v",  "index v.vob -o keep.idx",
  };
  for (const char* c : cases) {
    const std::string cmd = c, file = cmd.substr(cmd.rfind(' ') + 1);
    writeFileBytes(dir + "/" + file, {'m', 'i', 'n', 'e'});
    std::string out;
    EXPECT_NE(inDir(dir, cmd, &out), 0) << c;
    EXPECT_NE(out.find("-y"), std::string::npos) << c << ": " << out;
    EXPECT_NE(inDir(dir, "-n " + cmd + " >/dev/null"), 0) << c;
    EXPECT_EQ(text(dir + "/" + file), "mine") << c;
    EXPECT_EQ(inDir(dir, "-q " + cmd + " -y >/dev/null", &out), 0) << c << ": " << out;
    EXPECT_GT(fs::file_size(dir + "/" + file), 4u) << c;
  }
  EXPECT_NE(inDir(dir, "-y -n frame v.vob 5 -o keep.m2v"), 0);
  // The index of this library at its own place is rebuilt freely.
  EXPECT_EQ(inDir(dir, "-q index v.vob >/dev/null"), 0);
}

// movie.idx beside movie.sub is a VobSub index: never replaced (at -o only with -y);
// the index goes to the index folder, where the readers find it, or to a file named
// with -o and read with --index.
TEST(ZemidxOutput, AForeignFileAtTheIndexPathIsLeftAlone) {
  const std::string dir = tempDir();
  fs::copy_file(fixture("pal_ac3_mp2.vob"), dir + "/movie.vob");
  const std::string vobsub = "# VobSub index file, v7 (do not modify this line!)\nsize: 720x576\n";
  writeFileBytes(dir + "/movie.idx", std::vector<uint8_t>(vobsub.begin(), vobsub.end()));
  std::string out;
  EXPECT_EQ(inDir(dir, "--json index movie.vob", &out), 0) << out;
  EXPECT_NE(out.find("is not an index of this library"), std::string::npos) << out;
  const std::string cached = nlohmann::json::parse(out.substr(out.find('{')))["index"];
  EXPECT_EQ(cached.rfind(dir + "/cache/zemmpgidx/movie_", 0), 0u) << cached;
  out.clear();
  ASSERT_EQ(inDir(dir, "--json info movie.vob", &out), 0) << out;
  EXPECT_EQ(nlohmann::json::parse(out)["frameCount"], 75);
  EXPECT_EQ(inDir(dir, "-q plugin movie.vob --index >/dev/null", &out), 0) << out;
  EXPECT_NE(inDir(dir, "index movie.vob -o movie.idx", &out), 0);
  EXPECT_NE(out.find("give -y"), std::string::npos) << out;
  EXPECT_EQ(text(dir + "/movie.idx"), vobsub);

  ASSERT_EQ(inDir(dir, "-q index movie.vob -o other.idx >/dev/null"), 0);
  out.clear();
  ASSERT_EQ(inDir(dir, "--json info movie.vob --index other.idx", &out), 0) << out;
  EXPECT_EQ(nlohmann::json::parse(out)["frameCount"], 75);
  const char* readers[] = {"frame movie.vob 3 -o f.m2v", "keyframe movie.vob 10", "audio movie.vob --count 10 -o a.wav",
                           "decode movie.vob 4 -o p.png", "verify movie.vob --samples 2"};
  for (const char* r : readers) EXPECT_EQ(inDir(dir, std::string("-q ") + r + " --index other.idx >/dev/null", &out), 0) << r;
  EXPECT_EQ(text(dir + "/movie.idx"), vobsub);

  // The same for an elementary stream's index: left alone, the index goes to the
  // index folder, where es-info finds it.
  fs::copy_file(fixture("es_bframes.m2v"), dir + "/e.m2v");
  writeFileBytes(dir + "/e.m2v.idx", std::vector<uint8_t>(vobsub.begin(), vobsub.end()));
  ASSERT_EQ(inDir(dir, "--json --quiet es-index e.m2v", &out), 0) << out;
  EXPECT_NE(out.find("a file of another kind has that name: left alone"), std::string::npos) << out;
  EXPECT_EQ(text(dir + "/e.m2v.idx"), vobsub);
  ASSERT_EQ(inDir(dir, "--json es-info e.m2v", &out), 0) << out;
  EXPECT_EQ(nlohmann::json::parse(out)["frameCount"], 75);
}

// A failing write names the reason and leaves neither the named file nor a temporary
// one; a signal during a long write removes the temporary file.
TEST(ZemidxOutput, FailedOrInterruptedOutputsLeaveNothing) {
  const std::string dir = mediaFolder();
  struct Case {
    const char* args;
    const char* file;
  } cases[] = {{"decode v.vob 0 --count ALL -o p.y4m", "p.y4m"},
               {"audio v.vob --stream 1 -o a.wav", "a.wav"},
               {"decode v.vob 0 --count 3 -o p.png", "p-000000.png"}};
  for (const auto& c : cases) {
    std::string out;
    // 50 KiB at most per file (ulimit -f counts 512-byte blocks in sh), and the signal of a larger write ignored: write fails
    // with EFBIG as it does with ENOSPC on a full disk.
    EXPECT_NE(runCommand("cd " + q(dir) + " && ulimit -f 100 && trap '' XFSZ && " + zemidx() + " " + c.args + " 2>&1",
                         &out),
              0)
        << c.args;
    EXPECT_FALSE(fs::exists(dir + "/" + c.file)) << c.args;
    EXPECT_NE(out.find(std::string("cannot write ") + c.file + ": File too large"), std::string::npos) << out;
  }
  std::string out;
  EXPECT_NE(inDir(dir, "frame v.vob 3 -o /dev/full", &out), 0);
  EXPECT_NE(out.find("No space left on device"), std::string::npos) << out;
  EXPECT_NE(inDir(dir, "frame v.vob 3 -o nofolder/f.m2v", &out), 0);
  EXPECT_NE(out.find("No such file or directory"), std::string::npos) << out;

  // SIGTERM once the output's handler is installed (bit 15 of SigCgt); a background
  // job of a script ignores SIGINT, which the tool leaves ignored.
  const std::string cmd = "cd " + q(dir) + " && ( " + zemidx() +
                          " decode v.vob 0 --count ALL -o big.y4m >/dev/null 2>&1 & pid=$!; i=0; "
                          "while [ $i -lt 1200 ]; do m=$(awk '/^SigCgt/{print $2}' /proc/$pid/status 2>/dev/null); "
                          "[ -z \"$m\" ] && break; [ $(( 0x$m & 0x4000 )) -ne 0 ] && break; sleep 0.01; i=$((i+1)); "
                          "done; kill -TERM $pid; wait $pid ) 2>/dev/null";
  const int rc = runCommand(cmd);
  // The decode may have finished first on a fast machine: then the file is whole.
  if (rc != 0) {
    EXPECT_FALSE(fs::exists(dir + "/big.y4m"));
  }
  EXPECT_EQ(partFiles(dir), "");
}

// Y4M, PNG and WAV to a pipe; the report goes to stderr then.
TEST(ZemidxOutput, PicturesAndAudioGoToPipes) {
  const std::string dir = mediaFolder();
  std::string out;
  ASSERT_EQ(inDir(dir, "-q decode v.vob 0 --count 3 -o - --format y4m 2>/dev/null | head -c 9", &out), 0);
  EXPECT_EQ(out, "YUV4MPEG2");
  // Without --format a pipe gets YUV4MPEG2, which ffmpeg takes from "-" as it is.
  ASSERT_EQ(runCommand("cd " + q(dir) + " && " + zemidx() +
                           " -q decode v.vob 0 --count ALL -o - | ffmpeg -nostdin -v error -threads 1 "
                           "-i - -f framecrc - | grep -c '^0,'",
                       &out),
            0);
  EXPECT_EQ(std::stoi(out), 75);
  ASSERT_EQ(runCommand("cd " + q(dir) + " && " + zemidx() +
                           " -q decode v.vob 5 --count 2 -o - --format png | ffmpeg -nostdin -v error -threads 1 "
                           "-f png_pipe -i - -f framecrc - | grep -c '^0,'",
                       &out),
            0);
  EXPECT_EQ(std::stoi(out), 2);
  // A WAV stream on a pipe carries the sizes the tool knows up front.
  ASSERT_EQ(runCommand("cd " + q(dir) + " && " + zemidx() + " --json audio v.vob --stream 1 --count 4800 -o - 2>j.txt >a.wav"), 0);
  ASSERT_EQ(fs::file_size(dir + "/a.wav"), 44u + 4800 * 2);
  const auto wav = readFileBytes(dir + "/a.wav");
  EXPECT_EQ(wav[40] | wav[41] << 8 | wav[42] << 16, 9600);
  EXPECT_EQ(nlohmann::json::parse(text(dir + "/j.txt"))["samples"], 4800);
  ASSERT_EQ(runCommand("cd " + q(dir) + " && " + zemidx() + " -q frame v.vob 3 --audio 0 -o - | head -c 4", &out), 0);
  EXPECT_EQ(out, "RIFF");

  // A name without the extension takes its format from --format.
  ASSERT_EQ(inDir(dir, "-q decode v.vob 0 -o pic --format png >/dev/null"), 0);
  EXPECT_EQ(text(dir + "/pic").substr(1, 3), "PNG");
  EXPECT_NE(inDir(dir, "decode v.vob 0 -o pic2 --format gif", &out), 0);
}

// A folder that cannot take the index (here /proc/self/fd, which takes no file even
// from root) gets it in the user's cache folder, where the readers find it.
TEST(ZemidxOutput, MediaInAFolderThatCannotTakeTheIndex) {
  const std::string dir = mediaFolder();
  std::string out;
  ASSERT_EQ(inDir(dir, "--json --quiet index /proc/self/fd/3 3<v.vob", &out), 0) << out;
  const std::string idx = nlohmann::json::parse(out)["index"];
  EXPECT_EQ(idx.rfind(dir + "/cache/zemmpgidx/3_", 0), 0u) << idx;
  out.clear();
  ASSERT_EQ(inDir(dir, "--json info /proc/self/fd/3 3<v.vob", &out), 0) << out;
  EXPECT_EQ(nlohmann::json::parse(out)["frameCount"], 75);
}

// The same for an elementary stream: its FILE.idx cannot be made, so es-index writes
// the index to the cache folder and es-info and es-frame find it there.
TEST(ZemidxOutput, ElementaryStreamInAFolderThatCannotTakeTheIndex) {
  const std::string dir = mediaFolder();
  std::string out;
  ASSERT_EQ(inDir(dir, "--json --quiet es-index /proc/self/fd/3 3<e.m2v", &out), 0) << out;
  const std::string idx = nlohmann::json::parse(out.substr(out.find('{')))["index"];
  EXPECT_EQ(idx.rfind(dir + "/cache/zemmpgidx/3.es_", 0), 0u) << idx;
  EXPECT_NE(out.find("zemidx: note: /proc/self/fd/3.idx cannot be written"), std::string::npos) << out;
  EXPECT_EQ(readFileBytes(idx), readFileBytes(dir + "/e.m2v.idx"));
  ASSERT_EQ(inDir(dir, "--json es-info /proc/self/fd/3 3<e.m2v", &out), 0) << out;
  EXPECT_EQ(nlohmann::json::parse(out)["frameCount"], 75);
  ASSERT_EQ(inDir(dir, "-q es-frame /proc/self/fd/3 5 -o f5.m2v 3<e.m2v", &out), 0) << out;
  ASSERT_EQ(inDir(dir, "-q es-frame e.m2v 5 -o g5.m2v", &out), 0) << out;
  EXPECT_EQ(readFileBytes(dir + "/f5.m2v"), readFileBytes(dir + "/g5.m2v"));
}

}  // namespace

namespace {

// index and es-index on several files: a line each, a failing file stops none of the
// others, the exit status says that one failed; --progress json lines on a descriptor.
TEST(ZemidxOutput, SeveralFilesAndProgressLines) {
  const std::string dir = tempDir();
  for (const char* n : {"a.vob", "b.vob", "c.vob"}) fs::copy_file(fixture("pal_ac3_mp2.vob"), dir + "/" + n);
  writeFileBytes(dir + "/bad.vob", std::vector<uint8_t>(40000, 0x47));
  std::string out;
  EXPECT_EQ(inDir(dir, "index a.vob bad.vob b.vob c.vob -j 2", &out), 1);
  for (const char* n : {"a", "b", "c"}) {
    EXPECT_NE(out.find(std::string(n) + ".vob: " + n + ".idx, 75 video frames, 2 audio streams"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(dir + "/" + n + ".idx")) << n;
  }
  EXPECT_NE(out.find("bad.vob: error: cannot index bad.vob: not an MPEG-2 program stream"), std::string::npos) << out;
  out.clear();
  EXPECT_EQ(inDir(dir, "--json index a.vob b.vob 2>/dev/null", &out), 0);
  const auto j = nlohmann::json::parse(out);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[1]["file"], "b.vob");
  EXPECT_TRUE(j[1]["ok"].get<bool>());
  EXPECT_EQ(j[1]["result"]["videoFrames"], 75);
  EXPECT_NE(inDir(dir, "index a.vob - b.vob", &out), 0);
  EXPECT_NE(inDir(dir, "index a.vob b.vob -o x.idx", &out), 0);

  fs::copy_file(fixture("es_bframes.m2v"), dir + "/e1.m2v");
  fs::copy_file(fixture("es_bframes.m2v"), dir + "/e2.m2v");
  out.clear();
  EXPECT_EQ(inDir(dir, "es-index e1.m2v e2.m2v -j 2", &out), 0) << out;
  EXPECT_NE(out.find("e2.m2v: e2.m2v.idx, "), std::string::npos) << out;

  // Progress lines: JSON each, the last one "end", for index (also through the jobs of
  // several files, whose lines share the descriptor) and decode.
  const char* runs[] = {"index a.vob", "index a.vob b.vob -j 2", "decode a.vob 0 --count 5 -o p.y4m -y",
                        "audio a.vob --count 4800 -o a.wav -y"};
  for (const char* r : runs) {
    ASSERT_EQ(inDir(dir, std::string("-q --progress json:3 ") + r + " 3>prog.txt >/dev/null"), 0) << r;
    std::string lines = text(dir + "/prog.txt");
    int ends = 0, n = 0;
    for (size_t at = 0; at < lines.size();) {
      const size_t nl = lines.find('\n', at);
      ASSERT_NE(nl, std::string::npos) << lines;
      const auto line = nlohmann::json::parse(lines.substr(at, nl - at));
      EXPECT_TRUE(line.contains("command") && line.contains("file")) << line;
      ends += line["progress"] == "end";
      ++n;
      at = nl + 1;
    }
    EXPECT_EQ(ends, std::string(r).find(" b.vob") != std::string::npos ? 2 : 1) << r << ": " << lines;
    EXPECT_GE(n, ends) << r;
  }
  EXPECT_EQ(inDir(dir, "--progress json:9 info a.vob", &out), 2);
  EXPECT_EQ(inDir(dir, "--progress xml info a.vob", &out), 2);
}

}  // namespace
