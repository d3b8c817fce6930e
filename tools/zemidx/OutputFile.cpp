#include "zemidx/OutputFile.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "index/IndexLocation.h"
#include "io/MultiFileReader.h"
#include "zemidx/Command.h"

namespace zemidx {
namespace {

bool g_overwrite = false;

// The temporary files being written, removed by the signal handler when the tool is
// interrupted or killed by a signal: a few slots of fixed storage, which a handler may
// read.
constexpr int kSlots = 8;
char g_tempPaths[kSlots][PATH_MAX];
std::atomic<bool> g_slotUsed[kSlots];
bool g_handlersInstalled = false;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void removeTempFilesAndDie(int sig) {
  for (int i = 0; i < kSlots; ++i)
    if (g_slotUsed[i].load()) ::unlink(g_tempPaths[i]);
  // The signal's own default action, so the parent sees how the tool ended.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

void installHandlers() {
  if (g_handlersInstalled) return;
  g_handlersInstalled = true;
  for (int sig : kSignals) {
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    // A signal the caller ignores (nohup, SIGPIPE in a pipeline) stays ignored.
    if (now.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = removeTempFilesAndDie;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

int claimSlot(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (g_slotUsed[i].load()) continue;
    std::memcpy(g_tempPaths[i], path.c_str(), path.size() + 1);
    g_slotUsed[i].store(true);
    installHandlers();
    return i;
  }
  return -1;
}

void releaseSlot(const std::string& path) {
  for (int i = 0; i < kSlots; ++i)
    if (g_slotUsed[i].load() && path == g_tempPaths[i]) g_slotUsed[i].store(false);
}

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void setOverwriteAllowed(bool allowed) { g_overwrite = allowed; }
bool overwriteAllowed() { return g_overwrite; }

std::vector<std::string> mediaAndIndex(const std::string& media) {
  std::vector<std::string> v{media};
  // A DVD title's VOB files joined by "+": each of them is an input.
  const std::vector<CString> parts = zem::joinedMediaPaths(CString(media));
  if (parts.size() > 1)
    for (const CString& part : parts) v.push_back(part.toUtf8());
  const std::string idx = zem::indexPathForReader(CString(media)).toUtf8();
  if (!idx.empty()) v.push_back(idx);
  return v;
}

void refuseInputAsOutput(const std::string& path, const std::vector<std::string>& inputs) {
  if (path.empty() || path == "-") return;
  struct stat out{};
  if (::stat(path.c_str(), &out) != 0) return;
  for (const auto& in : inputs) {
    struct stat st{};
    if (in.empty() || in == "-" || ::stat(in.c_str(), &st) != 0) continue;
    if (st.st_dev == out.st_dev && st.st_ino == out.st_ino)
      throw Failure("refusing to write " + path + ": it is the input " + in +
                    (in == path ? "" : " (the same file through a link)") + "; name another output file");
  }
}

std::string whyCannotCreateIn(const std::string& path) {
  std::string probe = folderOf(path) + "/.zemidx-probe-XXXXXX";
  int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  // A file can be made, but nothing written into it: the file system is full.
  struct statvfs fs{};
  if (::statvfs(folderOf(path).c_str(), &fs) == 0 && fs.f_bavail == 0) return std::strerror(ENOSPC);
  return {};
}

std::string extensionOf(const std::string& path) {
  const std::string name = baseName(path);
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

namespace {

// The first n bytes of path and its size; false when it cannot be read.
bool headOf(const std::string& path, uint8_t* buf, size_t n, size_t* got, uint64_t* size) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  *got = std::fread(buf, 1, n, f);
  struct stat st{};
  *size = ::fstat(fileno(f), &st) == 0 ? uint64_t(st.st_size) : 0;
  std::fclose(f);
  return true;
}

uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

}  // namespace

bool isProgramStreamIndexFile(const std::string& path) { return zem::mayHoldIndex(path); }

bool isElementaryStreamIndexFile(const std::string& path) {
  uint8_t h[48];
  size_t got = 0;
  uint64_t size = 0;
  if (!headOf(path, h, sizeof h, &got, &size)) return false;
  if (size == 0) return true;
  // frame count, then 256 bytes of head and 16 bytes per frame; chroma_format 0 to 3.
  return got == sizeof h && size == 256 + uint64_t(le32(h)) * 16 && le32(h + 24) <= 3;
}

void checkIndexOutput(const std::string& path, const std::vector<std::string>& inputs, bool given,
                      bool (*isIndex)(const std::string&), const std::string& hint) {
  refuseInputAsOutput(path, inputs);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) throw Failure("cannot write the index " + path + ": is a directory");
  if (!S_ISREG(st.st_mode) || isIndex(path)) return;
  if (given && g_overwrite) return;
  throw Failure(path + " exists and is not an index of this library (a subtitle index of the same name?): " +
                (given ? "give -y to replace it, or " : "it is left alone; ") + hint);
}

OutputFile::OutputFile(const std::string& path, const std::vector<std::string>& inputs) : path_(path) {
  if (path.empty()) throw Failure("no output file name given");
  if (path == "-") {
    f_ = stdout;
    return;
  }
  refuseInputAsOutput(path, inputs);
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw Failure("cannot write " + path + ": is a directory");
    if (!S_ISREG(st.st_mode)) {
      // A pipe, a terminal or a device (/dev/null) is written in place.
      f_ = std::fopen(path.c_str(), "wb");
      if (!f_) fail("cannot open " + path, errno);
      ownStream_ = true;
      return;
    }
    if (!g_overwrite) throw Failure(path + " exists: give -y to replace it, or name another output file");
  }
  // A link is replaced at its target, as writing through it would.
  std::string target = path;
  char real[PATH_MAX];
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::realpath(path.c_str(), real)) target = real;
  path_ = target;
  temp_ = folderOf(target) + "/." + baseName(target) + ".part-XXXXXX";
  int fd = ::mkostemp(temp_.data(), O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    temp_.clear();
    path_ = path;
    fail("cannot create " + path, err);
  }
  // The permissions a new file gets from the umask (mkstemp makes it 0600); an
  // existing file keeps its own.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat old{};
  ::fchmod(fd, ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~mask));
  // With no slot left the file is still written under the temporary name, only not
  // removed on a signal.
  claimSlot(temp_);
  f_ = ::fdopen(fd, "wb");
  if (!f_) {
    const int err = errno;
    ::close(fd);
    fail("cannot create " + path, err);
  }
  ownStream_ = true;
}

OutputFile::~OutputFile() {
  if (f_ && ownStream_) std::fclose(f_);
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    releaseSlot(temp_);
  }
}

std::string OutputFile::name() const { return isStandardOutput() ? "the standard output" : path_; }

void OutputFile::fail(const std::string& what, int err) {
  throw Failure(what + ": " + std::strerror(err ? err : EIO));
}

void OutputFile::writeFailed(int err) { fail("cannot write " + name(), err); }

void OutputFile::write(const void* data, size_t size) {
  if (!f_) throw Failure("cannot write " + name() + ": it is closed");
  if (size && std::fwrite(data, 1, size, f_) != size) fail("cannot write " + name(), errno);
}

void OutputFile::seekTo(uint64_t offset) {
  if (!seekable() || std::fseek(f_, long(offset), SEEK_SET) != 0) fail("cannot rewind " + name(), errno);
}

void OutputFile::commit() {
  if (!f_) return;
  errno = 0;
  if (std::fflush(f_) != 0) fail("cannot write " + name(), errno);
  if (!ownStream_) return;  // the standard output stays open for the rest of the run
  FILE* f = f_;
  f_ = nullptr;
  if (std::fclose(f) != 0) fail("cannot write " + name(), errno);
  if (temp_.empty()) return;
  if (std::rename(temp_.c_str(), path_.c_str()) != 0) fail("cannot write " + path_, errno);
  releaseSlot(temp_);
  temp_.clear();
}

}  // namespace zemidx
