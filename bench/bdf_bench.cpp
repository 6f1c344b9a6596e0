// Samples per second into a BDF file of 66 signals (64 data signals, timestamp, event code) with
// replay off, beside plain write calls of the same record bytes (the limit). INITBDFFILE opens the
// monitoring stream /tmp/Recording, so run this under tests/e2e/private-tmp-run. The file is
// started anew every kRecordsPerFile records, outside the timing, to bound its size.
#include "recorder/bdf.h"
#include "recorder/recordermodules.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

using dataformat::TDataArray;

namespace {

constexpr int kSignals = 66;
constexpr int kRate = 2048;
constexpr int kRecordsPerFile = 2048; // 2048 x 768 x 66 bytes: about 100 MiB
constexpr std::size_t kRecordBytes = 768 * kSignals;

struct ScratchFile {
  std::string dir, path;
  ScratchFile() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tidelink-bench-XXXXXX";
    if (!mkdtemp(pattern.data()))
      throw std::runtime_error("cannot make a scratch directory");
    dir = pattern;
    path = dir + "/bench.bdf";
  }
  ~ScratchFile() { std::filesystem::remove_all(dir); }
};

// One iteration is one data record: 256 samples.
void BM_AddBdfSample(benchmark::State &state) {
  ScratchFile file;
  TDataArray sample{};
  sample.INIT();
  sample.NITEMS = kSignals;
  for (int c = 0; c < kSignals; ++c)
    sample.BUF[c] = c * 1000 - 30000;
  if (!bdf::INITBDFFILE(file.path.c_str(), kSignals, kRate)) {
    state.SkipWithError(bdf::lastError().c_str());
    return;
  }
  int records = 0;
  for (auto _ : state) {
    for (int s = 0; s < 256; ++s) {
      sample.BUF[kSignals - 2] = s; // the timestamp
      if (bdf::ADDBDFSAMPLEX(sample, false) < 0) {
        state.SkipWithError(bdf::lastError().c_str());
        break;
      }
    }
    if (++records == kRecordsPerFile) {
      state.PauseTiming();
      records = 0;
      if (!bdf::INITBDFFILE(file.path.c_str(), kSignals, kRate))
        state.SkipWithError(bdf::lastError().c_str());
      state.ResumeTiming();
    }
  }
  bdf::CLOSEBDFFILE();
  state.SetItemsProcessed(state.iterations() * 256);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kRecordBytes));
}
BENCHMARK(BM_AddBdfSample)->Unit(benchmark::kMicrosecond);

// The same bytes with one plain write per record.
void BM_PlainWriteLimit(benchmark::State &state) {
  ScratchFile file;
  const std::vector<char> record(kRecordBytes, 1);
  const int fd = ::open(file.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int records = 0;
  for (auto _ : state) {
    if (::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
      state.SkipWithError("write failed");
      break;
    }
    if (++records == kRecordsPerFile) {
      state.PauseTiming();
      records = 0;
      if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        state.SkipWithError("cannot start the file anew");
      state.ResumeTiming();
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * 256);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kRecordBytes));
}
BENCHMARK(BM_PlainWriteLimit)->Unit(benchmark::kMicrosecond);

} // namespace

// The recorder's modules as the program starts them, around every benchmark.
int main(int argc, char **argv) {
  if (!recordermodules::initialization("bdf_bench", TIDELINK_BUS_LIBRARY))
    return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  recordermodules::finalization();
  return 0;
}
