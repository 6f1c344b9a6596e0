// Opening a stream's buffer file: found, or created exclusively, in a directory that other users
// share (/tmp), checked to be a bus file, mapped shared and held with a shared flock while open.
#pragma once

#include "lumenflow/ring.h"

#include <cstdint>

namespace lumenflow {

enum class IfMissing { Create, Fail };

// One open, mapped and locked buffer file. Plain data so that it can live in static tables.
struct BusFile {
  int fd = -1;
  void *base = nullptr;

  bool isOpen() const { return base != nullptr; }
  Ring ring() const { return Ring::over(base); }
};

// Opens the buffer file of stream NAME (NAME + ".#"). A missing file is created with a fresh
// header area naming RATE (taken as 0 when negative) when IFMISSING says so. When SETRATE is true
// and RATE > 0, the stored rate of an existing stream becomes RATE. Refuses, returning a closed
// BusFile, a symbolic link, anything but a regular file, a file of another owner than the effective
// user or with a group or other write bit, a file that is not a bus file of this layout, a name
// without a file name or too long for a path, and a directory that does not exist.
BusFile openBusFile(const char *name, IfMissing ifMissing, int32_t rate, bool setRate);

// Unmaps and closes (which releases the locks); F becomes closed.
void closeBusFile(BusFile &f);

// Takes the writers' lock on the buffer file open at FD (see lumen_flow.h); false when it cannot
// be taken. It lasts while FD's open file description does.
bool lockAsWriter(int fd);

// The header area that a new stream gets: a root element with "sampling_rate" = RATE and an element
// "stream" whose "name" is FILENAME. Writes at most SIZE bytes including the zero byte; false when
// it does not fit.
bool minimalHeader(char *out, std::size_t size, const char *fileName, int32_t rate);

} // namespace lumenflow
