// The bus across processes: forked writers and readers that share nothing but the buffer file (and
// a small block of their own to agree on when to start), the shared lock, and two programs
// creating the same stream at once.
#include "core/dataformat.h"
#include "core/ulflib.h"

#include "tests/lumenflow/process.h"
#include "tests/lumenflow/records.h"
#include "tests/support/bus.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

using namespace ulflib;
using busrecords::Record;
namespace fs = std::filesystem;
using busprocess::exitStatus;

namespace {

using Clock = std::chrono::steady_clock;
// Every wait of a child ends by then, so that a broken bus fails the test instead of hanging it.
constexpr auto kPatience = std::chrono::seconds(20);

// A block of memory that the test process and its children share, constructed in place.
template <typename T> class Shared {
public:
  Shared() {
    void *p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
      throw std::bad_alloc();
    value_ = new (p) T();
  }
  ~Shared() { munmap(value_, sizeof(T)); }
  Shared(const Shared &) = delete;
  Shared &operator=(const Shared &) = delete;
  T *operator->() const { return value_; }
  T &operator*() const { return *value_; }

private:
  T *value_;
};

// Runs BODY in a child process, whose exit status is BODY's result (99 for an exception).
pid_t spawn(const std::function<int()> &body) {
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    std::fflush(stderr);
    _exit(code);
  }
  return pid;
}

// Waits until DONE() holds; false when it did not within kPatience.
bool waitFor(const std::function<bool()> &done) {
  const auto end = Clock::now() + kPatience;
  while (!done()) {
    if (Clock::now() > end)
      return false;
    sched_yield();
  }
  return true;
}

// A child's try of a non-blocking exclusive lock on FILE, as a sweep does: 0 locked, 1 refused.
int exclusiveLockTry(const std::string &file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return 2;
  const int r = flock(fd, LOCK_EX | LOCK_NB);
  close(fd);
  return r == 0 ? 0 : 1;
}

class BusProcesses : public testing::Test {
protected:
  static void SetUpTestSuite() { testsupport::loadBus(); }
  std::string path(const std::string &name) const { return dir.path() + name; }

  testsupport::ScratchDir dir;
};

} // namespace

// --- every reader sees every record once, in order

enum class Way { Read, ReadPtr, PeekThenRead };
constexpr Way kWays[] = {Way::Read, Way::ReadPtr, Way::PeekThenRead};
constexpr int kReaders = 3;
constexpr uint64_t kRecords = 30000; // several laps of the ring
constexpr uint64_t kSlack =
    DS_CAPACITY / 2; // how far the writer may run ahead of the slowest reader

struct Progress {
  std::atomic<int> ready{0};
  std::atomic<uint64_t> read[kReaders];
};

// Reads kRecords records through RH the given way; 0 when each came once, complete and in order.
int readAll(void *rh, Way way, std::atomic<uint64_t> &progress) {
  const auto end = Clock::now() + kPatience;
  for (uint64_t want = 0; want < kRecords;) {
    Record r;
    void *p = nullptr;
    uint32_t len = 0;
    switch (way) {
    case Way::Read:
      len = DS_READ(rh, &r);
      break;
    case Way::ReadPtr:
      len = DS_READPTR(rh, &p);
      break;
    case Way::PeekThenRead: {
      Record peeked;
      len = DS_PEEK(rh, &peeked);
      if (len > 0 && (DS_READ(rh, &r) != len || std::memcmp(&peeked, &r, len) != 0))
        return 3;
    } break;
    }
    if (len == 0) {
      if (Clock::now() > end)
        return 2;
      sched_yield();
      continue;
    }
    const int64_t n = busrecords::check(way == Way::ReadPtr ? p : &r, len);
    if (n != static_cast<int64_t>(want)) {
      std::fprintf(stderr, "reader got record %lld, wanted %llu\n", static_cast<long long>(n),
                   static_cast<unsigned long long>(want));
      return 1;
    }
    progress.store(++want, std::memory_order_release);
  }
  return DS_NODESTOREAD(rh) == 0 ? 0 : 4;
}

TEST_F(BusProcesses, EveryReaderProcessSeesEveryRecordOnceInOrder) {
  Shared<Progress> progress;
  const std::string name = path("eeg");
  std::vector<pid_t> readers;
  for (int i = 0; i < kReaders; ++i)
    readers.push_back(spawn([&, i] {
      void *rh = DS_OPENREAD(name.c_str());
      if (!rh)
        return 5;
      progress->ready.fetch_add(1);
      const int result = readAll(rh, kWays[i], progress->read[i]);
      DS_CLOSEREAD(rh);
      return result;
    }));
  const pid_t writer = spawn([&] {
    if (!waitFor([&] { return progress->ready.load() == kReaders; }))
      return 2;
    void *wh = DS_OPENWRITE(name.c_str(), 0, 1000);
    if (!wh)
      return 5;
    for (uint64_t n = 0; n < kRecords; ++n) {
      const bool roomy = waitFor([&] {
        uint64_t slowest = n;
        for (auto &r : progress->read)
          slowest = std::min(slowest, r.load(std::memory_order_acquire));
        return n - slowest < kSlack;
      });
      if (!roomy)
        return 2;
      Record r;
      busrecords::make(r, n);
      if (DS_WRITE(wh, &r, static_cast<int32_t>(busrecords::lengthOf(n))) != (n + 1) % DS_CAPACITY)
        return 3;
    }
    DS_CLOSEWRITE(wh);
    return 0;
  });
  EXPECT_EQ(exitStatus(writer), 0);
  for (int i = 0; i < kReaders; ++i)
    EXPECT_EQ(exitStatus(readers[i]), 0) << "reader " << i;
}

// --- a stamp written in place is seen by a reader in another process

struct StampSteps {
  std::atomic<int> readerOpen{0};
  std::atomic<int> stamped{0};
};

TEST_F(BusProcesses, StampThroughReadPtrIsSeenByAReaderInAnotherProcess) {
  Shared<StampSteps> steps;
  const std::string name = path("out");
  const pid_t reader = spawn([&] {
    void *rh = DS_OPENREAD(name.c_str());
    steps->readerOpen.store(1);
    if (!rh || !waitFor([&] { return steps->stamped.load() == 1; }))
      return 2;
    dataformat::TDataArray r{};
    if (DS_READ(rh, &r) != dataformat::storedImageBytes(2))
      return 3;
    return r.TIMECORRECTION == 987654 && r.BUF[1] == 5 ? 0 : 1;
  });
  ASSERT_TRUE(waitFor([&] { return steps->readerOpen.load() == 1; }));
  void *rh = DS_OPENREAD(name.c_str());
  ASSERT_NE(rh, nullptr);
  dataformat::TDataArray sent{};
  sent.INIT();
  sent.NITEMS = 2;
  sent.BUF[1] = 5;
  void *wh = DS_OPENWRITE(name.c_str(), 0, 100);
  DS_WRITE(wh, &sent, static_cast<int32_t>(dataformat::storedImageBytes(2)));
  void *p = nullptr;
  ASSERT_EQ(DS_READPTR(rh, &p), dataformat::storedImageBytes(2));
  static_cast<dataformat::TDataArray *>(p)->TIMECORRECTION = 987654;
  steps->stamped.store(1);
  EXPECT_EQ(exitStatus(reader), 0);
  DS_CLOSEWRITE(wh);
  DS_CLOSEREAD(rh);
}

// --- the shared lock tells a stream in use from a left-over file

struct LockCase {
  const char *name;
  // Opens the stream NAME one way; CLOSE undoes it.
  std::function<void *(const std::string &name)> open;
  std::function<void(void *)> close;
};

class StreamLock : public BusProcesses, public testing::WithParamInterface<LockCase> {};

TEST_P(StreamLock, IsHeldWhileOpenAndGoneWithTheHandle) {
  const std::string name = path("s");
  void *h = GetParam().open(name);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(exitStatus(spawn([&] { return exclusiveLockTry(name + ".#"); })), 1) << "in use";
  GetParam().close(h);
  ASSERT_TRUE(fs::exists(name + ".#"));
  EXPECT_EQ(exitStatus(spawn([&] { return exclusiveLockTry(name + ".#"); })), 0) << "left over";
}

INSTANTIATE_TEST_SUITE_P(
    Handles, StreamLock,
    testing::Values(LockCase{"read_handle",
                             [](const std::string &n) { return DS_OPENREAD(n.c_str()); },
                             [](void *h) { DS_CLOSEREAD(h); }},
                    LockCase{"write_handle",
                             [](const std::string &n) { return DS_OPENWRITE(n.c_str(), 0, 10); },
                             [](void *h) { DS_CLOSEWRITE(h); }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BusProcesses, ALeftOverStreamOpensAgainWithItsRecords) {
  const std::string name = path("s");
  void *rh = DS_OPENREAD(name.c_str());
  EXPECT_EQ(exitStatus(spawn([&] {
              void *wh = DS_OPENWRITE(name.c_str(), 0, 10);
              Record r;
              busrecords::make(r, 41);
              DS_WRITE(wh, &r, static_cast<int32_t>(busrecords::lengthOf(41)));
              return 0; // ends without closing: the process's end releases its lock
            })),
            0);
  Record r;
  EXPECT_EQ(busrecords::check(&r, DS_READ(rh, &r)), 41);
  DS_CLOSEREAD(rh);
  EXPECT_EQ(exitStatus(spawn([&] { return exclusiveLockTry(name + ".#"); })), 0);
}

// --- two programs creating one stream at once

constexpr int kRacers = 4;
constexpr int kRounds = 10;

struct Race {
  std::atomic<int> go{0};
  std::atomic<int> opened{0};
};

// One racer: opens the stream as soon as told, writes its own record and then waits until it has
// read every racer's record once. 0 when it did.
int racer(Race &race, const std::string &name, int id) {
  if (!waitFor([&] { return race.go.load() == 1; }))
    return 2;
  void *rh = DS_OPENREAD(name.c_str());
  if (!rh)
    return 3;
  race.opened.fetch_add(1);
  if (!waitFor([&] { return race.opened.load() == kRacers; }))
    return 2;
  Record r;
  busrecords::make(r, static_cast<uint64_t>(id));
  DS_WRITE(DS_WRHANDLE(rh), &r, static_cast<int32_t>(busrecords::lengthOf(id)));
  std::vector<int> seen(kRacers, 0);
  int total = 0;
  const bool all = waitFor([&] {
    Record got;
    const uint32_t len = DS_READ(rh, &got);
    const int64_t n = len ? busrecords::check(&got, len) : -1;
    if (n >= 0 && n < kRacers) {
      ++seen[static_cast<std::size_t>(n)];
      ++total;
    }
    return total >= kRacers;
  });
  DS_CLOSEREAD(rh);
  return all && std::all_of(seen.begin(), seen.end(), [](int c) { return c == 1; }) ? 0 : 1;
}

TEST_F(BusProcesses, ProgramsCreatingOneStreamAtOnceShareOneFile) {
  for (int round = 0; round < kRounds; ++round) {
    Shared<Race> race;
    const std::string name = path("hub" + std::to_string(round));
    std::vector<pid_t> racers;
    for (int id = 0; id < kRacers; ++id)
      racers.push_back(spawn([&, id] { return racer(*race, name, id); }));
    race->go.store(1);
    for (pid_t pid : racers)
      EXPECT_EQ(exitStatus(pid), 0) << "round " << round;
  }
  std::vector<std::string> files;
  for (const auto &e : fs::directory_iterator(dir.path()))
    files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  std::vector<std::string> expected;
  for (int round = 0; round < kRounds; ++round)
    expected.push_back("hub" + std::to_string(round) + ".#");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected) << "one file per stream and no temporary file left";
}
