#include "relay/urelaymodules.h"

#include "core/coremodules.h"
#include "relay/ucontrol.h"
#include "relay/uforward.h"
#include "relay/ustatus.h"
#include "relay/utide.h"

namespace urelaymodules {

bool initialization(const char *program, const char *library) {
  if (!coremodules::initialization(program, library))
    return false;
  ucontrol::initialization();
  uforward::initialization();
  ustatus::initialization();
  utide::initialization();
  return true;
}

void finalization() {
  utide::finalization();
  ustatus::finalization();
  uforward::finalization();
  ucontrol::finalization();
  coremodules::finalization();
}

} // namespace urelaymodules
