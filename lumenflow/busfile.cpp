#include "lumenflow/busfile.h"

#include "lumenflow/xmlattr.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace lumenflow {

namespace {

constexpr char kSuffix[] = ".#";
// How often an open is tried again when the file changes under it (created by another program at
// the same moment, or removed by a sweep between open and lock).
constexpr int kOpenAttempts = 8;
// A sweep holds its exclusive lock only for a moment; wait for it this long at most.
constexpr int kLockWaitMs = 200;
// Readable by others; writable by the owner alone, as every open demands, whatever the umask.
constexpr mode_t kCreateMode = 0644;

struct Path {
  char text[PATH_MAX];
};

// NAME + ".#", false when NAME has no file name or the path would not fit.
bool bufferPath(const char *name, Path &p) {
  const std::size_t n = std::strlen(name);
  if (n == 0 || name[n - 1] == '/')
    return false;
  const int written = std::snprintf(p.text, sizeof p.text, "%s%s", name, kSuffix);
  return written > 0 && static_cast<std::size_t>(written) < sizeof p.text;
}

const char *fileNameOf(const char *name) {
  const char *slash = std::strrchr(name, '/');
  return slash ? slash + 1 : name;
}

void sleepMs(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&ts, nullptr);
}

bool lockShared(int fd) {
  for (int waited = 0;; ++waited) {
    if (flock(fd, LOCK_SH | LOCK_NB) == 0)
      return true;
    if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= kLockWaitMs)
      return false;
    sleepMs(1);
  }
}

void *mapFile(int fd) {
  void *base = mmap(nullptr, kFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return base == MAP_FAILED ? nullptr : base;
}

// Another user's file, or one that others may write, could be truncated or rewritten under us by
// someone else; the bus maps only files that the effective user alone can change.
bool isOurs(const struct stat &st) {
  return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isBusLayout(const FileHeader &h) {
  return std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 && h.version == kLayoutVersion &&
         h.recordSize == DS_RECORD_SIZE && h.capacity == DS_CAPACITY &&
         h.headerAreaSize == DS_HEADER_AREA_SIZE && h.slotSize == kSlotBytes;
}

// Fills a fresh, zeroed mapping with the file header and the header area of a new stream.
bool initialise(void *base, const char *fileName, int32_t rate) {
  const Ring ring = Ring::over(base);
  if (!minimalHeader(ring.area, DS_HEADER_AREA_SIZE, fileName, rate))
    return false;
  FileHeader &h = *ring.header;
  h.version = kLayoutVersion;
  h.recordSize = DS_RECORD_SIZE;
  h.capacity = DS_CAPACITY;
  h.headerAreaSize = DS_HEADER_AREA_SIZE;
  h.slotSize = kSlotBytes;
  h.rate.store(rate, std::memory_order_relaxed);
  h.writeSeq.store(0, std::memory_order_relaxed);
  h.takenOver.store(0, std::memory_order_relaxed);
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  return true;
}

// A name in PATH's directory that no sweep of "*.#" matches, unique to this process and call. It
// does not grow with the stream's name, so every name that fits as a buffer file fits here too.
bool temporaryPath(const Path &path, Path &tmp) {
  static std::atomic<unsigned> counter{0};
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const char *slash = std::strrchr(path.text, '/');
  const int dirLength = slash ? static_cast<int>(slash - path.text) + 1 : 0;
  const int written = std::snprintf(tmp.text, sizeof tmp.text, "%.*s.lumenflow-%ld-%u-%lx.tmp",
                                    dirLength, path.text, static_cast<long>(getpid()),
                                    counter.fetch_add(1), static_cast<unsigned long>(ts.tv_nsec));
  return written > 0 && static_cast<std::size_t>(written) < sizeof tmp.text;
}

enum class Created { Yes, Exists, Failed };

// Builds the whole file under a temporary name and links it to PATH, so that no other program
// ever sees a half-made bus file and only one of two that create it at once wins.
Created create(const Path &path, const char *fileName, int32_t rate, BusFile &out) {
  Path tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    if (!temporaryPath(path, tmp))
      return Created::Failed;
    fd = open(tmp.text, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kCreateMode);
    if (fd < 0 && errno != EEXIST)
      return Created::Failed;
  }
  if (fd < 0)
    return Created::Failed;
  BusFile f{fd, nullptr};
  Created result = Created::Failed;
  // Locked before it has its name, so that a sweep never takes it for a left-over.
  if (ftruncate(fd, static_cast<off_t>(kFileBytes)) == 0 && flock(fd, LOCK_SH | LOCK_NB) == 0 &&
      (f.base = mapFile(fd)) != nullptr && initialise(f.base, fileName, rate)) {
    if (link(tmp.text, path.text) == 0)
      result = Created::Yes;
    else if (errno == EEXIST)
      result = Created::Exists;
  }
  unlink(tmp.text);
  if (result == Created::Yes)
    out = f;
  else
    closeBusFile(f);
  return result;
}

// Opens an existing buffer file. Sets RETRY when it vanished or was replaced meanwhile.
bool openExisting(const Path &path, BusFile &out, bool &retry) {
  retry = false;
  const int fd = open(path.text, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    retry = errno == ENOENT;
    return false;
  }
  struct stat st {};
  struct stat named {};
  BusFile f{fd, nullptr};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && isOurs(st) &&
      static_cast<std::size_t>(st.st_size) == kFileBytes && lockShared(fd)) {
    // A sweep may have removed the file between our open and our lock: then it is an orphan.
    if (lstat(path.text, &named) != 0 || named.st_ino != st.st_ino || named.st_dev != st.st_dev)
      retry = true;
    else if ((f.base = mapFile(fd)) != nullptr && isBusLayout(*f.ring().header)) {
      out = f;
      return true;
    }
  }
  closeBusFile(f);
  return false;
}

} // namespace

bool minimalHeader(char *out, std::size_t size, const char *fileName, int32_t rate) {
  const std::string text = "<lumenflow sampling_rate=\"" + std::to_string(rate) +
                           "\"><stream name=\"" + escapeAttribute(fileName) + "\"/></lumenflow>";
  if (text.size() + 1 > size)
    return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

BusFile openBusFile(const char *name, IfMissing ifMissing, int32_t rate, bool setRate) {
  BusFile f;
  Path path;
  if (!name || !bufferPath(name, path))
    return f;
  const int32_t storedRate = rate > 0 ? rate : 0;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    bool retry = false;
    if (openExisting(path, f, retry)) {
      if (setRate && rate > 0)
        f.ring().header->rate.store(rate, std::memory_order_relaxed);
      return f;
    }
    if (!retry)
      return f;
    if (ifMissing == IfMissing::Fail) {
      // Only a file that was replaced between open and lock is worth another look.
      if (access(path.text, F_OK) != 0)
        return f;
      continue;
    }
    if (create(path, fileNameOf(name), storedRate, f) != Created::Exists)
      return f;
  }
  return f;
}

bool lockAsWriter(int fd) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = DS_WRITER_LOCK_BYTE;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

void closeBusFile(BusFile &f) {
  if (f.base)
    munmap(f.base, kFileBytes);
  if (f.fd >= 0)
    close(f.fd);
  f = BusFile{};
}

} // namespace lumenflow
