#include "recorder/recordermodules.h"

#include "core/coremodules.h"

#include "recorder/urecording.h"
#include "recorder/ureelkeeper.h"

namespace recordermodules {

bool initialization(const char *program, const char *library) {
  // bdf needs no start-up: its one open file is none until INITBDFFILE.
  if (!coremodules::initialization(program, library))
    return false;
  urecording::initialization();
  ureelkeeper::initialization();
  return true;
}

void finalization() {
  ureelkeeper::finalization();
  coremodules::finalization();
}

} // namespace recordermodules
