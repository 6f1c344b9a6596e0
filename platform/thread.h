// Worker threads over pthreads and the run-on-main-thread hand-off. A thread is created suspended
// and runs its EXECUTE only after Start(). Synchronize() hands a function to the user-interface
// thread (the thread of the Qt application object) and blocks the worker until it has run; the
// event loop is woken for it. A wait for a worker on the user-interface thread carries out only
// hand-offs meanwhile, never timers or other events, so that state owned by that thread cannot
// change under the waiting code except through the hand-offs themselves.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>

namespace platform {

enum class ThreadPriority { Lower, Normal };

class Thread {
public:
  // Every worker gets a stack of 4 MiB.
  static constexpr std::size_t kStackSize = 4194304;

  // Created suspended: no system thread exists until Start().
  Thread();
  // Precondition: the thread was never started, or its body has ended and it was waited for.
  // A thread destroyed while its body still runs is a fault in the caller: the process aborts.
  virtual ~Thread();
  Thread(const Thread &) = delete;
  Thread &operator=(const Thread &) = delete;

  // Starts the body on a new system thread with a kStackSize stack. Once only; throws
  // std::system_error when the system refuses the thread, std::logic_error on a second call.
  void Start();

  // Asks the body to end; the body sees it through Terminated(). Subclasses keep their own stop
  // flags as std::atomic members beside it.
  void Terminate() { terminated_.store(true); }
  bool Terminated() const { return terminated_.load(); }

  // Waits until the body has ended. On the user-interface thread it carries out this thread's
  // hand-offs meanwhile, and no other work. Elsewhere it simply waits. Throws std::logic_error
  // for a thread that was never started or is marked FreeOnTerminate.
  void WaitFor();
  // As WaitFor(), but on the user-interface thread it carries out the hand-offs of every worker.
  void WaitForServingAll();

  // True once the body has returned (or left by an exception).
  bool Finished() const { return finished_.load(); }

  // A thread marked so deletes itself when its body ends; nobody waits for it or deletes it (once
  // its stop flag is set it may be gone at any moment). Set before Start(); throws
  // std::logic_error afterwards.
  void SetFreeOnTerminate(bool value);
  bool FreeOnTerminate() const { return freeOnTerminate_; }

  // Recorded only: like the platform these programs were first written for, threads run at
  // normal priority whatever is asked.
  void SetPriority(ThreadPriority value) { priority_ = value; }
  ThreadPriority Priority() const { return priority_; }

  // The exception that ended the body, if one did; it is also shown in the error dialog.
  // Read it after the wait.
  std::exception_ptr FatalException() const { return fatal_; }

  // Runs FN on the user-interface thread and returns when it has run. Called on the
  // user-interface thread itself, it runs FN directly. An exception thrown by FN is rethrown
  // here, in the calling thread. The hand-off counts as this thread's (see WaitFor()).
  // Needs the Qt application object; throws std::logic_error without one.
  void Synchronize(const std::function<void()> &fn);

protected:
  // The body; runs on the new system thread.
  virtual void EXECUTE() = 0;

private:
  static void *entry(void *self);
  void waitServing(bool everyWorker);
  void join();

  pthread_t handle_{};
  bool started_ = false; // written and read by the owner's thread only
  bool joined_ = false;  // likewise
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  bool freeOnTerminate_ = false; // fixed before Start()
  ThreadPriority priority_ = ThreadPriority::Normal;
  std::exception_ptr fatal_; // written by the body before Finished(), read after the wait
};

} // namespace platform
