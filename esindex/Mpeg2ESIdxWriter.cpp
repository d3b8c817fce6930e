#include "esindex/Mpeg2ESIdxWriter.h"

#include <new>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "esindex/EsIndexFormat.h"
#include "index/IndexLocation.h"
#include "mpeg/MpegSyntax.h"
#include "io/ByteReader.h"
#include "platform/MappedFile.h"
#include "platform/ReplacingFile.h"

// ---- The input window ----
//
// The scan looks at the stream through a window read from the file access component in
// large blocks. Its start-code search finds, from any position P, exactly the start code
// that stepping three bytes at a time from P finds: the first 00 00 01 at or after P
// whose value byte lies inside the input (that is, starting at or before length - 4).
// Header reads after a start code are served from the same window.
class CMpeg2ESIdxWriter::Source {
 public:
  static constexpr int kStopped = 2;

  // mapped: the input mapped in memory (streamed front to back, see zem::MappedFile), or
  // null to read it.
  Source(ZMCT_FileAccess& file, int64_t length, const std::atomic<bool>& stop, size_t window, zem::MappedFile* mapped)
      : file_(file),
        len_(length),
        stop_(stop),
        window_(std::max<size_t>(window, kMinScanWindow)),
        mapping_(mapped && mapped->isOpen() ? mapped : nullptr),
        map_(mapping_ ? mapping_->data() : nullptr) {}

  // 1: a start code at P - 4, its value in value, P just past the value byte.
  // -1: no further start code. 0: the input could not be read. kStopped: a stop came
  // while a long run without start codes was being searched (checked per window).
  int search(int64_t& p, uint8_t& value) {
    while (p <= len_ - 4) {
      if (p < ws_ || p + 4 > ws_ + int64_t(wl_)) {
        if (stop_.load(std::memory_order_relaxed)) return kStopped;
        if (!fill(p)) return 0;
      }
      // Candidates j with j <= length - 4 whose value byte j + 3 is in the window.
      int64_t last = std::min(len_ - 4, ws_ + int64_t(wl_) - 4);
      size_t from = size_t(p - ws_);
      size_t limit = size_t(last - ws_) + 1;
      // Slice start codes change nothing here: the search passes over them.
      size_t j = zem::findNonSliceStartCode(win_, from, limit);
      if (j < limit) {
        value = win_[j + 3];
        p = ws_ + int64_t(j) + 4;
        return 1;
      }
      p = ws_ + int64_t(limit);
    }
    return -1;
  }

  // Up to n bytes at p (fewer at the end of the input): the count, or -1 on failure.
  int read(int64_t p, uint8_t* out, int n) {
    if (p < 0) return -1;
    if (p >= len_ || n <= 0) return 0;
    int count = int(std::min<int64_t>(n, len_ - p));
    if (p < ws_ || p + count > ws_ + int64_t(wl_)) {
      if (!fill(p)) return -1;
    }
    std::memcpy(out, win_ + (p - ws_), size_t(count));
    return count;
  }

 private:
  // Loads the window at pos: every byte from pos up to the window size or the end of
  // the input. A short read means the file shrank or failed under us.
  bool fill(int64_t pos) {
    wl_ = 0;
    ws_ = pos;
    // A window further back than the streamed mapping keeps (the scan does not go
    // there) would be read from the file.
    if (map_ && mapping_->keeps(pos)) {
      // The window lies in the mapping: no read, no copy.
      win_ = map_ + pos;
      wl_ = size_t(std::min<int64_t>(int64_t(window_), len_ - pos));
      if (pos > released_) {
        released_ = pos;
        mapping_->release(pos);
      }
      return true;
    }
    if (buf_.empty()) buf_.resize(window_);
    win_ = buf_.data();
    if (file_.SetPosition(pos) < 1) return false;
    int want = int(std::min<int64_t>(int64_t(window_), len_ - pos));
    int got = 0;
    while (got < want) {
      int n = file_.Read(buf_.data() + got, want - got);
      if (n <= 0) return false;
      got += n;
    }
    wl_ = size_t(got);
    return true;
  }

  ZMCT_FileAccess& file_;
  int64_t len_;
  const std::atomic<bool>& stop_;
  size_t window_;
  zem::MappedFile* mapping_;
  const uint8_t* map_;
  int64_t released_ = 0;
  std::vector<uint8_t> buf_;
  const uint8_t* win_ = nullptr;  // the window's bytes: in the mapping or in buf_
  int64_t ws_ = 0;
  size_t wl_ = 0;
};

// ---- CMpeg2ESIdxWriter ----

CMpeg2ESIdxWriter::CMpeg2ESIdxWriter() = default;
CMpeg2ESIdxWriter::~CMpeg2ESIdxWriter() = default;

int CMpeg2ESIdxWriter::Initialize() {
  input_.reset();
  idle_.store(true);
  return 1;
}

namespace {

// Bytes in which a video elementary stream must show its first sequence header.
constexpr int64_t kSequenceHeaderReach = 4 << 20;

// Whether a sequence header whose fields are possible (a picture size, an aspect ratio
// and a frame-rate code of MPEG-1/2) begins within the first 4 MiB.
bool startsWithSequenceHeader(ZMCT_FileAccess& input, int64_t length) {
  const int want = int(std::min<int64_t>(length, kSequenceHeaderReach));
  std::vector<uint8_t> head(static_cast<size_t>(want));
  int got = 0;
  if (input.SetPosition(0) < 1) return false;
  while (got < want) {
    const int n = input.Read(head.data() + got, want - got);
    if (n <= 0) break;
    got += n;
  }
  input.SetPosition(0);
  for (int j = 0; j + 8 <= got; ++j) {
    if (head[size_t(j)] != 0 || head[size_t(j) + 1] != 0 || head[size_t(j) + 2] != 1 ||
        head[size_t(j) + 3] != zem::kSequenceHeaderCode)
      continue;
    // Only the picture size, aspect and frame-rate code are judged: a header whose
    // further bytes lie past the head counts, its missing bytes read as zeros.
    uint8_t fixed[zem::kSequenceHeaderFixedBytes] = {};
    std::memcpy(fixed, head.data() + j + 4, std::min<size_t>(sizeof fixed, size_t(got - j - 4)));
    const auto h = zem::decodeSequenceHeaderFields(fixed, sizeof fixed);
    if (h->horizontal_size_value > 0 && h->vertical_size_value > 0 && h->aspect_ratio_information >= 1 &&
        h->aspect_ratio_information <= 14 && h->frame_rate_code >= 1 && h->frame_rate_code <= 8)
      return true;
  }
  return false;
}

}  // namespace

int CMpeg2ESIdxWriter::SetInputFile(const CString& path) {
  // A failed call leaves no input behind, so that Start cannot run on a half-opened one.
  notVideo_ = false;
  input_.reset();
  inPath_.Empty();
  idxPath_.Empty();
  inLength_ = 0;
  auto input = std::make_unique<ZMCT_FileAccess>();
  int r = input->Initialize(32);
  if (r <= 0) return r;
  r = input->OpenFile(CComBSTR(path.str()), 1);
  if (r <= 0) return r;
  uint64_t length = input->GetLength();
  if (length == 0 || length > uint64_t(std::numeric_limits<int64_t>::max())) return 0;
  if (!startsWithSequenceHeader(*input, int64_t(length))) {
    notVideo_ = true;
    return 0;
  }
  input_ = std::move(input);
  inLength_ = int64_t(length);
  inPath_ = path;
  // Beside the stream when its folder takes it, else in the index folder.
  idxPath_ = zem::esIndexPathForWriter(path);
  return 1;
}

int CMpeg2ESIdxWriter::GetProgress(ES_PROGRESS_INFO& progress) {
  progress.percent = percent_.load(std::memory_order_relaxed);
  progress.frameCount = frameCount_.load(std::memory_order_relaxed);
  progress.status = status_.load(std::memory_order_relaxed);
  return 1;
}

int CMpeg2ESIdxWriter::Stop() {
  if (idle_.load()) return 0;
  idle_.store(true);
  done_.Wait(-1);
  return 1;
}

namespace {
// A record's size must fit its 32-bit field and the readers' signed 32-bit counts, and
// the number of records the header's 32-bit count.
constexpr int64_t kMaxFrameBytes = std::numeric_limits<int32_t>::max();
constexpr size_t kMaxFrames = std::numeric_limits<uint32_t>::max();
}  // namespace

bool CMpeg2ESIdxWriter::AppendFrame(int64_t start, int64_t end, uint32_t type) {
  // A frame of 2 GiB without a start code, or four thousand million frames: not a video
  // elementary stream, and no index could describe it.
  if (end - start > kMaxFrameBytes || frames_.size() >= kMaxFrames) return false;
  frames_.push_back(ES_FRAME_INFO{start, uint32_t(end - start), type});
  return true;
}

bool CMpeg2ESIdxWriter::CloseFrame(int64_t start, int64_t end, uint32_t type, int64_t pos) {
  if (!AppendFrame(start, end, type)) return false;
  frameCount_.store(uint32_t(frames_.size()), std::memory_order_relaxed);
  percent_.store(uint32_t(pos * 100 / inLength_), std::memory_order_relaxed);
  return true;
}

int CMpeg2ESIdxWriter::Start() {
  if (!idle_.load() || !input_ || inLength_ <= 0 || inPath_.IsEmpty()) return 0;
  frames_.clear();
  header_ = ES_INDEX_INFO{};
  noFrames_ = false;
  pictureSeen_ = false;
  percent_.store(0);
  frameCount_.store(0);
  status_.store(ES_STATUS_RUNNING);
  idle_.store(false);
  done_.Reset();

  int result;
  try {
    result = Scan();
  } catch (const std::bad_alloc&) {
    // A frame list that outgrows memory fails the job instead of ending the host.
    frames_.clear();
    frames_.shrink_to_fit();
    result = 0;
  }

  int ret = 1;
  if (result == -1 && (frames_.empty() || !pictureSeen_)) {
    // The scan reached the end and no picture followed a sequence header: an index of
    // no frame (or of a sequence header alone, a record that holds no picture)
    // describes nothing the readers could serve, so none is written.
    noFrames_ = true;
    status_.store(ES_STATUS_FAILED);
    ret = 0;
  } else if (result == 0) {
    status_.store(ES_STATUS_FAILED);
    ret = 0;
  } else if (result == -1 || idle_.load()) {
    bool stopped = result != -1;
    header_.frameCount = uint32_t(frames_.size());
    ComputeGopFields(frames_, header_);
    // The last frame (closed by the end of the file or by a sequence end code) is
    // appended without a progress update: the count of an ended job is the index's.
    frameCount_.store(header_.frameCount, std::memory_order_relaxed);
    int w = WriteIndexFile();
    if (w <= 0) {
      ret = w;
    } else if (stopped) {
      status_.store(ES_STATUS_STOPPED);
    } else {
      percent_.store(100);
      status_.store(ES_STATUS_FINISHED);
    }
  }
  done_.Set();
  return ret;
}


int CMpeg2ESIdxWriter::Scan() {
  // The input is read in place where it can be mapped.
  zem::MappedFile map;
  if (map.open(inPath_.toUtf8(), inLength_)) map.startStreaming();
  Source src(*input_, inLength_, idle_, window_, &map);
  int64_t p = 0;
  bool sequenceSeen = false, extensionSeen = false, gopSeen = false;
  bool mergeNextPicture = true;
  bool open = false;  // a frame is open from start with type
  int64_t start = 0;
  uint32_t type = 0;
  int result = 1;

  // Ends the open frame at the start code at p - 4.
  auto close = [&]() { return CloseFrame(start, p - 4, type, p); };

  for (;;) {
    if (idle_.load()) break;
    uint8_t code = 0;
    result = src.search(p, code);
    if (result == Source::kStopped) {
      result = 1;
      break;
    }
    if (result <= 0) break;

    switch (code) {
      case zem::kPictureStartCode: {
        if (!sequenceSeen) break;
        pictureSeen_ = true;
        // The first picture after a sequence header stays in the header's frame.
        if (mergeNextPicture && open) {
          mergeNextPicture = false;
          break;
        }
        mergeNextPicture = false;
        if (open && !close()) return 0;
        start = p - 4;
        open = true;
        uint8_t b[4] = {};
        int n = src.read(p, b, 4);
        p += 4;
        if (n < 0) return 0;
        // A picture header cut off by the end of the file still begins a frame, of
        // type 0 when its coding type is missing (the bytes not read are zeros).
        const auto picture = zem::parsePictureHeader(b, sizeof b);
        type = n >= 2 && picture ? picture->picture_coding_type : 0;
        break;
      }
      case zem::kSequenceHeaderCode: {
        mergeNextPicture = true;
        if (sequenceSeen) {
          // A repeated sequence header starts a new frame; the first one's values stay.
          if (open && !close()) return 0;
          start = p - 4;
          type = 1;
          open = true;
          break;
        }
        start = p - 4;
        type = 1;
        open = true;
        sequenceSeen = true;
        uint8_t b[zem::kSequenceHeaderFixedBytes] = {};
        int n = src.read(p, b, int(sizeof b));
        p += int64_t(sizeof b);
        // A cut-off first sequence header gives no stream parameters: the job fails.
        // The marker bit is not judged: the fields are taken as written.
        if (n < int(sizeof b)) return 0;
        const auto h = zem::decodeSequenceHeaderFields(b, sizeof b);
        header_.width = h->horizontal_size_value;
        header_.height = h->vertical_size_value;
        header_.aspectRatioCode = h->aspect_ratio_information;
        header_.frameRateCode = h->frame_rate_code;
        header_.bitRate = h->bit_rate_value * 400;
        break;
      }
      case zem::kExtensionStartCode: {
        if (extensionSeen) break;
        extensionSeen = true;
        // Only the first two bytes (identifier to chroma_format) are taken; the search
        // goes on right after them. Bytes past the end of the input read as zeros.
        uint8_t b[zem::kSequenceExtensionBytes] = {};
        int n = src.read(p, b, int(sizeof b));
        p += 2;
        if (n <= 0) return 0;
        if (const auto e = zem::decodeSequenceExtensionFields(b, sizeof b)) header_.chromaFormat = e->chroma_format;
        break;
      }
      case zem::kSequenceEndCode:
        // The end code belongs to no frame; the next picture or sequence header opens
        // the next one.
        if (open) {
          if (!AppendFrame(start, p - 4, type)) return 0;
          open = false;
        }
        break;
      case zem::kGroupStartCode: {
        if (gopSeen) break;
        gopSeen = true;
        uint8_t b[4] = {};
        int n = src.read(p, b, 4);
        p += 4;
        if (n <= 0) return 0;
        // The bytes not read are zeros.
        if (const auto gop = zem::parseGroupOfPicturesHeader(b, sizeof b)) header_.closedGop = gop->closed_gop;
        break;
      }
      default:
        break;
    }
  }

  if (result == -1 && open && start < inLength_) {
    if (!AppendFrame(start, inLength_, type)) return 0;
  }
  return result;
}

void CMpeg2ESIdxWriter::ComputeGopFields(const std::vector<ES_FRAME_INFO>& frames, ES_INDEX_INFO& info) {
  uint32_t i = 0, pCount = 0, b = 0, bBetweenP = 0;
  for (const auto& f : frames) {
    if (f.pictureType == 1) {
      if (++i == 2) {
        i = 1;
        break;
      }
    } else if (f.pictureType == 2) {
      ++pCount;
    } else if (f.pictureType == 3) {
      ++b;
      if (pCount == 1) ++bBetweenP;
    }
  }
  info.gopLength = i + pCount + b;
  info.gopIFrames = i;
  info.gopPFrames = pCount;
  info.gopBFrames = bBetweenP;
}

int CMpeg2ESIdxWriter::WriteIndexFile() {
  ZMCT_FileEx file;
  ZMCT_FIlEACCESSINFO_ST access = zmctStandardAccessInfo();
  if (file.Initialize(&access) <= 0) return 0;
  // The index is written under a temporary name and replaces the old one only whole.
  zem::ReplacingFile pending;
  HANDLE h = pending.create(idxPath_.toUtf8());
  if (h == INVALID_HANDLE_VALUE) return 0;
  if (file.Attach(h, CComBSTR(idxPath_.str())) <= 0) {
    zem::closeFile(h);
    return 0;
  }

  zem::LeWriter head(ES_INDEX_RECORDS_OFFSET);
  zem::encodeEsIndexInfo(head, header_);
  // The padding up to the records is written out, so that an index without records
  // still has its full 256 bytes.
  head.zeros(zem::kEsIndexPaddingBytes);
  zem::LeWriter records(frames_.size() * zem::kEsFrameInfoBytes);
  for (const auto& f : frames_) zem::encodeEsFrameInfo(records, f);

  bool ok = file.SetFilePointerEx(0, nullptr, FILE_BEGIN) > 0;
  uint32_t written = 0;
  ok = ok && file.WriteFile(head.data().data(), uint32_t(head.size()), &written, nullptr) >= 1;
  ok = ok && file.SetFilePointerEx(ES_INDEX_RECORDS_OFFSET, nullptr, FILE_BEGIN) > 0;
  for (size_t off = 0; ok && off < records.size(); off += zem::kEsFrameInfoBytes)
    ok = file.WriteFile(records.data().data() + off, uint32_t(zem::kEsFrameInfoBytes), &written, nullptr) >= 1;
  bool closed = file.CloseHandle() > 0;
  // A half-written index is removed; the previous one stays.
  if (!ok || !closed) return 0;
  return pending.commit() ? 1 : 0;
}

// ---- ZEM_ESFileIdxWriter ----

ZEM_ESFileIdxWriter::ZEM_ESFileIdxWriter() : impl_(new CMpeg2ESIdxWriter) {}
ZEM_ESFileIdxWriter::~ZEM_ESFileIdxWriter() { delete impl_; }
int ZEM_ESFileIdxWriter::Initialize() { return impl_->Initialize(); }
int ZEM_ESFileIdxWriter::SetInputFile(const CString& path) { return impl_->SetInputFile(path); }
int ZEM_ESFileIdxWriter::Start() { return impl_->Start(); }
int ZEM_ESFileIdxWriter::GetProgress(ES_PROGRESS_INFO& progress) { return impl_->GetProgress(progress); }
int ZEM_ESFileIdxWriter::Stop() { return impl_->Stop(); }
