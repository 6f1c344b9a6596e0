#include "relay/urelayview.h"

namespace urelayview {

namespace {
TRelayView *current = nullptr;
} // namespace

TRelayView *VIEW() { return current; }

void setView(TRelayView *view) { current = view; }

} // namespace urelayview
