/*
 * Runs a callable on a fresh thread whose stack size the caller picks, names that thread, and
 * blocks until the callable returns. The call therefore behaves like a synchronous call made on a
 * stack of a different size.
 */
#include "context/stack_thread.hpp"

#include <pthread.h>

#include <cstring>

namespace ctx {

namespace {

struct Job {
  const char* name;
  const std::function<void()>* body;
};

void* trampoline(void* p) {
  auto* job = static_cast<Job*>(p);
  pthread_setname_np(pthread_self(), job->name);
  (*job->body)();
  return nullptr;
}

}  // namespace

bool run_with_stack(std::size_t stack_bytes, const char* name, const std::function<void()>& body, std::string* error) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  Job job{name, &body};
  if (rc == 0) rc = pthread_create(&thread, &attr, trampoline, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    if (error) *error = std::strerror(rc);
    return false;
  }
  // The thread reads `job` and `body` from this frame, so the join has to come before the return.
  // It is also what makes the call block until the work has finished.
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace ctx
