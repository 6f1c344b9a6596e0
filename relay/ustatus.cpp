#include "relay/ustatus.h"

#include "core/ulflib.h"

#include "platform/files.h"

#include "relay/ucontrol.h"
#include "relay/uforward.h"
#include "relay/urelaybase.h"

#include <algorithm>
#include <chrono>

namespace ustatus {

std::array<std::string, kListed> DIRMMF;

namespace {

constexpr uint32_t kClockMask = 0xFFFFFF; // the clock label shows the low 24 bits
constexpr auto kAnnouncePause = std::chrono::milliseconds(1); // after each stream announcement
constexpr auto kTickPause = std::chrono::milliseconds(2);     // at the end of every tick

} // namespace

TCover coverOf(int32_t groupWidth, int32_t items, int32_t occupied) {
  const int32_t w = groupWidth / items;
  return {w * occupied, std::max(w * (items - occupied) - 10, 0)};
}

int32_t TStatus::FINDMMFBUFFERS() {
  const platform::files::Listing listing =
      platform::files::listBySuffix(urelaybase::DATAPATH(), kBufferSuffix, kListed);
  for (std::size_t i = 0; i < listing.names.size(); ++i)
    DIRMMF[i] = listing.names[i];
  if (listing.more && !listingCut_)
    urelaybase::showLine("The buffer directory holds more than " + std::to_string(kListed) +
                         " buffer files; the relay lists " + std::to_string(kListed) + " of them");
  listingCut_ = listing.more;
  return static_cast<int32_t>(listing.names.size());
}

std::vector<uannounce::TMessage> TStatus::tick(TStatusView &view) {
  view.showClock(ulflib::DS_TIMESTAMPMS() & kClockMask);

  const int32_t n = FINDMMFBUFFERS();
  std::vector<std::string> names;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
    if (DIRMMF[i] != kHubFile)
      names.push_back(DIRMMF[i]);
  if (n != NMMFS) {
    NMMFS = n;
    view.showStreams(names);
  }
  std::vector<uannounce::TMessage> sent;
  for (const std::string &name : names)
    sent.push_back(
        {ucontrol::streamAnnouncementText(urelaybase::streamOf(name)), false, kAnnouncePause});

  if (NIN != uforward::NUDPINS) {
    NIN = uforward::NUDPINS;
    view.showInputsTaken(NIN);
  }
  if (NOUT != uforward::NUDPFORW) {
    NOUT = uforward::NUDPFORW;
    view.showForwardsTaken(NOUT);
  }

  for (int32_t slot = 1; slot <= uforward::NUDPINS; ++slot) {
    const uthreadin::TUdpInThread *input = uforward::UDPINS[static_cast<std::size_t>(slot)];
    sent.push_back({ucontrol::positionReportText(input->SBUF, input->POSWR)});
  }

  if (const uthreadin::TUdpInThread *input = uforward::occupiedInput(view.selectedInput()))
    view.showInput(TInputFigures{input->NRECV, input->POSWR, input->D0});
  else
    view.showInput(std::nullopt);

  if (const uforward::TForwThread *forward = uforward::occupiedForward(view.selectedForward())) {
    // Read once: the bar and the report show the same position.
    const int32_t position = forward->POS.load();
    view.showForward(TForwardFigures{forward->NSAMPLES.load(), position});
    sent.push_back({ucontrol::positionReportText(forward->SSTREAM, position)});
  } else {
    view.showForward(std::nullopt);
  }

  sent.push_back({std::string(ucontrol::kMsgAnnounce), true});
  sent.push_back({std::string(ucontrol::kMsgAnnounce), false, kTickPause});
  return sent;
}

void initialization() { DIRMMF.fill({}); }

void finalization() { DIRMMF.fill({}); }

} // namespace ustatus
