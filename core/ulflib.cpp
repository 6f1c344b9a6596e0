#include "core/ulflib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace ulflib {

Tds_OpenWrite DS_OPENWRITE = nullptr;
Tds_CloseWrite DS_CLOSEWRITE = nullptr;
Tds_GetXMLPtr DS_GETXMLPTR = nullptr;
Tds_Write DS_WRITE = nullptr;
Tds_TimestampMs DS_TIMESTAMPMS = nullptr;
Tds_OpenRead DS_OPENREAD = nullptr;
Tds_CloseRead DS_CLOSEREAD = nullptr;
Tds_Read DS_READ = nullptr;
Tds_Peek DS_PEEK = nullptr;
Tds_ReadPtr DS_READPTR = nullptr;
Tds_NodesToRead DS_NODESTOREAD = nullptr;
Tds_WritePos DS_WRITEPOS = nullptr;
Tds_WrHandle DS_WRHANDLE = nullptr;
Tds_HeadPos DS_HEADPOS = nullptr;
Tds_TailPos DS_TAILPOS = nullptr;
Tds_Skipped DS_SKIPPED = nullptr;

std::string LIB_LF;
void *LIBHANDLE = nullptr;
int APPPOS = 0;

namespace {

#ifdef __APPLE__
constexpr std::string_view kLibraryName = "/App/liblumen_flow.dylib";
#else
constexpr std::string_view kLibraryName = "/App/liblumen_flow.so";
#endif
constexpr std::size_t kPathLimit = 255;

// 1-based position of the first "/App" in the first 255 characters of PATH, 0 when none.
int appPosition(std::string_view path) {
  const auto found = path.substr(0, kPathLimit).find("/App");
  return found == std::string_view::npos ? 0 : static_cast<int>(found) + 1;
}

struct Symbol {
  const char *name;
  void **slot;
};

template <typename F> void **slotOf(F &variable) { return reinterpret_cast<void **>(&variable); }

const Symbol kSymbols[] = {
    {"ds_OpenWrite", slotOf(DS_OPENWRITE)},     {"ds_CloseWrite", slotOf(DS_CLOSEWRITE)},
    {"ds_GetXMLPtr", slotOf(DS_GETXMLPTR)},     {"ds_Write", slotOf(DS_WRITE)},
    {"ds_TimestampMs", slotOf(DS_TIMESTAMPMS)}, {"ds_OpenRead", slotOf(DS_OPENREAD)},
    {"ds_CloseRead", slotOf(DS_CLOSEREAD)},     {"ds_Read", slotOf(DS_READ)},
    {"ds_Peek", slotOf(DS_PEEK)},               {"ds_ReadPtr", slotOf(DS_READPTR)},
    {"ds_NodesToRead", slotOf(DS_NODESTOREAD)}, {"ds_WritePos", slotOf(DS_WRITEPOS)},
    {"ds_WrHandle", slotOf(DS_WRHANDLE)},       {"ds_HeadPos", slotOf(DS_HEADPOS)},
    {"ds_TailPos", slotOf(DS_TAILPOS)},         {"ds_Skipped", slotOf(DS_SKIPPED)},
};

void clearFunctions() {
  for (const auto &symbol : kSymbols)
    *symbol.slot = nullptr;
}

} // namespace

std::string libraryPathFor(std::string_view path) {
  const int n = appPosition(path);
  return std::string(path.substr(0, static_cast<std::size_t>(n))) + std::string(kLibraryName);
}

std::string programPath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

void initialization() {
  const std::string self = programPath();
  APPPOS = appPosition(self);
  load(libraryPathFor(self));
}

void load(const std::string &path) {
  LIB_LF = path;
  LIBHANDLE = dlopen(LIB_LF.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!LIBHANDLE) {
    const char *why = dlerror();
    throw LoadError("cannot load the stream library " + LIB_LF + ": " + (why ? why : "unknown error"));
  }
  for (const auto &symbol : kSymbols) {
    dlerror();
    *symbol.slot = dlsym(LIBHANDLE, symbol.name);
    if (!*symbol.slot) {
      const char *why = dlerror();
      const std::string message = "the stream library " + LIB_LF + " lacks " + symbol.name + ": " +
                                  (why ? why : "symbol is null");
      clearFunctions();
      dlclose(LIBHANDLE);
      LIBHANDLE = nullptr;
      throw LoadError(message);
    }
  }
}

void finalization() {
  if (LIBHANDLE)
    dlclose(LIBHANDLE);
  LIBHANDLE = nullptr;
  LIB_LF.clear();
}

} // namespace ulflib
