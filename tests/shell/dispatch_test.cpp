// The command dispatcher: the command table, argument reading by its rules
// and error texts, inline and task commands, and the task runtime.
#include "shell_support.hpp"

#include "args.hpp"
#include "dispatch.hpp"
#include "hooks.hpp"
#include "runtime.hpp"

#include <gmock/gmock.h>

#include <atomic>
#include <barrier>
#include <future>
#include <latch>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Json = plat::Json;

// Builds a call from "main" whose web view has the window's own label, so window checks pass; the
// arguments become the JSON payload.
plat::IpcCall call_with(const std::string& cmd, Json args) {
  plat::IpcCall c;
  c.cmd = cmd;
  c.window_label = c.webview_label = "main";
  c.payload.json = std::move(args);
  return c;
}

// Every argument error has this exact shape, so tests compare whole strings built here.
std::string err(const std::string& cmd, const std::string& key, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + cmd + "`: " + reason;
}

// ---- argument reading ----

struct U32Case {
  Json args;
  // Set when the read must succeed; nullopt means it must fail with reason.
  std::optional<uint32_t> value;
  std::string reason;  // when no value
};

class ArgsU32 : public ::testing::TestWithParam<U32Case> {};

// Reads "count" as talven_set_badge would; the command name appears in both the error prefix and
// the missing-key reason.
TEST_P(ArgsU32, OnlyJsonIntegersInRange) {
  auto r = arg_u32(call_with("talven_set_badge", GetParam().args), "count");
  if (GetParam().value) {
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, *GetParam().value);
  } else {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), err("talven_set_badge", "count", GetParam().reason));
  }
}

// Accepted are JSON integers from 0 to 4294967295. Rejected are values out of that range, every
// float (3.0 included), strings, null, booleans, arrays and objects. Keys match exactly: "Count"
// and "count " do not count, extra keys are ignored, and a payload that is not an object reports
// the key as missing.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgsU32,
    ::testing::Values(U32Case{Json::parse(R"({"count":3})"), 3u, ""},
                      U32Case{Json::parse(R"({"count":0})"), 0u, ""},
                      U32Case{Json::parse(R"({"count":4294967295})"), 4294967295u, ""},
                      U32Case{Json{{"count", 7}}, 7u, ""},  // a signed integer value that fits
                      U32Case{Json::parse(R"({"count":3,"extra":"x","Count":-9})"), 3u, ""},
                      U32Case{Json::parse(R"({"count":-1})"), std::nullopt, "invalid value: integer `-1`, expected u32"},
                      U32Case{Json::parse(R"({"count":4294967296})"), std::nullopt,
                              "invalid value: integer `4294967296`, expected u32"},
                      U32Case{Json::parse(R"({"count":2.5})"), std::nullopt,
                              "invalid type: floating point `2.5`, expected u32"},
                      U32Case{Json::parse(R"({"count":3.0})"), std::nullopt,
                              "invalid type: floating point `3.0`, expected u32"},
                      U32Case{Json::parse(R"({"count":"3"})"), std::nullopt, "invalid type: string \"3\", expected u32"},
                      U32Case{Json::parse(R"({"count":null})"), std::nullopt, "invalid type: null, expected u32"},
                      U32Case{Json::parse(R"({"count":true})"), std::nullopt,
                              "invalid type: boolean `true`, expected u32"},
                      U32Case{Json::parse(R"({"count":[3]})"), std::nullopt, "invalid type: sequence, expected u32"},
                      U32Case{Json::parse(R"({"count":{}})"), std::nullopt, "invalid type: map, expected u32"},
                      U32Case{Json::parse(R"({"Count":3,"count ":3})"), std::nullopt,
                              "command talven_set_badge missing required key count"},
                      U32Case{Json::parse(R"([3])"), std::nullopt,
                              "command talven_set_badge missing required key count"}));

// arg_text accepts only strings and arg_bool only booleans; a string in an error is quoted with
// its inner quote escaped, as in "a\"b".
TEST(ArgsRead, TextBoolAndAnyValue) {
  auto c = call_with("talven_x", Json::parse(R"({"s":"hi","n":5,"b":false,"z":null,"q":"a\"b"})"));
  EXPECT_EQ(*arg_text(c, "s"), "hi");
  EXPECT_EQ(arg_text(c, "n").error(), err("talven_x", "n", "invalid type: integer `5`, expected a string"));
  EXPECT_EQ(arg_text(c, "z").error(), err("talven_x", "z", "invalid type: null, expected a string"));
  EXPECT_EQ(arg_bool(c, "b").value(), false);
  EXPECT_EQ(arg_bool(c, "q").error(), err("talven_x", "q", R"(invalid type: string "a\"b", expected a boolean)"));
  EXPECT_EQ(arg_bool(c, "gone").error(), err("talven_x", "gone", "command talven_x missing required key gone"));
  // Any value, null included; only a missing key fails.
  EXPECT_EQ(**arg_value(c, "z"), nullptr);
  // Dereferenced twice: once for the result and once for the value it refers to.
  EXPECT_EQ(**arg_value(c, "n"), 5);
  EXPECT_EQ(arg_value(c, "ev").error(), err("talven_x", "ev", "command talven_x missing required key ev"));
}

// For the optional readers, null and a missing key both give nullopt, but a present value of the
// wrong type still fails rather than reading as absent.
TEST(ArgsRead, OptionalsAreAbsentWhenMissingOrNull) {
  auto c = call_with("talven_x", Json::parse(R"({"z":null,"s":"t","n":1,"neg":-1})"));
  EXPECT_EQ(*arg_opt_text(c, "z"), std::nullopt);
  EXPECT_EQ(*arg_opt_text(c, "gone"), std::nullopt);
  EXPECT_EQ(*arg_opt_text(c, "s"), "t");
  EXPECT_EQ(arg_opt_text(c, "n").error(), err("talven_x", "n", "invalid type: integer `1`, expected a string"));
  EXPECT_EQ(*arg_opt_u32(c, "z"), std::nullopt);
  EXPECT_EQ(*arg_opt_u32(c, "n"), 1u);
  EXPECT_EQ(arg_opt_u32(c, "neg").error(), err("talven_x", "neg", "invalid value: integer `-1`, expected u32"));
  EXPECT_EQ(arg_opt_u32(c, "s").error(), err("talven_x", "s", "invalid type: string \"t\", expected u32"));
}

// With raw bytes the reason is the same for every reader and carries whichever key is read first.
TEST(ArgsRead, RawBytesFailAtTheFirstRead) {
  auto c = call_with("talven_x", nullptr);
  c.payload.raw = std::string("\x01\x02");
  const std::string reason = "the call's arguments are raw bytes, not a JSON object";
  EXPECT_EQ(arg_opt_text(c, "title").error(), err("talven_x", "title", reason));
  EXPECT_EQ(arg_value(c, "ev").error(), err("talven_x", "ev", reason));
}

// ---- the dispatcher on a running shell ----

class DispatchThreaded : public FreshShellTest {
 protected:
  // Every test here needs a started shell, because the dispatcher works on app().
  void SetUp() override {
    FreshShellTest::SetUp();
    start();
  }

  // Straight to the dispatcher (no permission check); the reply's future.
  std::pair<bool, std::future<Json>> direct(plat::IpcCall c) {
    // Shared so the reply callback, which may run later on another thread, keeps the promise alive
    // after this function returns.
    auto done = std::make_shared<std::promise<Json>>();
    auto f = done->get_future();
    c.reply = plat::Reply([done](bool ok, Json v) {
      // A discarded JSON value marks a dropped reply and becomes the string "dropped"; otherwise
      // the reply takes the same {ok, value|error} shape that invoke returns.
      done->set_value(v.is_discarded() ? Json("dropped") : Json{{"ok", ok}, {ok ? "value" : "error", v}});
    });
    // handled only says whether the name is a command; the answer arrives through the future,
    // possibly later.
    const bool handled = dispatch_command(app(), c);
    return {handled, std::move(f)};
  }

  static Json ok(Json v) { return {{"ok", true}, {"value", std::move(v)}}; }
  static Json refused(const std::string& text) { return {{"ok", false}, {"error", text}}; }
};

TEST_F(DispatchThreaded, SetBadgeArgumentsThroughTheBridge) {
  const std::string cmd = "talven_set_badge";
  // Goes through the bridge, permission check included; an extra key beside a valid count is
  // accepted.
  EXPECT_EQ(invoke(cmd, {{"count", 3}}), ok(nullptr));
  EXPECT_EQ(invoke(cmd, Json::parse(R"({"count":3,"extra":[1,2]})")), ok(nullptr));
  // Settling first lets the draws of both accepted calls be counted before the refused ones.
  plat::sim::settle();
  const size_t drawn = ops("window.set_overlay_icon").size();
  const std::pair<const char*, const char*> bad[] = {
      {R"({"count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"count":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"count":"3"})", "invalid type: string \"3\", expected u32"},
      {R"({"count":null})", "invalid type: null, expected u32"},
      {R"({})", "command talven_set_badge missing required key count"},
  };
  // Each bad value is refused with the exact reason that the argument reader gives on its own.
  for (auto& [args, reason] : bad) EXPECT_EQ(invoke(cmd, Json::parse(args)), refused(err(cmd, "count", reason))) << args;
  plat::sim::settle();
  EXPECT_EQ(ops("window.set_overlay_icon").size(), drawn);  // refused calls leave the badge alone
}

// With only a title, notify fails on body, so title is read first and body next. Null optional
// arguments are accepted, while an optional argument of the wrong type still fails.
TEST_F(DispatchThreaded, InlineCommandsReadTheirArgumentsInOrder) {
  EXPECT_EQ(invoke("talven_notify", {{"title", "t"}}),
            refused(err("talven_notify", "body", "command talven_notify missing required key body")));
  EXPECT_EQ(invoke("talven_notify", {{"title", 1}}),
            refused(err("talven_notify", "title", "invalid type: integer `1`, expected a string")));
  EXPECT_EQ(invoke("talven_notify", {{"title", "t"}, {"body", "b"}, {"url", nullptr}, {"kind", nullptr}, {"icon", nullptr}}),
            ok(nullptr));
  EXPECT_EQ(invoke("talven_notify", {{"title", "t"}, {"body", "b"}, {"icon", false}}),
            refused(err("talven_notify", "icon", "invalid type: boolean `false`, expected a string")));
  // ev takes any value, null included; only its absence is refused. open_downloads reads no
  // arguments, so unknown keys pass.
  EXPECT_EQ(invoke("talven_remote_input", {{"ev", nullptr}}), ok(nullptr));
  EXPECT_EQ(invoke("talven_remote_input", Json::object()),
            refused(err("talven_remote_input", "ev", "command talven_remote_input missing required key ev")));
  EXPECT_EQ(invoke("talven_timer_state", {{"state", 5}}),
            refused(err("talven_timer_state", "state", "invalid type: integer `5`, expected a string")));
  EXPECT_EQ(invoke("talven_timer_state", {{"state", "{}"}}), ok(nullptr));
  EXPECT_EQ(invoke("talven_open_downloads", {{"anything", 1}}), ok(nullptr));
}

TEST_F(DispatchThreaded, OnlyExactNamesAreCommands) {
  // Every name in the command table is handled, even with an empty argument object.
  for (std::string_view name : kCommandNames) {
    plat::IpcCall c = call_with(std::string(name), Json::object());
    EXPECT_TRUE(direct(std::move(c)).first) << name;
  }
  // Near misses: a changed case, surrounding spaces, a shortened name, a trailing NUL (16 bytes),
  // the empty name and a plugin command. None may be handled.
  const std::vector<std::string> near = {"talven_App_info", "TALVEN_APP_INFO",  "talven_app_info ",
                                         " talven_app_info", "talven_app_inf",   std::string("talven_app_info\0", 16),
                                         "",                 "plugin:window|show"};
  for (const std::string& name : near) {
    auto [handled, reply] = direct(call_with(name, Json::object()));
    EXPECT_FALSE(handled) << name;
  }
  // The page hears the permission check's answer for such names.
  EXPECT_EQ(invoke("talven_app_info ")["error"], "Command talven_app_info  not allowed by ACL");
}

TEST_F(DispatchThreaded, TaskCommandRejectsUnreadableArgumentAfterHandling) {
  // A task command reports handled at once; its argument error arrives later through the future.
  // The wait is bounded at 10 s, so a lost reply fails the test instead of hanging it.
  auto [handled, reply] = direct(call_with("talven_ink_overlay", {{"show", "true"}}));
  EXPECT_TRUE(handled);
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(reply.get(),
            refused(err("talven_ink_overlay", "show", "invalid type: string \"true\", expected a boolean")));
  // Its handler runs with readable arguments; whatever it answers is not an argument error.
  Json r = invoke("talven_ink_overlay", {{"show", false}, {"width", nullptr}, {"label", nullptr}});
  EXPECT_THAT(r.dump(), Not(HasSubstr("invalid args")));
  // action is readable, but width -5 is not a u32, so the call is refused before its handler runs.
  EXPECT_EQ(invoke("talven_remote_control", {{"action", "stop"}, {"width", -5}}),
            refused(err("talven_remote_control", "width", "invalid value: integer `-5`, expected u32")));
  EXPECT_EQ(invoke("talven_update", Json::object()),
            refused(err("talven_update", "action", "command talven_update missing required key action")));
  EXPECT_EQ(invoke("talven_open_huddle", {{"title", "x"}}),
            refused(err("talven_open_huddle", "url", "command talven_open_huddle missing required key url")));
}

// The web view label differs from its window's label, so the call is refused under the key
// "window".
TEST_F(DispatchThreaded, CallingWindowMustBeAWindowsOnlyWebView) {
  plat::IpcCall c = call_with("talven_ink_overlay", {{"show", false}});
  c.webview_label = "main-inner";
  auto [handled, reply] = direct(std::move(c));
  EXPECT_TRUE(handled);
  EXPECT_EQ(reply.get(), refused(err("talven_ink_overlay", "window",
                                     "the calling web view is not the single web view of a window")));
  // No window with this label exists, so the same window check refuses it.
  plat::IpcCall gone = call_with("talven_close_window", Json::object());
  gone.window_label = gone.webview_label = "huddle-gone";
  EXPECT_EQ(direct(std::move(gone)).second.get(),
            refused(err("talven_close_window", "window", "the calling web view is not the single web view of a window")));
  // Neither refused call hid any window.
  EXPECT_TRUE(ops("window.hide").empty());
}

TEST_F(DispatchThreaded, RawPayloadFailsAtFirstPageArgument) {
  // The raw payload is only read at the first page argument, here count.
  plat::IpcCall c = call_with("talven_set_badge", nullptr);
  c.payload.raw = "bytes";
  EXPECT_EQ(direct(std::move(c)).second.get(),
            refused(err("talven_set_badge", "count", "the call's arguments are raw bytes, not a JSON object")));
  // A command without page arguments never reads the payload.
  plat::IpcCall info = call_with("talven_app_info", nullptr);
  info.payload.raw = "bytes";
  EXPECT_EQ(direct(std::move(info)).second.get()["ok"], true);
}

TEST_F(DispatchThreaded, ConcurrentTaskCallsAreAnsweredIndependently) {
  std::vector<std::future<Json>> replies;
  // Eight huddle opens with distinct ids are sent at once; each must come back as an object
  // without an argument error, and within 10 s.
  for (int i = 0; i < 8; ++i)
    replies.push_back(plat::sim::invoke({{"window", "main"}, {"url", host_url("/app")}, {"cmd", "talven_open_huddle"},
                                         {"args", {{"url", host_url("/chat/huddle?id=" + std::to_string(i))}}}}));
  for (auto& r : replies) {
    ASSERT_EQ(r.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    Json v = r.get();
    EXPECT_TRUE(v.is_object()) << v.dump();
    EXPECT_THAT(v.dump(), Not(HasSubstr("invalid args")));
  }
}

// Which stand-in ran last: its position in the handler table.
std::atomic<int> g_ran{-1};

// The parameter only supplies the handler's type. A captureless lambda converts to that same
// function pointer, records N and returns "ran" for string results, or an empty AppInfo for any
// other non-void type.
template <int N, class R, class... A>
auto recorder(R (*)(A...)) -> R (*)(A...) {
  return [](A...) -> R {
    g_ran = N;
    if constexpr (std::is_same_v<R, plat::Result<std::string>>) return std::string("ran");
    else if constexpr (!std::is_void_v<R>) return AppInfo{};
  };
}

// Callers that replace the handlers (the fuzz targets) rely on no command
// reaching a handler of the shell's own past the table.
TEST_F(DispatchThreaded, EveryCommandCallsTheHandlerOfTheGivenTable) {
  // Every handler is replaced. Index i of the table and of args must match kCommandNames[i], or
  // g_ran will not equal i.
  CommandHandlers h;
  h.close_window = recorder<0>(h.close_window);
  h.timer_state = recorder<1>(h.timer_state);
  h.notify = recorder<2>(h.notify);
  h.open_downloads = recorder<3>(h.open_downloads);
  h.set_badge = recorder<4>(h.set_badge);
  h.open_huddle = recorder<5>(h.open_huddle);
  h.ink_overlay = recorder<6>(h.ink_overlay);
  h.remote_control = recorder<7>(h.remote_control);
  h.remote_input = recorder<8>(h.remote_input);
  h.app_info = recorder<9>(h.app_info);
  h.update = recorder<10>(h.update);
  const Json args[] = {Json::object(),         {{"state", "{}"}},     {{"title", "t"}, {"body", "b"}},
                       Json::object(),         {{"count", 1}},        {{"url", host_url("/chat/huddle?id=1")}},
                       {{"show", false}},      {{"action", "stop"}},  {{"ev", nullptr}},
                       Json::object(),         {{"action", "check"}}};
  for (size_t i = 0; i < kCommandNames.size(); ++i) {
    // Reset before each call so a value left by the previous command cannot pass.
    g_ran = -1;
    // An empty optional means the name is not in the table; a present one holds the handler's
    // result.
    const auto answer = run_command(h, app(), call_with(std::string(kCommandNames[i]), args[i]));
    ASSERT_TRUE(answer.has_value()) << kCommandNames[i];
    EXPECT_TRUE(answer->ok()) << kCommandNames[i] << ": " << answer->error();
    EXPECT_EQ(g_ran, static_cast<int>(i)) << kCommandNames[i];
  }
  EXPECT_TRUE(ops("window.hide").empty()) << "the shell's own close_window ran";
  // talven_quit is not in the table, so run_command gives no answer at all.
  EXPECT_FALSE(run_command(h, app(), call_with("talven_quit", Json::object())).has_value());
}

// ---- the runtime ----

TEST(RuntimeThreaded, TasksRunSideBySide) {
  // Each task waits for the other: they only finish if both run at once.
  std::barrier<> both(2);
  // The latch lets the test wait for both tasks, which capture both and done by reference and must
  // finish before the test returns.
  std::latch done(2);
  for (int i = 0; i < 2; ++i)
    spawn([&] {
      both.arrive_and_wait();
      done.count_down();
    });
  done.wait();
}

TEST(RuntimeThreaded, BlockingPoolGrowsWithItsLoad) {
  constexpr int kJobs = 24;
  // All 24 jobs wait on one latch of 24, so the test finishes only if spawn_blocking runs every
  // job on its own thread at the same time.
  std::latch all_in(kJobs);
  std::vector<std::future<int>> results;
  for (int i = 0; i < kJobs; ++i)
    results.push_back(spawn_blocking([&all_in, i] {
      all_in.arrive_and_wait();  // needs every job on a thread of its own at once
      return i * 2;
    }));
  // Each job returns twice its index, so job 5 must return 10, which shows that results stay
  // matched to their jobs.
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(results[i].get(), i * 2);
}

TEST(RuntimeThreaded, TaskCanWaitOnTheBlockingPool) {
  std::promise<std::string> out;
  // A task blocks on a blocking-pool future; the test completes only if that pool job can run
  // while the task waits.
  spawn([&out] { out.set_value(spawn_blocking([] { return std::string("fetched"); }).get()); });
  EXPECT_EQ(out.get_future().get(), "fetched");
}

}  // namespace
