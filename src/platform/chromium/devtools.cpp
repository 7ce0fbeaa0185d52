/*
 * Speaks the DevTools protocol over a pair of pipe descriptors, with NUL-ended JSON frames in both
 * directions. send writes frames from any thread. A reader thread polls the read end and a wake
 * pipe, and feeds each chunk to a Framer that cuts out whole messages. take sorts each message by
 * its method against the filter, then read_message parses it and handle routes it. Replies meet
 * their callbacks through pending_, keyed by id under mu_. Whichever side closes first sets
 * closed_ and its reason once, wakes the reader, and fails every pending callback.
 */
#include "platform/chromium/devtools.hpp"

#include "platform/json_read.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>

namespace plat::devtools {

namespace {

// A browser that stops reading its end would block a writer for good.
constexpr int kWriteWaitMs = 10000;

void ignore_sigpipe() {
  // A browser that died turns a write into EPIPE instead of ending the program.
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::string sys_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

Client::Client(int read_fd, int write_fd, EventHandler on_event, std::function<void(const std::string&)> on_closed,
               size_t max_message, EventFilter filter)
    : read_fd_(read_fd),
      max_message_(max_message),
      filter_(std::move(filter)),
      write_fd_(write_fd),
      on_event_(std::move(on_event)),
      on_closed_(std::move(on_closed)) {
  // least_limit_ is the shortest length above which a rule could act on a message without a full
  // parse. An unparsed rule brings it to 0, so every message then has its method read first. Rules
  // with longest 4096 and 65536 give at most 4096.
  for (auto& [method, rule] : filter_.rules) least_limit_ = std::min(least_limit_, rule.unparsed ? 0 : rule.longest);
  ignore_sigpipe();
  // Without the wake pipe nothing could interrupt the reader's poll, so the client starts closed
  // and no reader thread is made.
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    wake_[0] = wake_[1] = -1;
    closed_ = true;
    closed_why_ = sys_error("cannot make the wake pipe");
    return;
  }
  ::fcntl(write_fd_, F_SETFL, ::fcntl(write_fd_, F_GETFL) | O_NONBLOCK);
  reader_ = std::thread([this] { read_loop(); });
}

Client::~Client() {
  close();
  // close skips the join when it runs on the reader thread, so that thread is still joinable here.
  // It must be detached, or destroying the std::thread would terminate the program.
  if (reader_.joinable()) reader_.detach();  // only when destroyed from its own reader
  // When both directions share one descriptor, it is closed only once.
  for (int fd : {read_fd_, write_fd_ == read_fd_ ? -1 : write_fd_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

bool Client::open() const {
  std::lock_guard lock(mu_);
  return !closed_;
}

void Client::close() {
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      closed_ = true;
      closed_why_ = "the DevTools client was closed";
    }
  }
  if (wake_[1] >= 0) {
    const char b = 1;
    (void)!::write(wake_[1], &b, 1);
  }
  // The reader is joined before pending callbacks are failed, so no reply is handed to a callback
  // after fail_all has run.
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
  fail_all("the DevTools client was closed");
}

void Client::fail_all(const std::string& why) {
  // The callbacks are swapped out and run with the lock released, so a callback may call send
  // without deadlocking on mu_.
  std::map<int64_t, Done> pending;
  {
    std::lock_guard lock(mu_);
    pending.swap(pending_);
  }
  for (auto& [id, done] : pending)
    if (done) done(Error{why});
}

Status Client::write_frame(const std::string& frame) {
  std::lock_guard lock(write_mu_);
  size_t off = 0;
  // A partial write continues from off. write_mu_ keeps frames from two threads from interleaving.
  while (off < frame.size()) {
    ssize_t n = ::write(write_fd_, frame.data() + off, frame.size() - off);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The pipe is full: wait up to kWriteWaitMs for room, then give up.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{write_fd_, POLLOUT, 0};
      int r = ::poll(&p, 1, kWriteWaitMs);
      if (r > 0) continue;
      if (r < 0 && errno == EINTR) continue;
      return Status::fail("the browser does not read its pipe");
    }
    return Status::fail(sys_error("writing to the browser"));
  }
  return {};
}

void Client::send(const std::string& method, Json params, const std::string& session, Done done) {
  Json msg = {{"id", 0}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) msg["sessionId"] = session;
  int64_t id;
  {
    std::lock_guard lock(mu_);
    if (closed_) {
      std::string why = closed_why_;
      if (done) done(Error{why});
      return;
    }
    id = next_id_++;
    // The callback is registered before the frame is written, so a reply that the reader reads at
    // once always finds it.
    pending_[id] = std::move(done);
  }
  msg["id"] = id;
  // The replace handler turns invalid UTF-8 into replacement characters instead of throwing. The
  // trailing NUL ends the frame for the browser.
  std::string frame = msg.dump(-1, ' ', false, Json::error_handler_t::replace);
  frame.push_back('\0');
  if (Status s = write_frame(frame); !s) {
    // The entry may already be gone if the reader failed it. Otherwise it is taken out here and
    // run after the lock is dropped.
    Done mine;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(id);
      if (it != pending_.end()) {
        mine = std::move(it->second);
        pending_.erase(it);
      }
      // A frame cut short leaves the stream unreadable for the browser.
      if (!closed_) {
        closed_ = true;
        closed_why_ = s.error();
      }
    }
    if (wake_[1] >= 0) {
      const char b = 1;
      (void)!::write(wake_[1], &b, 1);
    }
    if (mine) mine(Error{s.error()});
  }
}

Result<Json> Client::call(const std::string& method, Json params, const std::string& session,
                          std::chrono::milliseconds timeout) {
  // The promise is shared because the callback can run after call has returned on a timeout. A
  // late reply or a later close then completes the abandoned promise.
  auto done = std::make_shared<std::promise<Result<Json>>>();
  auto future = done->get_future();
  auto once = std::make_shared<std::once_flag>();
  send(method, std::move(params), session, [done, once](Result<Json> r) {
    std::call_once(*once, [&] { done->set_value(std::move(r)); });
  });
  // On timeout the entry stays in pending_ until a reply or a close takes it.
  if (future.wait_for(timeout) != std::future_status::ready)
    return Error{"the browser did not answer " + method + " in time"};
  return future.get();
}

// Splits a byte stream into NUL-ended messages across calls. A message wholly inside one chunk is
// handed on without copying. A message that would exceed max_ is dropped, and skipping_ discards
// the rest of it up to its NUL. With max_ 10 and chunks "abc" then "defghijkl\0x", 3+9 > 10, so
// that message is skipped and counted, and "x" starts the next one.
void Framer::feed(std::string_view bytes, const std::function<void(std::string_view)>& message) {
  while (!bytes.empty()) {
    const size_t nul = bytes.find('\0');
    if (skipping_) {
      if (nul == std::string_view::npos) return;
      skipping_ = false;
      bytes.remove_prefix(nul + 1);
      continue;
    }
    const size_t take = nul == std::string_view::npos ? bytes.size() : nul;
    if (buf_.size() + take > max_) {
      buf_.clear();
      buf_.shrink_to_fit();  // the bytes of a huge message are not kept for the next one
      skipping_ = true;
      ++skipped_;
      continue;
    }
    if (nul == std::string_view::npos) {
      buf_.append(bytes);
      return;
    }
    if (buf_.empty()) {
      message(bytes.substr(0, nul));
    } else {
      buf_.append(bytes.substr(0, nul));
      message(buf_);
      buf_.clear();
    }
    bytes.remove_prefix(nul + 1);
  }
}

namespace {

// Reads up to the value of the first member and stops there: a long
// message costs no more than a short one.
class FirstMember final : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::string> method;

  // Only the outermost object is accepted; a nested object stops the parse.
  bool start_object(std::size_t) override { return !in_object_ && (in_object_ = true); }
  // Any other key stops the parse, so a method is found only when it is the first member.
  bool key(string_t& k) override { return k == "method"; }
  // A bare top-level string is not taken. Either way, parsing stops after this value.
  bool string(string_t& s) override {
    if (in_object_) method = std::move(s);
    return false;
  }
  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool end_object() override { return false; }
  bool start_array(std::size_t) override { return false; }
  bool end_array() override { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool in_object_ = false;
};

}  // namespace

// The method is read without parsing when the text starts with the exact prefix and the name has
// only printable characters and no backslash. {"method":"Page.loadEventFired",...} gives
// Page.loadEventFired this way. Otherwise the SAX reader handles spaces and escapes, still
// stopping after the first member.
std::optional<std::string> leading_method(std::string_view text) {
  // As the browser writes every event, with a plain name: read here, in a
  // few steps per event however many a page makes the browser send.
  constexpr std::string_view head = "{\"method\":\"";
  if (text.starts_with(head)) {
    const size_t end = text.find('"', head.size());
    const std::string_view name = text.substr(head.size(), end - head.size());
    // end is checked together with name: with no closing quote, substr took the rest of the text.
    if (end != std::string_view::npos &&
        std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '\\'; }))
      return std::string(name);
  }
  FirstMember first;
  (void)Json::sax_parse(text.begin(), text.end(), &first);
  return std::move(first.method);
}

// Rules are keyed by method, so the method is read cheaply first whenever a rule could act on the
// message unparsed. Otherwise the message is parsed once, and an event is sorted afterwards.
void Client::take(std::string_view text) {
  // What to do with an event, from its method: true when it was dealt with
  // here (dropped, or handed on unparsed).
  auto sorted = [&](const std::string& method) {
    auto rule = filter_.rules.find(method);
    // A method with no rule is dropped only when the filter accepts listed methods alone.
    if (rule == filter_.rules.end()) return filter_.only_listed;
    // The message is longer than the rule allows, so it is dropped unread.
    if (text.size() > rule->second.longest) return true;
    if (!rule->second.unparsed) return false;
    if (filter_.unparsed) filter_.unparsed(method, text);
    return true;
  };
  // Short messages, when no rule needs their method first, are read at
  // once: the replies and the browser's small events.
  if (filter_.only_listed || text.size() > least_limit_)
    if (const auto method = leading_method(text); method && sorted(*method)) return;
  // Replies get here, since their first member is not method, and so do events that sorting kept.
  Message message = read_message(text);
  // An event not written method first is sorted only now.
  if (auto* ev = std::get_if<Event>(&message); ev && sorted(ev->method)) return;
  handle(std::move(message));
}

// A message with an integer id is a reply, even if it also has a method. An error member wins over
// result, and a result that is not an object becomes an empty object. Unparsable or other-shaped
// text gives a default Message.
Message read_message(std::string_view text) {
  Json msg = Json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return {};
  if (const Json* id = json::find(msg, "id")) {
    if (!id->is_number_integer()) return {};
    const int64_t n = id->get<int64_t>();
    if (const Json* err = json::find(msg, "error")) {
      const Json* m = json::find(*err, "message");
      return Reply{n, Error{m && m->is_string() ? m->get<std::string>() : "the browser refused the command"}};
    }
    // msg is not const, so the result is moved out instead of copied.
    Json* res = msg.contains("result") ? &msg["result"] : nullptr;
    return Reply{n, res && res->is_object() ? std::move(*res) : Json::object()};
  }
  const Json* method = json::find(msg, "method");
  if (!method || !method->is_string()) return {};
  Event ev;
  ev.method = method->get<std::string>();
  if (Json* params = msg.contains("params") ? &msg["params"] : nullptr; params && params->is_object())
    ev.params = std::move(*params);
  else
    ev.params = Json::object();
  if (const Json* session = json::find(msg, "sessionId"); session && session->is_string())
    ev.session = session->get<std::string>();
  return ev;
}

void Client::handle(Message message) {
  if (auto* ev = std::get_if<Event>(&message)) {
    if (on_event_) on_event_(*ev);
    return;
  }
  auto* reply = std::get_if<Reply>(&message);
  if (!reply) return;
  Done done;
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(reply->id);
    if (it == pending_.end()) return;  // answered already, or timed out
    done = std::move(it->second);
    pending_.erase(it);
  }
  if (done) done(std::move(reply->result));
}

void Client::read_loop() {
  ::pthread_setname_np(::pthread_self(), "devtools-reader");
  // The Framer lives on this thread only, so its buffer needs no lock.
  Framer framer(max_message_);
  char chunk[65536];
  std::string why;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (closed_) {
        why = closed_why_;
        break;
      }
    }
    // Polling the wake pipe too lets close or a failed send wake the reader without any data from
    // the browser.
    pollfd p[2] = {{read_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      why = sys_error("waiting for the browser");
      break;
    }
    if (p[1].revents) continue;  // woken: the flag above decides
    ssize_t n = ::read(read_fd_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      why = n == 0 ? "the browser closed its pipe" : sys_error("reading from the browser");
      break;
    }
    framer.feed(std::string_view(chunk, static_cast<size_t>(n)),
                [this](std::string_view text) { take(text); });
  }
  // Only the side that sets closed_ first reports. on_closed_ therefore fires when the browser
  // side ended the client, not after close or a failed send, since those set closed_ themselves.
  bool report = false;
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      closed_ = true;
      closed_why_ = why;
      report = true;
    }
  }
  fail_all(why);
  if (report && on_closed_) on_closed_(why);
}

}  // namespace plat::devtools
