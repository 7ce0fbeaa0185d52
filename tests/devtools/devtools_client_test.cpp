// The DevTools client against a fake browser on the other end of a socket
// pair, and once against the real browser.
#include "platform/chromium/browser_process.hpp"
#include "platform/chromium/devtools.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

using plat::Json;
using plat::devtools::Client;
using plat::devtools::Event;

namespace {

// The browser's end: reads NUL-framed messages and writes raw bytes.
class FakePeer {
 public:
  // Takes the browser's end of the socket pair and owns it: shut closes it and the destructor
  // calls shut, so nothing else should close this descriptor.
  explicit FakePeer(int fd) : fd_(fd) {}
  ~FakePeer() { shut(); }
  // Returns the next message parsed from the bytes before its NUL, or null when the read fails or
  // the stream ends first; tests use a non-null result to know the client has written a command.
  Json next() {
    std::string msg;
    // One byte per read, so nothing past the NUL is taken from the socket; the next message stays
    // there for the next call.
    for (char c; ::read(fd_, &c, 1) == 1;) {
      if (c == '\0') return Json::parse(msg);
      msg.push_back(c);
    }
    return nullptr;
  }
  // Asserts the whole buffer went out in one write; a failed ASSERT here returns from raw only,
  // not from the test.
  void raw(const std::string& bytes) { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Non-blocking and without SIGPIPE: returns the byte count or -1 instead of hanging on a full
  // socket or killing the process when the client's end is gone.
  ssize_t try_raw(const std::string& bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL); }
  // Adds the NUL the client's framing cuts messages on.
  void frame(const Json& j) { raw(j.dump() + std::string(1, '\0')); }
  // Setting fd_ to -1 makes a second shut, and the destructor after it, do nothing; closing this
  // end is what the client reads as the browser's pipe ending.
  void shut() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class DevtoolsThreaded : public ::testing::Test {
 protected:
  static constexpr size_t kLimit = 1u << 20;
  static constexpr size_t kCallLimit = 1000;  // of Runtime.bindingCalled events
  void SetUp() override {
    int sv[2];
    // A stream socket lets the peer split one message over writes or join several in one, which
    // the tests below use.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    peer_ = std::make_unique<FakePeer>(sv[1]);
    // The same descriptor serves for reading and writing, since one socket end does both; the real
    // browser gives two pipes instead.
    client_ = std::make_unique<Client>(
        sv[0], sv[0],
        [this](const Event& e) {
          std::lock_guard lock(mu_);
          events_.push_back(e);
          cv_.notify_all();
        },
        [this](const std::string& why) {
          std::lock_guard lock(mu_);
          closed_.push_back(why);
          cv_.notify_all();
        },
        kLimit, filter());
  }

  // Called from SetUp, after the fixture is fully built, so an override in a derived fixture is
  // the one used.
  virtual plat::devtools::EventFilter filter() {
    plat::devtools::EventFilter f;
    // Only this method gets a length rule: over 1000 bytes it is dropped, while other events are
    // held only to kLimit, 1 MiB.
    f.rules["Runtime.bindingCalled"].longest = kCallLimit;
    return f;
  }

  // Waits up to five seconds for at least n events and returns false on a timeout; tests that need
  // an exact count check the size afterwards.
  bool wait_events(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return events_.size() >= n; });
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  // Filled only by the unparsed hook of the listed fixture below.
  std::vector<std::string> unparsed_;  // method, a space, the text
  std::vector<std::string> closed_;
  std::unique_ptr<FakePeer> peer_;
  // Last, so destroyed first: its reader thread writes the records above until it is joined.
  std::unique_ptr<Client> client_;
};

TEST_F(DevtoolsThreaded, CommandsCarryIdsAndSessionsAndGetTheirOwnReplies) {
  // Each call blocks on its own thread while the test plays the browser; neither can finish before
  // the peer answers.
  auto a = std::async(std::launch::async, [&] { return client_->call("Browser.getVersion"); });
  auto b = std::async(std::launch::async, [&] { return client_->call("Runtime.evaluate", {{"expression", "1"}}, "S1"); });
  // The two threads race, so the messages may come in either order; they are told apart by method.
  Json first = peer_->next(), second = peer_->next();
  Json browser = first["method"] == "Browser.getVersion" ? first : second;
  Json paged = first["method"] == "Browser.getVersion" ? second : first;
  // A call without a session sends no sessionId member at all, not an empty one.
  EXPECT_FALSE(browser.contains("sessionId"));
  EXPECT_EQ(paged["sessionId"], "S1");
  EXPECT_EQ(paged["params"]["expression"], "1");
  // Distinct ids are what let each reply find its own caller.
  EXPECT_NE(browser["id"], paged["id"]);
  // Answered in the other order, and the error reply in one write with an event.
  peer_->raw(Json{{"id", paged["id"]}, {"error", {{"code", -32000}, {"message", "No such context"}}}}.dump() +
             std::string(1, '\0') + Json{{"method", "Page.loadEventFired"}, {"params", {{"timestamp", 1}}}}.dump() +
             std::string(1, '\0'));
  // One reply split over two writes.
  const std::string reply = Json{{"id", browser["id"]}, {"result", {{"product", "Chrome/1"}}}}.dump();
  // Cuts the reply after 7 bytes, inside the message, so the client must hold the partial frame
  // until its NUL arrives.
  peer_->raw(reply.substr(0, 7));
  peer_->raw(reply.substr(7) + std::string(1, '\0'));
  // The error reply fails the call, and its message becomes the error text.
  auto rb = b.get();
  ASSERT_FALSE(rb);
  EXPECT_EQ(rb.error(), "No such context");
  auto ra = a.get();
  ASSERT_TRUE(ra) << ra.error();
  EXPECT_EQ((*ra)["product"], "Chrome/1");
  // The event sent in the same write as the error reply is still delivered.
  ASSERT_TRUE(wait_events(1));
  EXPECT_EQ(events_[0].method, "Page.loadEventFired");
}

TEST_F(DevtoolsThreaded, EventsArriveInOrderWithTheirSessionAndBadMessagesAreDropped) {
  // Four messages that are no event and no reply: not JSON, an array, an id that is not a number,
  // and neither id nor method; none gives an event.
  peer_->raw(std::string("not json") + '\0' + "[1,2]" + '\0' + R"({"id":"x"})" + '\0' + R"({"params":{}})" + '\0');
  peer_->frame({{"method", "Target.attachedToTarget"}, {"params", {{"sessionId", "S2"}}}});
  peer_->frame({{"method", "Runtime.bindingCalled"}, {"params", {{"payload", "p"}}}, {"sessionId", "S2"}});
  peer_->frame({{"method", "Page.frameNavigated"}, {"params", "not an object"}, {"sessionId", "S2"}});
  ASSERT_TRUE(wait_events(3));
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[0].method, "Target.attachedToTarget");
  // A sessionId inside params does not count; only the top-level member sets the event's session.
  EXPECT_EQ(events_[0].session, "");
  EXPECT_EQ(events_[1].session, "S2");
  EXPECT_EQ(events_[1].params["payload"], "p");
  EXPECT_TRUE(events_[2].params.is_object());
  EXPECT_TRUE(client_->open());
}

TEST_F(DevtoolsThreaded, ABrowserThatNeverAnswersTimesOutAndItsLateReplyIsIgnored) {
  // A 100 ms wait with no reply coming: the call fails with a message mentioning time.
  auto r = client_->call("Page.navigate", {{"url", "about:blank"}}, "", std::chrono::milliseconds(100));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("in time"), std::string::npos);
  // The command was written even though its call already gave up.
  Json sent = peer_->next();
  // The late reply for the abandoned id must match nothing and must not break the reader.
  peer_->frame({{"id", sent["id"]}, {"result", Json::object()}});
  // The client still works after the stray reply.
  auto again = std::async(std::launch::async, [&] { return client_->call("Browser.getVersion"); });
  Json next = peer_->next();
  // The next command gets a new id, so the stale reply could not have been taken for it.
  EXPECT_NE(next["id"], sent["id"]);
  peer_->frame({{"id", next["id"]}, {"result", {{"ok", true}}}});
  EXPECT_TRUE(again.get());
}

TEST_F(DevtoolsThreaded, ABrowserThatDiesFailsWaitingAndLaterCommandsAtOnce) {
  auto waiting = std::async(std::launch::async, [&] { return client_->call("Browser.getVersion"); });
  std::promise<std::string> async_done;
  // Waits until the call is written, so it is pending when the pipe ends.
  ASSERT_FALSE(peer_->next().is_null());
  client_->send("Target.createTarget", {{"url", "about:blank"}}, "", [&](plat::Result<Json> r) {
    async_done.set_value(r ? "ok" : r.error());
  });
  ASSERT_FALSE(peer_->next().is_null());
  // Closing the peer's end is what the client's reader sees as the end of stream.
  peer_->shut();
  auto r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the browser closed its pipe");
  EXPECT_EQ(async_done.get_future().get(), "the browser closed its pipe");
  {
    std::unique_lock lock(mu_);
    // The close handler runs on the client's side asynchronously; waiting for it orders the open()
    // check after it.
    ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(5), [&] { return !closed_.empty(); }));
  }
  EXPECT_FALSE(client_->open());
  // Even with a five-second wait, a command after the end fails with the same text as the pending
  // ones, not with a timeout.
  auto later = client_->call("Browser.getVersion", Json::object(), "", std::chrono::seconds(5));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), "the browser closed its pipe");
  std::lock_guard lock(mu_);
  // The end of the pipe is reported once only.
  EXPECT_EQ(closed_.size(), 1u);
}

TEST_F(DevtoolsThreaded, ClosingFailsWaitingCommandsWithoutReportingAnEndOfPipe) {
  auto waiting = std::async(std::launch::async, [&] { return client_->call("Browser.getVersion"); });
  ASSERT_FALSE(peer_->next().is_null());
  client_->close();
  // A second close must do nothing harmful.
  client_->close();
  auto r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the DevTools client was closed");
  std::lock_guard lock(mu_);
  // Closing from this side is not reported through the close handler.
  EXPECT_TRUE(closed_.empty());
}

// A page can make the browser send a message of any size (a call of 100
// MB): it is skipped, and the connection goes on with the next message.
TEST_F(DevtoolsThreaded, AMessageBeyondTheLimitIsSkippedAndTheConnectionGoesOn) {
  auto waiting = std::async(std::launch::async, [&] { return client_->call("Browser.getVersion"); });
  Json sent = peer_->next();
  ASSERT_FALSE(sent.is_null());
  // A reply of the right id inside the huge message must not count.
  const std::string huge = Json{{"id", sent["id"]}, {"result", {{"blob", std::string(4 * kLimit, 'x')}}}}.dump();
  // On its own thread because the socket cannot hold 4 MiB: the write blocks until the client
  // reads, and the test must be free to wait on the call meanwhile.
  std::thread writer([&] {
    peer_->raw(huge + std::string(1, '\0'));
    peer_->frame({{"method", "Runtime.bindingCalled"}, {"params", {{"payload", "after"}}}});
    peer_->frame({{"id", sent["id"]}, {"result", {{"product", "Chrome/1"}}}});
  });
  auto r = waiting.get();
  writer.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["product"], "Chrome/1");
  ASSERT_TRUE(wait_events(1));
  EXPECT_EQ(events_[0].params["payload"], "after");
  EXPECT_TRUE(client_->open());
  std::lock_guard lock(mu_);
  EXPECT_TRUE(closed_.empty());
}

// A page makes the browser send calls as large as it likes: over their
// limit they are dropped unread, while other messages of that size pass.
TEST_F(DevtoolsThreaded, AnEventOverItsMethodsLimitIsDroppedUnreadAndOthersOfItsSizePass) {
  // 2000 bytes: over the 1000-byte rule for page calls, far under kLimit.
  const std::string big(2 * kCallLimit, 'x');
  auto waiting = std::async(std::launch::async, [&] { return client_->call("Page.captureScreenshot"); });
  Json sent = peer_->next();
  ASSERT_FALSE(sent.is_null());
  // Dropped; the console event of the same size passes since its method has no rule, and so does
  // the reply, as replies are not held to event rules.
  peer_->frame({{"method", "Runtime.bindingCalled"}, {"params", {{"payload", big}}}});
  peer_->frame({{"method", "Runtime.consoleAPICalled"}, {"params", {{"text", big}}}});
  peer_->frame({{"method", "Runtime.bindingCalled"}, {"params", {{"payload", "small"}}}});
  peer_->frame({{"id", sent["id"]}, {"result", {{"data", big}}}});
  auto r = waiting.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["data"], big);
  ASSERT_TRUE(wait_events(2));
  std::lock_guard lock(mu_);
  // Exactly two, so the oversized call never arrived even late.
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].method, "Runtime.consoleAPICalled");
  EXPECT_EQ(events_[1].params["payload"], "small");
}

// Only the events listed reach the handler, those marked unparsed as the
// text the browser wrote; replies pass whatever the filter says.
class DevtoolsListedThreaded : public DevtoolsThreaded {
 protected:
  plat::devtools::EventFilter filter() override {
    plat::devtools::EventFilter f;
    // An empty rule lists the method with default limits.
    f.rules["Page.loadEventFired"] = {};
    // The second field marks calls as handed on unparsed, through the hook below, not through the
    // event handler.
    f.rules["Runtime.bindingCalled"] = {kCallLimit, true};
    // Methods not in rules are dropped.
    f.only_listed = true;
    // Gets the method and the message text as the browser wrote it; it takes mu_ because the test
    // reads unparsed_ under that lock.
    f.unparsed = [this](const std::string& method, std::string_view text) {
      std::lock_guard lock(mu_);
      unparsed_.push_back(method + " " + std::string(text));
    };
    return f;
  }
};

TEST_F(DevtoolsListedThreaded, EventsOfOtherMethodsAreDroppedAndCallsHandedOnAsTheirText) {
  auto waiting = std::async(std::launch::async, [&] { return client_->call("Browser.getVersion"); });
  Json sent = peer_->next();
  ASSERT_FALSE(sent.is_null());
  const std::string call = R"({"method":"Runtime.bindingCalled","params":{"payload":"{\"id\":1}"}})";
  // Same method, but params come first, so the method is not at the start; the expected list shows
  // it is still handed on as its own text.
  const std::string late = R"({"params":{"payload":"p"},"method":"Runtime.bindingCalled"})";
  peer_->raw(R"({"method":"Runtime.consoleAPICalled","params":{"args":[1]}})" + std::string(1, '\0') +
             R"({"params":{},"method":"Runtime.exceptionThrown"})" + std::string(1, '\0') + call +
             std::string(1, '\0') + late + std::string(1, '\0'));
  // Dropped for its length even though its method is handed on unparsed.
  peer_->frame({{"method", "Runtime.bindingCalled"}, {"params", {{"payload", std::string(2 * kCallLimit, 'x')}}}});
  peer_->frame({{"id", sent["id"]}, {"result", {{"product", "Chrome/1"}}}});
  peer_->frame({{"method", "Page.loadEventFired"}, {"params", {{"timestamp", 1}}}});
  ASSERT_TRUE(waiting.get());
  // The load event was written last; the test relies on earlier messages having been handled once
  // it is in, so unparsed_ is complete here.
  ASSERT_TRUE(wait_events(1));
  std::lock_guard lock(mu_);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].method, "Page.loadEventFired");
  // One not written method first is read, then handed on as its text all the same.
  EXPECT_EQ(unparsed_, (std::vector<std::string>{"Runtime.bindingCalled " + call, "Runtime.bindingCalled " + late}));
}

// The method as the browser writes an event, first; read no further.
TEST(DevtoolsLeadingMethod, ReadsOnlyAFirstMemberNamedMethod) {
  using plat::devtools::leading_method;
  // Accepted only when the first member is named method with a string value; escapes are decoded,
  // text that is not valid JSON string content is refused, and the rest of the message is never
  // read.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"method":"Runtime.bindingCalled","params":{}})", "Runtime.bindingCalled"},
      {" {\n \"method\" : \"A.b\" }", "A.b"},
      {R"({"\u006dethod":"A\u002eb"})", "A.b"},
      {R"({"method":"A\u002eb"})", "A.b"},
      {"{\"method\":\"\xC3\xA9\"}", "\xC3\xA9"},
      {"{\"method\":\"A\x01\"}", std::nullopt},  // a control character is not JSON
      {"{\"method\":\"\xC3\"}", std::nullopt},    // nor is a byte that is no UTF-8
      {R"({"method":"A.b","params":{"payload":")" + std::string(100, 'x'), "A.b"},  // the rest unread
      {R"({"id":1,"method":"A.b"})", std::nullopt},
      {R"({"params":{},"method":"A.b"})", std::nullopt},
      {R"({"method":5})", std::nullopt},
      {R"({"method":{"name":"A.b"}})", std::nullopt},
      {R"([{"method":"A.b"}])", std::nullopt},
      {R"("method")", std::nullopt},
      {"{}", std::nullopt},
      {"", std::nullopt},
      {R"({"method)", std::nullopt},
  };
  for (const auto& [text, method] : cases) EXPECT_EQ(leading_method(text), method) << text;
}

// The framing alone: the same messages whatever sizes the reads come in,
// and a message over the limit skipped to its end, never held (a whole
// message over the limit in one read was once taken).
TEST(DevtoolsFramer, CutsTheSameMessagesAndSkipsLongOnesHoweverReadsSplitThem) {
  using plat::devtools::Framer;
  // A byte stream, the messages it must yield, and how many it must report skipped.
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> messages;
    size_t skipped;
  };
  const std::string nul(1, '\0');
  // With a limit of 8, an 8-byte message passes and a 9-byte one is skipped; bytes after the last
  // NUL, like fg, are held and yield nothing, while an unfinished message already past 8 bytes
  // counts as skipped.
  const Case cases[] = {
      {"two and a rest", "ab" + nul + nul + "cde" + nul + "fg", {"ab", "", "cde"}, 0},
      {"at the limit", "12345678" + nul + "12345678", {"12345678"}, 0},
      {"finished past the limit", "ok" + nul + "123456789" + nul + "later" + nul, {"ok", "later"}, 1},
      {"unfinished past the limit", "ok" + nul + "123456789", {"ok"}, 1},
      {"two long in a row", "123456789" + nul + "abcdefghijk" + nul + "x" + nul, {"x"}, 2},
      {"long right after a short", "a" + nul + "123456789abcdef" + nul + nul + "b" + nul, {"a", "", "b"}, 1},
  };
  for (const Case& c : cases) {
    // Reads of one byte, three bytes and the whole stream at once, so a long message must be
    // caught whether it crosses reads or arrives in one.
    for (size_t step : {size_t{1}, size_t{3}, c.stream.size()}) {
      // A fresh framer per run, so each skipped count starts at zero.
      Framer framer(8);
      std::vector<std::string> got;
      for (size_t at = 0; at < c.stream.size(); at += step)
        framer.feed(std::string_view(c.stream).substr(at, step), [&](std::string_view m) { got.emplace_back(m); });
      EXPECT_EQ(got, c.messages) << c.name << ", reads of " << step;
      EXPECT_EQ(framer.skipped(), c.skipped) << c.name << ", reads of " << step;
    }
  }
}

// A browser that has to be killed cannot clean up after itself: the folder
// of its singleton socket goes with it, but never a file of someone else.
TEST(BrowserEnd, AKilledBrowsersSingletonFolderIsRemovedAndNothingBesideIt) {
  std::random_device rd;
  // A random suffix keeps runs from sharing a folder.
  const auto root = std::filesystem::temp_directory_path() / ("veza-end-" + std::to_string(rd()));
  // The first pass holds only the two singleton files; the second adds a file that is not the
  // browser's.
  for (bool stranger : {false, true}) {
    const auto profile = root / "profile";
    const auto singleton = root / "org.chromium.Chromium.x";
    std::filesystem::create_directories(profile);
    std::filesystem::create_directories(singleton);
    for (const char* name : {"SingletonSocket", "SingletonCookie"}) std::ofstream(singleton / name) << "x";
    if (stranger) std::ofstream(singleton / "mine") << "x";
    // The link in the profile points into the singleton folder; it is what ties that folder to
    // this profile.
    std::filesystem::create_symlink(singleton / "SingletonSocket", profile / "SingletonSocket");
    // sleep 30 does not exit by itself, so ending it with no time to exit means killing it.
    auto proc = plat::chromium::spawn_browser("sleep", {"30"});
    ASSERT_TRUE(proc) << proc.error();
    ::close(proc->to_browser);
    ::close(proc->from_browser);
    plat::chromium::end_browser(proc->pid, std::chrono::milliseconds(0), profile);
    // The folder goes only when it held nothing but the singleton files; with a foreign file it
    // stays, and so does that file.
    EXPECT_EQ(std::filesystem::exists(singleton), stranger);
    EXPECT_EQ(std::filesystem::exists(singleton / "mine"), stranger);
    // Removed each pass, so the second pass can create the symlink again without it already
    // existing.
    std::filesystem::remove_all(root);
  }
}

// The real browser: a page target, a command in its session, a clean end.
TEST(DevtoolsBrowserThreaded, SpeaksToChromiumOverItsPipe) {
  std::random_device rd;
  const auto profile = std::filesystem::temp_directory_path() / ("veza-devtools-" + std::to_string(rd()));
  // With a debugging pipe the browser speaks DevTools on the two pipes the spawn returns.
  auto proc = plat::chromium::spawn_browser(
      "chromium", {"--headless", "--remote-debugging-pipe", "--no-sandbox", "--disable-gpu", "--no-first-run",
                   "--user-data-dir=" + profile.string(), "about:blank"},
      {}, plat::chromium::browser_environment(profile));
  ASSERT_TRUE(proc) << proc.error();
  std::promise<std::string> ended;
  {
    // Reads from the browser's output and writes to its input; events are ignored, and the close
    // reason fulfils the promise.
    Client client(proc->from_browser, proc->to_browser, [](const Event&) {},
                  [&](const std::string& why) { ended.set_value(why); });
    // A thirty-second wait, as the first reply also waits for the browser to start.
    auto version = client.call("Browser.getVersion", Json::object(), "", std::chrono::seconds(30));
    ASSERT_TRUE(version) << version.error();
    EXPECT_NE((*version)["product"].get<std::string>().find("Chrome"), std::string::npos);
    auto target = client.call("Target.createTarget", {{"url", "about:blank"}});
    ASSERT_TRUE(target) << target.error();
    // flatten lets the page's session be addressed over this same connection by its sessionId.
    auto attached = client.call("Target.attachToTarget", {{"targetId", (*target)["targetId"]}, {"flatten", true}});
    ASSERT_TRUE(attached) << attached.error();
    auto sum = client.call("Runtime.evaluate", {{"expression", "6 * 7"}, {"returnByValue", true}},
                           (*attached)["sessionId"]);
    ASSERT_TRUE(sum) << sum.error();
    EXPECT_EQ((*sum)["result"]["value"], 42);
    // An unknown method gets an error reply, so the call fails.
    auto unknown = client.call("No.suchMethod");
    EXPECT_FALSE(unknown);
    // No reply is awaited; closing the browser ends its pipe, which the close handler reports.
    client.send("Browser.close");
    auto f = ended.get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }
  // The client is gone by here; end_browser gets five seconds and the profile to clean up after
  // the browser.
  plat::chromium::end_browser(proc->pid, std::chrono::seconds(5), profile);
  std::error_code ec;
  // The error_code form does not throw if the folder is already gone.
  std::filesystem::remove_all(profile, ec);
}

}  // namespace
