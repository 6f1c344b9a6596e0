// Start-up and finalisation of the recorder's modules in the order the program needs them: the
// stream core (the stream library loaded first), then the file recording and the window module. The
// program, its tests and its benchmarks all start this way, so none of them runs a start-up the
// program never reaches.
#pragma once

namespace recordermodules {

// Starts them, with the stream library at LIBRARY (null: beside the program, as the program has
// it). False, with the reason printed on standard error after PROGRAM + ": ", when the library
// cannot be loaded; nothing is left started then.
bool initialization(const char *program, const char *library = nullptr);
// Finalises them in reverse order; the stream library is unloaded.
void finalization();

} // namespace recordermodules
