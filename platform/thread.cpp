#include "platform/thread.h"

#include "platform/dialogs.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

namespace platform {

namespace {

// One pending hand-off. It lives on the stack of the worker that waits for it.
struct HandOff {
  const Thread *owner;
  const std::function<void()> *fn;
  HandOff *next = nullptr;
  std::exception_ptr error;
  bool done = false;
};

// The hand-off queue: a FIFO linked through the entries themselves, so that a hand-off allocates
// nothing. One lock guards the queue, the entries' done flags and every thread's end state, so
// that the user-interface thread can wait for "a hand-off is pending or the thread has ended"
// without a lost wake-up.
struct Queue {
  std::mutex lock;
  std::condition_variable mainWake;   // the user-interface thread: a hand-off or a thread's end
  std::condition_variable workerWake; // workers: their hand-off is done; other waiters: an end
  HandOff *head = nullptr;
  HandOff *tail = nullptr;
  bool wakePosted = false; // a drain is posted to the event loop and has not begun yet

  void push(HandOff *e) {
    if (tail)
      tail->next = e;
    else
      head = e;
    tail = e;
  }

  // Unlinks the first entry of OWNER (of anyone when OWNER is null).
  HandOff *take(const Thread *owner) {
    HandOff *prev = nullptr;
    for (HandOff *e = head; e; prev = e, e = e->next) {
      if (owner && e->owner != owner)
        continue;
      (prev ? prev->next : head) = e->next;
      if (tail == e)
        tail = prev;
      e->next = nullptr;
      return e;
    }
    return nullptr;
  }
};

// Never destroyed: workers that nobody stops (a listener that lives as long as the process) may
// still be waiting on it while the process exits.
Queue &queue() {
  static Queue *q = new Queue;
  return *q;
}

// The Thread whose body runs on this system thread; null on every other thread.
thread_local const Thread *currentWorker = nullptr;

bool onMainThread() {
  QCoreApplication *app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// Runs one taken entry on the user-interface thread. The entry is the worker's: after done is
// set under the lock, the worker may return and the entry is gone.
void run(std::unique_lock<std::mutex> &held, HandOff *e) {
  held.unlock();
  try {
    (*e->fn)();
  } catch (...) {
    e->error = std::current_exception();
  }
  held.lock();
  e->done = true;
  queue().workerWake.notify_all();
}

// What the event loop does when woken: carry out every pending hand-off.
void drain() {
  Queue &q = queue();
  std::unique_lock held(q.lock);
  q.wakePosted = false;
  while (HandOff *e = q.take(nullptr))
    run(held, e);
}

} // namespace

Thread::Thread() = default;

Thread::~Thread() {
  if (!started_ || joined_)
    return;
  if (!finished_.load()) {
    std::fputs("platform::Thread destroyed while its body runs\n", stderr);
    std::abort();
  }
  join();
}

void Thread::Start() {
  if (started_)
    throw std::logic_error("thread started twice");
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackSize);
  // Set before the body can run: the body reads it when it deletes itself.
  started_ = true;
  int rc = pthread_create(&handle_, &attr, &Thread::entry, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    started_ = false;
    throw std::system_error(rc, std::generic_category(), "cannot start a thread");
  }
}

void *Thread::entry(void *self) {
  auto *t = static_cast<Thread *>(self);
  currentWorker = t;
  try {
    t->EXECUTE();
  } catch (...) {
    t->fatal_ = std::current_exception();
    std::string text = dialogs::exceptionText(t->fatal_);
    if (QCoreApplication *app = QCoreApplication::instance())
      QMetaObject::invokeMethod(
          app, [text] { dialogs::showError(text); }, Qt::QueuedConnection);
    else
      std::fprintf(stderr, "%s\n", text.c_str());
  }
  if (!t->freeOnTerminate_) {
    Queue &q = queue();
    std::lock_guard held(q.lock);
    t->finished_.store(true);
    q.mainWake.notify_all();
    q.workerWake.notify_all();
  } else {
    // Nobody will join it: the system thread goes with the object.
    pthread_detach(pthread_self());
    t->joined_ = true;
    delete t;
  }
  return nullptr;
}

void Thread::SetFreeOnTerminate(bool value) {
  if (started_)
    throw std::logic_error("FreeOnTerminate set on a started thread");
  freeOnTerminate_ = value;
}

void Thread::WaitFor() { waitServing(false); }

void Thread::WaitForServingAll() { waitServing(true); }

void Thread::waitServing(bool everyWorker) {
  if (!started_)
    throw std::logic_error("wait for a thread that was never started");
  if (freeOnTerminate_)
    throw std::logic_error("wait for a thread that frees itself");
  if (joined_)
    return;
  Queue &q = queue();
  std::unique_lock held(q.lock);
  if (onMainThread()) {
    const Thread *only = everyWorker ? nullptr : this;
    for (;;) {
      if (HandOff *e = q.take(only)) {
        run(held, e);
        continue;
      }
      if (finished_.load())
        break;
      q.mainWake.wait(held);
    }
  } else {
    q.workerWake.wait(held, [this] { return finished_.load(); });
  }
  held.unlock();
  join();
}

void Thread::join() {
  pthread_join(handle_, nullptr);
  joined_ = true;
}

void Thread::Synchronize(const std::function<void()> &fn) {
  // A worker is never the user-interface thread; asking Qt only on other threads keeps workers
  // from getting a Qt thread object of their own.
  if (!currentWorker && onMainThread()) {
    fn();
    return;
  }
  QCoreApplication *app = QCoreApplication::instance();
  if (!app)
    throw std::logic_error("hand-off without an application object");
  Queue &q = queue();
  HandOff e{this, &fn, nullptr, nullptr, false};
  bool post;
  {
    std::lock_guard held(q.lock);
    q.push(&e);
    post = !q.wakePosted;
    q.wakePosted = true;
    q.mainWake.notify_all();
  }
  // One posted drain at a time: it takes every hand-off that is queued when it runs.
  if (post)
    QMetaObject::invokeMethod(
        app, [] { drain(); }, Qt::QueuedConnection);
  {
    std::unique_lock held(q.lock);
    q.workerWake.wait(held, [&e] { return e.done; });
  }
  if (e.error)
    std::rethrow_exception(e.error);
}

} // namespace platform
