/*
 * Opens streams for reading and inspects the buffer file behind a stream, its path plus ".#".
 * openStream() checks for that file before it calls the bus, and the ReadHandle it returns closes
 * the stream unless release() has passed the handle on. hasWriter() and whyNotOpened() examine the
 * file through system calls alone, without opening the stream on the bus.
 */
#include "core/ustream.h"

#include "core/ulflib.h"

#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace ustream {

ReadHandle::~ReadHandle() {
  if (h_)
    ulflib::DS_CLOSEREAD(h_);
}

// Nulling h_ keeps the destructor from closing a handle the caller now owns.
dataformat::LFHANDLE ReadHandle::release() { return std::exchange(h_, nullptr); }

bool streamExists(const std::string &path) {
  std::error_code ignored;
  // A symbolic link counts as existing even when its target is gone, and so does a file whose
  // status cannot be read; only a definite absence gives false.
  return std::filesystem::symlink_status(path + ".#", ignored).type() !=
         std::filesystem::file_type::not_found;
}

bool hasWriter(const std::string &path) {
  struct stat st {};
  const int fd = platform::files::openRegular(path + ".#", st);
  if (fd < 0)
    return false;
  // F_OFD_GETLK only asks whether the lock could be placed and takes nothing. It sets l_type to
  // F_UNLCK when the byte is free, and l_pid must be 0, which the empty braces ensure.
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = DS_WRITER_LOCK_BYTE;
  probe.l_len = 1;
  // A failed query counts as no writer.
  const bool held = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  close(fd);
  return held;
}

std::string whyNotOpened(const std::string &path) {
  const std::string file = path + ".#";
  struct stat st {};
  if (lstat(file.c_str(), &st) != 0) {
    // Saved at once, because the filesystem calls below may change errno.
    const int err = errno;
    if (err == ENAMETOOLONG)
      return "the name " + path + " is too long";
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    std::error_code ignored;
    // A bare name such as "eeg" has an empty parent path, so no folder is reported for it.
    if (err == ENOENT && !folder.empty() && !std::filesystem::is_directory(folder, ignored))
      return "the folder " + folder.string() + " does not exist";
    if (err != ENOENT)
      return "its buffer file " + file + " cannot be looked at: " + std::strerror(err);
  } else if (S_ISLNK(st.st_mode)) {
    return "its buffer file " + file + " is a symbolic link";
  } else if (S_ISDIR(st.st_mode)) {
    return "its buffer file " + file + " is a folder";
  } else if (!S_ISREG(st.st_mode)) {
    return "its buffer file " + file + " is not a regular file";
  } else if (st.st_uid != geteuid()) {
    return "its buffer file " + file + " belongs to another user";
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "its buffer file " + file + " may be written by other users";
  }
  return "the stream library refused it";
}

ReadHandle openStream(const std::string &path) {
  if (!streamExists(path))
    return ReadHandle();
  return ReadHandle(ulflib::DS_OPENREAD(path.c_str()));
}

} // namespace ustream
