// One hub merge step per master record for 10 members of 64 values, beside a plain memcpy of the
// bytes a merged record moves (the limit). Streams live in a scratch directory.
#include "core/ulflib.h"
#include "core/usyncstream.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using dataformat::LFHANDLE;
using dataformat::TDataArray;

namespace {

constexpr int kMembers = 10;
constexpr int kValues = 64;
constexpr int kBatch = 1000; // master records merged per measured step

struct Hub {
  std::string dir;
  std::vector<LFHANDLE> writers, readers;
  LFHANDLE hubRead = nullptr, hub = nullptr, out = nullptr;

  Hub() {
    char pattern[] = "/tmp/tidelink-bench-XXXXXX";
    dir = std::string(mkdtemp(pattern)) + "/";
    for (int i = 0; i < kMembers; ++i) {
      const std::string name = dir + "m" + std::to_string(i);
      writers.push_back(ulflib::DS_OPENWRITE(name.c_str(), 0, 2000));
      readers.push_back(ulflib::DS_OPENREAD(name.c_str()));
    }
    hubRead = ulflib::DS_OPENREAD((dir + "Lumenflow").c_str());
    hub = ulflib::DS_WRHANDLE(hubRead);
    out = ulflib::DS_OPENREAD((dir + "Lumenflow").c_str());
  }
  ~Hub() {
    for (auto h : readers)
      ulflib::DS_CLOSEREAD(h);
    for (auto h : writers)
      ulflib::DS_CLOSEWRITE(h);
    ulflib::DS_CLOSEREAD(out);
    ulflib::DS_CLOSEREAD(hubRead);
    std::filesystem::remove_all(dir);
  }

  void fill(int32_t t0) {
    TDataArray r{};
    r.INIT();
    r.NITEMS = kValues;
    for (int t = 0; t < kBatch; ++t) {
      r.TIMESTAMPDEST = t0 + t;
      for (auto w : writers)
        ulflib::DS_WRITE(w, &r, static_cast<int32_t>(dataformat::storedImageBytes(kValues)));
    }
  }

  void drain() {
    static TDataArray r;
    while (static_cast<int32_t>(ulflib::DS_READ(out, &r)) > 0) {
    }
  }
};

void BM_MergeStep(benchmark::State &state) {
  ulflib::load(TIDELINK_BUS_LIBRARY);
  usyncstream::initialization();
  Hub hub;
  int32_t t0 = 0;
  for (auto _ : state) {
    state.PauseTiming();
    hub.fill(t0);
    t0 += kBatch;
    state.ResumeTiming();
    usyncstream::SYNCSTREAMDATA(hub.readers, 0, hub.hub);
    state.PauseTiming();
    hub.drain();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MergeStep)->Unit(benchmark::kMicrosecond);

// The bytes one merged record moves: every member's record read (its stored image, from storage
// as large as the members' rings, so that both sides pay the same cache misses) and the whole
// merged record written.
void BM_MemcpyLimit(benchmark::State &state) {
  std::vector<TDataArray> from(static_cast<std::size_t>(kMembers) * kBatch);
  static TDataArray to, merged, sink;
  const std::size_t image = dataformat::storedImageBytes(kValues);
  for (auto _ : state) {
    for (std::size_t t = 0; t < static_cast<std::size_t>(kBatch); ++t) {
      for (std::size_t i = 0; i < static_cast<std::size_t>(kMembers); ++i)
        std::memcpy(&to, &from[i * kBatch + t], image);
      std::memcpy(&sink, &merged, sizeof merged);
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MemcpyLimit)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
