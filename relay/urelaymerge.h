// The relay's rule for the members of its hub: a member's header ends with its zero byte inside
// the header area, names the "bytes" of its "sample_data" and brings a constituent stream; in the
// merged header only "bytes" and "items" of "sample_data" and "value" of "items" follow a further
// member, the root's "bytes" stays. Refusals name the reason only.
#pragma once

#include "core/uhubmember.h"

namespace urelaymerge {

// The rule, one for the program.
const uhubmember::MergeRule &relayRule();

} // namespace urelaymerge
