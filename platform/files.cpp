#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::files {

namespace {

bool endsWith(const char *name, const std::string &suffix) {
  std::size_t n = std::strlen(name);
  return n >= suffix.size() && suffix.compare(0, suffix.size(), name + n - suffix.size()) == 0;
}

// The descriptor of the regular file PATH that nobody holds a lock on, with an exclusive lock of
// ours on it; -1 otherwise.
int lockLeftOver(const std::string &path, struct stat &st) {
  const int fd = openRegular(path, st);
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Both write-alls: OFFSET < 0 writes at the current position.
bool writeLoop(int fd, const char *p, std::size_t n, off_t offset) {
  while (n > 0) {
    const ssize_t w = offset < 0 ? ::write(fd, p, n) : ::pwrite(fd, p, n, offset);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0) {
      if (w == 0)
        errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
    if (offset >= 0)
      offset += w;
  }
  return true;
}

} // namespace

int openRegular(const std::string &path, struct stat &st) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

Listing listBySuffix(const std::string &dir, const std::string &suffix, std::size_t limit,
                     const std::function<bool(const std::string &name)> &keep) {
  Listing listing;
  DIR *d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d)
    return listing;
  while (const dirent *entry = readdir(d)) {
    const char *name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || !endsWith(name, suffix))
      continue;
    if (keep && !keep(name))
      continue;
    if (listing.names.size() == limit) {
      listing.more = true;
      break;
    }
    listing.names.emplace_back(name);
  }
  closedir(d);
  return listing;
}

bool isLeftOver(const std::string &path) {
  struct stat st;
  int fd = lockLeftOver(path, st);
  if (fd < 0)
    return false;
  close(fd);
  return true;
}

bool deleteIfLeftOver(const std::string &path) {
  struct stat locked;
  int fd = lockLeftOver(path, locked);
  if (fd < 0)
    return false;
  struct stat named;
  bool same = lstat(path.c_str(), &named) == 0 && named.st_dev == locked.st_dev &&
              named.st_ino == locked.st_ino;
  bool deleted = same && unlink(path.c_str()) == 0;
  close(fd);
  return deleted;
}

bool writeAll(int fd, const void *data, std::size_t n) {
  return writeLoop(fd, static_cast<const char *>(data), n, -1);
}

bool writeAllAt(int fd, const void *data, std::size_t n, off_t offset) {
  if (offset < 0) {
    errno = EINVAL;
    return false;
  }
  return writeLoop(fd, static_cast<const char *>(data), n, offset);
}

} // namespace platform::files
