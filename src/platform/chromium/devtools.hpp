// A client of the browser's DevTools protocol over its pipe: JSON messages
// framed by a NUL byte, commands with ids answered by replies, events, and
// target sessions named by a sessionId.
//
// Threading: one reader thread per client reads the pipe, completes the
// waiting commands and hands every event to the event handler, in the order
// the browser sent them. The handler runs on the reader thread and must not
// wait for the browser (it would wait for itself); commands may be sent from
// any thread.
#pragma once

#include "platform/types.hpp"

#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

namespace plat::devtools {

// An event: its method, parameters and the session it came from (empty for
// the browser's own connection).
struct Event {
  std::string method;
  Json params;
  std::string session;
};

// Largest message taken from the browser by default (screenshots are the
// large ones); a larger one is skipped.
inline constexpr size_t kMaxMessage = 64u << 20;

// The pipe's bytes cut into messages at their NUL ends, however the reads
// split them. A message longer than the limit is skipped up to its end and
// never held whole: a page can make the browser send one (a huge call), and
// the messages after it are still good.
class Framer {
 public:
  explicit Framer(size_t max_message) : max_(max_message) {}
  // Takes what one read gave and hands every message it completes within
  // the limit to `message`, in order.
  void feed(std::string_view bytes, const std::function<void(std::string_view)>& message);
  // Messages skipped so far for their length, the one being skipped counted.
  size_t skipped() const { return skipped_; }

 private:
  std::string buf_;
  size_t max_;
  bool skipping_ = false;  // inside a message over the limit, until its NUL
  size_t skipped_ = 0;
};

// What the client does with the events of one method, decided from the
// method alone before the message is parsed.
struct EventRule {
  size_t longest = kMaxMessage;  // a longer message is dropped unread
  bool unparsed = false;         // handed on as its text, to EventFilter::unparsed
};

// Which events reach the handler. A page can make the browser send events
// as large and as many as it likes (console calls, exceptions, calls of the
// binding), so they are sorted by the method read from the message's first
// member alone: with `only_listed`, an event of a method without a rule is
// dropped unread.
struct EventFilter {
  std::map<std::string, EventRule, std::less<>> rules;
  bool only_listed = false;
  // Takes the events of rules marked unparsed: their method and the
  // message as the browser wrote it, on the reader thread.
  std::function<void(const std::string& method, std::string_view text)> unparsed;
};

// The method of an event, read from the message's first member alone and
// nothing after it: none unless the message begins as the browser writes
// its events, {"method":"..." (a reply begins with its id).
std::optional<std::string> leading_method(std::string_view text);

// A reply of the browser to command `id`: its result object, or an error
// carrying the browser's message.
struct Reply {
  int64_t id;
  Result<Json> result;
};

// One message of the browser: a reply, an event, or nothing the client
// knows (not JSON, not an object, an id that is no integer): dropped.
using Message = std::variant<std::monostate, Reply, Event>;
Message read_message(std::string_view text);

class Client {
 public:
  using EventHandler = std::function<void(const Event&)>;
  using Done = std::function<void(Result<Json>)>;

  // Takes ownership of both descriptors (the same one may be given twice,
  // e.g. a socket). `on_closed` hears once, on the reader thread, why the
  // pipe ended. The reader thread is named "devtools-reader".
  Client(int read_fd, int write_fd, EventHandler on_event, std::function<void(const std::string&)> on_closed = {},
         size_t max_message = kMaxMessage, EventFilter filter = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends a command and waits for its reply: the result object, or an error
  // carrying the browser's message, a time-out or the end of the pipe.
  Result<Json> call(const std::string& method, Json params = Json::object(), const std::string& session = {},
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends a command without waiting; `done` (if any) hears its outcome on
  // the reader thread, or on the sending thread when sending failed.
  void send(const std::string& method, Json params = Json::object(), const std::string& session = {}, Done done = {});

  // Stops reading and fails every command still waiting. Idempotent.
  void close();
  bool open() const;

 private:
  void read_loop();
  void fail_all(const std::string& why);
  Status write_frame(const std::string& frame);
  void take(std::string_view text);
  void handle(Message message);

  int read_fd_;
  size_t max_message_;
  EventFilter filter_;
  size_t least_limit_ = SIZE_MAX;  // of the rules: a shorter message needs no look at its method first
  int write_fd_;
  int wake_[2] = {-1, -1};
  EventHandler on_event_;
  std::function<void(const std::string&)> on_closed_;

  mutable std::mutex mu_;
  bool closed_ = false;
  std::string closed_why_;
  int64_t next_id_ = 1;
  std::map<int64_t, Done> pending_;
  std::mutex write_mu_;
  std::thread reader_;
};

}  // namespace plat::devtools
