/*
 * Locates the stream library, loads it and points the function variables at its symbols.
 * initialization() derives the path from the program's own and passes it to load(), which can also
 * be called directly with another path. One table pairs each symbol name with its variable, so
 * resolving and clearing walk the same list. Bus calls need a load() that has returned without
 * throwing.
 */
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
  // The whole of "/App" must lie within the limit; a match cut off at character 255 does not
  // count.
  const auto found = path.substr(0, kPathLimit).find("/App");
  // For "/opt/App/x" find gives 4 and the result is 5, which leaves 0 free to mean no match.
  return found == std::string_view::npos ? 0 : static_cast<int>(found) + 1;
}

struct Symbol {
  const char *name;
  void **slot;
  bool required;
};

// Gives function variables of different types one common slot type, so a single loop can fill
// them. This relies on function and object pointers having the same representation, as dlsym
// itself does.
template <typename F> void **slotOf(F &variable) { return reinterpret_cast<void **>(&variable); }

// The fifteen that the programs cannot run without, in the order they are resolved, then the lap
// count that the lab's own library lacks.
const Symbol kSymbols[] = {
    {"ds_OpenWrite", slotOf(DS_OPENWRITE), true},
    {"ds_CloseWrite", slotOf(DS_CLOSEWRITE), true},
    {"ds_GetXMLPtr", slotOf(DS_GETXMLPTR), true},
    {"ds_Write", slotOf(DS_WRITE), true},
    {"ds_TimestampMs", slotOf(DS_TIMESTAMPMS), true},
    {"ds_OpenRead", slotOf(DS_OPENREAD), true},
    {"ds_CloseRead", slotOf(DS_CLOSEREAD), true},
    {"ds_Read", slotOf(DS_READ), true},
    {"ds_Peek", slotOf(DS_PEEK), true},
    {"ds_ReadPtr", slotOf(DS_READPTR), true},
    {"ds_NodesToRead", slotOf(DS_NODESTOREAD), true},
    {"ds_WritePos", slotOf(DS_WRITEPOS), true},
    {"ds_WrHandle", slotOf(DS_WRHANDLE), true},
    {"ds_HeadPos", slotOf(DS_HEADPOS), true},
    {"ds_TailPos", slotOf(DS_TAILPOS), true},
    {"ds_Skipped", slotOf(DS_SKIPPED), false},
};

void clearFunctions() {
  for (const auto &symbol : kSymbols)
    *symbol.slot = nullptr;
}

} // namespace

std::string libraryPathFor(std::string_view path) {
  const int n = appPosition(path);
  // The 1-based position doubles as a length that includes the slash: "/opt/App/x" gives "/opt/"
  // and then "/App/...", and the doubled slash counts as one in a path.
  return std::string(path.substr(0, static_cast<std::size_t>(n))) + std::string(kLibraryName);
}

std::string programPath() {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length; a
  // failure gives an empty path.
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
  // RTLD_NOW makes unresolved functions of the library fail here and not at their first call;
  // RTLD_LOCAL keeps its symbols out of later libraries' lookups.
  LIBHANDLE = dlopen(LIB_LF.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!LIBHANDLE) {
    const char *why = dlerror();
    throw LoadError("cannot load the stream library " + LIB_LF + ": " +
                    (why ? why : "unknown error"));
  }
  for (const auto &symbol : kSymbols) {
    // Drops any earlier error, so that the text read below belongs to this symbol.
    dlerror();
    *symbol.slot = dlsym(LIBHANDLE, symbol.name);
    if (!*symbol.slot && symbol.required) {
      // The reason is fetched and copied into the message before dlclose, which may replace the
      // loader's error text.
      const char *why = dlerror();
      const std::string message = "the stream library " + LIB_LF + " lacks " + symbol.name + ": " +
                                  (why ? why : "symbol is null");
      // Symbols resolved before the missing one would otherwise point into an unloaded library.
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
  // With the handle null, a second call does not close the library again.
  LIBHANDLE = nullptr;
  LIB_LF.clear();
}

} // namespace ulflib
