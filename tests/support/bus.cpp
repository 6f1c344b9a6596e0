#include "tests/support/bus.h"

#include "core/ulflib.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace testsupport {

void loadBus() {
  static std::once_flag once;
  std::call_once(once, [] { ulflib::load(TIDELINK_BUS_LIBRARY); });
}

int freeReadHandles(const std::string &probe) {
  std::vector<void *> taken;
  while (void *rh = ulflib::DS_OPENREAD(probe.c_str()))
    taken.push_back(rh);
  for (void *rh : taken)
    ulflib::DS_CLOSEREAD(rh);
  std::error_code ignored;
  std::filesystem::remove(probe + ".#", ignored);
  return static_cast<int>(taken.size());
}

ScratchDir::ScratchDir() {
  const char *base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tidelink-test-XXXXXX";
  // mkdtemp writes the unique name into pattern itself.
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("cannot make a scratch directory");
  path_ = pattern + "/";
}

ScratchDir::~ScratchDir() {
  // Keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string copyIntoApp(const ScratchDir &dir, const std::string &program,
                        const std::string &library) {
  namespace fs = std::filesystem;
  const fs::path app = fs::path(dir.path()) / "App";
  fs::create_directories(app);
  const fs::path copy = app / fs::path(program).filename();
  fs::copy_file(program, copy);
  if (!library.empty())
    fs::copy_file(library, app / "liblumen_flow.so");
  return copy.string();
}

} // namespace testsupport
