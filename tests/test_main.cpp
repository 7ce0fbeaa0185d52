// The test programs end as the shell itself ends: with `_exit`, once the
// results are written. A shell's threads are detached and may still run
// when its test is over (a toast set-up that waits on a child, an update
// loop asleep), so nothing process-wide is destroyed while they use it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define VEZA_LEAK_CHECK 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define VEZA_LEAK_CHECK 1
#endif
#ifdef VEZA_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
#ifdef VEZA_LEAK_CHECK
  // What the exit would have checked: a leak still fails the run.
  __lsan_do_leak_check();
#endif
  // Not std::_Exit: the thread sanitizer sees this one and still fails a
  // run in which it reported a race.
  ::_exit(failed);
}
