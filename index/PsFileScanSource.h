// CPsFileScanSource: the scan's byte source over a joined source of files, read in
// 64 KiB windows. Where the files are mapped a window is served in place; otherwise
// from page-aligned blocks that a helper thread reads ahead (CScanPrefetch), or, where
// that cannot start, from one block read in place. A byte that cannot be read reaches
// the scan as a zero and is listed in unreadable().
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "index/PsScanSource.h"
#include "platform/PageBuffer.h"

class CMultiFileReader;
class CScanPrefetch;

class CPsFileScanSource final : public IPsScanSource {
 public:
  static constexpr uint32_t kWindowBytes = 65536;
  // The scan reads the source front to back once: its mappings stream while it lives.
  explicit CPsFileScanSource(CMultiFileReader& source);
  ~CPsFileScanSource() override;
  CPsFileScanSource(const CPsFileScanSource&) = delete;
  CPsFileScanSource& operator=(const CPsFileScanSource&) = delete;
  int64_t size() override;
  uint32_t windowBytes() const override { return kWindowBytes; }
  const uint8_t* window(int64_t pos, uint32_t count, uint32_t& got) override;
  uint32_t copy(int64_t pos, uint8_t* out, uint32_t count) override;
  CMultiFileReader* parserSource() override { return &source_; }
  // Stops the read-ahead; then unreadable() holds every range it could not read.
  void finish();
  // The byte ranges [first, second) that could not be read, by the source itself and
  // by the read-ahead.
  std::vector<std::pair<int64_t, int64_t>> unreadable() const;

 private:
  // Windows not served from a mapping come from page-aligned blocks that a helper
  // thread reads ahead of the scan (see CScanPrefetch), so that the copy from the page
  // cache runs beside the scan; where it cannot start, from one block read in place:
  // the kernel copies whole pages to an aligned buffer several times faster than to an
  // unaligned one, and one read serves many windows.
  static constexpr uint32_t kBlockBytes = 1 << 20;

  const uint8_t* prefetchedWindow(int64_t pos, uint32_t count);

  CMultiFileReader& source_;
  std::unique_ptr<CScanPrefetch> prefetch_;
  // A window across two read-ahead blocks, copied together.
  zem::PageBuffer joined_;
  zem::PageBuffer block_;
  int64_t blockStart_ = 0;
  uint32_t blockLen_ = 0;
};
