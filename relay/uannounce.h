// The sender of the status tick's datagrams: the stream announcements, position reports and the
// peer announcement leave in the order the tick made them, each followed by its pause, on a
// thread of their own, so that the pauses never hold the user-interface thread (and with it the
// inputs waiting in their hand-offs).
#pragma once

#include "platform/thread.h"

#include "relay/ucontrol.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace uannounce {

// One datagram of a tick.
struct TMessage {
  std::string text;
  // Through the sender the window shares (the peers' broadcast port): sent on the user-interface
  // thread by the hand-off, as every other use of that sender is.
  bool shared = false;
  std::chrono::milliseconds pause{0}; // after the datagram, before the next one
};

// Made and started by the window after its senders, stopped by it before they are freed.
class TAnnounceThread : public platform::Thread {
public:
  // OWN is this thread's alone from Start() until it has ended; SHARED is used on the
  // user-interface thread only.
  TAnnounceThread(ucontrol::TUDPControlOut &own, ucontrol::TUDPControlOut &shared);

  // The next tick's datagrams. A tick given while the last one is still going out waits for it;
  // one still waiting is replaced, so that ticks go out one after another at the pace their
  // pauses allow, as when the tick sent them itself.
  void SEND(std::vector<TMessage> tick);
  // Sends what it was given, then ends, and waits for that; on the user-interface thread it
  // carries out this thread's hand-offs meanwhile.
  void STOP();

protected:
  void EXECUTE() override;

private:
  // The tick waiting to go out; none once stopped and nothing is left.
  std::optional<std::vector<TMessage>> next();
  void send(const TMessage &message);

  ucontrol::TUDPControlOut &own_;
  ucontrol::TUDPControlOut &shared_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::optional<std::vector<TMessage>> waiting_; // guarded by lock_
  bool stopping_ = false;                        // guarded by lock_
};

} // namespace uannounce
