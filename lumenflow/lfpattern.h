// The synthetic signal that lfsource writes, so that a test can recompute every record it wrote:
// channel values and event codes are functions of the channel and the sample index, and each
// record carries its sample index in USERDATA[0] (low 32 bits) and USERDATA[1] (high 32 bits).
#pragma once

#include "core/dataformat.h"

#include <cmath>
#include <cstdint>

namespace lfpattern {

// Value of CHANNEL (0-based, stored in BUF[CHANNEL + 1]) at sample INDEX: a triangle wave whose
// period (64 to 1072 samples) and amplitude (10000 to 1000000) depend on the channel, plus the
// channel number, so that channels differ. Always within +-1000639, well inside the 24 bits
// (+-8388607) a BDF file stores.
constexpr int32_t value(int channel, uint64_t index) {
  const int64_t period = 64 + 16 * static_cast<int64_t>(channel % 64);
  const int64_t half = period / 2;
  const auto phase = static_cast<int64_t>(index % static_cast<uint64_t>(period));
  const int64_t tri = phase < half ? phase : period - phase; // 0..half
  const int64_t amplitude = 10000 * static_cast<int64_t>(channel % 100 + 1);
  return static_cast<int32_t>((2 * tri - half) * amplitude / half + channel);
}

// Event code at sample INDEX when an event comes every EVERY samples (0: never): on samples 0,
// EVERY, 2 EVERY, ... the codes 1, 2, ..., 250, 1, ...; 0 on every other sample.
constexpr int32_t eventCode(uint64_t index, uint64_t every) {
  if (every == 0 || index % every != 0)
    return 0;
  return static_cast<int32_t>((index / every) % 250 + 1);
}

// Samples between two events for an event every SECONDS at RATE Hz (at least 1; 0 for no events).
inline uint64_t eventSpacing(double seconds, int32_t rate) {
  if (seconds <= 0 || rate <= 0)
    return 0;
  const long long samples = std::llround(seconds * rate);
  return samples < 1 ? 1 : static_cast<uint64_t>(samples);
}

inline void setIndex(dataformat::TDataArray &r, uint64_t index) {
  r.USERDATA[0] = static_cast<int32_t>(static_cast<uint32_t>(index));
  r.USERDATA[1] = static_cast<int32_t>(static_cast<uint32_t>(index >> 32));
}

inline uint64_t indexOf(const dataformat::TDataArray &r) {
  return static_cast<uint64_t>(static_cast<uint32_t>(r.USERDATA[0])) |
         static_cast<uint64_t>(static_cast<uint32_t>(r.USERDATA[1])) << 32;
}

// Fills R (value-initialised and INIT'ed by the caller) as lfsource's sample INDEX of CHANNELS
// channels, stamped at TIMESTAMP (TIMESTAMPORIG ORIGOFFSET ms later, wrapping); events every EVERY
// samples.
inline void fill(dataformat::TDataArray &r, uint64_t index, int channels, uint64_t every,
                 int32_t timestamp, int32_t origOffset = 0) {
  r.NITEMS = channels + 1;
  r.TIMESTAMPDEST = timestamp;
  r.TIMESTAMPORIG =
      static_cast<int32_t>(static_cast<uint32_t>(timestamp) + static_cast<uint32_t>(origOffset));
  setIndex(r, index);
  r.BUF[0] = eventCode(index, every);
  for (int c = 0; c < channels && c + 1 < dataformat::MAXITEMS; ++c)
    r.BUF[c + 1] = value(c, index);
}

} // namespace lfpattern
