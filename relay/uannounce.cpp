/*
 * Hands ticks to the sending thread through one guarded slot: SEND fills it, next() empties it,
 * and EXECUTE sends and pauses with the lock released.
 */
#include "relay/uannounce.h"

#include <functional>
#include <thread>
#include <utility>

namespace uannounce {

TAnnounceThread::TAnnounceThread(ucontrol::TUDPControlOut &own, ucontrol::TUDPControlOut &shared)
    : own_(own), shared_(shared) {}

void TAnnounceThread::SEND(std::vector<TMessage> tick) {
  {
    std::lock_guard held(lock_);
    waiting_ = std::move(tick);
  }
  wake_.notify_one();
}

void TAnnounceThread::STOP() {
  {
    // Released before WaitFor, since next() needs the lock to see the flag and end.
    std::lock_guard held(lock_);
    stopping_ = true;
  }
  wake_.notify_one();
  WaitFor();
}

void TAnnounceThread::EXECUTE() {
  while (const std::optional<std::vector<TMessage>> tick = next())
    for (const TMessage &message : *tick) {
      send(message);
      if (message.pause.count() > 0)
        std::this_thread::sleep_for(message.pause);
    }
}

std::optional<std::vector<TMessage>> TAnnounceThread::next() {
  std::unique_lock held(lock_);
  wake_.wait(held, [this] { return waiting_ || stopping_; });
  // A tick still waiting at the stop is returned first; the next call then finds the slot empty
  // and returns none, which ends EXECUTE.
  return std::exchange(waiting_, std::nullopt);
}

void TAnnounceThread::send(const TMessage &message) {
  if (!message.shared) {
    own_.SENDSTRING(message.text);
    return;
  }
  Synchronize([this, &message] { shared_.SENDSTRING(message.text); });
}

} // namespace uannounce
