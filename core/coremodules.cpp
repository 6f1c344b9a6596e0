/*
 * Starts the core modules one after another and, when the stream library fails to load, stops
 * there and reports failure.
 */
#include "core/coremodules.h"

#include "core/ulflib.h"
#include "core/usortedq.h"
#include "core/usyncstream.h"
#include "core/uxmlutils.h"

#include <cstdio>

namespace coremodules {

bool initialization(const char *program, const char *library) {
  // dataformat needs no start-up.
  usortedq::initialization();
  uxmlutils::initialization();
  try {
    if (library)
      ulflib::load(library);
    else
      ulflib::initialization();
  } catch (const ulflib::LoadError &error) {
    std::fprintf(stderr, "%s: %s\n", program, error.what());
    // A failed load() leaves LIBHANDLE null, so ulflib has nothing to unload here.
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
