/*
 * Prepares media and index pairs for the reader tests and computes the values they compare
 * against. A pair comes either from the real index writer, run on a linked fixture or on bytes
 * given by the test, or from a hand-built index image written next to arbitrary media. Both routes
 * name the index through the same helper. The ones that run the writer return an empty string when
 * it fails, so callers must check the path before use.
 */
#include "ReaderTestUtil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "index/MpgIdxFileWriter.h"
#include "support/Fixtures.h"

namespace readertest {

// A dot counts as an extension only after the last slash: "/a/clip.vob" gives "/a/clip.idx", but
// "/a.b/clip" gives "/a.b/clip.idx".
std::string besideIndex(const std::string& mediaPath) {
  const size_t dot = mediaPath.rfind('.');
  const size_t slash = mediaPath.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return mediaPath + ".idx";
  return mediaPath.substr(0, dot) + ".idx";
}

namespace {

bool runWriter(const std::string& media) {
  QeMpgIdxFileWriter w;
  if (w.SetInputFile(CString(media)) <= 0) return false;
  w.SetOutputFile(CString(besideIndex(media)));
  return w.StartSync() == 1 && w.errorCode() == 0;
}

}  // namespace

std::string indexedCopy(const std::string& mediaPath) {
  if (mediaPath.empty()) return "";
  const size_t slash = mediaPath.rfind('/');
  std::string media = zemtest::tempDir() + "/" + mediaPath.substr(slash == std::string::npos ? 0 : slash + 1);
  // The index is named after the link, so it lands in the temporary folder and not beside the
  // fixture. A relative target would be resolved from the link's own folder, and a name already
  // present there makes symlink fail.
  if (symlink(mediaPath.c_str(), media.c_str()) != 0) {
    ADD_FAILURE() << "cannot link " << mediaPath;
    return "";
  }
  if (!runWriter(media)) {
    ADD_FAILURE() << "cannot index " << media;
    return "";
  }
  return media;
}

std::string indexedFixture(const std::string& fixture, const std::string& inside) {
  std::string path = zemtest::fixture(fixture);
  if (path.empty()) return "";
  // Joined without a separator, so a path below the fixture must bring its own leading slash.
  return indexedCopy(path + inside);
}

std::string indexedBytes(const Bytes& media, const std::string& name) {
  std::string path = zemtest::tempDir() + "/" + name;
  zemtest::writeFileBytes(path, media);
  if (!runWriter(path)) {
    ADD_FAILURE() << "cannot index " << path;
    return "";
  }
  return path;
}

// countInHead is written as given, independent of entries.size(), so the head can claim more or
// fewer entries than follow.
Bytes indexImage(const std::vector<VideoFrameInfo>& entries, uint32_t countInHead, uint8_t frameRateCode,
                 const std::vector<uint32_t>& audioTableEntries) {
  namespace idx = zem::idx;
  idx::IdxFileHeader h;
  h.audioTables = uint16_t(audioTableEntries.size());
  // Audio tables follow the last video entry back to back; these offsets must match the order of
  // the appends below.
  uint32_t next = uint32_t(idx::kFirstVideoEntryOffset + entries.size() * idx::kEntrySize);
  for (size_t t = 0; t < audioTableEntries.size(); ++t) {
    h.audioTableOffset[t] = next;
    next += uint32_t(idx::kTableHeadSize + audioTableEntries[t] * idx::kEntrySize);
  }
  auto hb = idx::encodeHeader(h);
  Bytes out(hb.begin(), hb.end());
  idx::IdxVideoTableHead vh;
  vh.width = 720;
  vh.height = 576;
  vh.frameRateCode = frameRateCode;
  vh.entryCount = countInHead;
  auto vb = idx::encodeVideoHead(vh);
  out.insert(out.end(), vb.begin(), vb.end());
  for (const auto& e : entries) {
    uint8_t b[idx::kEntrySize];
    idx::encodeVideoEntry(e, b);
    out.insert(out.end(), b, b + idx::kEntrySize);
  }
  for (uint32_t n : audioTableEntries) {
    idx::IdxAudioTableHead ah;
    ah.format = 2;
    ah.streamId = 0xC000;
    ah.entryCount = n;
    auto ab = idx::encodeAudioHead(ah);
    out.insert(out.end(), ab.begin(), ab.end());
    out.insert(out.end(), size_t(n) * idx::kEntrySize, 0);
  }
  return out;
}

std::string writeMediaWithIndex(const Bytes& media, const Bytes& index, const std::string& name) {
  std::string path = zemtest::tempDir() + "/" + name;
  zemtest::writeFileBytes(path, media);
  zemtest::writeFileBytes(besideIndex(path), index);
  return path;
}

Bytes ffmpegVideoFromFirstSequenceHeader(const std::string& path) {
  std::string out;
  zemtest::runCommand("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v:0 -c copy -f mpeg2video -", &out);
  // Adding to i keeps the bound valid for output under four bytes, where size() - 4 would wrap.
  // The cast matters because a signed char never equals 0xB3.
  for (size_t i = 0; i + 4 <= out.size(); ++i)
    if (out[i] == 0 && out[i + 1] == 0 && out[i + 2] == 1 && uint8_t(out[i + 3]) == 0xB3)
      return Bytes(out.begin() + long(i), out.end());
  return {};
}

std::string ffprobeCodedOrderTypes(const std::string& path) {
  std::string out;
  zemtest::runCommand(
      "ffprobe -v error -select_streams v:0 -show_entries frame=pict_type,coded_picture_number -of csv '" + path + "'",
      &out);
  // Lines arrive in display order; the map's sorted keys restore coded order. I 0, B 2, B 3, P 1
  // becomes "IPBB".
  std::map<int, char> byNumber;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("frame,", 0) != 0) continue;
    std::istringstream f(line);
    std::string tag, type, number;
    std::getline(f, tag, ',');
    std::getline(f, type, ',');
    std::getline(f, number, ',');
    if (!type.empty() && !number.empty()) byNumber[std::stoi(number)] = type[0];
  }
  std::string s;
  for (auto& [n, t] : byNumber) s += t;
  return s;
}

GuardedBuffer::GuardedBuffer(size_t size) : size_(size), b_(size + kGuard, kFill) {}

// Checks only the bytes past size_, so writes inside the requested size never count as damage.
bool GuardedBuffer::intact() const {
  for (size_t i = size_; i < b_.size(); ++i)
    if (b_[i] != kFill) return false;
  return true;
}

}  // namespace readertest
