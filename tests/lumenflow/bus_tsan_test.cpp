// The bus under ThreadSanitizer: writers and readers on threads of one process, each with its own
// handle, while another thread opens and closes handles. Every record checks itself, so a torn,
// doubled or reordered record fails the test; the sanitizer reports any data race in the library.
#include "lumenflow/lumen_flow.h"

#include "tests/lumenflow/records.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using busrecords::Record;

namespace {

constexpr auto kRunFor = std::chrono::seconds(2);

// Lets the threads run for kRunFor, and then on until each of COUNTS has moved: a machine too busy
// to give some thread its turn in that time makes the test longer, never failing.
void runUntilEachMoved(std::initializer_list<const std::atomic<uint64_t> *> counts) {
  std::this_thread::sleep_for(kRunFor);
  for (const auto *count : counts)
    while (count->load(std::memory_order_relaxed) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

class ScratchDir {
public:
  ScratchDir() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tidelink-tsan-XXXXXX";
    if (mkdtemp(pattern.data()))
      path_ = pattern + "/";
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

struct ReaderResult {
  std::atomic<uint64_t> records{0}; // read while the test runs
  uint64_t torn = 0;
  uint64_t outOfOrder = 0;
  uint64_t gaps = 0; // laps: records the writer overwrote before this reader came to them
};

enum class Pace { Read, PeekFirst, Lagging };

// Takes records through RH until STOP, checking each. PeekFirst peeks every record before reading
// it; Lagging pauses after each record, so that the writer laps it again and again and it keeps
// reading the oldest slot, the one the writer overwrites next. WRITERS is how many writers
// interleave their numbers (n = k * WRITERS + writer).
void readUntil(void *rh, const std::atomic<bool> &stop, Pace pace, uint32_t writers,
               ReaderResult &res) {
  std::vector<int64_t> last(writers, -1);
  const bool peekFirst = pace == Pace::PeekFirst;
  while (!stop.load(std::memory_order_relaxed)) {
    if (pace == Pace::Lagging)
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    Record r;
    if (peekFirst && ds_Peek(rh, &r) == 0) {
      std::this_thread::yield();
      continue;
    }
    const uint32_t len = ds_Read(rh, &r);
    if (len == 0) {
      std::this_thread::yield();
      continue;
    }
    const int64_t n = busrecords::check(&r, len);
    if (n < 0) {
      ++res.torn;
      continue;
    }
    int64_t &prev = last[static_cast<std::size_t>(n % writers)];
    if (n <= prev)
      ++res.outOfOrder;
    else if (prev >= 0 && n != prev + writers)
      ++res.gaps;
    prev = n;
    res.records.fetch_add(1, std::memory_order_relaxed);
  }
}

void writeUntil(void *wh, const std::atomic<bool> &stop, uint32_t writer, uint32_t writers) {
  Record r;
  for (uint64_t k = 0; !stop.load(std::memory_order_relaxed); ++k) {
    const uint64_t n = k * writers + writer;
    busrecords::make(r, n);
    ds_Write(wh, &r, static_cast<int32_t>(busrecords::lengthOf(n)));
  }
}

} // namespace

TEST(BusThreads, ReadersOnTheirOwnThreadsNeverSeeATornRecord) {
  ScratchDir dir;
  const std::string name = dir.path() + "eeg";
  const std::string other = dir.path() + "other";
  std::atomic<bool> stop{false};
  void *wh = ds_OpenWrite(name.c_str(), 0, 1000);
  ASSERT_NE(wh, nullptr);

  const Pace paces[] = {Pace::Read, Pace::PeekFirst, Pace::Lagging, Pace::Lagging};
  std::vector<ReaderResult> results(std::size(paces));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] {
      void *rh = ds_OpenRead(name.c_str()); // opened on the reader's own thread
      readUntil(rh, stop, paces[i], 1, results[i]);
      ds_CloseRead(rh);
    });
  // As a forward thread does: records in place, the clock and the tail position.
  std::atomic<uint64_t> inPlace{0};
  threads.emplace_back([&] {
    void *rh = ds_OpenRead(name.c_str());
    while (!stop.load(std::memory_order_relaxed)) {
      void *p = nullptr;
      const uint32_t len = ds_ReadPtr(rh, &p);
      if (len == 0 || len > DS_RECORD_SIZE || !p) {
        std::this_thread::yield();
        continue;
      }
      (void)std::atomic_ref<uint64_t>(*static_cast<uint64_t *>(p)).load(std::memory_order_relaxed);
      (void)ds_TimestampMs();
      (void)ds_TailPos(rh);
      inPlace.fetch_add(1, std::memory_order_relaxed);
    }
    ds_CloseRead(rh);
  });
  // As the user-interface thread does meanwhile: opening and closing other handles.
  std::atomic<uint64_t> reopened{0};
  threads.emplace_back([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      void *rh = ds_OpenRead(other.c_str());
      void *w = ds_OpenWrite(other.c_str(), 0, 10);
      Record r;
      busrecords::make(r, 1);
      ds_Write(ds_WrHandle(rh), &r, static_cast<int32_t>(busrecords::lengthOf(1)));
      (void)ds_GetXMLPtr(w);
      ds_CloseWrite(w);
      ds_CloseRead(rh);
      reopened.fetch_add(1, std::memory_order_relaxed);
      // Mapping and unmapping is slow under the sanitizer; leave the others time to work.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::thread writer([&] { writeUntil(wh, stop, 0, 1); });

  runUntilEachMoved({&results[0].records, &results[1].records, &results[2].records,
                     &results[3].records, &inPlace, &reopened});
  stop.store(true);
  writer.join();
  for (auto &t : threads)
    t.join();
  ds_CloseWrite(wh);

  for (std::size_t i = 0; i < results.size(); ++i) {
    const ReaderResult &r = results[i];
    EXPECT_GT(r.records.load(), 0u);
    EXPECT_EQ(r.torn, 0u);
    EXPECT_EQ(r.outOfOrder, 0u);
    RecordProperty("reader" + std::to_string(i), std::to_string(r.records.load()) + " records, " +
                                                     std::to_string(r.gaps) + " laps");
  }
  EXPECT_GT(inPlace.load(), 0u);
  EXPECT_GT(reopened.load(), 0u);
}

TEST(BusThreads, TwoWritersOfOneStreamNeverTearARecord) {
  ScratchDir dir;
  const std::string name = dir.path() + "hub";
  std::atomic<bool> stop{false};
  void *rh = ds_OpenRead(name.c_str());
  void *second = ds_OpenWrite(name.c_str(), 0, 0);
  ASSERT_NE(rh, nullptr);
  ASSERT_NE(second, nullptr);
  ReaderResult result;
  std::thread reader([&] { readUntil(rh, stop, Pace::Lagging, 2, result); });
  std::thread first([&] { writeUntil(ds_WrHandle(rh), stop, 0, 2); });
  std::thread other([&] { writeUntil(second, stop, 1, 2); });
  runUntilEachMoved({&result.records});
  stop.store(true);
  first.join();
  other.join();
  reader.join();
  ds_CloseWrite(second);
  ds_CloseRead(rh);
  EXPECT_GT(result.records.load(), 0u);
  EXPECT_EQ(result.torn, 0u);
  EXPECT_EQ(result.outOfOrder, 0u);
  RecordProperty("reader", std::to_string(result.records.load()) + " records, " +
                               std::to_string(result.gaps) + " laps");
}
