/*
 * Presents a list of files as one byte range through a table of running end offsets, which turns a
 * joined offset into a file index and an offset inside that file. Reads go through a single stream
 * that is swapped when the position enters another file; views go through mappings kept per file.
 * open must come first, since it fills the table the other calls rely on. read and readAt share
 * one position, and a sequential pass switches read to filling gaps with zeros.
 */
#include "io/MultiFileReader.h"

#include <algorithm>
#include <cstring>

#include "platform/FileSystem.h"

CMultiFileReader::CMultiFileReader(uint32_t largeBlocks) : largeBlocks_(largeBlocks) {}

CMultiFileReader::~CMultiFileReader() = default;

int CMultiFileReader::open(const std::vector<CString>& paths) {
  current_.reset();
  currentIndex_ = -1;
  paths_ = paths;
  endOffsets_.clear();
  maps_.clear();
  mapTried_.clear();
  unreadable_.clear();
  // Sizes pass: the range ends before the first path that cannot be opened.
  int64_t sum = 0;
  for (const CString& p : paths_) {
    CFileStream s(p, CFileStream::kReadMode, 0);
    if (!s.isOpen()) break;
    int64_t size = s.getSize();
    if (size < 0) break;
    sum += size;
    // Running totals: files of 100 and 50 bytes give 100 and 150. paths_ may hold more entries
    // than this table, so loops over files are bounded by the table.
    endOffsets_.push_back(sum);
  }
  position_ = 0;
  currentIndex_ = 0;
  if (paths_.empty()) return 0;
  current_ = std::make_unique<CFileStream>(paths_[0], CFileStream::kReadMode, largeBlocks_);
  if (!current_->isOpen()) {
    current_.reset();
    return 0;
  }
  return 1;
}

int64_t CMultiFileReader::length() const { return endOffsets_.empty() ? 0 : endOffsets_.back(); }

int64_t CMultiFileReader::fileStart(int index) const {
  // Index 1 starts where file 0 ends, at endOffsets_[0].
  return index <= 0 || index > int(endOffsets_.size()) ? 0 : endOffsets_[size_t(index) - 1];
}

int CMultiFileReader::fileAt(int64_t offset) const {
  if (offset < 0) return -1;
  // The strict comparison gives a boundary offset to the next file and passes over empty files:
  // with ends 100, 100, 150, offset 100 yields index 2.
  for (size_t i = 0; i < endOffsets_.size(); ++i)
    if (endOffsets_[i] > offset) return int(i);
  return -1;
}

bool CMultiFileReader::makeCurrent(int index) {
  if (index < 0 || index >= int(endOffsets_.size())) return false;
  // The index alone is not enough: after a failed open it is already set while current_ is null,
  // and the open must be tried again.
  if (index == currentIndex_ && current_) return true;
  current_.reset();
  currentIndex_ = index;
  current_ = std::make_unique<CFileStream>(paths_[size_t(index)], CFileStream::kReadMode, largeBlocks_);
  if (!current_->isOpen()) {
    current_.reset();
    return false;
  }
  return true;
}

int CMultiFileReader::seek(int64_t offset) {
  if (offset < 0 || offset >= length()) return 0;
  // Only the number changes here; the stream itself is moved by the next read.
  position_ = offset;
  return 1;
}

int CMultiFileReader::readInFile(uint8_t* out, int32_t count) {
  const int k = fileAt(position_);
  if (k < 0) return -1;
  if (!makeCurrent(k)) return -1;
  const int64_t inFile = position_ - fileStart(k);
  // The cap at the file's end also keeps the value within int32_t, as it never exceeds count.
  const int32_t want = int32_t(std::min<int64_t>(count, endOffsets_[size_t(k)] - position_));
  if (current_->seek(inFile, 0) < 0) return -1;
  const int n = current_->read(out, uint32_t(want));
  if (n < 0) return -1;
  position_ += n;
  return n;
}

void CMultiFileReader::noteUnreadable(int64_t from, int64_t to) {
  // Ranges that merely touch are merged too, so consecutive lost sectors form one entry.
  if (!unreadable_.empty() && unreadable_.back().second >= from) {
    unreadable_.back().second = std::max(unreadable_.back().second, to);
    return;
  }
  unreadable_.emplace_back(from, to);
}

uint32_t CMultiFileReader::readAt(int64_t offset, void* buffer, uint32_t count) {
  if (count == 0 || seek(offset) != 1) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t got = 0;
  // The loop is needed because read outside a sequential pass crosses at most one file boundary
  // per call.
  while (got < count) {
    int n = read(out + got, int32_t(count - got));
    if (n <= 0) break;
    got += uint32_t(n);
  }
  return got;
}

int CMultiFileReader::read(void* buffer, int32_t count) {
  if (count < 0 || (!buffer && count)) return -1;
  if (sequential_) {
    if (position_ < 0 || position_ >= length()) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count && position_ < length()) {
      int n = readInFile(out + done, count - done);
      // One retry: a medium may answer a second attempt.
      if (n <= 0) n = readInFile(out + done, count - done);
      if (n > 0) {
        done += n;
        continue;
      }
      const int k = fileAt(position_);
      // Zeros in place of what cannot be read: on a read error up to the end of the
      // sector (at least one sector on), when the file ended early up to its old end.
      int64_t to = k < 0 ? length() : endOffsets_[size_t(k)];
      // Sectors are counted from the start of the joined range: position 5000 gives (2 + 1) * 2048
      // = 6144, cut back if the file ends sooner.
      if (n < 0) to = std::min(to, (position_ / kSectorBytes + 1) * kSectorBytes);
      // At least 1, because to lies beyond position_ and count exceeds done; this keeps the loop
      // moving.
      const int32_t z = int32_t(std::min<int64_t>(count - done, to - position_));
      std::memset(out + done, 0, size_t(z));
      noteUnreadable(position_, position_ + z);
      done += z;
      position_ += z;
    }
    return done;
  }
  int k = fileAt(position_);
  if (k < 0) return -1;
  if (!makeCurrent(k)) return 0;
  if (current_->seek(position_ - fileStart(k), 0) < 0) return -1;
  int n = current_->read(buffer, uint32_t(count));
  if (n < 0) return n;
  position_ += n;
  if (n == count || k + 1 >= int(endOffsets_.size())) return n;
  // A file that ends before the size it had at open (cut short since): the bytes behind
  // are not the next file's.
  if (position_ != endOffsets_[size_t(k)]) return n;
  // The read ran into the end of file k: continue at the start of the next file.
  if (!makeCurrent(k + 1)) return 0;
  current_->seek(0, 0);
  int m = current_->read(static_cast<uint8_t*>(buffer) + n, uint32_t(count - n));
  // The n bytes from file k are already delivered, so an error here shortens the result instead of
  // failing the call.
  if (m < 0) m = 0;
  position_ = fileStart(k + 1) + m;
  return n + m;
}

const uint8_t* CMultiFileReader::view(int64_t offset, int64_t count) {
  if (count <= 0) return nullptr;
  const int k = fileAt(offset);
  if (k < 0) return nullptr;
  const int64_t start = fileStart(k);
  if (offset + count > endOffsets_[size_t(k)]) return nullptr;
  // The sizes differ on the first view after open or endSequential, which leave both lists empty.
  if (maps_.size() != endOffsets_.size()) {
    maps_.resize(endOffsets_.size());
    mapTried_.assign(endOffsets_.size(), false);
  }
  if (!mapTried_[size_t(k)]) {
    // Marked before the attempt, so a file that cannot be mapped is not tried again on each view.
    mapTried_[size_t(k)] = true;
    auto m = std::make_unique<zem::MappedFile>();
    if (m->open(paths_[size_t(k)].toUtf8(), endOffsets_[size_t(k)] - start)) {
      if (sequential_) m->startStreaming();
      maps_[size_t(k)] = std::move(m);
    }
  }
  const zem::MappedFile* m = maps_[size_t(k)].get();
  return m ? m->data() + (offset - start) : nullptr;
}

void CMultiFileReader::beginSequential() {
  // Drops the mappings of a pass still running; those made outside a pass are kept.
  endSequential();
  sequential_ = true;
}

void CMultiFileReader::release(int64_t offset) {
  if (!sequential_) return;
  const int k = fileAt(offset);
  // An offset outside the range, such as the total length at the end of a pass, releases every
  // mapping. mapTried_ stays set, so view answers null for dropped files until endSequential or
  // open clears it.
  const size_t files = k < 0 ? maps_.size() : std::min(maps_.size(), size_t(k));
  // The files before the one that holds offset are done with.
  for (size_t i = 0; i < files; ++i) maps_[i].reset();
  if (k >= 0 && size_t(k) < maps_.size() && maps_[size_t(k)]) maps_[size_t(k)]->release(offset - fileStart(k));
}

void CMultiFileReader::endSequential() {
  if (sequential_) {
    maps_.clear();
    mapTried_.clear();
  }
  sequential_ = false;
}

namespace zem {

std::vector<CString> joinedMediaPaths(const CString& mediaPath) {
  if (fileExists(mediaPath.toUtf8())) return {mediaPath};
  std::vector<CString> list;
  const std::u16string& s = mediaPath.str();
  size_t from = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // In "/d/a+b.vob+/d/c.vob" the first "+" is followed by "b." and stays in the name; the second
    // is followed by "/" and splits the path.
    if (s[i] != u'+') continue;
    const bool drive = i + 2 < s.size() && s[i + 2] == u':';
    const bool slash = i + 1 < s.size() && s[i + 1] == u'/';
    if (!drive && !slash) continue;
    list.push_back(mediaPath.Mid(int(from), int(i - from)));
    from = i + 1;
  }
  // The last part, or the whole path when nothing was split, so the list is never empty.
  list.push_back(mediaPath.Mid(int(from)));
  return list;
}

bool joinedMediaExists(const CString& mediaPath) {
  // A part can be empty, as the one before the "+" in "+/a", and then counts as not existing.
  const std::vector<CString> parts = joinedMediaPaths(mediaPath);
  for (const CString& p : parts)
    if (p.IsEmpty() || !fileExists(p.toUtf8())) return false;
  return !parts.empty();
}

}  // namespace zem
