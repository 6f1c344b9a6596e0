// Whole records (2696 bytes) written and read through the bus, in one process and across a forked
// writer/reader pair, beside the limit: two plain memcpys of each record (into a ring of the bus's
// capacity and slot stride and out again; and between two hot buffers). Bus and plain copies take
// turns in batches of one ring's worth of records within each measured iteration, so that both
// see the same machine; the reported time is the bus's, per batch, and the counters give it per
// record and as a multiple of the plain copies:
//   x_two_memcpys      bus / two memcpys through a ring (the same memory footprint as the bus)
//   x_two_memcpys_hot  bus / two memcpys between hot buffers
//   x_plain_across     (across processes) bus / the same two memcpys through a plain shared ring
#include "lumenflow/lumen_flow.h"
#include "lumenflow/ring.h"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kRecord = DS_RECORD_SIZE;
constexpr uint64_t kBatch = DS_CAPACITY;

struct Record {
  alignas(64) unsigned char bytes[kRecord];
};

Record makeRecord() {
  Record r;
  for (std::size_t i = 0; i < kRecord; ++i)
    r.bytes[i] = static_cast<unsigned char>(i * 31 + 7);
  return r;
}

// A scratch directory for the bench stream, removed at the end.
struct Scratch {
  std::string dir;
  Scratch() {
    char pattern[] = "/tmp/tidelink-bench-XXXXXX";
    dir = std::string(mkdtemp(pattern)) + "/";
  }
  ~Scratch() { std::filesystem::remove_all(dir); }
  std::string stream() const { return dir + "bench"; }
};

// Memory shared with a forked writer: a plain ring with the bus's capacity and slot stride, and
// the turn the reader is at.
struct Shared {
  struct alignas(64) Slot {
    std::atomic<uint64_t> seq; // n + 1 once record n is in
    unsigned char bytes[lumenflow::kSlotBytes - 64];
  };
  static_assert(sizeof(Slot) == lumenflow::kSlotBytes);
  Slot slots[DS_CAPACITY];
  alignas(64) std::atomic<uint64_t> turn{0};
  std::atomic<int> ready{0};

  static Shared *map() {
    void *p =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
      std::abort();
    return new (p) Shared();
  }
  static void unmap(Shared *s) { munmap(s, sizeof(Shared)); }

  void put(uint64_t n, const Record &in) {
    Slot &s = slots[n & (DS_CAPACITY - 1)];
    std::memcpy(s.bytes, in.bytes, kRecord);
    s.seq.store(n + 1, std::memory_order_release);
  }
  bool get(uint64_t n, Record &out) {
    Slot &s = slots[n & (DS_CAPACITY - 1)];
    if (s.seq.load(std::memory_order_acquire) != n + 1)
      return false;
    std::memcpy(out.bytes, s.bytes, kRecord);
    return true;
  }
};

double ns(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

// Total time of each kind of batch, turned into the counters at the end.
struct Tally {
  std::map<std::string, double> ns;
  uint64_t batches = 0;

  void finish(benchmark::State &state, const char *bus,
              const std::vector<std::pair<const char *, const char *>> &ratios) {
    const double records = static_cast<double>(batches * kBatch);
    state.counters["ns_per_record"] = ns[bus] / records;
    for (const auto &[name, plain] : ratios)
      state.counters[name] = ns[bus] / ns[plain];
    state.SetBytesProcessed(static_cast<int64_t>(records * kRecord));
  }
};

// One batch of two memcpys per record through PLAIN's ring (numbered on from N) in this process.
Clock::duration plainBatch(Shared &plain, uint64_t &n, const Record &in, Record &out) {
  const auto t0 = Clock::now();
  for (uint64_t i = 0; i < kBatch; ++i, ++n) {
    plain.put(n, in);
    plain.get(n, out);
    benchmark::DoNotOptimize(out.bytes);
  }
  return Clock::now() - t0;
}

Clock::duration hotBatch(const Record &in, Record &mid, Record &out) {
  const auto t0 = Clock::now();
  for (uint64_t i = 0; i < kBatch; ++i) {
    std::memcpy(mid.bytes, in.bytes, kRecord);
    benchmark::ClobberMemory();
    std::memcpy(out.bytes, mid.bytes, kRecord);
    benchmark::DoNotOptimize(out.bytes);
  }
  return Clock::now() - t0;
}

// ds_Write then ds_Read (or ds_ReadPtr, as the relay's forward threads read) of each whole record.
void BM_BusWriteRead(benchmark::State &state) {
  const bool inPlace = state.range(0) != 0;
  Scratch scratch;
  void *rh = ds_OpenRead(scratch.stream().c_str());
  void *wh = ds_WrHandle(rh);
  Shared *plain = Shared::map();
  const Record in = makeRecord();
  Record out, mid;
  uint64_t bad = 0, plainN = 0;
  Tally tally;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (uint64_t i = 0; i < kBatch; ++i) {
      ds_Write(wh, in.bytes, static_cast<int32_t>(kRecord));
      void *p = nullptr;
      const uint32_t len = inPlace ? ds_ReadPtr(rh, &p) : ds_Read(rh, out.bytes);
      bad += len != kRecord;
      benchmark::DoNotOptimize(p);
      benchmark::DoNotOptimize(out.bytes);
    }
    const auto bus = Clock::now() - t0;
    state.SetIterationTime(ns(bus) * 1e-9);
    tally.ns["bus"] += ns(bus);
    tally.ns["ring"] += ns(plainBatch(*plain, plainN, in, out));
    tally.ns["hot"] += ns(hotBatch(in, mid, out));
    ++tally.batches;
  }
  tally.finish(state, "bus", {{"x_two_memcpys", "ring"}, {"x_two_memcpys_hot", "hot"}});
  ds_CloseRead(rh);
  Shared::unmap(plain);
  if (bad)
    state.SkipWithError("a record went missing");
}
BENCHMARK(BM_BusWriteRead)->ArgName("in_place")->Arg(0)->Arg(1)->UseManualTime();

// A forked writer and this process as the reader take turns: a batch through the bus, a batch
// through a plain shared ring, and a batch of two local memcpys per record (the writer idle).
// The reader times each batch from the start of its turn to its last record.
enum Turn : uint64_t { kBus = 0, kPlainAcross = 1, kLocal = 2, kTurns = 3 };

// Pins the calling process to the INDEX-th last CPU it may run on, so that reader and writer keep
// their own CPUs through every turn and the figures do not depend on where the scheduler puts them.
void pinToCpu(int index) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
    return;
  for (int cpu = CPU_SETSIZE - 1, seen = 0; cpu >= 0; --cpu) {
    if (!CPU_ISSET(cpu, &allowed) || seen++ < index)
      continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
    return;
  }
}

void BM_BusAcrossProcesses(benchmark::State &state) {
  Scratch scratch;
  void *rh = ds_OpenRead(scratch.stream().c_str());
  Shared *shared = Shared::map();
  Shared *local = Shared::map();
  const Record in = makeRecord();
  const pid_t writer = fork();
  if (writer == 0) {
    pinToCpu(1);
    void *wh = ds_OpenWrite(scratch.stream().c_str(), 0, 0);
    uint64_t plainN = 0;
    shared->ready.store(1);
    // Turn by turn: the reader moves on only after the writer's part of a turn, if it has one.
    for (uint64_t turn = 1;; ++turn) {
      uint64_t t;
      while ((t = shared->turn.load(std::memory_order_acquire)) < turn)
        sched_yield();
      if (t == UINT64_MAX)
        _exit(0);
      for (uint64_t i = 0; i < kBatch; ++i) {
        if (turn % kTurns == kBus)
          ds_Write(wh, in.bytes, static_cast<int32_t>(kRecord));
        else if (turn % kTurns == kPlainAcross)
          shared->put(plainN++, in);
      }
    }
  }
  cpu_set_t before;
  sched_getaffinity(0, sizeof before, &before);
  pinToCpu(0);
  while (shared->ready.load() == 0)
    sched_yield();

  Record out;
  uint64_t turn = 0, plainN = 0, localN = 0, bad = 0;
  Tally tally;
  for (auto _ : state) {
    for (uint64_t k = 0; k < kTurns; ++k) {
      shared->turn.store(++turn, std::memory_order_release);
      const auto t0 = Clock::now();
      for (uint64_t i = 0; i < kBatch; ++i) {
        if (turn % kTurns == kBus) {
          while (ds_Read(rh, out.bytes) == 0) {
          }
          bad += out.bytes[kRecord - 1] != in.bytes[kRecord - 1];
        } else if (turn % kTurns == kPlainAcross) {
          while (!shared->get(plainN, out)) {
          }
          ++plainN;
        } else {
          local->put(localN, in);
          local->get(localN++, out);
        }
        benchmark::DoNotOptimize(out.bytes);
      }
      const double dt = ns(Clock::now() - t0);
      if (turn % kTurns == kBus)
        state.SetIterationTime(dt * 1e-9);
      tally.ns[turn % kTurns == kBus           ? "bus"
               : turn % kTurns == kPlainAcross ? "across"
                                               : "local"] += dt;
    }
    ++tally.batches;
  }
  shared->turn.store(UINT64_MAX, std::memory_order_release);
  int st = 0;
  waitpid(writer, &st, 0);
  sched_setaffinity(0, sizeof before, &before);
  tally.finish(state, "bus", {{"x_plain_across", "across"}, {"x_two_memcpys", "local"}});
  ds_CloseRead(rh);
  Shared::unmap(shared);
  Shared::unmap(local);
  if (bad)
    state.SkipWithError("a record came out wrong");
}
BENCHMARK(BM_BusAcrossProcesses)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
