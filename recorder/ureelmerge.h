// The recorder's rule for the members of its hub: a member's header has one constituent stream in
// its "sample_data", whose "bytes" is decimal; in the merged header the root's "bytes" and the
// "bytes" and "items" of "sample_data" follow a further member, "items" "value" stays, and what
// follows the merged text in the header area is cleared. Refusals name the reason only.
#pragma once

#include "core/uhubmember.h"

#include <string>

namespace ureelmerge {

// The rule, one for the program.
const uhubmember::MergeRule &recorderRule();

// Why the stream PATH gave no read handle, in the recorder's words, also when it was chosen for
// recording. A stream whose buffer file went after the list showed it is gone; a plain open would
// have made an empty one in its place.
std::string noReadHandle(const std::string &path);

} // namespace ureelmerge
