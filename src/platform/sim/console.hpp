// The console's line handler, apart from standard input and output so that
// tests and fuzzers can drive it one line at a time: a line in, its answer
// lines out. Operations are not its answers: they reach the desktop's
// listeners (console_start writes them out).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace plat::sim {

// Page calls in flight at once; the next line is read once one is answered,
// so a session that sends calls faster than tasks end holds no more.
inline constexpr size_t kMaxCallsInFlight = 1024;

class ConsoleLines {
 public:
  // `out` gets one answer line at a time, from the handling thread or, for
  // the replies of task commands, from the thread that answers.
  using Out = std::function<void(const std::string& line)>;
  explicit ConsoleLines(Out out);

  // Answers one input line: an event's answer, a page call's reply (now or
  // later, or none when the bridge drops the call), or {"error":...}.
  void handle(std::string_view line);
  // Waits until every page call handed on so far was answered or dropped.
  void drain();

 private:
  struct Flight;
  std::shared_ptr<Flight> flight_;
};

}  // namespace plat::sim
