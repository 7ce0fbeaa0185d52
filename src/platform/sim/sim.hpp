// Control of the simulated desktop: how tests and the console set up its
// world, drive the events the program reacts to, read back every operation
// the program asked of it, and make single operations fail.
//
// Every event is a JSON object with a member "do" naming it (the console's
// input lines are exactly these objects, see docs/console.md). Every
// operation is recorded as a JSON object with a member "op".
#pragma once

#include "platform/app.hpp"
#include "platform/types.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace plat::sim {

// A fresh desktop for one test: default world, real clock, no console,
// no recorded operations, no pending failures. Must not be called while an
// application runs.
void reset();

// Console mode (the program's default when no test reset the desktop):
// events are read from standard input and operations written to standard
// output, one JSON object a line.
bool console_mode();

// The console's reader: answers the event lines of `in` through `out`, one
// JSON text a call, and returns at the end of input once every page call
// has had its answer. `out` may be called from several threads at once.
void console_read(std::istream& in, const std::function<void(const std::string&)>& out);

// Sends one event. Events that act on the running application are applied
// on the event-loop thread; `drive` returns once the event was handled.
// Returns the event's answer: null for most, the reply for "invoke"
// (see `invoke`), {"error": text} for a malformed event.
Json drive(const Json& event);

// A page call; the future holds {"ok": bool, "value"/"error": ...}, or null
// when the bridge dropped the call without answering, or {"error": text}
// when the event cannot be applied.
std::future<Json> invoke(const Json& call);
// The same with the answer handed to `done` on whichever thread answers
// (at once for the inline commands); fails, and never calls `done`, when
// the event cannot be applied (a member of the wrong type). The second form
// takes the arguments over instead of copying them.
Status invoke_then(const Json& call, std::function<void(Json)> done);
Status invoke_then(Json&& call, std::function<void(Json)> done);
// The same, waiting up to `timeout`; nullopt when no answer arrived.
std::optional<Json> invoke_wait(const Json& call, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Closes the browser that the Chromium web view keeps between starts.
void end_webviews();

// The application that runs on the desktop, if any.
std::optional<App> running();

// Recorded operations, oldest first.
std::vector<Json> ops();
void clear_ops();
// Operations whose "op" equals `name`.
std::vector<Json> ops_named(const std::string& name);
// Called for every operation as it is recorded (any thread).
void on_op(std::function<void(const Json&)> listener);

// Waits until the event loop has run everything queued so far.
void settle();
// Number of jobs waiting for the event loop (0 when no application runs);
// lets a test that holds the loop see that its callers are queued behind it.
size_t queued();
// Waits (up to `timeout`) until `pred` holds, settling in between.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The virtual clock: once switched on, now_unix_ms() and sleep_ms() follow it
// and only `advance` moves it on. A sleep that began on the real clock goes
// on there, for its whole length from the switch; this returns once every
// such sleeper is asleep on the virtual clock.
void use_virtual_clock(int64_t start_unix_ms);
// Moves the clock on by `ms`, deadline by deadline for at most
// kMaxAdvanceSteps of them, then to the end at once; returns once every
// sleeper it woke has slept again or ended.
inline constexpr int kMaxAdvanceSteps = 1'000;
void advance(int64_t ms);
// Number of threads currently asleep on the virtual clock.
int sleepers();
// Those of them asleep for a sleep of `ms` milliseconds: one kind of loop.
int sleepers(uint64_t ms);

}  // namespace plat::sim
