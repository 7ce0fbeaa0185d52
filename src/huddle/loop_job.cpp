#include "huddle/loop_job.hpp"

#include <future>
#include <memory>

bool run_on_loop(const plat::App& app, const std::function<void()>& job) {
  if (app.on_loop_thread()) {
    job();
    return true;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  if (!app.post([&job, done] {
        job();
        done->set_value();
      }))
    return false;
  // A loop that stops drops its queue: the promise breaks and the job never ran.
  try {
    ended.get();
  } catch (const std::future_error&) {
    return false;
  }
  return true;
}
