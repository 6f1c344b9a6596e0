// What every part of the relay shares: its base port, its buffer directory, the error of a thread
// that could not be made, the check of a name from a peer, a stream's name from its buffer file's,
// and the relay log.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace urelaybase {

// The relay's control port; the data port of input slot n is UDPBASE + n.
inline constexpr uint16_t UDPBASE = 4800;

// The buffer directory: the current relay view's (the text of the window's buffer-directory
// box), read anew at every call. Stream names are appended to it without a separator. Needs a
// current relay view (throws std::logic_error without one).
std::string DATAPATH();

// An input or forward thread that could not be made; nothing of it is left behind.
class CreateError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// True when NAME, received from a peer, can be used as a plain file name in the buffer directory:
// not empty, not "." or "..", without "/" and without a zero byte.
bool isPlainName(const std::string &name);

// A buffer-file name without its last two characters, the ".#": the stream's name; empty for a
// shorter name.
std::string streamOf(const std::string &bufferFile);

// Appends one line to the relay log of the current view, when there is one; on the
// user-interface thread.
void showLine(const std::string &text);

} // namespace urelaybase
