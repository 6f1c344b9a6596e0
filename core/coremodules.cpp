/*
 * Starts the core modules in turn. Loading the stream library is the one step handled as a failure
 * here; the queue made before it is then released, so the caller need not call finalization().
 */
#include "coremodules.h"

#include "ulflib.h"
#include "usortedq.h"
#include "usyncstream.h"
#include "uxmlutils.h"

#include <cstdio>

namespace coremodules {

bool initialization(const char *program) {
  // dataformat needs no start-up.
  usortedq::initialization();
  uxmlutils::initialization();
  try {
    ulflib::initialization();
  } catch (const ulflib::LoadError &error) {
    std::fprintf(stderr, "%s: %s\n", program, error.what());
    usortedq::finalization();
    return false;
  }
  usyncstream::initialization();
  return true;
}

void finalization() {
  ulflib::finalization();
  usortedq::finalization();
}

} // namespace coremodules
