// The start-up and finalisation of the relay's modules but the window's, in the one order the
// program, its tests and its benchmarks all run them: the stream core (records, sorted queue,
// stream header functions, the bus binding, the hub merge), then peer control, the slot tables and
// the status work. The window module (utide::initialization) starts after them and is finalised
// before them.
#pragma once

namespace urelaymodules {

// Starts these modules. The bus library is the one next to the program, or LIBRARY when given.
// When it cannot be loaded the reason goes to standard error after PROGRAM + ": ", nothing stays
// started, and the result is false.
bool initialization(const char *program, const char *library = nullptr);
// Finalises them in reverse order, the bus library last; after the window is gone.
void finalization();

} // namespace urelaymodules
