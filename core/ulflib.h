// Binding of the stream bus library: found from the program's own path, loaded at start-up and
// called through function variables resolved by name: the fifteen that every bus library has, and
// the lap count, which only some have. Every other module calls the bus only through these
// variables.
#pragma once

#include "lumenflow/lumen_flow.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace ulflib {

using Tds_OpenWrite = decltype(&::ds_OpenWrite);
using Tds_CloseWrite = decltype(&::ds_CloseWrite);
using Tds_GetXMLPtr = decltype(&::ds_GetXMLPtr);
using Tds_Write = decltype(&::ds_Write);
using Tds_TimestampMs = decltype(&::ds_TimestampMs);
using Tds_OpenRead = decltype(&::ds_OpenRead);
using Tds_CloseRead = decltype(&::ds_CloseRead);
using Tds_Read = decltype(&::ds_Read);
using Tds_Peek = decltype(&::ds_Peek);
using Tds_ReadPtr = decltype(&::ds_ReadPtr);
using Tds_NodesToRead = decltype(&::ds_NodesToRead);
using Tds_WritePos = decltype(&::ds_WritePos);
using Tds_WrHandle = decltype(&::ds_WrHandle);
using Tds_HeadPos = decltype(&::ds_HeadPos);
using Tds_TailPos = decltype(&::ds_TailPos);
using Tds_Skipped = decltype(&::ds_Skipped);

// Set by initialization(); only read afterwards, by every thread.
extern Tds_OpenWrite DS_OPENWRITE;
extern Tds_CloseWrite DS_CLOSEWRITE;
extern Tds_GetXMLPtr DS_GETXMLPTR;
extern Tds_Write DS_WRITE;
extern Tds_TimestampMs DS_TIMESTAMPMS;
extern Tds_OpenRead DS_OPENREAD;
extern Tds_CloseRead DS_CLOSEREAD;
extern Tds_Read DS_READ;
extern Tds_Peek DS_PEEK;
extern Tds_ReadPtr DS_READPTR;
extern Tds_NodesToRead DS_NODESTOREAD;
extern Tds_WritePos DS_WRITEPOS;
extern Tds_WrHandle DS_WRHANDLE;
extern Tds_HeadPos DS_HEADPOS;
extern Tds_TailPos DS_TAILPOS;
// Null when the library has no lap count; never called then.
extern Tds_Skipped DS_SKIPPED;

extern std::string LIB_LF; // full path of the library file; empty before start-up and after
extern void *LIBHANDLE;
extern int APPPOS; // 1-based position of "/App" in the program path, 0 when there is none

// The library file for a program at PROGRAMPATH: the path up to and including the "/" that begins
// its first "/App" (within its first 255 characters), then "/App/liblumen_flow" and the platform's
// suffix. Without "/App" the result is "/App/liblumen_flow" + suffix.
std::string libraryPathFor(std::string_view programPath);

// The program's own absolute path (/proc/self/exe).
std::string programPath();

// Raised by initialization() when the library or one of its symbols cannot be loaded; the message
// names the path tried and the loader's error.
class LoadError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Loads the library at PATH into LIB_LF and LIBHANDLE and resolves its functions. Throws LoadError
// and leaves every function variable null when the library or one of the fifteen is missing; a
// missing lap count leaves DS_SKIPPED null.
void load(const std::string &path);
// Start-up: load() from the library path of the program's own path.
void initialization();
// Unloads the library and empties LIB_LF.
void finalization();

} // namespace ulflib
