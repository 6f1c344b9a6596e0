// Checks a BDF file that the recorder wrote from a stream of lfsource: read back with EDFlib, it
// holds CHANNELS data signals, the timestamp and the event code, and its samples are lfsource's
// samples one after the other, none missing between the first and the last, and its timestamp
// signal is the receiving relay's clock going forward with them (lfsource runs with a large
// --orig-offset, so a file stamped with the records' TIMESTAMPORIG is told apart). Prints what it
// found.
//   road_check FILE CHANNELS EVENT_SPACING
#include "lumenflow/lfpattern.h"

#include "tests/recorder/edfread.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr uint64_t kSearch = 10'000'000; // lfsource's sample index of the file's first sample

bool sampleIs(const edfread::File &f, int channels, std::size_t s, uint64_t index) {
  for (int c = 0; c < channels; ++c)
    if (f.signals[static_cast<std::size_t>(c)].samples[s] != lfpattern::value(c, index))
      return false;
  return true;
}

// Milliseconds from stored timestamp A to B on the 24-bit clock the file keeps.
int32_t forward24(int a, int b) {
  return static_cast<int32_t>((static_cast<uint32_t>(b) - static_cast<uint32_t>(a)) & 0xffffff);
}

// The bus clock now, as the file keeps it: milliseconds of CLOCK_MONOTONIC, low 24 bits. Both
// simulated hosts share this machine's clock.
int clock24() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto ms =
      static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
  return static_cast<int>(ms & 0xffffff);
}

// The file was recorded within this many milliseconds before the check: the test runs for less.
constexpr int32_t kRecent = 120'000;

int fail(const std::string &why) {
  std::fprintf(stderr, "road_check: %s\n", why.c_str());
  return 1;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 4)
    return fail("usage: road_check FILE CHANNELS EVENT_SPACING");
  const int channels = std::atoi(argv[2]);
  const auto every = static_cast<uint64_t>(std::atoll(argv[3]));
  const edfread::File f = edfread::read(argv[1]);
  if (f.result < 0)
    return fail("EDFlib refuses the file: " + std::to_string(f.result));
  if (f.signals.size() != static_cast<std::size_t>(channels) + 2)
    return fail(std::to_string(f.signals.size()) + " signals");
  const std::size_t n = f.signals[0].samples.size();
  if (n == 0)
    return fail("no samples");
  uint64_t first = 0;
  while (first < kSearch && !sampleIs(f, channels, 0, first))
    ++first;
  if (first == kSearch)
    return fail("the first sample is not one of lfsource's");
  const auto &event = f.signals[static_cast<std::size_t>(channels) + 1].samples;
  const auto &time = f.signals[static_cast<std::size_t>(channels)].samples;
  const int now = clock24();
  for (std::size_t s = 0; s < n; ++s) {
    if (forward24(time[s], now) >= kRecent)
      return fail("sample " + std::to_string(s) + "'s timestamp " + std::to_string(time[s]) +
                  " is not the relay's clock, which reads " + std::to_string(now) + " now");
    // A step back shows as a step of more than half the 24-bit range.
    if (s > 0 && forward24(time[s - 1], time[s]) >= 0x800000)
      return fail("sample " + std::to_string(s) + "'s timestamp " + std::to_string(time[s]) +
                  " goes back from " + std::to_string(time[s - 1]));
    if (!sampleIs(f, channels, s, first + s))
      return fail("sample " + std::to_string(s) + " is not lfsource's sample " +
                  std::to_string(first + s));
    if (event[s] != lfpattern::eventCode(first + s, every))
      return fail("sample " + std::to_string(s) + " has the event code " +
                  std::to_string(event[s]));
  }
  // Samples of several seconds cannot all carry one time.
  if (forward24(time.front(), time.back()) == 0)
    return fail("every sample has the timestamp " + std::to_string(time.front()));
  std::printf(
      "road_check: %lld records, %zu samples in order: lfsource's %llu to %llu, stamped %d to %d\n",
      f.records, n, static_cast<unsigned long long>(first),
      static_cast<unsigned long long>(first + n - 1), time.front(), time.back());
  return 0;
}
