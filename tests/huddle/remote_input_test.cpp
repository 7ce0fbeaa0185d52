// Remote input: every kind of event with the exact records it injects.
#include "huddle/remote_input.hpp"

#include "huddle/presence.hpp"
#include "huddle/remote_control.hpp"
#include "huddle/remote_event.hpp"
#include "huddle_fixture.hpp"
#include "platform/sim/sim.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <thread>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Json = plat::Json;

class RemoteInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::sim::reset();
    arm(0, 0, 1920, 1080);
  }
  void TearDown() override { CTRL_ON.exchange(false); }

  static void arm(int32_t x, int32_t y, int32_t w, int32_t h) {
    CTRL_X.exchange(x);
    CTRL_Y.exchange(y);
    CTRL_W.exchange(w);
    CTRL_H.exchange(h);
    CTRL_ON.exchange(true);
  }

  // What one event injected: "cursor X,Y", "mouse FLAGS DATA", "key VK SCAN FLAGS" (hex).
  static std::vector<std::string> inject(const Json& ev) {
    plat::sim::clear_ops();
    talven_remote_input(plat::App(), ev);
    std::vector<std::string> out;
    for (const Json& op : plat::sim::ops()) {
      char line[80];
      if (op["op"] == "input.set_cursor_pos") {
        std::snprintf(line, sizeof line, "cursor %d,%d", op["x"].get<int>(), op["y"].get<int>());
        out.push_back(line);
        continue;
      }
      if (op["op"] != "input.send") continue;
      // One INPUT record a call, of the right size, with no move, time or extra information.
      EXPECT_EQ(op["size"], 40);
      EXPECT_EQ(op["records"].size(), 1u);
      const Json& r = op["records"][0];
      EXPECT_EQ(r["time"], 0);
      EXPECT_EQ(r["extra"], 0);
      if (r["type"] == "mouse") {
        EXPECT_EQ(r["dx"], 0);
        EXPECT_EQ(r["dy"], 0);
        std::snprintf(line, sizeof line, "mouse %04x %d", r["flags"].get<unsigned>(), r["data"].get<int>());
      } else {
        std::snprintf(line, sizeof line, "key %02x %04x %x", r["vk"].get<unsigned>(), r["scan"].get<unsigned>(),
                      r["flags"].get<unsigned>());
      }
      out.push_back(line);
    }
    return out;
  }
};

using Steps = std::vector<std::string>;

TEST_F(RemoteInputTest, MouseEvents) {
  struct Case {
    const char* ev;
    Steps want;
  } cases[] = {
      {R"({"k":"m","x":0.5,"y":0.25})", {"cursor 960,270"}},
      {R"({"k":"m","x":1,"y":1})", {"cursor 1920,1080"}},  // the first pixel past the edge
      {R"({"k":"m","x":-3,"y":7})", {"cursor 0,1080"}},
      {R"({"k":"m","x":0.5})", {}},
      {R"({"k":"m","x":0.5,"y":"0.5"})", {}},
      {R"({"k":"d","x":0.1,"y":0.1})", {"cursor 192,108", "mouse 0002 0"}},
      {R"({"k":"d"})", {"mouse 0002 0"}},  // down where the cursor is
      {R"({"k":"u","b":1})", {"mouse 0040 0"}},
      {R"({"k":"d","b":1})", {"mouse 0020 0"}},
      {R"({"k":"d","b":2})", {"mouse 0008 0"}},
      {R"({"k":"u","b":2})", {"mouse 0010 0"}},
      {R"({"k":"u"})", {"mouse 0004 0"}},
      {R"({"k":"d","b":3})", {"mouse 0002 0"}},
      {R"({"k":"d","b":"1"})", {"mouse 0002 0"}},
      {R"({"k":"d","b":1.5})", {"mouse 0002 0"}},
      {R"({"k":"d","b":1.0})", {"mouse 0002 0"}},  // written with a fraction: not an integer
      {R"({"k":"d","b":1e0})", {"mouse 0002 0"}},
      {R"({"k":"d","b":18446744073709551617})", {"mouse 0002 0"}},
      {R"({"k":"w","dy":53})", {"mouse 0800 -53"}},
      {R"({"k":"w","dy":-1000})", {"mouse 0800 600"}},
      {R"({"k":"w","dy":1e9})", {"mouse 0800 -600"}},
      {R"({"k":"w","dy":-0.9})", {"mouse 0800 0"}},
      {R"({"k":"w"})", {"mouse 0800 0"}},
      {R"({"k":"w","dy":"5","x":0.5,"y":0.5})", {"mouse 0800 0"}},  // the wheel never moves the cursor
  };
  for (const auto& c : cases) EXPECT_THAT(inject(Json::parse(c.ev)), ElementsAreArray(c.want)) << c.ev;
}

TEST_F(RemoteInputTest, PositionOnTheSharedMonitor) {
  struct Case {
    std::array<int32_t, 4> rect;
    double x, y;
    std::string want;
  } cases[] = {
      {{-1920, 0, 1920, 1080}, 0.5, 0.5, "cursor -960,540"},
      {{-1920, 0, 1920, 1080}, -0.5, 0, "cursor -1920,0"},
      {{-1920, 0, 1920, 1080}, 2, 0, "cursor 0,0"},
      {{0, 0, 1920, 1080}, 0.99999, 0.0001, "cursor 1919,0"},  // truncated toward zero
      {{INT32_MAX, 0, 10, 10}, 1, 0, "cursor -2147483639,0"},   // the addition wraps
      {{0, 0, -100, 1080}, 0.5, 0.5, "cursor -50,540"},         // a width past INT32_MAX reads negative
  };
  for (const auto& c : cases) {
    arm(c.rect[0], c.rect[1], c.rect[2], c.rect[3]);
    EXPECT_THAT(inject({{"k", "m"}, {"x", c.x}, {"y", c.y}}), ElementsAre(c.want)) << c.want;
  }
}

TEST_F(RemoteInputTest, KeyEvents) {
  struct Case {
    const char* ev;
    Steps want;
  } cases[] = {
      {R"({"k":"k","ch":"\u00e9"})", {"key 00 00e9 4", "key 00 00e9 6"}},
      {R"({"k":"k","ch":"\ud83d\ude00"})", {"key 00 d83d 4", "key 00 d83d 6", "key 00 de00 4", "key 00 de00 6"}},
      {R"({"k":"k","ch":"ab"})", {"key 00 0061 4", "key 00 0061 6", "key 00 0062 4", "key 00 0062 6"}},
      {R"({"k":"k","shift":true,"ch":"A"})", {"key 00 0041 4", "key 00 0041 6"}},
      {R"({"k":"k","ch":""})", {}},
      {R"({"k":"k","ch":"","ctrl":true})", {"key 11 0000 0", "key 11 0000 2"}},
      {R"({"k":"k","ctrl":true,"ch":"c"})", {"key 11 0000 0", "key 43 0000 0", "key 43 0000 2", "key 11 0000 2"}},
      {R"({"k":"k","ctrl":true,"alt":true,"shift":true,"meta":true,"key":"Delete"})",
       {"key 11 0000 0", "key 12 0000 0", "key 10 0000 0", "key 5b 0000 0", "key 2e 0000 0", "key 2e 0000 2",
        "key 5b 0000 2", "key 10 0000 2", "key 12 0000 2", "key 11 0000 2"}},
      {R"({"k":"k","vk":65601})", {"key 41 0000 0", "key 41 0000 2"}},
      {R"({"k":"k","vk":13,"key":"Tab"})", {"key 0d 0000 0", "key 0d 0000 2"}},
      {R"({"k":"k","vk":-1,"key":"Tab"})", {"key 09 0000 0", "key 09 0000 2"}},
      {R"({"k":"k","vk":65.5,"key":"Escape"})", {"key 1b 0000 0", "key 1b 0000 2"}},
      {R"({"k":"k","vk":65.0})", {}},
      {R"({"k":"k","key":"enter"})", {}},
      {R"({"k":"k","ctrl":true})", {"key 11 0000 0", "key 11 0000 2"}},
      {R"({"k":"k"})", {}},
      {R"({"k":"k","ctrl":1,"ch":"x"})", {"key 00 0078 4", "key 00 0078 6"}},
      {R"({"k":"k","ctrl":"true","ch":"x"})", {"key 00 0078 4", "key 00 0078 6"}},
      {R"({"k":"k","meta":true,"ch":"7"})", {"key 5b 0000 0", "key 37 0000 0", "key 37 0000 2", "key 5b 0000 2"}},
      {R"({"k":"k","alt":true,"ch":" x"})", {"key 12 0000 0", "key 20 0000 0", "key 20 0000 2", "key 12 0000 2"}},
      {R"({"k":"k","alt":true,"ch":"Q"})", {"key 12 0000 0", "key 51 0000 0", "key 51 0000 2", "key 12 0000 2"}},
      {R"({"k":"k","ctrl":true,"ch":"/"})", {"key 11 0000 0", "key 11 0000 2"}},  // no key for "/"
  };
  for (const auto& c : cases) EXPECT_THAT(inject(Json::parse(c.ev)), ElementsAreArray(c.want)) << c.ev;
}

// A long text is injected in pieces of kInputPiece steps, in order: here a
// surrogate pair falls across the first boundary (steps 254 to 257).
TEST_F(RemoteInputTest, TypedTextAcrossPieceBoundaries) {
  ASSERT_EQ(kInputPiece, 256u);
  const std::string text = std::string(127, 'a') + "\xF0\x9F\x98\x80" + std::string(100, 'b');
  Steps want;
  auto typed = [&want](unsigned unit) {
    char line[40];
    std::snprintf(line, sizeof line, "key 00 %04x 4", unit);
    want.push_back(line);
    std::snprintf(line, sizeof line, "key 00 %04x 6", unit);
    want.push_back(line);
  };
  for (int i = 0; i < 127; ++i) typed('a');
  typed(0xD83D);
  typed(0xDE00);
  for (int i = 0; i < 100; ++i) typed('b');
  EXPECT_THAT(inject({{"k", "k"}, {"ch", text}}), ElementsAreArray(want));
}

// Two million characters: never more than one piece of steps at a time,
// and every record in its place.
TEST(RemoteInputPieces, TwoMillionCharactersInBoundedPieces) {
  std::string text;
  std::vector<uint16_t> units;
  for (size_t i = 0; i < 2'000'000; ++i) {
    if (i % 997 == 996) {  // U+1F600, two units
      text += "\xF0\x9F\x98\x80";
      units.insert(units.end(), {0xD83D, 0xDE00});
    } else if (i % 101 == 100) {  // U+00E9, two bytes, one unit
      text += "\xC3\xA9";
      units.push_back(0xE9);
    } else {
      text += static_cast<char>('a' + i % 26);
      units.push_back(static_cast<uint16_t>('a' + i % 26));
    }
  }
  const Json ev = {{"k", "k"}, {"ch", text}};
  size_t next = 0, largest = 0, pieces = 0, wrong = 0;
  remote_input_pieces(ev, 'k', SharedRect{0, 0, 1920, 1080}, [&](std::span<const InputStep> piece) {
    ++pieces;
    largest = std::max(largest, piece.size());
    for (const InputStep& step : piece) {
      const auto* r = std::get_if<plat::InputRecord>(&step);
      const size_t at = next++;
      if (!r || at / 2 >= units.size() || r->scan != units[at / 2] || r->vk != 0 ||
          r->key_flags != (at % 2 ? 0x6u : 0x4u))
        ++wrong;
    }
  });
  EXPECT_EQ(next, 2 * units.size());
  EXPECT_EQ(wrong, 0u);
  EXPECT_LE(largest, kInputPiece);
  EXPECT_EQ(pieces, (2 * units.size() + kInputPiece - 1) / kInputPiece);
}

TEST_F(RemoteInputTest, EventsWithoutEffect) {
  for (const char* ev : {R"({"k":"dd"})", R"({"k":""})", R"({"k":"K","ch":"a"})", R"({"k":100})", R"({"k":"z"})",
                         R"({"x":0.5,"y":0.5})", R"(null)", R"([{"k":"w"}])", R"("k")"})
    EXPECT_THAT(inject(Json::parse(ev)), IsEmpty()) << ev;
  CTRL_ON.exchange(false);
  EXPECT_THAT(inject({{"k", "w"}, {"dy", 1}}), IsEmpty()) << "disarmed";
}

TEST_F(RemoteInputTest, FailingInjectionIsIgnored) {
  plat::sim::drive({{"do", "fail"}, {"op", "input.set_cursor_pos"}});
  EXPECT_THAT(inject({{"k", "d"}, {"x", 0}, {"y", 0}}), ElementsAre("cursor 0,0", "mouse 0002 0"))
      << "a button still goes down after a failed move";
  plat::sim::drive({{"do", "fail"}, {"op", "input.send"}});
  EXPECT_THAT(inject({{"k", "k"}, {"ch", "ab"}}).size(), 4u) << "each record is sent on its own";
}

// A page call answers null whatever the event.
class RemoteInputCallTest : public HuddleTest {};

TEST_F(RemoteInputCallTest, PageAlwaysGetsNull) {
  CTRL_ON.exchange(true);
  for (Json ev : {Json(nullptr), Json{{"k", "w"}}, Json("x"), Json{{"k", "k"}, {"ch", 5}}})
    EXPECT_EQ(call("talven_remote_input", {{"ev", ev}}), ok(nullptr)) << ev.dump();
  EXPECT_EQ(ops("input.send").size(), 1u) << "the wheel event";
}

class RemoteInputThreaded : public HuddleTest {};

TEST_F(RemoteInputThreaded, NeverUsesARectangleOlderThanTheArmingItSaw) {
  // Each round disarms, moves the only monitor and starts again while input
  // keeps arriving; a move at 0,0 must land on the new monitor's corner.
  for (int round = 1; round <= 20; ++round) {
    ASSERT_EQ(call("talven_remote_control", {{"action", "stop"}}), ok("stopped"));
    world({{"do", "monitors"}, {"list", {monitor(round * 100, round, 1920, 1080)}}});
    plat::sim::clear_ops();
    std::atomic<bool> done{false};
    std::thread input([&] {
      while (!done) talven_remote_input(app(), {{"k", "m"}, {"x", 0}, {"y", 0}});
    });
    EXPECT_EQ(call("talven_remote_control", {{"action", "start"}, {"width", 1920}, {"height", 1080}}), ok("armed"));
    // A few more moves once armed, then stop the sender.
    wait_for([] { return ops("input.set_cursor_pos").size() >= 3; });
    done = true;
    input.join();
    for (const Json& op : ops("input.set_cursor_pos")) {
      EXPECT_EQ(op["x"], round * 100) << "round " << round;
      EXPECT_EQ(op["y"], round) << "round " << round;
    }
  }
}

}  // namespace
