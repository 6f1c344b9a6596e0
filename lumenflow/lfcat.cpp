// lfcat: prints a bus stream: its header text, then one line per record from the oldest record the
// stream still holds. Without --follow it prints what is there and ends; with --follow it waits
// for more. It never creates a stream.
#include "core/dataformat.h"

#include "lumenflow/busfile.h"
#include "lumenflow/lfargs.h"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char *kUsage =
    "usage: lfcat NAME [--dir D] [--count N] [--follow]\n"
    "Prints the header of the bus stream D+NAME (D defaults to /tmp/) as the line \"header: "
    "TEXT\",\n"
    "then one line per record, from the oldest record the stream holds:\n"
    "  dest=TIMESTAMPDEST orig=TIMESTAMPORIG corr=TIMECORRECTION user=USERDATA[0..5] items=NITEMS\n"
    "  event=BUF[0] values=BUF[1..NITEMS-1]   (lists comma-separated)\n"
    "  --count N   stop after N records, 1 to 1000000000\n"
    "  --follow    wait for new records instead of ending when none is waiting\n";

constexpr long kPollMs = 10;

void printRecord(const dataformat::TDataArray &r, uint32_t len) {
  std::printf("dest=%d orig=%d corr=%d user=", r.TIMESTAMPDEST, r.TIMESTAMPORIG, r.TIMECORRECTION);
  for (int i = 0; i < 6; ++i)
    std::printf(i ? ",%d" : "%d", r.USERDATA[i]);
  // Only values that both NITEMS counts and the record's length holds are shown.
  const uint32_t present = len > dataformat::kHeadBytes ? (len - dataformat::kHeadBytes) / 4 : 0;
  const auto shown = std::min<uint32_t>(
      present, static_cast<uint32_t>(std::clamp<int32_t>(r.NITEMS, 0, dataformat::MAXITEMS)));
  std::printf(" items=%d event=", r.NITEMS);
  if (shown > 0)
    std::printf("%d", r.BUF[0]);
  std::fputs(" values=", stdout);
  for (uint32_t i = 1; i < shown; ++i)
    std::printf(i > 1 ? ",%d" : "%d", r.BUF[i]);
  std::fputc('\n', stdout);
}

} // namespace

int main(int argc, char **argv) {
  const lfargs::Args args("lfcat", kUsage, argc, argv, {"--dir", "--count"}, {"--follow"});
  const long long count = args.integer("--count", 0, 1, 1000000000);
  const bool follow = args.has("--follow");
  const std::string path = args.streamPath();

  lumenflow::BusFile f = lumenflow::openBusFile(path.c_str(), lumenflow::IfMissing::Fail, 0, false);
  if (!f.isOpen()) {
    std::fprintf(stderr, "lfcat: %s.# is not a bus stream that can be opened\n", path.c_str());
    return 1;
  }
  const lumenflow::Ring ring = f.ring();
  std::printf("header: %.*s\n", static_cast<int>(strnlen(ring.area, DS_HEADER_AREA_SIZE)),
              ring.area);

  lumenflow::Cursor at{lumenflow::Ring::oldestHeld(ring.written()), 0};
  long long printed = 0;
  while (count == 0 || printed < count) {
    dataformat::TDataArray r{};
    const uint32_t len = lumenflow::take(ring, at, lumenflow::Take::Copy, &r, nullptr);
    if (len > 0) {
      printRecord(r, len);
      ++printed;
      continue;
    }
    if (!follow)
      break;
    std::fflush(stdout);
    const timespec pause{0, kPollMs * 1000000};
    nanosleep(&pause, nullptr);
  }
  std::fflush(stdout);
  lumenflow::closeBusFile(f);
  return 0;
}
