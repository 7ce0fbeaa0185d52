// The ink overlay: covering the shared monitor, following a native window
// over virtual time, the generation that ends follow loops, and replies.
#include "huddle/ink_overlay.hpp"
#include "huddle/window_rect.hpp"

#include "huddle_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <future>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Json = plat::Json;

constexpr uint64_t kShared = 20480;  // a native window of another program

// Every call drives the one simulated native window kShared, adding the action and the handle.
// Fields given earlier persist, so each call changes only what it names.
Json native(Json fields) {
  fields["do"] = "native_window";
  fields["hwnd"] = kShared;
  return plat::sim::drive(fields);
}

// The cases run in order on the same window. Edges become x, y, width and height, so frame
// {100,100,900,700} gives 800x600 at 100,100. With the frame null, the earlier rect
// {92,92,908,708} gives 816x616. A zero or negative extent becomes 1. When the window is iconic or
// not visible, the result is not visible but the last frame stays.
TEST(WindowRect, FrameAsDrawnAndVisibility) {
  // This test has no fixture, so the simulated world is reset by hand.
  plat::sim::reset();
  struct Case {
    const char* name;
    Json fields;
    std::optional<WindowFrame> want;
  } cases[] = {
      {"extended frame",
       {{"rect", {92, 92, 908, 708}}, {"frame", {100, 100, 900, 700}}, {"visible", true}},
       WindowFrame{{100, 100, 800, 600}, true}},
      {"no frame: the window rectangle", {{"frame", nullptr}}, WindowFrame{{92, 92, 816, 616}, true}},
      {"empty and inverted frames are 1 wide", {{"frame", {10, 10, 10, 5}}}, WindowFrame{{10, 10, 1, 1}, true}},
      {"edges 2^32 - 1 apart wrap to -1",
       {{"frame", {INT_MIN, 0, INT_MAX, 10}}},
       WindowFrame{{INT_MIN, 0, 1, 10}, true}},
      {"minimised", {{"frame", {-8, 0, 1272, 720}}, {"iconic", true}}, WindowFrame{{-8, 0, 1280, 720}, false}},
      {"hidden", {{"iconic", false}, {"visible", false}}, WindowFrame{{-8, 0, 1280, 720}, false}},
  };
  // Queried before the window exists.
  EXPECT_EQ(window_rect(kShared), std::nullopt) << "no such window";
  for (const auto& c : cases) {
    native(c.fields);
    EXPECT_EQ(window_rect(kShared), c.want) << c.name;
  }
  // Removing the window makes the query empty again.
  native({{"remove", true}});
  EXPECT_EQ(window_rect(kShared), std::nullopt) << "closed";
}

// Follow loops asleep between passes; other threads of the shell sleep on
// the same clock for other lengths.
int loops() { return plat::sim::sleepers(120); }

class InkOverlayTest : public HuddleTest {
 protected:
  void SetUp() override {
    HuddleTest::SetUp();
    // Follow loops then sleep on a clock that the test moves itself, through advance().
    plat::sim::use_virtual_clock(1'000'000);
  }

  static Json overlay(Json args, const std::string& window = "main") {
    return call("talven_ink_overlay", std::move(args), window);
  }

  // Starts following the shared window; the loop is asleep on its first wait after.
  Json follow(Json extra = Json::object()) {
    // The sleeper count before the call; the new loop shows up as one more.
    base_ = loops();
    extra["show"] = true;
    extra["label"] = "window:" + std::to_string(kShared);
    Json r = overlay(extra);
    EXPECT_TRUE(wait_for([&] { return loops() == base_ + 1; })) << "no follow loop";
    return r;
  }

  // One period: the loop wakes, makes its pass and sleeps again (or ends);
  // the window operations of the pass since are returned.
  std::vector<std::string> pass() {
    const size_t from = mark();
    // Moves virtual time by 120, the same length loops() counts sleepers for.
    plat::sim::advance(120);
    plat::sim::settle();
    return window_ops(from, "ink");
  }
  // `advance` returns once every woken loop has slept again or ended.
  bool loop_alive() const { return loops() == base_ + 1; }

  // Passes until `op` shows for the overlay: a loop started by another
  // thread may sleep only after the first of them. Every pass's operations.
  std::vector<std::string> passes_until(const std::string& op) {
    std::vector<std::string> all;
    EXPECT_TRUE(wait_for([&] {
      for (auto& line : pass()) all.push_back(line);
      return std::find(all.begin(), all.end(), op) != all.end();
    })) << "no pass did " << op;
    return all;
  }

  // The sleeper count from before the loop under test; loop_alive() expects exactly one more.
  int base_ = 0;
};

// Even an overlay over a monitor raises the follow generation by one, and that ends any loop
// already running.
TEST_F(InkOverlayTest, CoversTheMonitorExcludedFromCapture) {
  const size_t from = mark();
  const uint32_t before = INK_FOLLOW.load();
  const int sleepers = loops();
  EXPECT_EQ(overlay({{"show", true}, {"width", 1920}, {"height", 1080}}), ok("1920x1080 at 0,0"));
  plat::sim::settle();
  EXPECT_EQ(INK_FOLLOW.load(), before + 1);
  const Json w = created(from, "ink");
  ASSERT_TRUE(w.is_object());
  EXPECT_EQ(w["url"], host_url("/huddle-ink.html"));
  EXPECT_EQ(w["title"], "TALVEN drawing");
  for (const char* on : {"transparent", "always_on_top", "skip_taskbar", "drag_drop"}) EXPECT_EQ(w[on], true) << on;
  for (const char* off : {"decorations", "shadow", "focused", "resizable", "visible"}) EXPECT_EQ(w[off], false) << off;
  // Cursor events are set to pass through both before and after the show.
  EXPECT_THAT(window_ops(from, "ink"),
              ElementsAre("create", "set_position 0,0", "set_size 1920x1080", "set_ignore_cursor_events on", "show",
                          "set_ignore_cursor_events on"));
  // Display affinity is set once, on the overlay's own handle.
  const auto affinity = ops("window.set_display_affinity");
  ASSERT_EQ(affinity.size(), 1u);
  EXPECT_EQ(affinity[0]["hwnd"], hwnd_of("ink"));
  EXPECT_EQ(affinity[0]["affinity"], 0x11);
  EXPECT_EQ(loops(), sleepers) << "no follow loop over a monitor";
}

// There are two monitors. A size that matches one picks it, so 1920x1080 gives the one at -1920,0.
// An id naming no native window falls back to the size. An unparsable label with no size covers
// the caller's monitor, and main's is at 0,0.
TEST_F(InkOverlayTest, MonitorReplies) {
  world({{"do", "monitors"}, {"list", {monitor(-1920, 0, 1920, 1080), monitor(0, 0, 2560, 1440)}}});
  struct Case {
    Json args;
    std::string reply;
  } cases[] = {
      {{{"show", true}, {"width", 1920}, {"height", 1080}}, "1920x1080 at -1920,0"},
      {{{"show", true}, {"label", "window:999"}, {"width", 2560}, {"height", 1440}}, "2560x1440 at 0,0"},
      {{{"show", true}, {"label", "window:x"}}, "2560x1440 at 0,0"},  // the caller's monitor
  };
  for (const auto& c : cases) EXPECT_EQ(overlay(c.args), ok(c.reply)) << c.args.dump();
}

// Without a usable size the overlay covers the caller's current monitor,
// which follows the caller's moves, as does the place it opens at again.
TEST_F(InkOverlayTest, ACallerMovedToAnotherMonitorGetsItCovered) {
  // huddle-x opens on the first monitor.
  world({{"do", "monitors"}, {"list", {monitor(0, 0, 1920, 1080), monitor(1920, 0, 2560, 1440)}}});
  ASSERT_EQ(call("talven_open_huddle", {{"url", host_url("/meet/x")}}), ok("huddle-x"));
  EXPECT_EQ(overlay({{"show", true}}, "huddle-x"), ok("1920x1080 at 0,0"));
  EXPECT_EQ(world({{"do", "move"}, {"window", "huddle-x"}, {"x", 2200}, {"y", 300}}), Json(nullptr));
  EXPECT_EQ(overlay({{"show", true}}, "huddle-x"), ok("2560x1440 at 1920,0"));
  // A zero width is no usable size, so the caller's monitor is covered again.
  EXPECT_EQ(overlay({{"show", true}, {"width", 0}, {"height", 1440}}, "huddle-x"), ok("2560x1440 at 1920,0"));

  // Closed and opened again, the window is where it was moved to.
  EXPECT_EQ(world({{"do", "close"}, {"window", "huddle-x"}})["prevented"], false);
  plat::sim::settle();
  ASSERT_EQ(call("talven_open_huddle", {{"url", host_url("/meet/x")}}), ok("huddle-x"));
  EXPECT_EQ(overlay({{"show", true}}, "huddle-x"), ok("2560x1440 at 1920,0"));
  EXPECT_EQ(world({{"do", "move"}, {"window", "huddle-x"}, {"x", 10}, {"y", 10}}), Json(nullptr));
  // Moving back to 10,10 puts it on the first monitor again.
  EXPECT_EQ(overlay({{"show", true}}, "huddle-x"), ok("1920x1080 at 0,0"));
}

// Each accepted call raises the generation: the first close, the show and the second close. The
// refused call does not, so there are three raises in all.
TEST_F(InkOverlayTest, CloseReplies) {
  const uint32_t before = INK_FOLLOW.load();
  size_t from = mark();
  EXPECT_EQ(overlay({{"show", false}}), ok("closed"));
  EXPECT_EQ(INK_FOLLOW.load(), before + 1) << "raised with nothing to close";
  plat::sim::settle();
  EXPECT_THAT(window_ops(from, "ink"), IsEmpty());

  ASSERT_EQ(overlay({{"show", true}}), ok("1920x1080 at 0,0"));
  plat::sim::settle();
  from = mark();
  // A label is ignored on close, and the existing overlay is destroyed.
  EXPECT_EQ(overlay({{"show", false}, {"label", "window:1"}}), ok("closed"));
  plat::sim::settle();
  EXPECT_THAT(window_ops(from, "ink"), ElementsAre("destroy", "destroyed"));
  // A show value that is not a boolean refuses the call.
  EXPECT_EQ(overlay({{"show", "no"}})["ok"], false);
  EXPECT_EQ(INK_FOLLOW.load(), before + 3) << "a refused call raises nothing";
}

// Frame {100,100,900,700} is followed as 800x600 at 100,100. A pass repositions the overlay only
// when the frame changes. It hides the overlay once when the window is minimised or hidden, and
// shows it again with cursor pass-through when the window returns.
TEST_F(InkOverlayTest, FollowsAWindowOverTime) {
  native({{"rect", {92, 92, 908, 708}}, {"frame", {100, 100, 900, 700}}, {"visible", true}});
  size_t from = mark();
  EXPECT_EQ(follow(), ok("window 800x600 at 100,100"));
  plat::sim::settle();
  EXPECT_THAT(window_ops(from, "ink"),
              ElementsAre("create", "set_position 100,100", "set_size 800x600", "set_ignore_cursor_events on", "show",
                          "set_ignore_cursor_events on"));

  EXPECT_THAT(pass(), IsEmpty()) << "a window that stays put";
  native({{"frame", {200, 150, 1000, 750}}});
  EXPECT_THAT(pass(), ElementsAre("set_position 200,150", "set_size 800x600"));
  native({{"frame", {200, 150, 1200, 750}}});
  // The width grows from 800 to 1000, and the position is sent again along with the size.
  EXPECT_THAT(pass(), ElementsAre("set_position 200,150", "set_size 1000x600"));
  native({{"iconic", true}});
  EXPECT_THAT(pass(), ElementsAre("hide"));
  // Already hidden, the next pass does nothing: there is no second hide.
  EXPECT_THAT(pass(), IsEmpty());
  native({{"iconic", false}, {"frame", {0, 0, 640, 480}}});
  EXPECT_THAT(pass(), ElementsAre("set_position 0,0", "set_size 640x480", "show", "set_ignore_cursor_events on"));
  native({{"visible", false}});
  EXPECT_THAT(pass(), ElementsAre("hide"));
  native({{"visible", true}});
  EXPECT_THAT(pass(), ElementsAre("set_position 0,0", "set_size 640x480", "show", "set_ignore_cursor_events on"));

  native({{"remove", true}});
  EXPECT_THAT(pass(), ElementsAre("hide"));
  EXPECT_FALSE(loop_alive()) << "the loop ends with its window";
  EXPECT_TRUE(app().window("ink").has_value()) << "and leaves the hidden overlay";
}

TEST_F(InkOverlayTest, HiddenWindowIsCoveredOnceItShows) {
  // The window starts minimised, so the overlay is placed but not shown.
  native({{"rect", {-8, 0, 1272, 720}}, {"frame", {-8, 0, 1272, 720}}, {"visible", true}, {"iconic", true}});
  const size_t from = mark();
  EXPECT_EQ(follow(), ok("window 1280x720 at -8,0"));
  plat::sim::settle();
  EXPECT_THAT(window_ops(from, "ink"), ElementsAre("create", "set_position -8,0", "set_size 1280x720",
                                                   "set_ignore_cursor_events on", "set_ignore_cursor_events on"));
  native({{"iconic", false}});
  // The overlay is shown as soon as the window is restored, at its unchanged frame.
  EXPECT_THAT(pass(), ElementsAre("set_position -8,0", "set_size 1280x720", "show", "set_ignore_cursor_events on"));
}

// Each case ends the loop a different way; only the case covering a monitor leaves an overlay.
TEST_F(InkOverlayTest, EveryLaterCallEndsTheLoop) {
  native({{"frame", {0, 0, 100, 100}}, {"visible", true}});
  struct Case {
    const char* name;
    std::function<void()> end;
    bool ink_left;
  } cases[] = {
      {"show false",
       [] {
         EXPECT_EQ(overlay({{"show", false}}), ok("closed"));
       },
       false},
      {"an overlay over a monitor",
       [] {
         EXPECT_EQ(overlay({{"show", true}}), ok("1920x1080 at 0,0"));
       },
       true},
      {"the last huddle window goes",
       [] {
         ASSERT_EQ(call("talven_open_huddle", {{"url", host_url("/meet/x")}}), ok("huddle-x"));
         (void)plat::sim::running()->window("huddle-x")->destroy();
       },
       false},
  };
  for (const auto& c : cases) {
    // A new follow for each case, so base_ is taken afresh.
    ASSERT_EQ(follow()["ok"], true) << c.name;
    c.end();
    plat::sim::settle();
    plat::sim::settle();                    // what the destroyed huddle's hook queued
    native({{"frame", {5, 5, 100, 100}}});  // would move the overlay if the loop still ran
    const auto after = pass();
    EXPECT_FALSE(loop_alive()) << c.name;
    EXPECT_THAT(after, IsEmpty()) << c.name;
    EXPECT_EQ(app().window("ink").has_value(), c.ink_left) << c.name;
    // Back to the original frame, so the next follow replies as before.
    native({{"frame", {0, 0, 100, 100}}});
  }
}

TEST_F(InkOverlayTest, SecondFollowReplacesTheFirst) {
  native({{"frame", {0, 0, 100, 100}}, {"visible", true}});
  ASSERT_EQ(follow(), ok("window 100x100 at 0,0"));
  const int one = base_;
  const size_t from = mark();
  // A label with trailing text after the handle is still read as the same window.
  EXPECT_EQ(overlay({{"show", true}, {"label", "window:" + std::to_string(kShared) + ":ignored"}}),
            ok("window 100x100 at 0,0"));
  plat::sim::settle();
  // The new overlay is created before the old one's destruction event arrives.
  EXPECT_THAT(window_ops(from, "ink"),
              ElementsAre("destroy", "create", "destroyed", "set_position 0,0", "set_size 100x100",
                          "set_ignore_cursor_events on", "show", "set_ignore_cursor_events on"));
  // The first loop has not woken since, so both loops are asleep.
  ASSERT_TRUE(wait_for([&] { return loops() == one + 2; }));
  base_ = one;  // two loops asleep now; after one period only the second is left
  native({{"frame", {1, 1, 101, 101}}});
  // Only the second loop moves the overlay; the first ends at its check in that same period.
  EXPECT_THAT(pass(), ElementsAre("set_position 1,1", "set_size 100x100")) << "moved once, by one loop";
}

TEST_F(InkOverlayTest, FailedCreationLeavesNoOverlay) {
  // A first overlay over the monitor exists before creation is made to fail for the follow.
  ASSERT_EQ(overlay({{"show", true}}), ok("1920x1080 at 0,0"));
  world({{"do", "fail"}, {"op", "window.create"}, {"match", {{"label", "ink"}}}, {"error", "no more windows"}});
  const uint32_t before = INK_FOLLOW.load();
  native({{"frame", {0, 0, 100, 100}}, {"visible", true}});
  const int base = loops();
  EXPECT_EQ(overlay({{"show", true}, {"label", "window:" + std::to_string(kShared)}}), failed("no more windows"));
  plat::sim::settle();
  // One raise, for the failed call.
  EXPECT_EQ(INK_FOLLOW.load(), before + 1);
  EXPECT_FALSE(app().window("ink").has_value()) << "the previous overlay was already destroyed";
  // No follow loop starts when the overlay cannot be made.
  EXPECT_EQ(loops(), base) << "no loop";
}

// The follow raises the generation from UINT32_MAX - 1 to UINT32_MAX. The next raise wraps the
// unsigned value to 0, which still differs from the loop's value, so the loop's next pass ends it.
TEST_F(InkOverlayTest, GenerationWrapsToZero) {
  INK_FOLLOW.store(UINT32_MAX - 1);
  native({{"frame", {0, 0, 100, 100}}, {"visible", true}});
  ASSERT_EQ(follow()["ok"], true);
  EXPECT_EQ(INK_FOLLOW.load(), UINT32_MAX);
  INK_FOLLOW.fetch_add(1);
  EXPECT_EQ(INK_FOLLOW.load(), 0u);
  (void)pass();
  EXPECT_FALSE(loop_alive());
}

// The same fixture under its own suite name, for tests that use several threads.
class InkOverlayThreaded : public InkOverlayTest {};

TEST_F(InkOverlayThreaded, OverlappingCallsLeaveOnlyTheLastLoop) {
  native({{"frame", {0, 0, 100, 100}}, {"visible", true}});
  base_ = loops();
  const uint32_t before = INK_FOLLOW.load();
  const Json call = {{"window", "main"},
                     {"url", host_url("/app")},
                     {"cmd", "talven_ink_overlay"},
                     {"args", {{"show", true}, {"label", "window:" + std::to_string(kShared)}}}};
  // Two identical follow calls run at once from other threads.
  auto a = plat::sim::invoke(call);
  auto b = plat::sim::invoke(call);
  EXPECT_EQ(a.get(), ok("window 100x100 at 0,0"));
  EXPECT_EQ(b.get(), ok("window 100x100 at 0,0"));
  // Each accepted call raises the generation once.
  EXPECT_EQ(INK_FOLLOW.load(), before + 2);
  // A loop of the earlier call, if it started, ends at its first check.
  native({{"frame", {1, 1, 101, 101}}});
  EXPECT_THAT(passes_until("set_position 1,1"), ElementsAre("set_position 1,1", "set_size 100x100"))
      << "moved once, by one loop";
  // Passes go on until only one follow loop is left asleep.
  EXPECT_TRUE(wait_for([&] {
    (void)pass();
    return loops() == base_ + 1;
  }));
}

// Forty overlapping calls, over a monitor or following a window: every one
// is answered, one overlay stays, and the loop that survives (if any) is
// the one whose overlay it is.
TEST_F(InkOverlayThreaded, OverlappingCallsLeaveOneOverlayWhereTheLastPutIt) {
  // Even calls cover the 2560x1440 monitor at 1920,0, and odd calls follow the native window at
  // 800x600.
  world({{"do", "monitors"}, {"list", {monitor(0, 0, 1920, 1080), monitor(1920, 0, 2560, 1440)}}});
  native({{"frame", {100, 100, 900, 700}}, {"visible", true}});
  base_ = loops();
  std::vector<std::future<Json>> replies;
  for (int i = 0; i < 40; ++i) {
    Json args = {{"show", true}};
    if (i % 2) args["label"] = "window:" + std::to_string(kShared);
    else args.update({{"width", 2560}, {"height", 1440}});
    replies.push_back(plat::sim::invoke(
        {{"window", "main"}, {"url", host_url("/app")}, {"cmd", "talven_ink_overlay"}, {"args", args}}));
  }
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(replies[i].get(), ok(i % 2 ? "window 800x600 at 100,100" : "2560x1440 at 1920,0")) << i;
  plat::sim::settle();
  size_t overlays = 0;
  // Counts overlay windows among the open web views.
  for (const auto& w : app().webview_windows()) overlays += w.label() == "ink";
  EXPECT_EQ(overlays, 1u);
  // The overlay is where the call accepted last put it, and only that
  // call's loop (if it follows) moves it; every other loop ends.
  const auto frame = window_rect(hwnd_of("ink"));
  ASSERT_TRUE(frame);
  native({{"frame", {0, 0, 800, 600}}});
  // A follow was accepted last, so its loop alone moves the overlay and all the others end.
  if (frame->rect == (ScreenRect{100, 100, 800, 600})) {
    EXPECT_THAT(passes_until("set_position 0,0"), ElementsAre("set_position 0,0", "set_size 800x600"))
        << "moved once, by one loop";
    EXPECT_TRUE(wait_for([&] {
      (void)pass();
      return loops() == base_ + 1;
    }));
  } else {
    EXPECT_EQ(frame->rect, (ScreenRect{1920, 0, 2560, 1440})) << "over the monitor";
    // A monitor call was accepted last, so every follow loop ends and the count goes back to where
    // it started.
    EXPECT_TRUE(wait_for([&] {
      (void)pass();
      return loops() == base_;
    }));
    EXPECT_THAT(pass(), IsEmpty()) << "no loop moves an overlay over a monitor";
  }
}

}  // namespace
