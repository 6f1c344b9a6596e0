// lfsource: a writer outside the system. Creates a bus stream, writes its stream header and then
// synthetic records (lfpattern.h) at a steady rate until its time is up or it is told to stop.
#include "core/dataformat.h"

#include "lumenflow/lfargs.h"
#include "lumenflow/lfpattern.h"
#include "lumenflow/lumen_flow.h"
#include "lumenflow/xmlattr.h"

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char *kUsage =
    "usage: lfsource NAME [--dir D] [--rate HZ] [--channels C] [--seconds S] [--event-every S]\n"
    "                [--orig-offset MS]\n"
    "Creates the bus stream D+NAME (D defaults to /tmp/), writes its stream header and then one\n"
    "record per sample: NITEMS = C+1, BUF[0] the event code, BUF[1..C] the channel values, the\n"
    "sample index in USERDATA[0] (low) and USERDATA[1] (high), both timestamps from the bus "
    "clock.\n"
    "  --rate HZ         samples per second, 1 to 100000 (default 500)\n"
    "  --channels C      data channels, 1 to 640 (default 8)\n"
    "  --seconds S       stop after S seconds of samples (default: run until SIGINT or SIGTERM)\n"
    "  --event-every S   a nonzero event code every S seconds (default: none)\n"
    "  --orig-offset MS  TIMESTAMPORIG MS milliseconds after TIMESTAMPDEST (default 0), so that a\n"
    "                    reader can tell the two apart\n";

volatile sig_atomic_t gStop = 0;

void onSignal(int) { gStop = 1; }

// The header the recorder and the relay read: root "bytes" is the stored image, "sample_data"
// counts the words from NITEMS on, with one constituent, and "items" repeats that count.
std::string streamHeader(const std::string &name, int32_t rate, int32_t nitems) {
  const int32_t items = nitems + 2;
  const std::string n = std::to_string(items);
  return "<lumenflow bytes=\"" + std::to_string(128 + 4 * nitems) + "\" sampling_rate=\"" +
         std::to_string(rate) + "\"><stream name=\"" + lumenflow::escapeAttribute(name) +
         "\"/><sample_data bytes=\"" + std::to_string(4 * items) + "\" items=\"" + n +
         "\"><channels items=\"" + n + "\"/></sample_data><items value=\"" + n + "\"/></lumenflow>";
}

// Absolute deadline of sample K: START plus K periods, computed from K so that no error adds up.
timespec deadline(const timespec &start, uint64_t k, int32_t rate) {
  const uint64_t r = static_cast<uint64_t>(rate);
  const uint64_t ns = (k / r) * 1000000000u + (k % r) * 1000000000u / r;
  const uint64_t total = static_cast<uint64_t>(start.tv_nsec) + ns;
  timespec t{};
  t.tv_sec = start.tv_sec + static_cast<time_t>(total / 1000000000u);
  t.tv_nsec = static_cast<long>(total % 1000000000u);
  return t;
}

void installHandlers() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0; // no SA_RESTART: a signal cuts the sleep short
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

} // namespace

int main(int argc, char **argv) {
  const lfargs::Args args(
      "lfsource", kUsage, argc, argv,
      {"--dir", "--rate", "--channels", "--seconds", "--event-every", "--orig-offset"}, {});
  const auto rate = static_cast<int32_t>(args.integer("--rate", 500, 1, 100000));
  const auto channels =
      static_cast<int32_t>(args.integer("--channels", 8, 1, dataformat::MAXITEMS - 1));
  const double seconds = args.seconds("--seconds", 0, 1e7);
  const uint64_t every = lfpattern::eventSpacing(args.seconds("--event-every", 0, 1e7), rate);
  const auto origOffset =
      static_cast<int32_t>(args.integer("--orig-offset", 0, INT32_MIN, INT32_MAX));
  const std::string path = args.streamPath();
  const bool bounded = args.has("--seconds");
  const auto total = static_cast<uint64_t>(std::llround(seconds * rate));
  const int32_t nitems = channels + 1;

  installHandlers();
  void *h = ds_OpenWrite(path.c_str(), 0, rate);
  if (!h) {
    std::fprintf(stderr, "lfsource: cannot open the bus stream %s (its buffer file %s.#)\n",
                 path.c_str(), path.c_str());
    return 1;
  }
  const std::string header = streamHeader(args.name(), rate, nitems);
  if (header.size() >= DS_HEADER_AREA_SIZE) {
    std::fprintf(stderr, "lfsource: the stream name is too long for the header area\n");
    ds_CloseWrite(h);
    return 1;
  }
  std::memcpy(ds_GetXMLPtr(h), header.c_str(), header.size() + 1);
  std::printf("lfsource: writing %s.# at %d Hz, %d channels\n", path.c_str(), rate, channels);
  std::fflush(stdout);

  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  uint64_t k = 0;
  for (; !gStop && (!bounded || k < total); ++k) {
    const timespec due = deadline(start, k, rate);
    while (!gStop && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
    if (gStop)
      break;
    dataformat::TDataArray r{};
    r.INIT();
    lfpattern::fill(r, k, channels, every, static_cast<int32_t>(ds_TimestampMs()), origOffset);
    ds_Write(h, &r, static_cast<int32_t>(dataformat::storedImageBytes(r.NITEMS)));
  }
  ds_CloseWrite(h);
  std::printf("lfsource: wrote %llu records\n", static_cast<unsigned long long>(k));
  return 0;
}
