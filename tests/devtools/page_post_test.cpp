// What the engine reads from a page's post through the binding, and the
// queue that hands page calls on, one lane per document.
#include "platform/chromium/page_post.hpp"
#include "platform/chromium/serial_queue.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

using plat::Json;
using plat::chromium::read_post;

// JSON.stringify writes a lone surrogate as an escape; the browser would
// convert the string to UTF-8 with U+FFFD in its place, so the post means that.
TEST(PagePost, LoneSurrogatesReadAsTheBrowserConvertsThemAndPairsStay) {
  struct Case {
    const char* name;
    std::string args;  // JSON text of the arguments as the page wrote them
    Json value;        // the text member as read
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"lone high", R"({"t":"ab\ud800"})", "ab" + fffd},
      {"lone low", R"({"t":"\udc00x"})", fffd + "x"},
      {"high then high then low", R"({"t":"\ud83d\ud83d\ude00"})", fffd + "\xF0\x9F\x98\x80"},
      {"high then a letter escape", R"({"t":"\uD800\u0041"})", fffd + "A"},
      {"a pair", R"({"t":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
      {"escaped backslash before u", R"({"t":"\\ud800"})", "\\ud800"},
      {"escaped backslash then an escape", R"({"t":"\\\ud800"})", "\\" + fffd},
      {"cut inside an emoji, at the end", R"({"t":"Hi \ud83d"})", "Hi " + fffd},
      {"in a key too", R"({"\udfff":1,"t":""})", ""},
  };
  for (const Case& c : cases) {
    auto post = read_post(R"({"id":7,"cmd":"talven_notify","key":"k","args":)" + c.args + "}");
    ASSERT_TRUE(post) << c.name;
    EXPECT_EQ(post->id, 7) << c.name;
    EXPECT_EQ(post->payload.json["t"], c.value) << c.name;
  }
  // Broken escapes are still broken: the reader refuses them as before.
  for (const char* bad : {R"({"id":1,"cmd":"c","key":"k","args":{"t":"\ud8"}})",
                          R"({"id":1,"cmd":"c","key":"k","args":{"t":"\u"}})", R"({"id":1,"cmd":"c\)"})
    EXPECT_FALSE(read_post(bad)) << bad;
  EXPECT_EQ(plat::chromium::mend_lone_surrogates(R"(["\ud800\udc00", "\\u", "plain"])"),
            R"(["\ud800\udc00", "\\u", "plain"])");
}

// The bridge posts nothing larger: a longer post is not read at all.
TEST(PagePost, APostOverTheLimitIsDroppedAndOneAtItIsRead) {
  const std::string head = R"({"id":3,"cmd":"talven_notify","key":"k","args":{"icon":")";
  const std::string tail = R"("}})";
  const std::string at_limit = head + std::string(plat::chromium::kMaxCallBytes - head.size() - tail.size(), 'A') + tail;
  ASSERT_EQ(at_limit.size(), plat::chromium::kMaxCallBytes);
  auto post = read_post(at_limit);
  ASSERT_TRUE(post);
  EXPECT_EQ(post->payload.json["icon"].get_ref<const std::string&>().size(), at_limit.size() - head.size() - tail.size());
  EXPECT_FALSE(read_post(head + std::string(plat::chromium::kMaxCallBytes - head.size() - tail.size() + 1, 'A') + tail));
}

// A post without a key reaches the permission check as one with a wrong key.
TEST(PagePost, AMissingOrWrongTypedKeyIsReadAsAnEmptyOne) {
  for (const char* text : {R"({"id":1,"cmd":"talven_app_info"})", R"({"id":1,"cmd":"talven_app_info","key":5})"}) {
    auto post = read_post(text);
    ASSERT_TRUE(post) << text;
    EXPECT_EQ(post->key, "") << text;
    EXPECT_EQ(post->cmd, "talven_app_info");
  }
  EXPECT_FALSE(read_post(R"({"cmd":"talven_app_info","key":"k"})"));
  EXPECT_FALSE(read_post(R"({"id":1,"key":"k"})"));
}

// One lane's long queue delays another lane by one job per turn at most;
// each lane keeps its own order, and a dropped lane's jobs never run.
TEST(FairQueueThreaded, LanesTakeTurnsInTheirOwnOrderAndADroppedLaneNeverRuns) {
  plat::chromium::FairQueue q;
  std::mutex mu;
  std::vector<std::string> ran;
  std::promise<void> gate, started;
  auto opened = gate.get_future().share();
  // The worker waits in the first job until every other job is queued.
  q.push("flood", [&, opened] {
    started.set_value();
    opened.wait();
    std::lock_guard lock(mu);
    ran.push_back("flood0");
  });
  started.get_future().wait();
  for (int i = 1; i <= 5; ++i)
    q.push("flood", [&, i] {
      std::lock_guard lock(mu);
      ran.push_back("flood" + std::to_string(i));
    });
  for (int i = 0; i < 2; ++i)
    q.push("page", [&, i] {
      std::lock_guard lock(mu);
      ran.push_back("page" + std::to_string(i));
    });
  bool dropped_ran = false;
  q.push("gone", [&] { dropped_ran = true; });
  q.drop("gone");
  q.drop("never queued");
  gate.set_value();
  q.stop();
  EXPECT_FALSE(dropped_ran);
  // The page, come while the flood's job ran, goes before the flood's next one.
  const std::vector<std::string> want = {"flood0", "page0", "flood1", "page1", "flood2", "flood3", "flood4", "flood5"};
  EXPECT_EQ(ran, want);
}

// A lane dropped while its job runs, and queued again, takes its turns as a
// new lane: each of its jobs runs once, and the dropped one never.
TEST(FairQueueThreaded, ALaneDroppedWhileItsJobRunsAndQueuedAgainRunsEachJobOnce) {
  plat::chromium::FairQueue q;
  std::mutex mu;
  std::vector<std::string> ran;
  auto note = [&](std::string what) {
    std::lock_guard lock(mu);
    ran.push_back(std::move(what));
  };
  std::promise<void> gate, started;
  auto opened = gate.get_future().share();
  q.push("a", [&, opened] {
    started.set_value();
    opened.wait();
    note("a0");
  });
  q.push("a", [&] { note("a1"); });
  started.get_future().wait();
  q.drop("a");
  q.push("a", [&] { note("a2"); });
  q.push("b", [&] { note("b0"); });
  gate.set_value();
  q.stop();
  EXPECT_EQ(ran, (std::vector<std::string>{"a0", "a2", "b0"}));
}

}  // namespace
