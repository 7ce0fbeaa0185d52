/*
 * Backs spawn and spawn_blocking_job with one process-wide Runtime whose mutex guards both queues.
 * The first spawn starts between 2 and 16 detached workers that take tasks forever. Each blocking
 * job starts another thread when queued jobs outnumber idle blocking threads, and idle ones end on
 * their own. A thread that cannot start ends the process.
 */
#include "runtime.hpp"

#include "platform/system.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// An idle blocking thread waits this long for more work before it ends.
constexpr auto kBlockingKeepAlive = std::chrono::seconds(10);

struct Runtime {
  std::mutex mu;
  std::condition_variable task_cv;
  std::deque<std::function<void()>> tasks;
  bool workers_started = false;

  std::condition_variable blocking_cv;
  std::deque<std::function<void()>> jobs;
  unsigned idle_blocking = 0;
};

Runtime& runtime() {
  // Lives for the process: its threads are never joined.
  static Runtime* rt = new Runtime();
  return *rt;
}

unsigned worker_count() {
  const unsigned hw = std::thread::hardware_concurrency();
  // hardware_concurrency returns 0 when the count is unknown, and the clamp then gives 2. A
  // 64-core machine gets 16.
  return std::clamp(hw, 2u, 16u);
}

void worker_loop(Runtime& rt) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(rt.mu);
      rt.task_cv.wait(lock, [&] { return !rt.tasks.empty(); });
      task = std::move(rt.tasks.front());
      rt.tasks.pop_front();
    }
    task();
  }
}

void blocking_loop(Runtime& rt) {
  std::unique_lock lock(rt.mu);
  for (;;) {
    // idle_blocking counts the threads inside wait_for, which spawn_blocking_job compares with the
    // queue length. A timeout with the queue still empty returns and ends the thread.
    ++rt.idle_blocking;
    const bool got = rt.blocking_cv.wait_for(lock, kBlockingKeepAlive, [&] { return !rt.jobs.empty(); });
    --rt.idle_blocking;
    if (!got) return;
    auto job = std::move(rt.jobs.front());
    rt.jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // its captures go before the thread waits again
    lock.lock();
  }
}

}  // namespace

void spawn_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    plat::fatal("failed to spawn thread");
  }
}

void spawn(std::function<void()> task) {
  Runtime& rt = runtime();
  bool start = false;
  {
    std::lock_guard lock(rt.mu);
    rt.tasks.push_back(std::move(task));
    start = !rt.workers_started;
    rt.workers_started = true;
  }
  // The workers start outside the lock. The task is already queued, so whichever worker wakes
  // first takes it.
  if (start)
    for (unsigned i = 0; i < worker_count(); ++i) spawn_thread([&rt] { worker_loop(rt); });
  rt.task_cv.notify_one();
}

void spawn_blocking_job(std::function<void()> job) {
  Runtime& rt = runtime();
  bool grow = false;
  {
    std::lock_guard lock(rt.mu);
    rt.jobs.push_back(std::move(job));
    // Every queued job beyond the idle threads gets a thread of its own.
    grow = rt.jobs.size() > rt.idle_blocking;
  }
  rt.blocking_cv.notify_one();
  if (grow) spawn_thread([&rt] { blocking_loop(rt); });
}
