/* A fault file for the tests, loaded with LD_PRELOAD into the tool under test: the
 * reads of one named file fail with EIO over a byte range, the way a scratched disc
 * or a failing USB stick answers, and the file can seem to shrink while it is read.
 *
 *   ZEM_FAULT_FILE        the file: a path whose end matches this string (its name)
 *   ZEM_FAULT_EIO         START:LENGTH, bytes whose reads fail with EIO; a read that
 *                         begins before START delivers the bytes up to START
 *   ZEM_FAULT_SIZE        the size the file seems to have ...
 *   ZEM_FAULT_SIZE_AFTER  ... once this many bytes were read from it (default 0:
 *                         from the start); reads past the size deliver nothing
 *   ZEM_FAULT_WRITE_MS    every write to a regular file (not stdout or stderr) first
 *                         sleeps this many milliseconds, to hold a writer mid-file
 *   ZEM_FAULT_ENOSPC_AFTER writes to regular files fail with ENOSPC (a full disk) once
 *                         this many bytes were written to them
 *
 * Only descriptors opened by open/openat are watched (pread, read, lseek, fstat,
 * stat); that is how the library reads its inputs. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#define MAX_FD 4096

static atomic_char watched[MAX_FD];
static atomic_llong bytesRead;
static int initialised;
static const char* name;
static long long eioStart = -1, eioEnd = -1;
static long long fakeSize = -1, sizeAfter = 0;
static long long writeMs = 0, enospcAfter = -1;
static atomic_llong bytesWritten;

static void init(void) {
  if (initialised) return;
  name = getenv("ZEM_FAULT_FILE");
  const char* e = getenv("ZEM_FAULT_EIO");
  if (e) {
    char* colon = NULL;
    long long s = strtoll(e, &colon, 0);
    if (colon && *colon == ':') {
      eioStart = s;
      eioEnd = s + strtoll(colon + 1, NULL, 0);
    }
  }
  const char* sz = getenv("ZEM_FAULT_SIZE");
  if (sz) fakeSize = strtoll(sz, NULL, 0);
  const char* after = getenv("ZEM_FAULT_SIZE_AFTER");
  if (after) sizeAfter = strtoll(after, NULL, 0);
  const char* wms = getenv("ZEM_FAULT_WRITE_MS");
  if (wms) writeMs = strtoll(wms, NULL, 0);
  const char* full = getenv("ZEM_FAULT_ENOSPC_AFTER");
  if (full) enospcAfter = strtoll(full, NULL, 0);
  initialised = 1;
}

static int matches(const char* path) {
  init();
  if (!name || !*name || !path) return 0;
  size_t n = strlen(name), p = strlen(path);
  return p >= n && strcmp(path + p - n, name) == 0;
}

static void watch(int fd, const char* path) {
  if (fd >= 0 && fd < MAX_FD) atomic_store(&watched[fd], (char)matches(path));
}

static int isWatched(int fd) { return fd >= 0 && fd < MAX_FD && atomic_load(&watched[fd]); }

/* The size the watched file seems to have now; -1: its real size. */
static long long shrunkSize(void) {
  if (fakeSize < 0 || atomic_load(&bytesRead) < sizeAfter) return -1;
  return fakeSize;
}

/* The count a read of count bytes at offset may deliver: -1 for EIO. */
static long long allowed(long long offset, long long count) {
  if (eioStart >= 0 && offset < eioEnd && offset + count > eioStart) {
    if (offset >= eioStart) return -1;
    count = eioStart - offset;
  }
  long long size = shrunkSize();
  if (size >= 0) {
    if (offset >= size) return 0;
    if (offset + count > size) count = size - offset;
  }
  return count;
}

#define REAL(ret, fn, ...)                                  \
  static ret (*real_##fn)(__VA_ARGS__);                     \
  if (!real_##fn) real_##fn = (ret(*)(__VA_ARGS__))dlsym(RTLD_NEXT, #fn)

/* The mode argument that follows flags when an open creates a file. */
#define CREATE_MODE(flags)             \
  mode_t mode = 0;                     \
  if ((flags) & (O_CREAT | O_TMPFILE)) { \
    va_list ap;                        \
    va_start(ap, flags);               \
    mode = va_arg(ap, mode_t);         \
    va_end(ap);                        \
  }

static int openCommon(int fd, const char* path) {
  watch(fd, path);
  return fd;
}

int open(const char* path, int flags, ...) {
  REAL(int, open, const char*, int, ...);
  CREATE_MODE(flags);
  return openCommon(real_open(path, flags, mode), path);
}

int open64(const char* path, int flags, ...) {
  REAL(int, open64, const char*, int, ...);
  CREATE_MODE(flags);
  return openCommon(real_open64(path, flags, mode), path);
}

int openat(int dir, const char* path, int flags, ...) {
  REAL(int, openat, int, const char*, int, ...);
  CREATE_MODE(flags);
  return openCommon(real_openat(dir, path, flags, mode), path);
}

int openat64(int dir, const char* path, int flags, ...) {
  REAL(int, openat64, int, const char*, int, ...);
  CREATE_MODE(flags);
  return openCommon(real_openat64(dir, path, flags, mode), path);
}

int close(int fd) {
  REAL(int, close, int);
  if (fd >= 0 && fd < MAX_FD) atomic_store(&watched[fd], 0);
  return real_close(fd);
}

/* As allowed(), with errno set to EIO for a read that fails. */
static long long admitted(long long offset, size_t count) {
  long long n = allowed(offset, (long long)count);
  if (n < 0) errno = EIO;
  return n;
}

/* A read's result, its bytes counted towards ZEM_FAULT_SIZE_AFTER. */
static ssize_t counted(ssize_t got) {
  if (got > 0) atomic_fetch_add(&bytesRead, got);
  return got;
}

static ssize_t faultyPread(ssize_t (*real)(int, void*, size_t, off_t), int fd, void* buf, size_t count,
                           off_t offset) {
  if (!isWatched(fd)) return real(fd, buf, count, offset);
  long long n = admitted((long long)offset, count);
  if (n <= 0) return (ssize_t)n;
  return counted(real(fd, buf, (size_t)n, offset));
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  REAL(ssize_t, pread, int, void*, size_t, off_t);
  return faultyPread(real_pread, fd, buf, count, offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off64_t offset) {
  REAL(ssize_t, pread64, int, void*, size_t, off_t);
  return faultyPread(real_pread64, fd, buf, count, offset);
}

ssize_t read(int fd, void* buf, size_t count) {
  REAL(ssize_t, read, int, void*, size_t);
  if (!isWatched(fd)) return real_read(fd, buf, count);
  REAL(off_t, lseek, int, off_t, int);
  off_t at = real_lseek(fd, 0, SEEK_CUR);
  if (at < 0) return real_read(fd, buf, count);
  long long n = admitted((long long)at, count);
  if (n <= 0) return (ssize_t)n;
  return counted(real_read(fd, buf, (size_t)n));
}

off_t lseek(int fd, off_t offset, int whence) {
  REAL(off_t, lseek, int, off_t, int);
  long long size = isWatched(fd) ? shrunkSize() : -1;
  if (size >= 0 && whence == SEEK_END) return real_lseek(fd, (off_t)size + offset, SEEK_SET);
  return real_lseek(fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence) { return lseek(fd, offset, whence); }

static void fixStat(struct stat* st) {
  long long size = shrunkSize();
  if (size >= 0 && S_ISREG(st->st_mode) && st->st_size > size) st->st_size = (off_t)size;
}

int fstat(int fd, struct stat* st) {
  REAL(int, fstat, int, struct stat*);
  int r = real_fstat(fd, st);
  if (r == 0 && isWatched(fd)) fixStat(st);
  return r;
}

static void fixStat64(struct stat64* st) {
  long long size = shrunkSize();
  if (size >= 0 && S_ISREG(st->st_mode) && st->st_size > size) st->st_size = (off64_t)size;
}

int fstat64(int fd, struct stat64* st) {
  REAL(int, fstat64, int, struct stat64*);
  int r = real_fstat64(fd, st);
  if (r == 0 && isWatched(fd)) fixStat64(st);
  return r;
}

int stat(const char* path, struct stat* st) {
  REAL(int, stat, const char*, struct stat*);
  int r = real_stat(path, st);
  if (r == 0 && matches(path)) fixStat(st);
  return r;
}

int stat64(const char* path, struct stat64* st) {
  REAL(int, stat64, const char*, struct stat64*);
  int r = real_stat64(path, st);
  if (r == 0 && matches(path)) fixStat64(st);
  return r;
}

/* The count a write of count bytes to fd may put through: -1 with errno ENOSPC. */
static long long writable(int fd, long long count) {
  init();
  if (fd <= 2 || (writeMs <= 0 && enospcAfter < 0)) return count;
  REAL(int, fstat, int, struct stat*);
  struct stat st;
  if (real_fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return count;
  if (writeMs > 0) usleep((useconds_t)(writeMs * 1000));
  if (enospcAfter >= 0) {
    long long before = atomic_fetch_add(&bytesWritten, count);
    if (before >= enospcAfter) {
      errno = ENOSPC;
      return -1;
    }
    if (before + count > enospcAfter) return enospcAfter - before;
  }
  return count;
}

ssize_t write(int fd, const void* buf, size_t count) {
  REAL(ssize_t, write, int, const void*, size_t);
  long long n = writable(fd, (long long)count);
  if (n < 0) return -1;
  return real_write(fd, buf, (size_t)n);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  REAL(ssize_t, pwrite, int, const void*, size_t, off_t);
  long long n = writable(fd, (long long)count);
  if (n < 0) return -1;
  return real_pwrite(fd, buf, (size_t)n, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset) {
  REAL(ssize_t, pwrite64, int, const void*, size_t, off64_t);
  long long n = writable(fd, (long long)count);
  if (n < 0) return -1;
  return real_pwrite64(fd, buf, (size_t)n, offset);
}
