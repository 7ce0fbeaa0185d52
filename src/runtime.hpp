// The asynchronous runtime of the page commands that run as tasks: a fixed
// set of task workers, and a blocking pool that grows with its load for
// work that waits on the network or the disk. Both start on first use;
// handing work to them only queues it, so the event loop never waits.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

// Runs `task` on a task worker.
void spawn(std::function<void()> task);

// Runs `job` on a thread of the blocking pool.
void spawn_blocking_job(std::function<void()> job);

// Runs `fn` on the blocking pool; the future holds its result.
template <class F>
auto spawn_blocking(F fn) -> std::future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto done = task->get_future();
  spawn_blocking_job([task] { (*task)(); });
  return done;
}

// Starts a detached thread of its own for `body`; a thread that cannot be
// started ends the process with "failed to spawn thread".
void spawn_thread(std::function<void()> body);
