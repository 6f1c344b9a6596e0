// Small helpers around the stream bus that both programs need: the text of a header area, the
// owner of a read handle, opening a stream only when it is there, and what its buffer file tells
// of its writers and of why it cannot be opened. Callable from any thread; the binding (ulflib)
// must be loaded.
#pragma once

#include "core/dataformat.h"

#include "lumenflow/lumen_flow.h"

#include <cstring>
#include <string>
#include <string_view>

namespace ustream {

// The text of the header area AREA: its bytes up to the first zero byte, never more than
// DS_HEADER_AREA_SIZE (an area without a zero byte gives all of them). A null AREA gives an empty
// text. The view points into the shared area: it sees later changes and lives as long as the
// stream stays open. Defined here, so that the header functions, which need no bus, read areas
// with it too.
inline std::string_view headerText(const char *area) {
  return area ? std::string_view(area, strnlen(area, DS_HEADER_AREA_SIZE)) : std::string_view();
}

// Owns one read handle and closes it at the end of its scope unless release() took it back.
// Neither copied nor moved (a function returns one by value all the same); an empty owner (null
// handle) closes nothing.
class ReadHandle {
public:
  explicit ReadHandle(dataformat::LFHANDLE h = nullptr) : h_(h) {}
  ~ReadHandle();
  ReadHandle(const ReadHandle &) = delete;
  ReadHandle &operator=(const ReadHandle &) = delete;

  dataformat::LFHANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  // Gives the handle to the caller, who closes it from now on.
  dataformat::LFHANDLE release();

private:
  dataformat::LFHANDLE h_;
};

// Whether the stream PATH (a buffer-file name without ".#") has an entry in its directory: a
// buffer file, or anything else of that name, a dangling link too.
bool streamExists(const std::string &path);

// Whether some process has the stream PATH open for writing: every writer of the bus holds a lock
// on the buffer file that readers never take (lumen_flow.h). False when there is no buffer file
// or it is not a regular file (a link is not followed).
bool hasWriter(const std::string &path);

// Why the stream PATH could not be opened, as far as its buffer file and its folder tell: the
// folder missing, the name too long, the buffer file a link, a folder or no regular file,
// another user's, writable by others, or no buffer file of the bus; "the stream library refused
// it" when none of these holds.
std::string whyNotOpened(const std::string &path);

// A read handle on the stream PATH when streamExists(PATH); empty otherwise, or when no read
// handle is free or the file is not a stream. Unlike a plain ds_OpenRead, a stream that is not
// there is never made as a side effect.
ReadHandle openStream(const std::string &path);

} // namespace ustream
