// The bridge's side of a page call on the simulated desktop: arguments too
// deep to copy are refused unread, a handler that throws fails its call,
// and the call's caller and key are read only from members of their type.
#include "platform/args.hpp"
#include "platform/json_read.hpp"
#include "sim_app.hpp"

#include <stdexcept>

namespace {

using plat::Json;
namespace sim = plat::sim;

// `levels` arrays inside each other, built and torn down without recursion.
Json nested(size_t levels) {
  Json v = Json::array();
  for (size_t i = 1; i < levels; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

const std::string kTooDeep = "the arguments nest arrays and objects deeper than 128 levels";

class BridgeThreaded : public BareApp {
 protected:
  // A command that takes any value and answers whether it is an array.
  void SetUp() override {
    BareApp::SetUp();
    builder_.invoke_handler([](const plat::App&, plat::IpcCall& c) {
      if (c.cmd == "throws") throw std::runtime_error("boom");
      if (c.cmd != "take") return false;
      auto ev = plat::arg_value(c, "ev");
      if (!ev) c.reply.reject(ev.error());
      else c.reply.resolve((*ev)->is_array());
      return true;
    });
  }

  static Json take(Json ev) {
    Json e = {{"cmd", "take"}, {"window", "main"}};
    e["args"] = Json::object();
    e["args"]["ev"] = std::move(ev);
    return *sim::invoke_wait(e);
  }
};

TEST_F(BridgeThreaded, ArgumentsDeeperThanTheLimitAreRefusedUnread) {
  start();
  // The argument object is the first level, so `ev` may be 127 deep.
  EXPECT_EQ(take(nested(127)), (Json{{"ok", true}, {"value", true}}));
  EXPECT_EQ(take(nested(128)), (Json{{"ok", false}, {"error", "invalid args `ev` for command `take`: " + kTooDeep}}));
  // Deep enough to overflow the stack of any recursive copy.
  EXPECT_EQ(take(nested(200000)), (Json{{"ok", false}, {"error", "invalid args `ev` for command `take`: " + kTooDeep}}));
}

TEST_F(BridgeThreaded, ADeepCallThatTheCheckRefusesIsRefusedByIt) {
  gate_ = [](const plat::App&, plat::IpcCall&& call) { call.reply.reject("Command " + call.cmd + " not allowed by ACL"); };
  start();
  Json e = {{"cmd", "take"}};
  e["args"] = nested(200000);
  EXPECT_EQ(*sim::invoke_wait(e), (Json{{"ok", false}, {"error", "Command take not allowed by ACL"}}));
}

TEST_F(BridgeThreaded, AHandlerThatThrowsFailsItsCallAndTheAppRunsOn) {
  start();
  EXPECT_EQ(*sim::invoke_wait({{"cmd", "throws"}}), (Json{{"ok", false}, {"error", "command `throws` failed: boom"}}));
  EXPECT_EQ(take(1), (Json{{"ok", true}, {"value", false}}));
}

TEST_F(BridgeThreaded, CallerAndKeyComeOnlyFromTexts) {
  plat::IpcCall seen;
  builder_.invoke_handler([&](const plat::App&, plat::IpcCall& c) {
    seen = c;
    c.reply.resolve(nullptr);
    return true;
  });
  start();
  for (const char* member : {"window", "webview", "url", "cmd", "raw"}) {
    Json e = {{"cmd", "c"}};
    e[member] = Json::array();
    EXPECT_EQ(*sim::invoke_wait(e),
              (Json{{"error", "invalid member `" + std::string(member) +
                                  "` of event `invoke`: invalid type: sequence, expected a string"}}));
  }
  EXPECT_TRUE(sim::ops_named("bridge.call").empty());
  // A key of another type is another key: the gate drops the call.
  EXPECT_EQ(*sim::invoke_wait({{"cmd", "c"}, {"key", 5}}), Json(nullptr));
  EXPECT_EQ(sim::ops_named("bridge.call").size(), 1u);
}

TEST(JsonDepth, CountsLevelsWithoutRecursion) {
  EXPECT_FALSE(plat::json::nested_deeper_than(Json(5), 0));
  EXPECT_TRUE(plat::json::nested_deeper_than(Json::object(), 0));
  EXPECT_FALSE(plat::json::nested_deeper_than(Json::parse(R"({"a":[1,{"b":[]}],"c":{}})"), 4));
  EXPECT_TRUE(plat::json::nested_deeper_than(Json::parse(R"({"a":[1,{"b":[]}],"c":{}})"), 3));
  EXPECT_TRUE(plat::json::nested_deeper_than(nested(200000), 128));
}

TEST(JsonDepth, AShallowParseLeavesOutWhatIsTooDeep) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  auto v = plat::json::parse_shallow("{\"a\":" + deep + ",\"b\":1}", 3);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->dump(), R"({"a":[[]],"b":1})");
  auto broken = plat::json::parse_shallow(R"({"a":)", 3);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(),
            "parse error at line 1, column 6: syntax error while parsing value - unexpected end of input; expected '[', "
            "'{', or a literal");
}

}  // namespace
