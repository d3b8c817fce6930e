/*
 * Gives the DVD tests readings to compare against, and copies of what the reader returns. The
 * references come from outside programs run through the shell: a C helper linked with libdvdread,
 * ffmpeg and ffprobe, whose output is turned into vectors. The reading loops drain a ZEM_DvdReader
 * that the caller has already opened, and copy each frame's bytes so that the results do not
 * depend on the buffer the next call reuses or replaces.
 */
#include "DvdTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <sstream>

namespace dvdtest {

std::vector<NavRow> navOracle(const std::string& dvdFolder) {
  static std::once_flag built;
  static std::string oracle = zemtest::buildDir() + "/testtmp/nav_oracle";
  static int buildResult = -1;
  std::call_once(built, [] {
    // Test programs run side by side: each compiles to a name of its own and renames.
    std::string tmp = oracle + ".tmp.$$";
    // The temporary name stands in double quotes so that the shell expands $$ to its process id;
    // one shell runs the whole line, so cc and mv see the same name.
    std::string cmd = "mkdir -p '" + zemtest::buildDir() + "/testtmp' && cc -O1 -o \"" + tmp + "\" '" +
                      zemtest::sourceDir() + "/tests/dvd/nav_oracle.c' -ldvdread && mv -f \"" + tmp + "\" '" +
                      oracle + "'";
    buildResult = zemtest::runCommand(cmd);
  });
  std::vector<NavRow> rows;
  // The build runs once per process and its result is kept, so after a failed build each later
  // call also returns no rows.
  if (buildResult != 0) return rows;
  std::string out;
  if (zemtest::runCommand("'" + oracle + "' '" + dvdFolder + "' 1 2>/dev/null", &out) != 0) return rows;
  size_t start = out.find("---\n");
  if (start == std::string::npos) return rows;
  // Output before the "---" line is skipped; 4 is the length of that line with its newline.
  std::istringstream in(out.substr(start + 4));
  std::string word;
  NavRow r;
  // A row is stored after its label and nine numbers have been read; the first incomplete or
  // non-numeric row ends the loop.
  while (in >> word >> r.index >> r.start >> r.end >> r.sPtm >> r.ePtm >> r.vobVS >> r.vobVE >> r.vobId >> r.cellId)
    rows.push_back(r);
  return rows;
}

Bytes ffmpegStream(const std::string& input, const std::string& map, const std::string& format) {
  std::string out;
  EXPECT_EQ(zemtest::runCommand("ffmpeg -nostdin -v quiet -i '" + input + "' -map '" + map + "' -c copy -f " +
                                    format + " -threads 1 -",
                                &out),
            0);
  return Bytes(out.begin(), out.end());
}

std::vector<uint32_t> ffprobeCodedTypes(const std::string& input) {
  std::string out;
  EXPECT_EQ(zemtest::runCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                "frame=pict_type,coded_picture_number -of csv '" +
                                    input + "'",
                                &out),
            0);
  // Sorting by coded_picture_number turns ffprobe's output order into coded order: "frame,P,3"
  // becomes the pair (3, 2).
  std::vector<std::pair<int, uint32_t>> rows;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("frame,", 0) != 0) continue;
    std::stringstream ls(line.substr(6));
    std::string type, number;
    std::getline(ls, type, ',');
    std::getline(ls, number, ',');
    uint32_t t = type == "I" ? 1 : type == "P" ? 2 : type == "B" ? 3 : 0;
    rows.emplace_back(std::stoi(number), t);
  }
  std::sort(rows.begin(), rows.end());
  std::vector<uint32_t> types;
  for (auto& r : rows) types.push_back(r.second);
  return types;
}

std::vector<VideoFrame> readAllVideo(ZEM_DvdReader& reader, size_t limit) {
  std::vector<VideoFrame> frames;
  QE_DVD_VIDEO_FRAME f{};
  while (frames.size() < limit && reader.GetNextVideoFrame(f) == 1) {
    VideoFrame v;
    v.data.assign(f.data, f.data + f.size);
    v.pictureType = f.pictureType;
    v.width = f.width;
    v.height = f.height;
    v.aspectRatio = f.aspectRatio;
    v.frameRate = f.frameRate;
    v.pts = f.pts;
    v.timelinePts = f.timelinePts;
    frames.push_back(std::move(v));
  }
  return frames;
}

std::vector<AudioFrame> readAllAudio(ZEM_DvdReader& reader, int index, size_t limit) {
  std::vector<AudioFrame> frames;
  QE_DVD_AUDIO_FRAME f{};
  while (frames.size() < limit && reader.GetNextAudioFrame(index, f) == 1) {
    AudioFrame a;
    a.data.assign(f.data, f.data + f.size);
    a.pts = f.pts;
    a.timelinePts = f.timelinePts;
    frames.push_back(std::move(a));
  }
  // The loop hands the same record back on each call, so a buffer may remain in it when limit
  // stops the reading; on a null pointer delete[] does nothing.
  delete[] f.data;
  return frames;
}

Bytes joined(const std::vector<VideoFrame>& frames) {
  Bytes b;
  for (auto& f : frames) b.insert(b.end(), f.data.begin(), f.data.end());
  return b;
}
Bytes joined(const std::vector<AudioFrame>& frames) {
  Bytes b;
  for (auto& f : frames) b.insert(b.end(), f.data.begin(), f.data.end());
  return b;
}

}  // namespace dvdtest
