// Start-up and finalisation of the stream core's modules, in the order both programs need:
// records, sorted queue, stream header functions, the bus binding, the hub merge.
#pragma once

namespace coremodules {

// Starts the core modules, with the stream library at LIBRARY (null: the one the program's own path
// leads to, as a program has it). When the library cannot be loaded it prints PROGRAM + ": " and
// the reason (naming the path tried) on standard error, finalises what it started and returns
// false: the program then stops before any window exists. The library is the one next to the
// program (found from its own path), or LIBRARY when one is given (the tests and benchmarks,
// which do not live in the program's folder).
bool initialization(const char *program, const char *library = nullptr);
// Finalises them in reverse order; the stream library is unloaded.
void finalization();

} // namespace coremodules
