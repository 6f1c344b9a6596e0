// The worker thread class: suspended creation, stacks, stop flags, waits, self-release, failures.
#include "platform/thread.h"

#include "platform/dialogs.h"

#include "tests/platform/worker.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using testplatform::Gate;
using testplatform::Worker;

// The gates fix the order: `ran` is set before `started` opens, so once the wait returns the flag
// is certain to be seen, while `release` still holds the body open.
TEST(Thread, BodyRunsOnlyAfterStart) {
  Gate started, release;
  std::atomic<bool> ran{false};
  Worker w([&](Worker &) {
    ran = true;
    started.open();
    // Keeps the body from returning, so that Finished() is still false when it is checked after
    // Start().
    release.wait();
  });
  // Time in which a thread made running would have begun.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(ran.load());
  EXPECT_FALSE(w.Finished());
  w.Start();
  ASSERT_TRUE(started.wait());
  EXPECT_TRUE(ran.load());
  EXPECT_FALSE(w.Finished());
  release.open();
  w.WaitFor();
  EXPECT_TRUE(w.Finished());
}

TEST(Thread, StackIsFourMebibytes) {
  std::size_t stack = 0;
  Worker w([&](Worker &) {
    pthread_attr_t attr;
    // An ASSERT inside the lambda only leaves the lambda. `stack` then stays 0, so the check after
    // the wait fails as well.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  w.Start();
  w.WaitFor();
  EXPECT_EQ(stack, 4194304u);
}

// The body can leave its loop only through the flag. Waiting for `running` first makes sure that
// Terminate() meets a body already under way, not one yet to begin.
TEST(Thread, TerminateEndsABodyThatWatchesIt) {
  Gate running;
  Worker w([&](Worker &self) {
    running.open();
    while (!self.Terminated())
      std::this_thread::yield();
  });
  EXPECT_FALSE(w.Terminated());
  w.Start();
  ASSERT_TRUE(running.wait());
  w.Terminate();
  w.WaitFor();
  EXPECT_TRUE(w.Terminated());
}

// Bounded: a thread that never frees itself shows as a failed test rather than a hung one.
bool becomesTrue(const std::atomic<bool> &flag) {
  // Up to 10000 sleeps of at least 1 ms each, so it gives up after ten seconds or a little more.
  // The flag is read once more on return, which catches a change during the last sleep.
  for (int i = 0; i < 10000 && !flag.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return flag.load();
}

TEST(Thread, FreeOnTerminateDeletesItself) {
  std::atomic<bool> destroyed{false};
  auto *w = new Worker([](Worker &) {}, &destroyed);
  EXPECT_FALSE(w->FreeOnTerminate());
  w->SetFreeOnTerminate(true);
  EXPECT_TRUE(w->FreeOnTerminate());
  // From here on the worker may be gone at any moment, so only the flag, which lives outside it,
  // is looked at.
  w->Start();
  EXPECT_TRUE(becomesTrue(destroyed));
}

TEST(Thread, AThreadThatFreesItselfIsNotWaitedFor) {
  std::atomic<bool> destroyed{false};
  Gate release;
  // The gate keeps the body running, and with it the object alive, through the three refused calls
  // below. After `release` opens, `w` must not be touched again.
  auto *w = new Worker([&](Worker &) { release.wait(); }, &destroyed);
  w->SetFreeOnTerminate(true);
  w->Start();
  EXPECT_THROW(w->SetFreeOnTerminate(false), std::logic_error);
  EXPECT_THROW(w->WaitFor(), std::logic_error);
  EXPECT_THROW(w->WaitForServingAll(), std::logic_error);
  release.open();
  EXPECT_TRUE(becomesTrue(destroyed));
}

TEST(Thread, PriorityIsRecordedOnly) {
  Worker w([](Worker &) {});
  EXPECT_EQ(w.Priority(), platform::ThreadPriority::Normal);
  w.SetPriority(platform::ThreadPriority::Lower);
  EXPECT_EQ(w.Priority(), platform::ThreadPriority::Lower);
}

TEST(Thread, MisuseIsRefused) {
  Worker w([](Worker &) {});
  // Before Start() there is no running body to wait for, and the wait throws instead of blocking.
  EXPECT_THROW(w.WaitFor(), std::logic_error);
  w.Start();
  // The empty body may or may not have ended by now; a second start is refused in both cases.
  EXPECT_THROW(w.Start(), std::logic_error);
  w.WaitFor();
  w.WaitFor(); // a second wait returns at once
}

TEST(Thread, AnExceptionEndingTheBodyIsKeptAndShown) {
  std::string shown;
  auto previous =
      platform::dialogs::setErrorHandler([&](const std::string &text) { shown = text; });
  Worker w([](Worker &) { throw std::runtime_error("body failed"); });
  w.Start();
  w.WaitFor();
  ASSERT_TRUE(w.FatalException());
  try {
    // Rethrowing is the way to look inside a std::exception_ptr. An exception of another type
    // would pass the handler below and fail the test.
    std::rethrow_exception(w.FatalException());
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "body failed");
  }
  // The error dialog comes from the event loop, after the wait.
  EXPECT_EQ(shown, "");
  QCoreApplication::processEvents();
  EXPECT_EQ(shown, "body failed");
  platform::dialogs::setErrorHandler(previous);
}

} // namespace
