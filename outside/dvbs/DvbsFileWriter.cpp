#include "outside/dvbs/DvbsFileWriter.h"

#include <array>
#include <memory>
#include <new>

#include "io/ByteReader.h"
#include "outside/fileaccess/FileAccess.h"
#include "platform/ReplacingFile.h"

namespace {

constexpr uint32_t kFormatVersion = 1;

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
      zem::closeFile(zem::FileHandle(h));
      pending_.abandon();
      return 0;
    }
    open_ = true;
    zem::LeWriter body;
    body.u32(kFormatVersion);
    return writeChunk("DVBS", body, nullptr, 0);
  }

  int SetStreamInfo(const uint8_t* record) override {
    if (!record) return 0;
    std::copy(record, record + kDvbDescriptionRecordSize, description_.begin());
    haveDescription_ = true;
    return 1;
  }

  int WriteSubtitle(const uint8_t* unit, uint32_t size, int64_t pts, uint32_t substreamId) override {
    if (!open_ || (!unit && size)) return 0;
    zem::LeWriter head;
    head.i64(pts);
    head.u32(substreamId);
    head.u32(size);
    return writeChunk("SUBT", head, unit, size);
  }

  int EndFile() override {
    if (!open_) return 0;
    int ok = 1;
    if (haveDescription_) {
      zem::LeWriter none;
      ok &= writeChunk("DESC", none, description_.data(), uint32_t(description_.size()));
    }
    zem::LeWriter none;
    ok &= writeChunk("END ", none, nullptr, 0);
    ok &= file_->CloseHandle() > 0 ? 1 : 0;
    open_ = false;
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
  // One chunk: size (header included), tag, the fixed body fields, then extra bytes.
  int writeChunk(const char tag[4], const zem::LeWriter& body, const uint8_t* extra, uint32_t extraSize) {
    uint64_t total = 8 + uint64_t(body.size()) + extraSize;
    if (total > UINT32_MAX) return fail();
    zem::LeWriter head(8 + body.size());
    head.u32(uint32_t(total));
    head.bytes(tag, 4);
    head.bytes(body.data().data(), body.size());
    uint32_t written = 0;
    if (!file_->WriteFile(head.data().data(), uint32_t(head.size()), &written, nullptr) || written != head.size())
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
