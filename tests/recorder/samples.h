// Reading back what the recorder wrote: BDF files through EDFlib as samples, raw dump entries, and
// the compact header text a raw dump file starts with.
#pragma once

#include "core/dataformat.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rectest {

// The size of the file PATH, -1 when there is none.
int64_t fileSize(const std::string &path);

// What a BDF file keeps of a 32-bit value: its low 24 bits, sign-extended.
int32_t low24(int32_t v);

// One BDF sample as the recorder should have written it: data values, timestamp, event code.
using Sample = std::vector<int32_t>;

// Checks a BDF file of SIGNALS signals that holds a whole number of data records, closed with its
// record count, and returns its samples. A file that EDFlib refuses ends the test with EDFlib's
// reason (an exception), before any caller looks at samples that are not there.
std::vector<Sample> readBdf(const std::string &path, int signals);

// The position in RECORDS of the record that gave the BDF sample FIRST: its first CHANNELS data
// values and its time (the second signal from the end); RECORDS' size when none did.
std::size_t findRecord(const std::vector<dataformat::TDataArray> &records, const Sample &first,
                       int channels);

// A raw dump entry: NITEMS, TIMESTAMPORIG and the values, little-endian.
std::string entry(int32_t timestamp, const std::vector<int32_t> &values);

// The compact form of the header text HEADERTEXT.
std::string compact(const std::string &headerText);

} // namespace rectest
