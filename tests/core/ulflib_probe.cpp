// Starts the bus binding as the programs do and reports what it found.
#include "core/ulflib.h"

#include <cstdio>

int main() {
  try {
    ulflib::initialization();
  } catch (const ulflib::LoadError &e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  // The path, then whether a function of the fifteen and the lap count were bound.
  std::printf("%s %u %u\n", ulflib::LIB_LF.c_str(), ulflib::DS_TIMESTAMPMS ? 1u : 0u,
              ulflib::DS_SKIPPED ? 1u : 0u);
  ulflib::finalization();
  std::printf("[%s]\n", ulflib::LIB_LF.c_str());
  return 0;
}
