// Helpers of the decoded-picture tests: the oracle (ffmpeg's framemd5 of a linear
// decode, ffprobe's per-picture flags) and indexed copies of the fixtures.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "api/ZemEsIndex.h"
#include "outside/mpeg2dec/Mpeg2VideoDecoder.h"
#include "reader/MpgIdxPictureReader.h"
#include "support/Fixtures.h"

namespace pictest {

// MD5 of every picture of a linear decode by ffmpeg, in display order.
inline std::vector<std::string> framemd5(const std::string& path) {
  std::string out;
  const int rc = zemtest::runCommand("ffmpeg -nostdin -v error -i '" + path +
                                         "' -map 0:v:0 -fps_mode passthrough -threads 1 -f framemd5 -",
                                     &out);
  EXPECT_EQ(rc, 0);
  std::vector<std::string> md5s;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.find_last_of(',');
    if (comma == std::string::npos) continue;
    std::string md5 = line.substr(comma + 1);
    md5.erase(0, md5.find_first_not_of(' '));
    md5s.push_back(md5);
  }
  return md5s;
}

struct ProbeFlags {
  int repeatPict = 0;
  bool topFieldFirst = false;
  bool interlaced = false;
  long long pts = -1;  // -1 for N/A
};

// ffprobe's repeat_pict, top_field_first and interlaced_frame of every picture, in
// display order.
inline std::vector<ProbeFlags> ffprobeFlags(const std::string& path) {
  std::string out;
  const int rc = zemtest::runCommand(
      "ffprobe -v error -select_streams v:0 -show_entries frame=pts,repeat_pict,top_field_first,interlaced_frame "
      "-of compact=p=0 '" + path + "'",
      &out);
  EXPECT_EQ(rc, 0);
  std::vector<ProbeFlags> flags;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("interlaced_frame=") == std::string::npos) continue;
    ProbeFlags f;
    std::istringstream fields(line);
    std::string kv;
    while (std::getline(fields, kv, '|')) {
      const size_t eq = kv.find('=');
      if (eq == std::string::npos) continue;
      const std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
      if (k == "repeat_pict") f.repeatPict = std::stoi(v);
      if (k == "top_field_first") f.topFieldFirst = v == "1";
      if (k == "interlaced_frame") f.interlaced = v == "1";
      if (k == "pts" && v != "N/A") f.pts = std::stoll(v);
    }
    flags.push_back(f);
  }
  return flags;
}

// A copy of the fixture in a fresh folder of the test (so that parallel tests never
// share an index), indexed as an elementary stream. Empty on failure.
inline std::string indexedEsCopy(const std::string& fixtureName) {
  const std::string src = zemtest::fixture(fixtureName);
  if (src.empty()) return {};
  const std::string dst = zemtest::tempDir() + "/" + fixtureName;
  std::filesystem::copy_file(src, dst);
  ZEM_ESFileIdxWriter w;
  w.Initialize();
  if (w.SetInputFile(CString(dst)) <= 0 || w.Start() <= 0) {
    ADD_FAILURE() << "cannot index " << dst;
    return {};
  }
  return dst;
}

// A copy of the program-stream fixture in a fresh folder of the test, indexed beside it
// by zemidx index. Empty on failure.
inline std::string indexedPsCopy(const std::string& fixtureName) {
  const std::string src = zemtest::fixture(fixtureName);
  if (src.empty()) return {};
  const std::string dst = zemtest::tempDir() + "/" + fixtureName;
  std::filesystem::copy_file(src, dst);
  if (zemtest::runCommand(zemtest::buildDir() + "/zemidx index --quiet '" + dst + "' > /dev/null") != 0) {
    ADD_FAILURE() << "cannot index " << dst;
    return {};
  }
  return dst;
}

inline std::string md5Of(const QeMpgIdxPictureReader& r) {
  char md5[33];
  zem::pictureMd5(r.currentPicture(), md5);
  return md5;
}

}  // namespace pictest
