/*
 * Writes subtitle units as tagged chunks into a pending file that takes its final name only when
 * everything succeeded. BeginFile opens the file and writes the version chunk, WriteSubtitle adds
 * a chunk per unit, and EndFile adds the stored description and the end mark, closes the handle,
 * then commits or abandons. The chunks all go through writeChunk, whose failures stay recorded in
 * failed_ until EndFile decides.
 */
#include "outside/dvbs/DvbsFileWriter.h"

#include <array>
#include <memory>
#include <new>
#include <vector>

#include "outside/dvbs/DvbsFormat.h"
#include "outside/fileaccess/FileAccess.h"
#include "platform/ReplacingFile.h"

namespace {

namespace dvbs = zem::dvbs;

class CDvbsFileWriter final : public IDvbsFileWriter {
 public:
  int Init() override {
    file_ = std::make_unique<ZMCT_FileEx>();
    ZMCT_FIlEACCESSINFO_ST info = zmctStandardAccessInfo();
    initialized_ = file_->Initialize(&info) == 1;
    return initialized_ ? 1 : 0;
  }

  int SetOutputFile(BSTR path) override {
    path_ = CComBSTR(path ? path : u"");
    return path_.Length() ? 1 : 0;
  }

  int BeginFile() override {
    if (!initialized_ || !path_.Length() || open_) return 0;
    // Written under a temporary name in the folder; EndFile renames it once complete, so
    // a failed job leaves a file there before as it was and no partial one.
    const HANDLE h = HANDLE(pending_.create(path_.toUtf8()));
    if (h == INVALID_HANDLE_VALUE) return 0;
    if (file_->Attach(h, path_) <= 0) {
      // file_ did not take the handle, so it is closed here before the pending file is abandoned.
      zem::closeFile(zem::FileHandle(h));
      pending_.abandon();
      return 0;
    }
    // Set before the first write: if that write fails, EndFile still runs its course, closes the
    // handle and abandons the file.
    open_ = true;
    const auto head = dvbs::encodeFileHead(dvbs::FileHead{});
    return writeChunk("DVBS", head.data(), head.size(), nullptr, 0);
  }

  int SetStreamInfo(const uint8_t* record) override {
    if (!record) return 0;
    // Kept as a copy and written only by EndFile, so this may come before or after the units; a
    // later record replaces an earlier one.
    std::copy(record, record + kDvbDescriptionRecordSize, description_.begin());
    haveDescription_ = true;
    return 1;
  }

  int WriteSubtitle(const uint8_t* unit, uint32_t size, int64_t pts, uint32_t substreamId) override {
    // A null unit is accepted only with size 0, which gives a chunk without unit bytes.
    if (!open_ || (!unit && size)) return 0;
    const auto head = dvbs::encodeSubtitleHead(dvbs::SubtitleHead{pts, substreamId, size});
    return writeChunk("SUBT", head.data(), head.size(), unit, size);
  }

  int EndFile() override {
    if (!open_) return 0;
    // &= does not short-circuit, so the handle is closed even when a chunk before it failed.
    int ok = 1;
    if (haveDescription_) ok &= writeChunk("DESC", nullptr, 0, description_.data(), uint32_t(description_.size()));
    ok &= writeChunk("END ", nullptr, 0, nullptr, 0);
    ok &= file_->CloseHandle() > 0 ? 1 : 0;
    open_ = false;
    // failed_ brings in write errors of earlier calls, whose results the caller may have ignored.
    if (!ok || failed_) {
      pending_.abandon();
      return 0;
    }
    return pending_.commit() ? 1 : 0;
  }

  ~CDvbsFileWriter() override {
    if (open_) file_->CloseHandle();
  }

 private:
  // One chunk: its header (size, header included, and tag) and the fixed body fields in
  // one write, then the extra bytes.
  int writeChunk(const char tag[4], const uint8_t* body, size_t bodySize, const uint8_t* extra, uint32_t extraSize) {
    // Summed in 64 bits so that a huge unit cannot wrap the u32 size field. A 100-byte unit gives
    // 8 + 16 + 100 = 124.
    uint64_t total = dvbs::kChunkHeaderSize + uint64_t(bodySize) + extraSize;
    if (total > UINT32_MAX) return fail();
    const auto header = dvbs::encodeChunkHeader(dvbs::chunkHeader(uint32_t(total), tag));
    std::vector<uint8_t> head(header.begin(), header.end());
    if (bodySize) head.insert(head.end(), body, body + bodySize);
    uint32_t written = 0;
    if (!file_->WriteFile(head.data(), uint32_t(head.size()), &written, nullptr) || written != head.size())
      return fail();
    if (extraSize && (!file_->WriteFile(extra, extraSize, &written, nullptr) || written != extraSize)) return fail();
    return 1;
  }
  int fail() {
    failed_ = true;
    return 0;
  }

  std::unique_ptr<ZMCT_FileEx> file_;
  zem::ReplacingFile pending_;
  CComBSTR path_;
  bool initialized_ = false;
  bool open_ = false;
  bool failed_ = false;
  bool haveDescription_ = false;
  std::array<uint8_t, kDvbDescriptionRecordSize> description_{};
};

}  // namespace

IDvbsFileWriter* CreateDvbsFileWriter() { return new (std::nothrow) CDvbsFileWriter(); }

void DestroyDvbsFileWriter(IDvbsFileWriter* writer) { delete writer; }
