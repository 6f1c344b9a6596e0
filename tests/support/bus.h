// Test helpers around the real bus library: load it into the binding, scratch directories, programs
// copied beside a bus library of the test's choice.
#pragma once

#include <string>

namespace testsupport {

// Loads the built liblumen_flow.so into the binding's function variables (once per process).
void loadBus();

// How many read handles this process can still take, counted on the stream PROBE (a path without
// ".#"), whose buffer file is removed again.
int freeReadHandles(const std::string &probe);

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it at destruction.
class ScratchDir {
public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  // The directory with a trailing "/", ready for a stream name to be appended.
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

// Copies PROGRAM into the folder App of DIR, where the binding of the copy looks for the bus, with
// LIBRARY beside it as liblumen_flow.so (no library when LIBRARY is empty). Returns the copy.
std::string copyIntoApp(const ScratchDir &dir, const std::string &program,
                        const std::string &library = {});

} // namespace testsupport
