// Test helpers for the thread tests: a thread whose body the test gives, and a one-shot gate.
#pragma once

#include "platform/thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace testplatform {

// A thread whose body is a function given by the test.
class Worker : public platform::Thread {
public:
  explicit Worker(std::function<void(Worker &)> body, std::atomic<bool> *destroyed = nullptr)
      : body_(std::move(body)), destroyed_(destroyed) {}
  ~Worker() override {
    if (destroyed_)
      destroyed_->store(true);
  }

protected:
  void EXECUTE() override { body_(*this); }

private:
  std::function<void(Worker &)> body_;
  std::atomic<bool> *destroyed_;
};

// A one-shot gate between the test and a body.
class Gate {
public:
  void open() {
    std::lock_guard held(lock_);
    open_ = true;
    wake_.notify_all();
  }
  // Bounded, so that a fault shows as a failed test rather than a hung one.
  bool wait() {
    std::unique_lock held(lock_);
    return wake_.wait_for(held, std::chrono::seconds(10), [this] { return open_; });
  }

private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool open_ = false;
};

} // namespace testplatform
