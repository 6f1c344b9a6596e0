// Delivery through two whole relays: writers of bus streams on one simulated host, readers of the
// streams the other host's relay publishes. Run by tests/e2e/relay-latency, which makes the hosts,
// starts the relays and connects them; this program only writes and reads the bus.
//
//   relay_latency write RATE SECONDS NAME...   makes the streams NAME (9 values a record), prints
//                                              "ready", waits for a line on its input, then
//                                              writes RATE records a second into each for SECONDS
//                                              and prints "wrote N" per stream
//   relay_latency read IDLE NAME...            reads the streams NAME as they appear, until none
//                                              has had a record for IDLE seconds, and prints per
//                                              stream what came and what is missing, and the
//                                              delivery times over all of them
//
// Each record carries its index (USERDATA 0 and 1) and the nanoseconds of CLOCK_MONOTONIC at which
// it was written (USERDATA 2 and 3). The hosts share the machine's clock, so the reader's clock
// when it reads a record minus that stamp is the record's true delivery time, from the writer's
// write to the reader seeing it (the reader polls every 100 us, which it adds at most).
#include "core/dataformat.h"

#include "lumenflow/lumen_flow.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int32_t kValues = 9; // the event code and 8 channels, 164-byte datagrams
constexpr int32_t kRate = 2000;

int64_t nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

std::string header(const std::string &name, int32_t rate) {
  const std::string items = std::to_string(kValues + 2);
  return "<lumenflow bytes=\"" + std::to_string(128 + 4 * kValues) + "\" sampling_rate=\"" +
         std::to_string(rate) + "\"><stream name=\"" + name + "\"/><sample_data bytes=\"" +
         std::to_string(4 * (kValues + 2)) + "\" items=\"" + items + "\"><channels items=\"" +
         items + "\"/></sample_data><items value=\"" + items + "\"/></lumenflow>";
}

void split(int64_t v, int32_t &low, int32_t &high) {
  low = static_cast<int32_t>(static_cast<uint32_t>(v));
  high = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
}

int64_t join(int32_t low, int32_t high) {
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(low)) |
                              static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32);
}

int write(int32_t rate, double seconds, const std::vector<std::string> &names) {
  std::vector<void *> handles;
  for (const std::string &name : names) {
    void *h = ds_OpenWrite(("/tmp/" + name).c_str(), 0, rate);
    const std::string text = header(name, rate);
    if (!h || text.size() >= DS_HEADER_AREA_SIZE) {
      std::fprintf(stderr, "relay_latency: cannot write the stream /tmp/%s\n", name.c_str());
      return 1;
    }
    std::memcpy(ds_GetXMLPtr(h), text.c_str(), text.size() + 1);
    handles.push_back(h);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char line[16];
  if (!std::fgets(line, sizeof line, stdin))
    return 1;

  const auto total = static_cast<int64_t>(std::llround(seconds * rate));
  const int64_t start = nowNs();
  std::vector<std::thread> writers;
  for (void *h : handles)
    writers.emplace_back([h, rate, total, start] {
      for (int64_t k = 0; k < total; ++k) {
        const int64_t due = start + k * 1000000000 / rate;
        const timespec t{static_cast<time_t>(due / 1000000000),
                         static_cast<long>(due % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
        }
        dataformat::TDataArray r{};
        r.INIT();
        r.NITEMS = kValues;
        r.TIMESTAMPDEST = r.TIMESTAMPORIG = static_cast<int32_t>(ds_TimestampMs());
        for (int32_t c = 0; c < kValues; ++c)
          r.BUF[c] = static_cast<int32_t>(k) * 10 + c;
        split(k, r.USERDATA[0], r.USERDATA[1]);
        split(nowNs(), r.USERDATA[2], r.USERDATA[3]);
        ds_Write(h, &r, static_cast<int32_t>(dataformat::storedImageBytes(r.NITEMS)));
      }
    });
  for (std::thread &w : writers)
    w.join();
  for (std::size_t i = 0; i < names.size(); ++i)
    std::printf("wrote %lld %s\n", static_cast<long long>(total), names[i].c_str());
  for (void *h : handles)
    ds_CloseWrite(h);
  return 0;
}

struct Seen {
  void *rh = nullptr;
  int64_t received = 0, first = -1, last = -1, outOfOrder = 0;
  int64_t lastAtNs = 0;
};

int read(double idle, const std::vector<std::string> &names) {
  std::vector<Seen> seen(names.size());
  std::vector<int64_t> latencies; // nanoseconds
  latencies.reserve(1 << 20);
  int64_t lastRecordNs = 0;
  for (;;) {
    const int64_t now = nowNs();
    bool any = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      Seen &s = seen[i];
      const std::string path = "/tmp/" + names[i];
      if (!s.rh) {
        if (access((path + ".#").c_str(), F_OK) == 0)
          s.rh = ds_OpenRead(path.c_str()); // made by the relay's input, before its first record
        continue;
      }
      dataformat::TDataArray r{};
      while (ds_Read(s.rh, &r) > 0) {
        const int64_t at = nowNs();
        const int64_t k = join(r.USERDATA[0], r.USERDATA[1]);
        latencies.push_back(at - join(r.USERDATA[2], r.USERDATA[3]));
        if (s.first < 0)
          s.first = k;
        else if (k != s.last + 1)
          ++s.outOfOrder;
        s.last = k;
        ++s.received;
        lastRecordNs = at;
        any = true;
      }
    }
    if (!any && lastRecordNs > 0 && now - lastRecordNs > static_cast<int64_t>(idle * 1e9))
      break;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  int64_t total = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Seen &s = seen[i];
    std::printf("read %s: %lld records, indices %lld to %lld, %lld not in order\n",
                names[i].c_str(), static_cast<long long>(s.received),
                static_cast<long long>(s.first), static_cast<long long>(s.last),
                static_cast<long long>(s.outOfOrder));
    total += s.received;
  }
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    return latencies.empty()
               ? 0.0
               : latencies[static_cast<std::size_t>(q * (latencies.size() - 1))] / 1e6;
  };
  std::printf("read total: %lld records\n", static_cast<long long>(total));
  std::printf("delivery ms: p50 %.3f  p90 %.3f  p99 %.3f  p99.9 %.3f  max %.3f\n", at(0.5), at(0.9),
              at(0.99), at(0.999), at(1.0));
  // The distribution in 1 ms bins up to 25 ms, for the report.
  std::printf("delivery histogram (ms: share):");
  for (int b = 0; b < 25; ++b) {
    const auto lo = std::lower_bound(latencies.begin(), latencies.end(), int64_t{b} * 1000000);
    const auto hi = std::lower_bound(latencies.begin(), latencies.end(), int64_t{b + 1} * 1000000);
    if (hi != lo)
      std::printf(" %d-%d: %.2f%%", b, b + 1,
                  100.0 * static_cast<double>(hi - lo) / static_cast<double>(latencies.size()));
  }
  std::printf("\n");
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  std::vector<std::string> names;
  for (int i = 4; i < argc; ++i)
    names.emplace_back(argv[i]);
  if (role == "write" && argc > 4)
    return write(std::atoi(argv[2]) > 0 ? std::atoi(argv[2]) : kRate, std::atof(argv[3]), names);
  if (role == "read" && argc > 3) {
    names.insert(names.begin(), argv[3]);
    return read(std::atof(argv[2]), names);
  }
  std::fprintf(stderr, "usage: relay_latency write RATE SECONDS NAME... | read IDLE NAME...\n");
  return 2;
}
