// The Python module zemmpgidx: probing, indexing and frame-accurate reading of MPEG-2
// program streams (DVD VOBs) from Python, on the public facades of libzemmpgidx.so.
//
// Every call that reads or decodes runs with the GIL released; one Media object holds
// its own readers behind a mutex, so several Media objects work from several threads at
// once. Pictures and audio come back as numpy arrays that own their memory.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <zemmpgidx.h>

namespace py = pybind11;

namespace {

// zemmpgidx.Error: the one-line message zemidx would print for the same failure.
struct ZemError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Accepts whatever Python's os.fspath accepts: str, bytes or a path object; other types raise
// TypeError there. A str comes out as UTF-8, bytes unchanged.
std::string fspath(const py::object& path) {
  py::object p = py::module_::import("os").attr("fspath")(path);
  if (py::isinstance<py::bytes>(p)) return p.cast<std::string>();
  return p.cast<std::string>();
}

// The CLI's checks of an input before any reader sees it.
void requireReadableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw ZemError("cannot open " + path + ": " + std::strerror(errno));
  // On Linux fopen in read mode succeeds on a folder, so a folder needs its own test; the fopen
  // below then tests the permission to read, which stat does not.
  if (S_ISDIR(st.st_mode)) throw ZemError("cannot open " + path + ": it is a folder");
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw ZemError("cannot open " + path + ": " + std::strerror(errno));
  std::fclose(f);
}

// A program stream has a pack header within its first 16384 bytes.
void requireProgramStream(const std::string& path) {
  requireReadableFile(path);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw ZemError("cannot open " + path + ": " + std::strerror(errno));
  unsigned char head[16384];
  const size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  // The sum j + 4 stays right for files under four bytes, where got - 4 would wrap. In a full
  // buffer the last start tried is 16380.
  for (size_t j = 0; j + 4 <= got; ++j)
    if (head[j] == 0 && head[j + 1] == 0 && head[j + 2] == 1 && head[j + 3] == 0xBA) return;
  throw ZemError(path + " is not an MPEG program stream: no pack header in its first 16384 bytes");
}

// A Python signal handler raised (KeyboardInterrupt for Ctrl-C) during a long call; its
// exception is set and is what the call raises.
struct Interrupted {};

// Called now and then with the GIL released (and no lock held that a thread with the
// GIL may wait for): runs Python's signal handlers.
void checkSignals() {
  // PyErr_CheckSignals runs handlers only on Python's main thread and returns 0 on others. The
  // exception stays set in the thread state while Interrupted unwinds the C++ frames, and the
  // translator in the module setup leaves it as it is.
  py::gil_scoped_acquire gil;
  if (PyErr_CheckSignals() != 0) throw Interrupted();
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const char* pictureTypeName(int type) { return type == 1 ? "I" : type == 2 ? "P" : type == 3 ? "B" : "?"; }

// Names for the index tables. The codes match those of audioCodecLabel, but 2 reads "MPEG" here
// and "MPEG audio" there, so the two are not interchangeable.
const char* audioFormatName(uint32_t format) {
  switch (format) {
    case 0: return "AC-3";
    case 2: return "MPEG";
    case 4: return "LPCM";
    default: return "other";
  }
}

// What the records' codes and markers mean, as zemidx's JSON says them (its README
// lists the vocabulary): names beside codes, None for markers, SAR and DAR.
const char* audioCodecLabel(uint32_t titleFormat) {
  return titleFormat == 0 ? "AC-3" : titleFormat == 2 ? "MPEG audio" : titleFormat == 4 ? "LPCM" : "unknown";
}
// Takes the codec numbers of the media information, a different set from the 0, 2 and 4 of the
// title information above.
const char* mediaAudioCodecLabel(uint32_t code) {
  return code == 1042 ? "MPEG audio" : code == 1040 ? "LPCM" : code == 1048 ? "AC-3" : "unknown";
}
const char* containerLabel(uint32_t code) {
  return code == 2098 ? "MPEG program stream" : code == 2097 ? "MPEG-2 video elementary stream" : "unknown";
}
const char* chromaLabel(uint32_t code) {
  return code == 1 ? "4:2:0" : code == 2 ? "4:2:2" : code == 3 || code == 4 ? "4:4:4" : "unknown";
}
const char* videoStandardLabel(double rate) {
  if (std::fabs(rate - 25.0) < 0.01) return "PAL";
  if (std::fabs(rate - 30000.0 / 1001.0) < 0.01 || std::fabs(rate - 24000.0 / 1001.0) < 0.01) return "NTSC";
  return "unknown";
}
// "SAR", "DAR" of the record's aspect value (1.0 square samples; 4/3, 16/9 display).
std::pair<std::string, std::string> aspectLabels(double aspect, uint32_t w, uint32_t h) {
  // A width or height of zero ends in the unknown branch, so the divisions below never meet a
  // zero.
  uint64_t dn = 0, dd = 0;
  if (w && h && std::fabs(aspect - 1.0) < 1e-6) {
    dn = w;
    dd = h;
  } else if (w && h && std::fabs(aspect - 4.0 / 3.0) < 1e-6) {
    dn = 4;
    dd = 3;
  } else if (w && h && std::fabs(aspect - 16.0 / 9.0) < 1e-6) {
    dn = 16;
    dd = 9;
  } else {
    return {"unknown", "unknown"};
  }
  uint64_t g = std::gcd(dn, dd);
  dn /= g;
  dd /= g;
  // The sample aspect is the display aspect times height over width. For 720x576 at 4:3 that is
  // 2304:2160, and the common divisor 144 makes it 16:15.
  uint64_t sn = dn * h, sd = dd * w;
  g = std::gcd(sn, sd);
  sn /= g;
  sd /= g;
  return {std::to_string(sn) + ":" + std::to_string(sd), std::to_string(dn) + ":" + std::to_string(dd)};
}
// Eighteen one bits times 400, which is 104857200. Media::info reports a bit rate of this value,
// or of 0, as None.
constexpr uint32_t kVariableBitRateMarker = 0x3FFFF * 400u;

py::dict waveFormatDict(const WAVEFORMATEX& w) {
  py::dict d;
  d["formatTag"] = w.wFormatTag;
  d["channels"] = w.nChannels;
  d["samplesPerSec"] = w.nSamplesPerSec;
  d["avgBytesPerSec"] = w.nAvgBytesPerSec;
  d["blockAlign"] = w.nBlockAlign;
  d["bitsPerSample"] = w.wBitsPerSample;
  d["extraSize"] = w.cbSize;
  return d;
}

// The title information with the field names of zemidx probe --json.
py::dict titleInfoDict(const QE_DVD_TITLE_INFO& t) {
  py::dict j;
  j["durationSec"] = t.durationSec;
  // A duration of 0 means unknown and becomes None; probe() then replaces it by a count of frames
  // where it can.
  j["duration"] = t.durationSec ? py::object(py::float_(double(t.durationSec))) : py::object(py::none());
  j["frameRate"] = t.frameRate;
  j["cellCount"] = t.cellCount == 0xFFFF ? py::object(py::none()) : py::object(py::int_(t.cellCount));
  j["audioCount"] = t.audioCount;
  j["mpegVersion"] = t.mpegVersion ? py::object(py::int_(2)) : py::object(py::none());
  j["videoCodec"] = t.mpegVersion ? "MPEG-2" : "unknown";
  j["videoStandard"] = videoStandardLabel(t.frameRate);
  j["aspectRatio"] = t.aspectRatio;
  const auto [sar, dar] = aspectLabels(t.aspectRatio, t.width, t.height);
  j["sampleAspect"] = sar;
  j["displayAspect"] = dar;
  j["width"] = t.width;
  j["height"] = t.height;
  py::list audio;
  for (uint16_t i = 0; i < t.audioCount && t.audioInfo; ++i) {
    const QE_DVD_AUDIO_INFO& a = t.audioInfo[i];
    // The name may fill all 64 units without a terminator, so the scan stops at 64.
    size_t n = 0;
    while (n < 64 && a.languageName[n]) ++n;
    py::dict e;
    e["codec"] = audioCodecLabel(a.format);
    e["codecCode"] = a.format;
    e["streamId"] = a.streamId;
    e["frameBytes"] = a.frameBytes;
    e["languageCode"] = a.languageCode;
    e["languageName"] = zem::utf16ToUtf8(std::u16string_view(a.languageName, n));
    e["firstPts"] = a.firstPts;
    e["waveFormat"] = waveFormatDict(a.waveFormat);
    audio.append(e);
  }
  j["audio"] = audio;
  return j;
}

// Damaged pictures raise (or show as mismatches); libav's own reports on stderr are
// kept quiet unless ZEM_LOG asks for diagnostics.
void quietDecoder() {
  static std::once_flag once;
  std::call_once(once, [] { ZEM_QuietDecoderDiagnostics(); });
}

// ---- probe ----

py::dict probe(const py::object& pathObject) {
  const std::string path = fspath(pathObject);
  requireProgramStream(path);
  QE_DVD_TITLE_INFO info;
  int r = 0;
  double counted = 0;
  {
    // Opening and counting may read the whole file, so other Python threads can run meanwhile. The
    // readers live inside this block, and the error is thrown after it, with the GIL back.
    py::gil_scoped_release nogil;
    ZEM_DvdReader reader;
    reader.Initialize();
    r = reader.Open(CString(path), CString());
    if (r == 1) r = reader.GetTitleInfo(info);
    // The probe measures the duration only of files beyond its two 7 MiB windows; for
    // the others zemidx probe counts the frames, and so does this.
    if (r == 1 && info.durationSec == 0 && info.frameRate > 0) {
      // A reader of its own counts from the start of the stream. At 25 frames per second, 250
      // frames make 10.0 seconds; the test for a positive rate above guards that division.
      ZEM_DvdReader frames;
      frames.Initialize();
      if (frames.Open(CString(path), CString()) == 1) {
        QE_DVD_VIDEO_FRAME f{};
        uint64_t n = 0;
        while (frames.GetNextVideoFrame(f) == 1) ++n;
        counted = double(n) / info.frameRate;
      }
    }
  }
  if (r != 1) throw ZemError("cannot open " + path);
  py::dict j = titleInfoDict(info);
  // Overwrites the None that titleInfoDict stored, and durationSource tells the caller whether the
  // number was probed, counted or not found.
  if (info.durationSec == 0) {
    j["duration"] = counted > 0 ? py::object(py::float_(counted)) : py::object(py::none());
    j["durationSource"] = counted > 0 ? "frames" : "none";
  } else {
    j["durationSource"] = "probe";
  }
  return j;
}

// ---- index ----

// Builds the index of path. progress(fraction) is called about ten times a second with
// the GIL taken; a signal handler's exception (KeyboardInterrupt) or one raised by
// progress stops the scan, which writes the index of what it has scanned, and is raised.
py::dict buildIndex(const std::string& path, const std::string& output, bool subtitles, const py::object& progress) {
  // Holds the GIL except around the writer's long calls. After Start this loop polls the scan, so
  // Python code such as progress runs on the calling thread only.
  requireReadableFile(path);
  ZEM_MpgIdxFileWriter writer;
  writer.Initialize();
  if (subtitles) writer.SetWorkMode(ZEM_IDX_WORK_MODE_DVB);
  int r = 0;
  {
    py::gil_scoped_release nogil;
    r = writer.SetInputFile(CString(path));
  }
  if (r <= 0) throw ZemError("cannot index " + path + ": the file cannot be opened or probed");
  if (!output.empty()) writer.SetOutputFile(CString(output));
  CString indexFile;
  writer.GetIndexFile(indexFile);
  const std::string indexPath = indexFile.toUtf8();

  const auto t0 = std::chrono::steady_clock::now();
  writer.Start();
  MPG_IDX_PROGRESS_INFO p{};
  // Holds an exception back until the writer has stopped and written its index; only then does it
  // leave this function.
  std::optional<py::error_already_set> raised;
  int lastPercent = -1;
  for (;;) {
    writer.GetProgress(p);
    if (p.finished || p.percent < 0) break;
    try {
      // A handler that raised leaves its exception set; error_already_set picks it up, so it takes
      // the same path as one raised by progress.
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      if (!progress.is_none() && p.percent != lastPercent) {
        lastPercent = p.percent;
        progress(double(p.percent) / 100.0);
      }
    } catch (py::error_already_set& e) {
      // The exception is moved while the GIL is still held. The release below ends at the break,
      // so the GIL is back before the caught object is destroyed.
      raised.emplace(std::move(e));
      py::gil_scoped_release nogil;
      writer.Stop();
      break;
    }
    // This wait sets the pace of about ten polls a second and lets other Python threads run.
    py::gil_scoped_release nogil;
    writer.WaitForFinished(100);
  }
  {
    py::gil_scoped_release nogil;
    // Also reached after a stop, when the index of the scanned part may still have to be written.
    writer.WaitForFinished();
  }
  // Reads the final state, since the last poll may be older than the end of the writer's work.
  writer.GetProgress(p);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // A raised exception wins over the failure codes below.
  if (raised) throw std::move(*raised);
  if (p.percent == -100)
    throw ZemError("cannot index " + path +
                   ": not an MPEG-2 program stream (no pack start code in its first 16384 bytes) "
                   "or it cannot be read to its end");
  if (p.percent == -101)
    throw ZemError("cannot index " + path + ": it holds neither an MPEG-2 video frame nor an audio frame; no index written");
  if (p.percent == -32)
    throw ZemError("cannot create the index file" + (indexPath.empty() ? std::string() : " " + indexPath) +
                   (indexPath.empty() ? ": the index location rule gives no path" : ""));
  // The scan can finish between two polls, so the last report of 1.0 may still be due. An
  // exception raised here leaves directly, with the index already written.
  if (!progress.is_none() && lastPercent != 100) progress(1.0);

  std::vector<ZEM_IDX_TABLE_INFO> tables(64);
  int count = 0;
  {
    py::gil_scoped_release nogil;
    count = writer.GetIndexTables(tables.data(), int(tables.size()));
    // The count may exceed the space given; the tables are then fetched again into a vector of
    // that size. A count of 70 leads to a second call with 70 places.
    if (count > int(tables.size())) {
      tables.resize(size_t(count));
      count = writer.GetIndexTables(tables.data(), count);
    }
  }
  if (count < 1) throw ZemError("the index written to " + indexPath + " cannot be read back");
  py::dict j;
  j["input"] = path;
  j["index"] = indexPath;
  // A stopped build raises above, so a result comes from a run that was not stopped.
  j["stopped"] = false;
  j["bytes"] = p.processedBytes;
  // Table 0 is taken as the video table and the tables from 1 on as the audio streams.
  j["videoFrames"] = tables[0].entries;
  py::list audio;
  for (int i = 1; i < count; ++i) {
    py::dict a;
    a["streamId"] = tables[size_t(i)].streamId;
    a["codec"] = audioFormatName(tables[size_t(i)].format);
    a["frames"] = tables[size_t(i)].entries;
    audio.append(a);
  }
  j["audio"] = audio;
  py::list damaged;
  for (int i = 0; i < writer.GetDamagedRangeCount(); ++i) {
    int64_t start = 0, end = 0;
    if (writer.GetDamagedRange(i, start, end) != 1) continue;
    py::dict d;
    d["start"] = start;
    d["end"] = end;
    damaged.append(d);
  }
  j["damaged"] = damaged;
  j["seconds"] = seconds;
  j["mibPerSecond"] = seconds > 0 ? double(p.processedBytes) / (1024.0 * 1024.0) / seconds : 0.0;
  return j;
}

py::dict indexFunction(const py::object& path, const py::object& output, bool subtitles, const py::object& progress) {
  return buildIndex(fspath(path), output.is_none() ? std::string() : fspath(output), subtitles, progress);
}

// ---- Media ----

// BT.601 studio-range Y'CbCr to full-range R'G'B', chroma taken from the sample that
// covers the pixel (MPEG-2's default matrix_coefficients).
void toRgb(const ZEM_DECODED_PICTURE& p, uint8_t* out) {
  // Rounded up so that odd sizes work: 721 luma samples over 361 chroma samples give 2, where
  // plain division would give 1.
  const int sx = p.chromaWidth > 0 ? (p.width + p.chromaWidth - 1) / p.chromaWidth : 1;
  const int sy = p.chromaHeight > 0 ? (p.height + p.chromaHeight - 1) / p.chromaHeight : 1;
  auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
  for (int y = 0; y < p.height; ++y) {
    const uint8_t* Y = p.planes[0] + size_t(y) * size_t(p.strides[0]);
    // The clamp keeps the last lines inside the chroma plane when the heights do not divide
    // evenly.
    const int cy = std::min(y / sy, p.chromaHeight - 1);
    const uint8_t* U = p.planes[1] + size_t(cy) * size_t(p.strides[1]);
    const uint8_t* V = p.planes[2] + size_t(cy) * size_t(p.strides[2]);
    uint8_t* row = out + size_t(y) * size_t(p.width) * 3;
    for (int x = 0; x < p.width; ++x) {
      const int cx = std::min(x / sx, p.chromaWidth - 1);
      // Fixed point with 8 fraction bits: 298/256 stretches the range 16..235 to 0..255, and 128
      // rounds. White at Y 235 with neutral chroma gives (65262 + 128) >> 8 = 255. Values outside
      // 16..235 can leave the byte range, hence the clamp.
      const int c = 298 * (int(Y[x]) - 16);
      const int d = int(U[cx]) - 128, e = int(V[cx]) - 128;
      row[3 * x] = clamp((c + 409 * e + 128) >> 8);
      row[3 * x + 1] = clamp((c - 100 * d - 208 * e + 128) >> 8);
      row[3 * x + 2] = clamp((c + 516 * d + 128) >> 8);
    }
  }
}

enum class PictureFormat { kRgb24, kGray, kYuv };

PictureFormat parseFormat(const std::string& f) {
  if (f == "rgb24") return PictureFormat::kRgb24;
  if (f == "gray") return PictureFormat::kGray;
  if (f == "yuv") return PictureFormat::kYuv;
  throw py::value_error("format must be \"rgb24\", \"gray\" or \"yuv\": " + f);
}

// One program stream with its index and up to four readers, which share mutex_. Methods that lock
// release the GIL first and leave in the reverse order; a thread that waits for mutex_ therefore
// does not hold the GIL and cannot block the one that has the lock. The media record is copied in
// the constructor and served without a reader.
class Media {
 public:
  // Opens with an existing index if it can, builds one only where no index file stands, then opens
  // the audio reader as a check of the index. Failures throw, so a Media object that exists was
  // opened with working frame and audio readers.
  Media(const py::object& pathObject, const py::object& indexObject, bool build) {
    path_ = fspath(pathObject);
    requireProgramStream(path_);
    const std::string explicitIndex = indexObject.is_none() ? std::string() : fspath(indexObject);
    frames_ = std::make_unique<ZEM_MpgIdxFileReader>();
    int r = openFrames(explicitIndex);
    if (r <= 0) {
      CString looked;
      frames_->GetIndexFile(looked);
      const std::string idx = explicitIndex.empty() ? looked.toUtf8() : explicitIndex;
      // An index that exists but cannot be opened is reported and not overwritten, even when build
      // is true.
      if (fileExists(idx))
        throw ZemError("cannot open " + path_ + " with its index " + idx +
                       ": the index cannot be read (damaged, or made for another file)");
      if (!build)
        throw ZemError("no index of " + path_ + (idx.empty() ? "" : " (looked for " + idx + ")") +
                       ": run zemidx index " + path_ + " first");
      // No progress callback is passed, but the build still answers Ctrl-C. The path is taken from
      // the result because the writer may have chosen it.
      py::dict made = buildIndex(path_, explicitIndex, false, py::none());
      r = openFrames(made["index"].cast<std::string>());
      if (r <= 0) throw ZemError("cannot open " + path_ + " with the index just written");
    }
    // Kept so that the picture and audio readers opened later use the same index as this one.
    index_ = indexPath();
    // The index reader takes the tables as they stand; the audio reader decodes and
    // checks the whole file, so a damaged index is refused here and not on some later
    // read.
    {
      py::gil_scoped_release nogil;
      if (!tryOpenAudio())
        throw ZemError("cannot open " + path_ + " with its index " + index_ +
                       ": the index cannot be read (damaged, or made for another file)");
    }
    QE_MEDIA_BASE_INFO_ST* info = nullptr;
    if (frames_->GetInfo(&info) <= 0 || !info) throw ZemError("cannot read the media information of " + path_);
    // A copy, so that the properties need neither the reader nor the lock afterwards.
    info_ = *info;
    ZEM_MEDIA_INFO2 m2;
    if (frames_->GetInfo2(&m2) > 0) {
      // m2 ends with the constructor, so the stream entries are copied out of it; a null table
      // gives an empty list.
      for (uint32_t i = 0; m2.m_pInfo->audioStreams && i < m2.m_pInfo->audioCount; ++i)
        audioInfo_.push_back(m2.m_pInfo->audioStreams[i]);
    }
  }

  // The index the readers use: the explicit one, else what the rule found.
  std::string indexPath() {
    CString looked;
    frames_->GetIndexFile(looked);
    return looked.toUtf8();
  }

  void close() {
    py::gil_scoped_release nogil;
    // Waits for a read in progress to end. closed_ is set under the same lock, so a method that
    // gets the lock later finds null readers or closed_ and raises. A second close finds nothing
    // left to reset.
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.reset();
    pictures_.reset();
    audio_.reset();
    frameAudio_.reset();
    closed_ = true;
  }

  bool closed() const { return closed_; }
  const std::string& path() const { return path_; }
  const std::string& index() const { return index_; }
  int frameCount() {
    check();
    return int(info_.frameCount);
  }
  int width() const { return info_.videoFormat.biWidth; }
  int height() const { return info_.videoFormat.biHeight; }
  double frameRate() const { return info_.frameRate; }

  py::dict info() {
    check();
    py::dict j;
    j["file"] = path_;
    j["fileSize"] = info_.fileSize;
    j["container"] = containerLabel(info_.containerCode);
    j["containerCode"] = info_.containerCode;
    j["videoCodec"] = info_.videoCodec == 92 ? "MPEG-2" : "unknown";
    j["videoCodecCode"] = info_.videoCodec;
    j["frameCount"] = info_.frameCount;
    j["frameRate"] = info_.frameRate;
    // Durations are in units of 100 ns: 400000 is 0.04 seconds, one frame at 25 per second.
    j["duration"] = double(info_.duration) / 1e7;
    j["duration100ns"] = info_.duration;
    j["width"] = info_.videoFormat.biWidth;
    j["height"] = info_.videoFormat.biHeight;
    j["bitCount"] = info_.videoFormat.biBitCount;
    j["chroma"] = chromaLabel(info_.chromaCode);
    j["chromaCode"] = info_.chromaCode;
    j["bitRate"] = info_.bitRate == kVariableBitRateMarker || info_.bitRate == 0 ? py::object(py::none())
                                                                                 : py::object(py::int_(info_.bitRate));
    j["hasAudio"] = info_.hasAudio != 0;
    j["audioCount"] = info_.audioCount;
    py::dict gop;
    gop["length"] = info_.gopLength;
    gop["I"] = info_.gopIFrames;
    gop["P"] = info_.gopPFrames;
    gop["BbetweenP"] = info_.gopBFrames;
    j["gop"] = gop;
    j["audio"] = audioStreams();
    return j;
  }

  py::list audioStreams() {
    py::list audio;
    for (const QE_AUDIO_STREAM_INFO& a : audioInfo_) {
      py::dict d;
      d["codec"] = mediaAudioCodecLabel(a.audioCodec);
      d["codecCode"] = a.audioCodec;
      d["formatTag"] = a.waveFormat.wFormatTag;
      d["channels"] = a.waveFormat.nChannels;
      d["samplesPerSec"] = a.waveFormat.nSamplesPerSec;
      d["bitsPerSample"] = a.waveFormat.wBitsPerSample;
      d["duration"] = double(a.duration) / 1e7;
      d["duration100ns"] = a.duration;
      audio.append(d);
    }
    return audio;
  }

  // ---- coded frames ----

  void checkFrame(long long n) {
    check();
    // The test runs on the 64-bit number, before callers narrow it to int, so a huge value cannot
    // wrap into range. Negative numbers do not count from the end as in Python sequences.
    if (n < 0 || n >= (long long)info_.frameCount)
      throw py::index_error("frame " + std::to_string(n) + " out of range: " + path_ + " has " +
                            std::to_string(info_.frameCount) + " frames");
  }

  py::bytes codedFrame(long long n) {
    checkFrame(n);
    std::string bytes;
    int r = 0, size = 0, type = 0;
    {
      py::gil_scoped_release nogil;
      std::lock_guard<std::mutex> lock(mutex_);
      // close() may have run between the check above and this lock, so the pointer is tested
      // again.
      if (!frames_) throw ZemError("the media is closed");
      // A null buffer asks for the size and picture type only; the second call reads the frame.
      // Both run under one lock, so no other call uses the reader in between.
      r = frames_->GetFrame(nullptr, int(n), &size, type);
      if (r > 0) {
        bytes.resize(size_t(size) + 1);
        r = frames_->GetFrame(reinterpret_cast<unsigned char*>(bytes.data()), int(n), &size, type);
        // Cuts the spare byte off again; a failed read leaves the string empty.
        bytes.resize(r > 0 ? size_t(size) : 0);
      }
    }
    if (r <= 0)
      throw ZemError("cannot read frame " + std::to_string(n) + " of " + path_ +
                     (r < 0 ? ": the media ends before the frame is complete"
                            : ": a read failed, a packet of the frame is damaged or the index belongs to another file"));
    return py::bytes(bytes);
  }

  std::string pictureType(long long n) {
    checkFrame(n);
    int r = 0, size = 0, type = 0;
    {
      py::gil_scoped_release nogil;
      std::lock_guard<std::mutex> lock(mutex_);
      if (!frames_) throw ZemError("the media is closed");
      // The size query already gives the type, so no frame data is fetched.
      r = frames_->GetFrame(nullptr, int(n), &size, type);
    }
    if (r <= 0)
      throw ZemError("the index entry of frame " + std::to_string(n) + " does not fit " + path_ +
                     ": the index is damaged or belongs to another file");
    return pictureTypeName(type);
  }

  int keyframe(long long n, bool backward) {
    checkFrame(n);
    py::gil_scoped_release nogil;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!frames_) throw ZemError("the media is closed");
    return frames_->GetNearestKeyFrame(int(n), backward ? ZEM_KEYFRAME_BACKWARD : ZEM_KEYFRAME_FORWARD);
  }

  // ---- pictures ----

  int pictureCount() {
    check();
    py::gil_scoped_release nogil;
    std::lock_guard<std::mutex> lock(mutex_);
    // The first use opens the picture reader, so even asking for the count or for len() can take
    // that time and raise its errors.
    openPictures();
    return pictures_->GetPictureCount();
  }

  // Decodes display picture n into pic (the reader's planes) under the lock.
  void decode(long long n, ZEM_DECODED_PICTURE& pic) {
    // Callers must copy the planes out before they unlock, since another thread may then use the
    // reader for a different picture or close it.
    openPictures();
    const int count = pictures_->GetPictureCount();
    // py::index_error is an ordinary C++ exception until pybind11 translates it, so it can be
    // thrown while the GIL is released.
    if (n < 0 || n >= count)
      throw py::index_error("picture " + std::to_string(n) + " out of range: " + path_ + " has " +
                            std::to_string(count) + " pictures");
    if (pictures_->GetPicture(int32_t(n), pic) <= 0) {
      CString why;
      pictures_->GetLastError(why);
      throw ZemError("picture " + std::to_string(n) + ": " +
                     (why.IsEmpty() ? std::string("the media or its index cannot give it") : why.toUtf8()));
    }
  }

  py::object picture(long long n, const std::string& formatName) {
    const PictureFormat format = parseFormat(formatName);
    check();
    // The copies are made into buffers while the lock is held, the arrays afterwards
    // with the GIL.
    std::vector<uint8_t> planes[3];
    int w[3] = {}, h[3] = {};
    {
      py::gil_scoped_release nogil;
      std::lock_guard<std::mutex> lock(mutex_);
      ZEM_DECODED_PICTURE pic{};
      decode(n, pic);
      w[0] = pic.width;
      h[0] = pic.height;
      w[1] = w[2] = pic.chromaWidth;
      h[1] = h[2] = pic.chromaHeight;
      if (format == PictureFormat::kRgb24) {
        planes[0].resize(size_t(pic.width) * size_t(pic.height) * 3);
        toRgb(pic, planes[0].data());
      } else {
        const int n = format == PictureFormat::kGray ? 1 : 3;
        for (int i = 0; i < n; ++i) {
          planes[i].resize(size_t(w[i]) * size_t(h[i]));
          // Copies line by line because the reader's lines lie strides[i] bytes apart while the
          // result is packed.
          for (int y = 0; y < h[i]; ++y)
            std::memcpy(planes[i].data() + size_t(y) * size_t(w[i]), pic.planes[i] + size_t(y) * size_t(pic.strides[i]),
                        size_t(w[i]));
        }
      }
    }
    auto array = [](std::vector<uint8_t>& bytes, std::vector<py::ssize_t> shape) {
      // numpy allocates the array and the bytes are copied in, so the result does not depend on
      // the vectors.
      py::array_t<uint8_t> a(shape);
      std::memcpy(a.mutable_data(), bytes.data(), bytes.size());
      return a;
    };
    // Shapes are height first: 720x576 in rgb24 gives (576, 720, 3). For yuv the chroma arrays
    // keep their own size, (288, 360) in 4:2:0.
    if (format == PictureFormat::kRgb24) return array(planes[0], {h[0], w[0], 3});
    if (format == PictureFormat::kGray) return array(planes[0], {h[0], w[0]});
    return py::make_tuple(array(planes[0], {h[0], w[0]}), array(planes[1], {h[1], w[1]}),
                          array(planes[2], {h[2], w[2]}));
  }

  py::dict pictureInfo(long long n) {
    check();
    ZEM_DECODED_PICTURE pic{};
    std::vector<uint8_t> bytes;  // the three planes row by row, for the MD5 of zemidx decode
    bool repeat = false;         // a picture lost in damage, served as the last good one
    {
      py::gil_scoped_release nogil;
      std::lock_guard<std::mutex> lock(mutex_);
      decode(n, pic);
      repeat = pictures_->IsRepeat(int32_t(n)) > 0;
      for (int p = 0; p < 3; ++p) {
        // Lines are taken without their padding, so the MD5 depends on the pixels and not on the
        // strides.
        const int w = p == 0 ? pic.width : pic.chromaWidth, h = p == 0 ? pic.height : pic.chromaHeight;
        for (int y = 0; y < h; ++y) {
          const uint8_t* row = pic.planes[p] + size_t(y) * size_t(pic.strides[p]);
          bytes.insert(bytes.end(), row, row + w);
        }
      }
    }
    // The memoryview lends the vector to hashlib without another copy; bytes outlives the call.
    py::object md5 = py::module_::import("hashlib").attr("md5")(
        py::memoryview::from_memory(bytes.data(), py::ssize_t(bytes.size())));
    py::dict d;
    d["frame"] = pic.frame;
    d["picture"] = pic.frame;
    d["codedFrame"] = pic.codedFrame;
    d["pictureType"] = pictureTypeName(pic.pictureType);
    d["pts"] = pic.pts;
    d["width"] = pic.width;
    d["height"] = pic.height;
    d["repeatFirstField"] = pic.repeatFirstField != 0;
    d["topFieldFirst"] = pic.topFieldFirst != 0;
    d["progressive"] = pic.progressive != 0;
    d["repeat"] = repeat;
    d["md5"] = md5.attr("hexdigest")();
    return d;
  }

  // ---- audio ----

  int audioStreamCount() {
    openAudio();
    return audio_->GetStreamCount();
  }

  // Reads the range in pieces of one second into an array made beforehand. The lock is held per
  // piece and not for the whole request, so other calls on this object can come in between.
  py::array audio(int stream, long long start, const py::object& countObject) {
    check();
    WAVEFORMATEX format{};
    int64_t first = 0, end = 0;
    {
      py::gil_scoped_release nogil;
      std::lock_guard<std::mutex> lock(mutex_);
      openAudio();
      const int streams = audio_->GetStreamCount();
      if (streams == 0) throw ZemError(path_ + " has no audio stream");
      if (stream < 0 || stream >= streams)
        throw py::index_error("stream " + std::to_string(stream) + " out of range: " + path_ + " has " +
                              std::to_string(streams) + " audio streams");
      audio_->GetStreamFormat(stream, format);
      audio_->GetStreamSpan(stream, first, end);
    }
    if (start < 0) throw py::value_error("start must not be negative");
    // Without a count the read goes to the stream's end. A start past the end gives an empty
    // array: start 50000 with end 48000 is raised from -2000 to 0.
    const long long count = countObject.is_none() ? std::max<long long>(0, end - start) : countObject.cast<long long>();
    if (count < 0) throw py::value_error("count must not be negative");
    const int channels = format.nChannels;
    const int bytesPerSample = format.wBitsPerSample > 16 ? 3 : 2;
    // The conversion below assumes packed samples of 2 or 3 bytes. Six channels at 24 bits must
    // have a block size of 18; anything else is refused before the array is allocated.
    if (channels < 1 || int(format.nBlockAlign) != channels * bytesPerSample)
      throw ZemError("cannot decode audio stream " + std::to_string(stream) + " of " + path_);
    const bool wide = bytesPerSample == 3;
    // numpy has no 24-bit integer type, so wide samples go into int32.
    py::array out = wide ? py::array(py::array_t<int32_t>({py::ssize_t(count), py::ssize_t(channels)}))
                         : py::array(py::array_t<int16_t>({py::ssize_t(count), py::ssize_t(channels)}));
    // The pointer is taken while the GIL is held. The array is not yet visible to Python code, so
    // it can be filled without the GIL.
    uint8_t* dest = static_cast<uint8_t*>(out.mutable_data());
    {
      py::gil_scoped_release nogil;
      const long long piece = std::max<uint32_t>(format.nSamplesPerSec, 1);  // one second per request
      for (long long done = 0; done < count;) {
        // Ctrl-C stops a long request: between pieces, with the lock not held.
        if (done > 0 && done % (16 * piece) == 0) checkSignals();
        std::lock_guard<std::mutex> lock(mutex_);
        // Needed in each round, as close() can run while the lock is free between pieces.
        if (!audio_) throw ZemError("the media " + path_ + " is closed");
        AudioReaderDataIn request;
        request.start = start + done;
        request.count = int32_t(std::min(piece, count - done));
        request.stream = stream;
        unsigned char* data = nullptr;
        int size = 0;
        // A short answer counts as a failure, since a gap would leave part of the array unset.
        if (audio_->GetSamples(request, &data, size, nullptr) < 1 || !data ||
            size != request.count * int(format.nBlockAlign))
          throw ZemError("cannot decode the audio of " + path_ + " at sample " + std::to_string(request.start));
        if (wide) {
          // 24-bit little-endian samples, sign-extended into int32.
          int32_t* o = reinterpret_cast<int32_t*>(dest) + done * channels;
          for (int i = 0; i < size / 3; ++i) {
            const uint32_t v = uint32_t(data[3 * i]) | uint32_t(data[3 * i + 1]) << 8 | uint32_t(data[3 * i + 2]) << 16;
            // Shifting left by 8 puts the sample's sign bit on top and the shift back spreads it:
            // FF FF FF becomes 0xFFFFFF00 and then -1.
            o[i] = int32_t(v << 8) >> 8;
          }
        } else {
          std::memcpy(dest + done * channels * 2, data, size_t(size));
        }
        done += request.count;
      }
    }
    return out;
  }

  // Uses a second index reader in audio mode, so that the one behind codedFrame is left as it is.
  py::array frameAudio(long long n, int stream) {
    checkFrame(n);
    WAVEFORMATEX format{};
    std::vector<uint8_t> pcm;
    int size = 0;
    {
      py::gil_scoped_release nogil;
      std::lock_guard<std::mutex> lock(mutex_);
      openAudio();
      const int streams = audio_->GetStreamCount();
      if (stream < 0 || stream >= streams)
        throw py::index_error("audio stream " + std::to_string(stream) + " out of range: " + path_ + " has " +
                              std::to_string(streams) + " audio streams");
      audio_->GetStreamFormat(stream, format);
      if (!frameAudio_) {
        frameAudio_ = std::make_unique<ZEM_MpgIdxFileReader>();
        frameAudio_->Initialize();
        frameAudio_->SetIndexFile(CString(index_));
        if (frameAudio_->SetInputFile(CComBSTR(path_)) <= 0) {
          // Dropped again so that the next call starts over instead of using a reader that failed
          // to open.
          frameAudio_.reset();
          throw ZemError("cannot read the audio tables of " + path_);
        }
        IDX_USER_DEFINE_DATA mode;
        // Set once per reader; the rate, stream and format further down are sent with each call
        // because the stream can change.
        mode.flags = IDX_USER_DEFINE_FRAME_MODE | IDX_USER_DEFINE_AUDIO_MODE;
        frameAudio_->SetUserDefineData(&mode, sizeof mode);
      }
      AM_MEDIA_TYPE type{};
      // type points into this local copy, so both must live until GetFrame has returned.
      WAVEFORMATEX block = format;
      type.cbFormat = sizeof block;
      type.pbFormat = reinterpret_cast<uint8_t*>(&block);
      IDX_USER_DEFINE_DATA d;
      d.flags = IDX_USER_DEFINE_FRAME_RATE | IDX_USER_DEFINE_STREAM | IDX_USER_DEFINE_MEDIA_TYPE;
      d.frameRate = info_.frameRate > 0 ? info_.frameRate : 25.0;
      d.audioStream = uint32_t(stream);
      d.mediaType = &type;
      frameAudio_->SetUserDefineData(&d, sizeof d);
      // There is no size query in audio mode: one video frame plays at most the samples
      // of one frame period, plus the rounding margin of the reader.
      const double fps = std::max(1.0, d.frameRate);
      // At 48000 Hz and 25 frames per second this is 1920 + 256 = 2176 samples; with 4 bytes per
      // block the buffer takes 8704 bytes.
      const size_t samples = size_t(std::ceil(double(format.nSamplesPerSec) / fps)) + 256;
      pcm.resize(samples * std::max<size_t>(format.nBlockAlign, 1));
      int t = 0;
      size = 0;
      // size comes back as a number of bytes; a value outside the buffer is treated as a failure
      // before it is used.
      if (frameAudio_->GetFrame(pcm.data(), int(n), &size, t) < 1 || size < 0 || size_t(size) > pcm.size())
        throw ZemError("cannot decode the audio of frame " + std::to_string(n) + " of " + path_);
    }
    const int channels = std::max<int>(format.nChannels, 1);
    const bool wide = format.wBitsPerSample > 16;
    const int bytesPerSample = wide ? 3 : 2;
    const py::ssize_t frames = size / (channels * bytesPerSample);
    if (wide) {
      py::array_t<int32_t> out({frames, py::ssize_t(channels)});
      int32_t* o = out.mutable_data();
      for (py::ssize_t i = 0; i < frames * channels; ++i) {
        const uint32_t v = uint32_t(pcm[3 * i]) | uint32_t(pcm[3 * i + 1]) << 8 | uint32_t(pcm[3 * i + 2]) << 16;
        o[i] = int32_t(v << 8) >> 8;
      }
      return out;
    }
    py::array_t<int16_t> out({frames, py::ssize_t(channels)});
    std::memcpy(out.mutable_data(), pcm.data(), size_t(frames) * size_t(channels) * 2);
    return out;
  }

 private:
  // An early test without the lock. It spares work but does not replace the tests that methods
  // repeat once they hold mutex_.
  void check() const {
    if (closed_) throw ZemError("the media " + path_ + " is closed");
  }

  // Called a second time on the same reader when the constructor has built an index. The GIL is
  // released only for the open itself.
  int openFrames(const std::string& indexPath) {
    frames_->Initialize();
    frames_->SetIndexFile(CString(indexPath));
    py::gil_scoped_release nogil;
    return frames_->SetInputFile(CComBSTR(path_));
  }

  // Opened on first use: the picture reader loads libav, the audio reader its tables.
  void openPictures() {
    // The caller holds mutex_, which also keeps two threads from opening the reader twice.
    if (closed_) throw ZemError("the media " + path_ + " is closed");
    if (pictures_) return;
    quietDecoder();
    // The reader goes into pictures_ only after a successful open, so a failed attempt leaves the
    // member null and the next call tries again.
    auto reader = std::make_unique<ZEM_MpgIdxPictureReader>();
    reader->Initialize();
    reader->SetIndexFile(CString(index_));
    if (reader->SetInputFile(CString(path_)) <= 0) {
      CString why;
      reader->GetLastError(why);
      throw ZemError(why.IsEmpty() ? "cannot open the pictures of " + path_ : why.toUtf8());
    }
    pictures_ = std::move(reader);
  }

  bool tryOpenAudio() {
    auto reader = std::make_unique<ZEM_MpgIdxAudioReader>();
    reader->Initialize();
    reader->SetIndexFile(CString(index_));
    if (reader->SetInputFile(CComBSTR(path_)) < 1) return false;
    int mode = 1;  // one stream, all its channels, in its decoded format
    reader->ConfigureObj(0, nullptr, 0, &mode, 4);
    audio_ = std::move(reader);
    return true;
  }

  void openAudio() {
    if (closed_) throw ZemError("the media " + path_ + " is closed");
    if (!audio_ && !tryOpenAudio()) throw ZemError("cannot read " + path_ + ": its index is damaged");
  }

  std::string path_;
  std::string index_;
  std::mutex mutex_;
  bool closed_ = false;
  std::unique_ptr<ZEM_MpgIdxFileReader> frames_;
  std::unique_ptr<ZEM_MpgIdxFileReader> frameAudio_;
  std::unique_ptr<ZEM_MpgIdxPictureReader> pictures_;
  std::unique_ptr<ZEM_MpgIdxAudioReader> audio_;
  QE_MEDIA_BASE_INFO_ST info_;
  std::vector<QE_AUDIO_STREAM_INFO> audioInfo_;
};

// pictures(start, stop, format): one picture after the other, the decoder kept warm.
class PictureIterator {
 public:
  // The range is half open: next 3 and stop 5 give pictures 3 and 4; a next at or past stop gives
  // none.
  PictureIterator(py::object media, long long next, long long stop, std::string format)
      : media_(std::move(media)), next_(next), stop_(stop), format_(std::move(format)) {}
  py::object next() {
    if (next_ >= stop_) throw py::stop_iteration();
    // next_ moves on before the picture is decoded, so after an error the next call goes on with
    // the following picture.
    return media_.cast<Media&>().picture(next_++, format_);
  }

 private:
  // A Python reference that keeps the Media object alive as long as the iterator.
  py::object media_;
  long long next_;
  long long stop_;
  std::string format_;
};


// ---- verify ----

// The check of zemidx verify: samples pictures chosen at random (all when there are no
// more) are served through the index in random order and their MD5 compared with a linear
// decode of the media; the index is checked against the media first ("stale" when it
// describes another or a changed file). With audio, as many random ranges of the 16-bit
// audio streams are compared with a linear decode of each stream. The same seed chooses
// the same pictures and ranges as zemidx verify --seed.
struct AudioRange {
  int stream = 0;
  int64_t start = 0;
  int32_t count = 0;
  int channels = 0;
  // Samples of the linear decode, interleaved, count times channels long, and zero until the
  // decode fills them.
  std::vector<int16_t> expected;
  // Sample positions filled by the linear decode; a range can pass only when this equals count.
  int32_t covered = 0;
};

// Rounding of the decoders' first samples after a jump may differ by a few steps.
constexpr int kAudioTolerance = 4;

// The whole comparison runs in one block without the GIL and gathers its findings in plain C++
// values; the Python result is built after it. Mismatches and a stale index are returned as data,
// while a file that cannot be opened or decoded raises.
py::dict verify(const py::object& pathObject, long long samples, const py::object& seedObject, bool audio,
                const py::object& indexObject) {
  const std::string path = fspath(pathObject);
  const std::string index = indexObject.is_none() ? std::string() : fspath(indexObject);
  if (samples < 0) throw py::value_error("samples takes a number from 0 on");
  uint64_t seed = 0;
  if (seedObject.is_none()) {
    std::random_device device;
    // The device gives 32 bits a call, so two calls fill the 64-bit seed.
    seed = (uint64_t(device()) << 32) | device();
  } else {
    seed = seedObject.cast<uint64_t>();
  }
  requireReadableFile(path);
  quietDecoder();

  struct Mismatch {
    int32_t frame;
    std::string expected, got;
  };
  struct AudioMismatch {
    int stream;
    int64_t start;
    int32_t count;
    int maxDifference;
    int32_t linearSamples;
  };
  int32_t pictures = 0;
  int64_t decoded = 0, checked = 0, audioChecked = 0;
  std::string staleReason;
  std::vector<Mismatch> mismatches;
  std::vector<AudioMismatch> audioMismatches;
  std::string failure;
  do {  // left early when the index is refused as another media's
    py::gil_scoped_release nogil;
    ZEM_MpgIdxPictureReader reader;
    reader.Initialize();
    reader.SetIndexFile(CString(index));
    if (reader.SetInputFile(CString(path)) <= 0) {
      CString why;
      reader.GetLastError(why);
      // An index the reader refuses as another media's is the stale verdict itself, as
      // zemidx verify reports it.
      staleReason = why.toUtf8();
      // Depends on the wording of the reader's message. After the break the counts stay 0 and the
      // stale reason is what the result reports; other failures raise.
      if (staleReason.find(" does not describe ") != std::string::npos) break;
      throw ZemError(staleReason);
    }
    pictures = reader.GetPictureCount();
    std::mt19937_64 rng(seed);
    std::vector<int32_t> sample;
    if (pictures > 0) {
      if (samples >= pictures) {
        sample.resize(size_t(pictures));
        for (int32_t i = 0; i < pictures; ++i) sample[size_t(i)] = i;
      } else {
        // Drawn with repetition, so one picture can be checked twice. The shuffle below applies to
        // both cases and is part of the sequence taken from the seed.
        std::uniform_int_distribution<int32_t> pick(0, pictures - 1);
        for (long long i = 0; i < samples; ++i) sample.push_back(pick(rng));
      }
      std::shuffle(sample.begin(), sample.end(), rng);
    }
    std::vector<int32_t> coded;
    for (int32_t f : sample) coded.push_back(reader.GetCodedFrame(f));
    CString reason;
    if (reader.CheckIndex(coded.data(), int(coded.size()), reason) != 1) staleReason = reason.toUtf8();

    struct Linear {
      std::vector<std::string> md5;
      bool interrupted = false;
    } linearDecode;
    std::vector<std::string>& linear = linearDecode.md5;
    ZEM_LinearDecoder decoder;
    decoded = decoder.DecodePictures(
        CString(path),
        [](void* context, const ZEM_DECODED_PICTURE& pic) {
          auto* l = static_cast<Linear*>(context);
          char md5[33];
          ZEM_PictureMd5(&pic, md5);
          l->md5.emplace_back(md5);
          // Signals are looked at once per 25 pictures, as each look has to take the GIL.
          if (l->md5.size() % 25 == 0) {
            try {
              checkSignals();
            } catch (const Interrupted&) {
              // The exception ends here and a flag carries the news, so that nothing is thrown
              // through the library's decode loop.
              l->interrupted = true;
              return 0;  // stops the decode
            }
          }
          return 1;
        },
        &linearDecode);
    // Tested before the result, so that an interrupted decode is not reported as a decoder error
    // or a wrong picture count.
    if (linearDecode.interrupted) throw Interrupted();
    if (decoded < 0) {
      CString why;
      decoder.GetLastError(why);
      throw ZemError(why.toUtf8());
    }
    // Keeps an earlier reason if there is one; the count is compared only when the index passed
    // the first check.
    if (staleReason.empty() && decoded != pictures)
      staleReason = "the index serves " + std::to_string(pictures) + " pictures but the media decodes to " +
                    std::to_string(decoded);
    ZEM_DECODED_PICTURE pic{};
    for (int32_t f : sample) {
      std::string got;
      if (reader.GetPicture(f, pic) > 0) {
        char md5[33];
        ZEM_PictureMd5(&pic, md5);
        got = md5;
      } else {
        CString why;
        reader.GetLastError(why);
        // An error text can equal neither an MD5 nor "none", so a picture that cannot be served
        // ends up as a mismatch.
        got = "error: " + why.toUtf8();
      }
      const std::string expected = size_t(f) < linear.size() ? linear[size_t(f)] : std::string("none");
      ++checked;
      if (got != expected) mismatches.push_back({f, expected, got});
    }

    if (audio) {
      ZEM_MpgIdxAudioReader ar;
      ar.Initialize();
      ar.SetIndexFile(CString(index));
      if (ar.SetInputFile(CComBSTR(path)) < 1) throw ZemError("cannot open the audio of " + path + " through its index");
      int mode = 1;
      ar.ConfigureObj(0, nullptr, 0, &mode, 4);
      // Streams that can be compared. The linear decoder hands its callback int16_t samples, so
      // streams of other widths are left out.
      std::vector<int> usable;
      for (int k = 0; k < ar.GetStreamCount(); ++k) {
        WAVEFORMATEX fmt{};
        int64_t first = 0, end = 0;
        // Hosts ask from sample 0 (the first picture) on; a stream may begin before it.
        if (ar.GetStreamFormat(k, fmt) == 1 && fmt.wBitsPerSample == 16 && ar.GetStreamSpan(k, first, end) == 1 &&
            end > std::max<int64_t>(first, 0))
          usable.push_back(k);
      }
      if (!usable.empty() && samples > 0) {
        std::vector<AudioRange> ranges;
        // These draws continue the generator used for the pictures, stream first and start second.
        // Changing their number or order would change which ranges a seed selects.
        std::uniform_int_distribution<size_t> pickStream(0, usable.size() - 1);
        for (long long i = 0; i < samples; ++i) {
          AudioRange r;
          r.stream = usable[pickStream(rng)];
          int64_t first = 0, end = 0;
          ar.GetStreamSpan(r.stream, first, end);
          WAVEFORMATEX fmt{};
          ar.GetStreamFormat(r.stream, fmt);
          r.channels = fmt.nChannels;
          const int64_t from = std::max<int64_t>(first, 0);
          // At most 4096 samples, fewer for a short stream. With samples 0 to 10000 the start lies
          // in 0..5904, so the range ends inside the stream.
          r.count = int32_t(std::min<int64_t>(4096, end - from));
          std::uniform_int_distribution<int64_t> pickStart(from, end - r.count);
          r.start = pickStart(rng);
          r.expected.assign(size_t(r.count) * size_t(r.channels), 0);
          ranges.push_back(std::move(r));
        }
        // One linear decode per stream, keeping only the samples of its ranges.
        for (int k : usable) {
          struct Collect {
            int k;
            int64_t first;
            std::vector<AudioRange>* ranges;
          } collect{k, 0, &ranges};
          int64_t end = 0;
          ar.GetStreamSpan(k, collect.first, end);
          ZEM_LinearDecoder audioDecoder;
          const int64_t n = audioDecoder.DecodeAudio(
              CString(path), uint32_t(ar.GetStreamId(k)),
              [](void* context, int64_t at, const int16_t* pcm, int frames, int channels) {
                auto* c = static_cast<Collect*>(context);
                // With first at -480, the block the decoder reports at 0 begins at sample -480 of
                // the reader's numbering.
                const int64_t from = c->first + at, to = from + frames;  // aligned sample numbers
                for (AudioRange& r : *c->ranges) {
                  if (r.stream != c->k || channels != r.channels) continue;
                  // The part shared by block and range. A block 1000..2152 and a range starting at
                  // 2000 share 2000..2152, so 152 samples are copied from offset 1000 of the block
                  // to the front of the range.
                  const int64_t lo = std::max(from, r.start), hi = std::min(to, r.start + r.count);
                  if (lo >= hi) continue;
                  std::copy(pcm + (lo - from) * channels, pcm + (hi - from) * channels,
                            r.expected.begin() + (lo - r.start) * channels);
                  r.covered += int32_t(hi - lo);
                }
              },
              &collect);
          if (n < 0) {
            CString why;
            audioDecoder.GetLastError(why);
            throw ZemError(why.toUtf8());
          }
        }
        for (const AudioRange& r : ranges) {
          AudioReaderDataIn request;
          request.start = r.start;
          request.count = r.count;
          request.stream = r.stream;
          unsigned char* data = nullptr;
          int size = 0;
          ++audioChecked;
          const bool got = ar.GetSamples(request, &data, size, nullptr) >= 1 && data &&
                           size == int(r.expected.size() * sizeof(int16_t));
          // Stays -1 when nothing usable was read, which tells a failed read from a difference of
          // 0.
          int maxDiff = -1;
          if (got) {
            maxDiff = 0;
            for (size_t i = 0; i < r.expected.size(); ++i) {
              int16_t v;
              std::memcpy(&v, data + 2 * i, 2);
              maxDiff = std::max(maxDiff, std::abs(int(v) - int(r.expected[i])));
            }
          }
          // The coverage test matters because unfilled places of expected hold zeros and could
          // pass as silence.
          if (!got || r.covered != r.count || maxDiff > kAudioTolerance)
            audioMismatches.push_back({r.stream, r.start, r.count, maxDiff, r.covered});
        }
      }
    }
  } while (false);
  py::dict j;
  j["pictures"] = pictures;
  j["linearPictures"] = decoded;
  j["checked"] = checked;
  py::list m;
  for (const Mismatch& x : mismatches) {
    py::dict d;
    d["frame"] = x.frame;
    d["expected"] = x.expected;
    d["got"] = x.got;
    m.append(d);
  }
  j["mismatches"] = m;
  j["stale"] = !staleReason.empty();
  if (!staleReason.empty()) j["staleReason"] = staleReason;
  if (audio) {
    j["audioChecked"] = audioChecked;
    py::list am;
    for (const AudioMismatch& x : audioMismatches) {
      py::dict d;
      d["stream"] = x.stream;
      d["start"] = x.start;
      d["count"] = x.count;
      d["maxDifference"] = x.maxDifference;
      d["linearSamples"] = x.linearSamples;
      am.append(d);
    }
    j["audioMismatches"] = am;
  }
  return j;
}

// ---- Dvd ----

bool isDirectory(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// realpath also resolves symbolic links. If it fails, the path is used as given.
std::string absolute(const std::string& p) {
  char buf[4096];
  if (::realpath(p.c_str(), buf)) return buf;
  return p;
}

// A title set or a single file, read frame by frame. The iterators and seek work on the one
// reader_, so two video iterators share its position and split the frames between them. The GIL is
// released before the lock is taken, as in Media.
class Dvd {
 public:
  Dvd(const py::object& pathObject, int vts) {
    source_ = fspath(pathObject);
    std::vector<std::string> vobs;
    std::string ifo;
    if (isDirectory(source_)) {
      std::string folder = source_;
      if (isDirectory(folder + "/VIDEO_TS")) folder += "/VIDEO_TS";
      if (vts < 1 || vts > 99) throw py::value_error("vts must lie in 1..99");
      char stem[16];
      // Title set 1 gives /VTS_01_, which with 1 and .VOB makes the first file name; 99 is the
      // largest number, so two digits are enough.
      std::snprintf(stem, sizeof stem, "/VTS_%02d_", vts);
      for (int k = 1; k <= 9; ++k) {
        const std::string vob = folder + stem + std::to_string(k) + ".VOB";
        // Parts are expected without gaps: the first missing number ends the title, so with 1, 2
        // and 4 present only 1 and 2 are used.
        if (!fileExists(vob)) break;
        vobs.push_back(absolute(vob));
      }
      if (vobs.empty())
        throw ZemError("cannot open " + folder + stem + "1.VOB: no title VOB of title set " + std::to_string(vts));
      ifo = folder + stem + "0.IFO";
      requireReadableFile(ifo);
    } else {
      requireReadableFile(source_);
      vobs.push_back(absolute(source_));
    }
    requireProgramStream(vobs[0]);
    std::string joined;
    // The reader gets several files as one string with + between the paths; a single file has no +
    // added.
    for (const auto& v : vobs) joined += (joined.empty() ? "" : "+") + v;
    reader_.Initialize();
    int r = 0;
    {
      py::gil_scoped_release nogil;
      r = reader_.Open(CString(joined), CString(ifo));
      if (r == 1) r = reader_.GetTitleInfo(title_);
    }
    if (r != 1) throw ZemError("cannot open " + source_);
  }
  // The same structure is handed to each GetNextAudioFrame call, and the buffer it holds at the
  // end is released here. Deleting null does nothing when no audio was read.
  ~Dvd() { delete[] audioFrame_.data; }

  py::dict title() { return titleInfoDict(title_); }

  int64_t seek(double seconds) {
    py::gil_scoped_release nogil;
    std::lock_guard<std::mutex> lock(mutex_);
    return reader_.SeekToTime(seconds);
  }

  py::object nextVideo() {
    QE_DVD_VIDEO_FRAME f{};
    std::string bytes;
    {
      py::gil_scoped_release nogil;
      std::lock_guard<std::mutex> lock(mutex_);
      if (reader_.GetNextVideoFrame(f) != 1) return py::none();
      // Copied while the lock keeps other calls off the reader that supplied f.data; null data
      // gives an empty string.
      bytes.assign(reinterpret_cast<const char*>(f.data), f.data ? f.size : 0);
    }
    py::dict d;
    d["data"] = py::bytes(bytes);
    d["size"] = f.size;
    d["pts"] = f.pts;
    d["timelinePts"] = f.timelinePts;
    d["pictureType"] = pictureTypeName(int(f.pictureType));
    return d;
  }

  py::object nextAudio(int k) {
    std::string bytes;
    uint64_t pts = 0, timeline = 0;
    uint32_t size = 0;
    {
      py::gil_scoped_release nogil;
      std::lock_guard<std::mutex> lock(mutex_);
      if (reader_.GetNextAudioFrame(k, audioFrame_) != 1) return py::none();
      // audioFrame_ is shared by all streams, so bytes and numbers are copied out before another
      // thread can take the lock and refill it.
      bytes.assign(reinterpret_cast<const char*>(audioFrame_.data), audioFrame_.data ? audioFrame_.size : 0);
      pts = audioFrame_.pts;
      timeline = audioFrame_.timelinePts;
      size = audioFrame_.size;
    }
    py::dict d;
    d["data"] = py::bytes(bytes);
    d["size"] = size;
    d["pts"] = pts;
    d["timelinePts"] = timeline;
    return d;
  }

  int audioCount() const { return title_.audioCount; }

 private:
  std::string source_;
  std::mutex mutex_;
  ZEM_DvdReader reader_;
  QE_DVD_TITLE_INFO title_;
  QE_DVD_AUDIO_FRAME audioFrame_{};
};

// Iterates by calling next until it gives None.
class FrameIterator {
 public:
  // next holds a bare pointer to the owner's C++ object, so owner is kept to hold that object
  // alive.
  FrameIterator(py::object owner, std::function<py::object()> next) : owner_(std::move(owner)), next_(std::move(next)) {}
  py::object next() {
    py::object f = next_();
    if (f.is_none()) throw py::stop_iteration();
    return f;
  }

 private:
  py::object owner_;
  std::function<py::object()> next_;
};

}  // namespace

PYBIND11_MODULE(zemmpgidx, m) {
  m.doc() = "Frame-accurate access to MPEG-2 program streams and DVD titles through libzemmpgidx";
  m.attr("__version__") = ZEM_GetLibraryVersion();
  // Static, because the translator below captures nothing and must still reach it for as long as
  // the module is in use.
  static py::exception<ZemError> error(m, "Error", PyExc_Exception);
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      // Exceptions not caught here go on to pybind11's other translators, which handle
      // py::index_error and the like.
      if (p) std::rethrow_exception(p);
    } catch (const ZemError& e) {
      PyErr_SetString(error.ptr(), e.what());
    } catch (const Interrupted&) {
      // The signal handler's exception is set already.
    }
  });

  m.def("probe", &probe, py::arg("path"), "The title information of a program stream (zemidx probe --json)");
  m.def("index", &indexFunction, py::arg("path"), py::arg("output") = py::none(), py::kw_only(),
        py::arg("subtitles") = false, py::arg("progress") = py::none(),
        "Builds the index of a program stream (zemidx index --json); progress(fraction) is called while it runs");

  m.def("verify", &verify, py::arg("path"), py::arg("samples") = 50, py::arg("seed") = py::none(),
        py::arg("audio") = false, py::kw_only(), py::arg("index") = py::none(),
        "Checks random pictures (and audio ranges) served through the index against a linear decode "
        "(zemidx verify --json)");

  py::class_<PictureIterator>(m, "PictureIterator")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &PictureIterator::next);
  py::class_<FrameIterator>(m, "FrameIterator")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &FrameIterator::next);

  py::class_<Media>(m, "Media")
      .def_property_readonly("path", &Media::path)
      .def_property_readonly("index", &Media::index)
      .def_property_readonly("closed", &Media::closed)
      .def_property_readonly("frame_count", &Media::frameCount)
      .def_property_readonly("picture_count", &Media::pictureCount)
      .def("__len__", &Media::pictureCount)
      .def_property_readonly("fps",
                             [](Media& self) {
                               // Turns the double back into an exact rate: 29.97002997 gives
                               // 30000/1001 and 25.0 gives 25.
                               return py::module_::import("fractions")
                                   .attr("Fraction")(self.frameRate())
                                   .attr("limit_denominator")(1001);
                             })
      .def_property_readonly("width", &Media::width)
      .def_property_readonly("height", &Media::height)
      .def_property_readonly("info", &Media::info)
      .def_property_readonly("audio_streams", [](Media& self) {
        self.frameCount();  // raises when closed
        return self.audioStreams();
      })
      .def("coded_frame", &Media::codedFrame, py::arg("n"))
      .def("picture_type", &Media::pictureType, py::arg("n"))
      .def("keyframe", &Media::keyframe, py::arg("n"), py::arg("backward") = false)
      .def("picture", &Media::picture, py::arg("n"), py::arg("format") = "rgb24")
      .def("picture_info", &Media::pictureInfo, py::arg("n"))
      .def(
          "pictures",
          [](py::object self, long long start, const py::object& stop, const std::string& format) {
            // Checked here as well, so that a wrong name raises at the call and not at the first
            // next().
            parseFormat(format);
            Media& media = self.cast<Media&>();
            const long long count = media.pictureCount();
            // A stop beyond the end is cut to the count, so start 90 and stop 200 of 100 pictures
            // end after picture 99; a stop below start gives an empty iterator.
            long long end = stop.is_none() ? count : std::min<long long>(stop.cast<long long>(), count);
            if (start < 0) throw py::index_error("start must not be negative");
            return PictureIterator(self, start, end, format);
          },
          py::arg("start") = 0, py::arg("stop") = py::none(), py::arg("format") = "rgb24")
      .def("audio", &Media::audio, py::arg("stream"), py::arg("start") = 0, py::arg("count") = py::none())
      .def("frame_audio", &Media::frameAudio, py::arg("n"), py::arg("stream"))
      .def("close", &Media::close)
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Media& self, py::args) { self.close(); })
      .def("__repr__", [](Media& self) {
        return "<zemmpgidx.Media " + self.path() + (self.closed() ? " (closed)>" : ">");
      });

  m.def(
      "open",
      [](const py::object& path, const py::object& index, bool build) {
        return std::make_unique<Media>(path, index, build);
      },
      py::arg("path"), py::kw_only(), py::arg("index") = py::none(), py::arg("build") = true,
      "Opens a program stream with its index (built first when missing and build is true)");

  py::class_<Dvd>(m, "Dvd")
      .def(py::init<const py::object&, int>(), py::arg("path"), py::arg("vts") = 1)
      .def_property_readonly("title", &Dvd::title)
      .def("seek", &Dvd::seek, py::arg("seconds"))
      .def("video_frames",
           [](py::object self) {
             // Valid as long as the iterator lives, because the iterator also gets self.
             Dvd* d = &self.cast<Dvd&>();
             return FrameIterator(self, [d] { return d->nextVideo(); });
           })
      .def(
          "audio_frames",
          [](py::object self, int k) {
            Dvd* d = &self.cast<Dvd&>();
            // Tested at the call, before an iterator is made; nextAudio passes k on without a
            // test.
            if (k < 0 || k >= d->audioCount())
              throw py::index_error("audio " + std::to_string(k) + ": the title has " +
                                    std::to_string(d->audioCount()) + " audio streams");
            return FrameIterator(self, [d, k] { return d->nextAudio(k); });
          },
          py::arg("k"));
}
