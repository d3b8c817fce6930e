#include "index/LoadedIndex.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "index/IndexMediaCheck.h"
#include "outside/fileaccess/FileAccess.h"
#include "platform/MappedFile.h"

namespace zem::idx {

namespace {

// The system's reason for the last failed call, or fallback when it left none.
std::string systemReason(int error, const char* fallback) { return error ? std::strerror(error) : fallback; }

}  // namespace

LoadedIndex LoadedIndex::failed(Status status, std::string why) {
  LoadedIndex l;
  l.status_ = status;
  l.error_ = std::move(why);
  return l;
}

LoadedIndex LoadedIndex::load(const std::string& utf8Path, bool entries) {
  // One small window: the whole file goes in one read straight into the buffer below.
  BufferedFileReader file(4096);
  errno = 0;
  if (!file.open(utf8Path)) {
    // A folder or a remote path is refused without a system error of its own.
    return failed(Status::CannotOpen, systemReason(errno, "not a local file"));
  }
  const int64_t size = file.size();
  if (size >= kMaxIndexFileBytes)
    return failed(Status::TooLarge, "the index file of " + std::to_string(size) + " bytes is too large");
  if (size <= 0) return failed(Status::Empty, "the index file is empty");

  std::string why;
  std::optional<IdxFileImage> image;
  MappedFile map;
  if (!entries && map.open(utf8Path, size)) {
    // Only the heads are decoded: the mapping is read in place, nothing is copied.
    image = decodeFile(map.data(), size_t(map.size()), &why, false);
  } else {
    std::vector<uint8_t> bytes;
    try {
      bytes.resize(size_t(size));
    } catch (const std::bad_alloc&) {
      return failed(Status::TooLarge, "the index file of " + std::to_string(size) + " bytes does not fit in memory");
    }
    errno = 0;
    const int64_t got = file.read(bytes.data(), uint64_t(size));
    if (got != size) return failed(Status::Unreadable, got < 0 ? systemReason(errno, "read error") : "read error");
    image = decodeFile(bytes.data(), bytes.size(), &why, entries);
  }
  if (!image) {
    LoadedIndex l = failed(Status::Damaged, why);
    l.fileSize_ = size;
    return l;
  }
  LoadedIndex l;
  l.status_ = Status::Loaded;
  l.fileSize_ = size;
  l.image_ = std::make_shared<IdxFileImage>(std::move(*image));
  return l;
}

std::optional<IdxFileImage> LoadedIndex::takeImage() && {
  if (!image_) return std::nullopt;
  std::shared_ptr<IdxFileImage> held = std::move(image_);
  if (held.use_count() == 1) return std::move(*held);
  return *held;
}

int loadIndexFor(const CString& indexPath, const CString& mediaPath, CMultiFileReader& media,
                 std::shared_ptr<const IdxFileImage>& image, std::string& error) {
  image.reset();
  error.clear();
  const LoadedIndex index = LoadedIndex::load(indexPath);
  if (!index.loaded() && !index.malformed()) return 0;
  // Before anything is served, the index must describe this media; a file that is no
  // index at all is refused the same way.
  const std::string why = index.loaded() ? indexMismatch(*index.image(), media) : index.error();
  if (!why.empty()) {
    error = notDescribedMessage(indexPath, mediaPath, why);
    return kIndexMismatch;
  }
  image = index.image();
  return 1;
}

}  // namespace zem::idx
