// Directory listing of buffer files, the sweep of left-over ones, and the one way output files are
// written. A buffer file is in use while some process holds a shared flock on it (every process
// that has the stream open does), so a file on which a non-blocking exclusive lock succeeds
// belongs to nobody any more.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platform::files {

struct Listing {
  std::vector<std::string> names; // in the order of the directory listing, at most the limit
  bool more = false;              // further matching entries were there beyond the limit
};

// The names of the entries of DIR (with or without a trailing "/") that end in SUFFIX and that
// KEEP accepts (every one when KEEP is empty): entries of every kind, hidden ones included, in
// the order the system lists them (unsorted); "." and ".." never. A directory that cannot be
// read gives an empty listing.
Listing listBySuffix(const std::string &dir, const std::string &suffix, std::size_t limit,
                     const std::function<bool(const std::string &name)> &keep = {});

// Opens PATH for reading without following a link and without blocking (a FIFO would block a
// plain open): the descriptor, for the caller to close, when it is a regular file, with its status
// in ST; -1 otherwise.
int openRegular(const std::string &path, struct stat &st);

// True when PATH is a regular file (a symbolic link is not followed) that no process holds a
// lock on.
bool isLeftOver(const std::string &path);

// Deletes PATH when isLeftOver() holds. The exclusive lock is held while the name is removed,
// and the name must still lead to the locked file, so that a file that a program opens or
// replaces in between is not taken. Failures are ignored. Returns true when the file was deleted.
bool deleteIfLeftOver(const std::string &path);

// Writes all N bytes of DATA to FD at its current position (writeAllAt: at OFFSET, the position
// left as it was). True only when every byte went; short writes go on with the rest and a write
// interrupted by a signal (EINTR) is retried. False with errno telling why otherwise: a write that
// takes no byte of a non-empty rest is a failure too, with errno EIO, so the loop always ends.
// What went before a failure stays written.
bool writeAll(int fd, const void *data, std::size_t n);
bool writeAllAt(int fd, const void *data, std::size_t n, off_t offset);

} // namespace platform::files
