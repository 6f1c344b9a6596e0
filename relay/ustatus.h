// The relay window's status work, without the window: the listing of the buffer directory, the
// stream lists rebuilt only when the listing's count changes, the datagrams of the 100 ms status
// tick (the stream announcements, the position reports of the slots and the peer announcement,
// with their pauses), the place of the slot covers and the counters of the selected slots. The
// window calls it from its tick and shows what it is told through TStatusView, which it
// implements. User-interface thread only.
#pragma once

#include "relay/uannounce.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ustatus {

inline constexpr std::size_t kListed = 101;            // names DIRMMF holds
inline constexpr const char *kBufferSuffix = ".#";     // what a buffer file's name ends in
inline constexpr const char *kHubFile = "Lumenflow.#"; // listed, but neither shown nor announced

// The buffer-file names of the last listing, in listing order; entries past its count keep older
// names and are never read.
extern std::array<std::string, kListed> DIRMMF;

// Where a slot group's cover lies, in pixels of the group: over the items of the free slots.
struct TCover {
  int32_t left = 0;
  int32_t width = 0;
};
// The cover of a group GROUPWIDTH wide whose ITEMS items share its width in one row, OCCUPIED
// slots taken: from the first free item to 10 pixels short of the last column's end, no width
// below 0.
TCover coverOf(int32_t groupWidth, int32_t items, int32_t occupied);

// What the selected input slot shows: records written, the last write position, and TIMESTAMPORIG
// minus TIMESTAMPDEST of its last record.
struct TInputFigures {
  int32_t NRECV = 0;
  int32_t POSWR = 0;
  int32_t D0 = 0;
};
// What the selected forward slot shows: records sent and the stream's sampled tail position.
struct TForwardFigures {
  int32_t NSAMPLES = 0;
  int32_t POS = 0;
};

// What the status work reads of the window and has it show.
class TStatusView {
public:
  // The slot selected in the input (forward) slot group, 1 to 10; 0 when none is.
  virtual int32_t selectedInput() const = 0;
  virtual int32_t selectedForward() const = 0;
  // The clock label: the low 24 bits of the bus clock.
  virtual void showClock(uint32_t ms) = 0;
  // Empties the send box (its items and its text) and the local stream list, then adds NAMES to
  // both in order.
  virtual void showStreams(const std::vector<std::string> &names) = 0;
  // COUNT input (forward) slots are occupied now: the group's cover moves over the items of the
  // free ones (coverOf), and the group's caption is set anew.
  virtual void showInputsTaken(int32_t count) = 0;
  virtual void showForwardsTaken(int32_t count) = 0;
  // The counters of the selected input (forward) slot; none when that slot is free.
  virtual void showInput(const std::optional<TInputFigures> &figures) = 0;
  virtual void showForward(const std::optional<TForwardFigures> &figures) = 0;

protected:
  ~TStatusView() = default;
};

// The status work of one window, with what its lists and covers were last made for.
class TStatus {
public:
  // Lists the entries of the buffer directory ending in ".#" (of every kind, unsorted) into
  // DIRMMF, at most its 101; the log says once when the directory holds more, and again after
  // it held fewer in between. Returns the number listed.
  int32_t FINDMMFBUFFERS();
  // One status tick: the clock, the listing (the lists rebuilt only when the count changes), the
  // covers when a slot count changed, the selected slots' counters. Returns the tick's datagrams
  // in the order they must leave: a stream announcement per listed name but the hub's, each
  // followed by 1 ms; a position report per input slot; one of the selected forward slot; the
  // peer announcement to the peers' broadcast port (the shared sender), then to the monitor
  // port, followed by 2 ms.
  std::vector<uannounce::TMessage> tick(TStatusView &view);

  int32_t NMMFS = 0; // the count of the listing the stream lists were last rebuilt from

private:
  int32_t NIN = 0;          // input slots for which the input cover was placed last
  int32_t NOUT = 0;         // forward slots for which the forward cover was placed last
  bool listingCut_ = false; // the last listing left entries out
};

// Start-up and finalisation: empties DIRMMF.
void initialization();
void finalization();

} // namespace ustatus
