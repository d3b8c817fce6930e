#include "index/PsFileScanSource.h"

#include <algorithm>
#include <cstring>

#include "index/ScanPrefetch.h"
#include "io/MultiFileReader.h"
#include "platform/MappedFile.h"

CPsFileScanSource::CPsFileScanSource(CMultiFileReader& source) : source_(source) {
  source_.beginSequential();
  if (!zem::MappedFile::enabled() && source_.length() > 0) {
    prefetch_ = std::make_unique<CScanPrefetch>();
    if (!prefetch_->start(source_.paths(), source_.length())) prefetch_.reset();
  }
}

CPsFileScanSource::~CPsFileScanSource() {
  finish();
  source_.endSequential();
}

void CPsFileScanSource::finish() {
  if (prefetch_) prefetch_->stop();
}

std::vector<std::pair<int64_t, int64_t>> CPsFileScanSource::unreadable() const {
  std::vector<std::pair<int64_t, int64_t>> all = source_.unreadable();
  if (prefetch_) all.insert(all.end(), prefetch_->unreadable().begin(), prefetch_->unreadable().end());
  return all;
}

const uint8_t* CPsFileScanSource::prefetchedWindow(int64_t pos, uint32_t count) {
  constexpr int64_t B = CScanPrefetch::kBlockBytes;
  const int64_t k = pos / B;
  const int64_t off = pos - k * B;
  uint32_t len = 0;
  const uint8_t* b = prefetch_->block(k, len);
  if (!b) return nullptr;
  // Windows only move forward: the blocks before this one are done with.
  prefetch_->release(k);
  if (off + count <= len) return b + off;
  if (len != B || count > kWindowBytes) return nullptr;  // past the end of the input
  if (!joined_ && !joined_.allocate(kWindowBytes)) return nullptr;
  const uint32_t here = uint32_t(len - off);
  std::memcpy(joined_.data(), b + off, here);
  uint32_t nextLen = 0;
  const uint8_t* n = prefetch_->block(k + 1, nextLen);
  if (!n || nextLen < count - here) return nullptr;
  std::memcpy(joined_.data() + here, n, count - here);
  return joined_.data();
}

int64_t CPsFileScanSource::size() { return source_.length(); }

const uint8_t* CPsFileScanSource::window(int64_t pos, uint32_t count, uint32_t& got) {
  got = 0;
  if (count > kWindowBytes || pos < 0) return nullptr;
  // Windows only move forward: nothing before this one is read again.
  source_.release(pos);
  // In place where the file is mapped: the page cache is read without a copy.
  if (const uint8_t* v = source_.view(pos, count)) {
    got = count;
    return v;
  }
  if (prefetch_) {
    const uint8_t* w = pos + count <= source_.length() ? prefetchedWindow(pos, count) : nullptr;
    if (w) got = count;
    return w;
  }
  if (!block_ || pos < blockStart_ || pos + count > blockStart_ + blockLen_) {
    if (!block_ && !block_.allocate(kBlockBytes)) return nullptr;
    // The block starts on the page that holds pos, so file pages land on buffer pages.
    blockStart_ = pos & ~int64_t(zem::PageBuffer::kPage - 1);
    const int64_t want = std::min<int64_t>(int64_t(block_.size()), source_.length() - blockStart_);
    blockLen_ = want > 0 ? source_.readAt(blockStart_, block_.data(), uint32_t(want)) : 0;
  }
  // The size is known: a window that comes up short is a read error.
  if (pos + count > blockStart_ + blockLen_) return nullptr;
  got = count;
  return block_.data() + (pos - blockStart_);
}

uint32_t CPsFileScanSource::copy(int64_t pos, uint8_t* out, uint32_t count) {
  if (const uint8_t* v = source_.view(pos, count)) {
    std::memcpy(out, v, count);
    return count;
  }
  if (prefetch_) {
    // From the read-ahead where it has the bytes already (the scan's own reads of
    // bytes it could not read give the same zeros).
    constexpr int64_t B = CScanPrefetch::kBlockBytes;
    const int64_t k = pos / B;
    uint32_t len = 0;
    const uint8_t* b = prefetch_->blockIfReady(k, len);
    if (b && pos - k * B + count <= len) {
      std::memcpy(out, b + (pos - k * B), count);
      return count;
    }
  }
  if (block_ && pos >= blockStart_ && pos + count <= blockStart_ + blockLen_) {
    std::memcpy(out, block_.data() + (pos - blockStart_), count);
    return count;
  }
  return source_.readAt(pos, out, count);
}
