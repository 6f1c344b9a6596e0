// Checks a BDF file that the recorder wrote from a stream of lfsource: read back with EDFlib, it
// holds CHANNELS data signals, the timestamp and the event code, and its samples are lfsource's
// samples one after the other, none missing between the first and the last. Prints what it found.
//   road_check FILE CHANNELS EVENT_SPACING
#include "tests/recorder/edfread.h"
#include "lumenflow/lfpattern.h"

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
  for (std::size_t s = 0; s < n; ++s) {
    if (!sampleIs(f, channels, s, first + s))
      return fail("sample " + std::to_string(s) + " is not lfsource's sample " + std::to_string(first + s));
    if (event[s] != lfpattern::eventCode(first + s, every))
      return fail("sample " + std::to_string(s) + " has the event code " + std::to_string(event[s]));
  }
  std::printf("road_check: %lld records, %zu samples in order: lfsource's %llu to %llu\n", f.records, n,
              static_cast<unsigned long long>(first), static_cast<unsigned long long>(first + n - 1));
  return 0;
}
