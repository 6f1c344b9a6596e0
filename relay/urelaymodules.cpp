#include "relay/urelaymodules.h"

#include "core/coremodules.h"

#include "relay/ucontrol.h"
#include "relay/uforward.h"
#include "relay/ustatus.h"

namespace urelaymodules {

bool initialization(const char *program, const char *library) {
  if (!coremodules::initialization(program, library))
    return false;
  ucontrol::initialization();
  uforward::initialization();
  ustatus::initialization();
  return true;
}

void finalization() {
  ustatus::finalization();
  uforward::finalization();
  ucontrol::finalization();
  coremodules::finalization();
}

} // namespace urelaymodules
