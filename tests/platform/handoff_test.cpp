// The run-on-main-thread hand-off: workers blocked in it, the user-interface thread's waits that
// serve one worker or every worker and nothing else, the event loop's part, exceptions.
#include "platform/thread.h"

#include "tests/platform/worker.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using testplatform::Gate;
using testplatform::Worker;

TEST(HandOff, RunsOnTheUserInterfaceThreadWhileTheWorkerWaits) {
  const auto mainId = std::this_thread::get_id();
  std::thread::id ranOn;
  bool after = false;
  Worker w([&](Worker &self) {
    self.Synchronize([&] { ranOn = std::this_thread::get_id(); });
    // Only reached once the function has run.
    after = ranOn == mainId;
  });
  w.Start();
  // The wait itself carries out the hand-off; no event loop runs.
  w.WaitFor();
  EXPECT_EQ(ranOn, mainId);
  EXPECT_TRUE(after);
}

TEST(HandOff, OnTheUserInterfaceThreadRunsDirectly) {
  Worker never([](Worker &) {});
  int runs = 0;
  never.Synchronize([&] { ++runs; });
  EXPECT_EQ(runs, 1);
}

TEST(HandOff, AWaitRunsNoTimerAndNoOtherPostedEvent) {
  int ticks = 0;
  bool posted = false;
  QTimer timer;
  timer.setInterval(0);
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start();
  QMetaObject::invokeMethod(
      qApp, [&] { posted = true; }, Qt::QueuedConnection);
  int handed = 0;
  Worker w([&](Worker &self) {
    for (int i = 0; i < 5; ++i) {
      self.Synchronize([&] { ++handed; });
      // Time in which an event loop would have fired the timer many times.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  w.Start();
  w.WaitFor();
  EXPECT_EQ(handed, 5);
  EXPECT_EQ(ticks, 0);
  EXPECT_FALSE(posted);
  // Both were only held back.
  QCoreApplication::processEvents();
  EXPECT_GT(ticks, 0);
  EXPECT_TRUE(posted);
}

TEST(HandOff, WaitForServesOnlyTheThreadWaitedFor) {
  Gate otherAboutToHandOff;
  bool otherRan = false, ownRan = false;
  Worker other([&](Worker &self) {
    otherAboutToHandOff.open();
    self.Synchronize([&] { otherRan = true; });
  });
  Worker own([&](Worker &self) {
    otherAboutToHandOff.wait();
    // Gives the other worker time to queue its hand-off before this one ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    self.Synchronize([&] { ownRan = true; });
  });
  other.Start();
  own.Start();
  own.WaitFor();
  EXPECT_TRUE(ownRan);
  EXPECT_FALSE(otherRan);
  other.WaitFor();
  EXPECT_TRUE(otherRan);
}

TEST(HandOff, WaitForServingAllServesEveryWorker) {
  // The waited-for worker can only end after the other's hand-off has run.
  std::atomic<bool> otherServed{false};
  int ownRuns = 0;
  Worker other([&](Worker &self) { self.Synchronize([&] { otherServed = true; }); });
  Worker own([&](Worker &self) {
    while (!otherServed.load())
      std::this_thread::yield();
    self.Synchronize([&] { ++ownRuns; });
  });
  own.Start();
  other.Start();
  own.WaitForServingAll();
  EXPECT_TRUE(otherServed.load());
  EXPECT_EQ(ownRuns, 1);
  other.WaitFor();
}

TEST(HandOff, AHandedOffFunctionMayItselfWaitForAWorker) {
  // As a handler run from a hand-off stops another worker that hands off too.
  int innerRuns = 0;
  Worker inner([&](Worker &self) {
    for (int i = 0; i < 3; ++i)
      self.Synchronize([&] { ++innerRuns; });
  });
  Worker outer([&](Worker &self) {
    self.Synchronize([&] {
      inner.Start();
      inner.WaitFor();
    });
  });
  outer.Start();
  outer.WaitFor();
  EXPECT_EQ(innerRuns, 3);
}

TEST(HandOff, TheEventLoopIsWokenForHandOffs) {
  QEventLoop loop;
  int handed = 0;
  Worker w([&](Worker &self) {
    for (int i = 0; i < 3; ++i)
      self.Synchronize([&] { ++handed; });
    self.Synchronize([&] { loop.quit(); });
  });
  // A fault shows as a failed count rather than a hung test.
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  w.Start();
  loop.exec();
  EXPECT_EQ(handed, 3);
  w.WaitFor();
}

TEST(HandOff, AnExceptionIsRethrownInTheWorker) {
  std::string caught;
  Worker w([&](Worker &self) {
    try {
      self.Synchronize([] { throw std::runtime_error("handed-off failure"); });
    } catch (const std::runtime_error &e) {
      caught = e.what();
    }
    // The worker goes on after it.
    self.Synchronize([&] { caught += " and on"; });
  });
  w.Start();
  EXPECT_NO_THROW(w.WaitFor());
  EXPECT_EQ(caught, "handed-off failure and on");
  EXPECT_FALSE(w.FatalException());
}

TEST(HandOff, ManyWorkersHandingOffAtOnce) {
  constexpr int kWorkers = 8, kEach = 200;
  int total = 0; // touched on the user-interface thread only
  std::vector<std::unique_ptr<Worker>> all;
  for (int i = 0; i < kWorkers; ++i)
    all.push_back(std::make_unique<Worker>([&](Worker &self) {
      for (int k = 0; k < kEach; ++k)
        self.Synchronize([&] { ++total; });
    }));
  for (auto &w : all)
    w->Start();
  all.front()->WaitForServingAll();
  for (auto &w : all)
    w->WaitFor();
  EXPECT_EQ(total, kWorkers * kEach);
}

} // namespace
