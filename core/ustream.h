// Small helpers around the stream bus that both programs need: the text of a header area, the
// owner of a read handle, and opening a stream only when it is there. Callable from any thread;
// the binding (ulflib) must be loaded.
#pragma once

#include "core/dataformat.h"

#include <string>
#include <string_view>

namespace ustream {

// The text of the header area AREA: its bytes up to the first zero byte, never more than
// DS_HEADER_AREA_SIZE (an area without a zero byte gives all of them). A null AREA gives an empty
// text. The view points into the shared area: it sees later changes and lives as long as the
// stream stays open.
std::string_view headerText(const char *area);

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

// A read handle on the stream PATH when streamExists(PATH); empty otherwise, or when no read
// handle is free or the file is not a stream. Unlike a plain ds_OpenRead, a stream that is not
// there is never made as a side effect.
ReadHandle openStream(const std::string &path);

} // namespace ustream
