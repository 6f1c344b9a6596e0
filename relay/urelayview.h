// What the relay's modules need of the relay window: the log, the buffer directory, the status
// text, the slot selections, the start of the own-address timer and the address box. The window
// implements it and makes itself the current view while it exists; the modules reach the window
// only through the current view, so that they build and run without one.
// User-interface thread only: the current view is set, cleared and reached there alone (the
// threads of the relay reach it through their hand-offs).
#pragma once

#include <cstdint>
#include <string>

namespace urelayview {

class TRelayView {
public:
  virtual ~TRelayView() = default;

  // Appends TEXT as one line to the log.
  virtual void SHOWMSG(const std::string &text) = 0;
  // The buffer directory, as the user typed it: stream names are appended without a separator.
  virtual std::string bufferDir() const = 0;
  // The status line.
  virtual void setStatusText(const std::string &text) = 0;
  // Shows input (forward) slot SLOT, 1 to 15, as the selected one; 0 selects none. Only slots 1
  // to 10 are shown: a later slot leaves the selection as it is.
  virtual void selectInputSlot(int32_t slot) = 0;
  virtual void selectForwardSlot(int32_t slot) = 0;
  // The own discovery echo came back: the own addresses are taken a little later.
  virtual void ownEchoCame() = 0;
  // ADDRESS was entered at the end of the peer list; the peer list changed otherwise.
  virtual void peerAdded(const std::string &address) = 0;
  virtual void UPDATEIPLIST() = 0;
};

// The current view; null while there is none.
TRelayView *VIEW();
void setView(TRelayView *view);

} // namespace urelayview
