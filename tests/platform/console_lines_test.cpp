// The console's line handler: every bad line gets one error line that says
// why, and changes nothing on the desktop.
#include "platform/sim/console.hpp"
#include "sim_app.hpp"

#include <mutex>

namespace {

using plat::Json;
namespace sim = plat::sim;
using namespace std::string_literals;

// `line` is fed to the console exactly as written. `answer` is the one error line it must produce.
struct BadLine {
  const char* name;
  std::string line;
  std::string answer;
};

const BadLine kBadLines[] = {
    {"NotJson", "not json",
     R"({"error":"not a JSON object: parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: 'no'","line":"not json"})"},
    {"NotAnObject", "[1]", R"({"error":"not a JSON object: sequence","line":"[1]"})"},
    {"DoNumber", R"({"do":5})", R"({"error":"an event is an object with a member \"do\"","event":5})"},
    {"DoNull", R"({"do":null})", R"({"error":"an event is an object with a member \"do\"","event":null})"},
    {"ResizeTextWidth", R"({"do":"resize","window":"main","width":"wide"})",
     R"({"error":"invalid member `width` of event `resize`: invalid type: string \"wide\", expected u32","event":"resize"})"},
    {"MoveBeyondI32", R"({"do":"move","window":"main","x":4294967296})",
     R"({"error":"invalid member `x` of event `move`: invalid value: integer `4294967296`, expected i32","event":"move"})"},
    {"FocusYes", R"({"do":"focus","window":"main","focused":"yes"})",
     R"({"error":"invalid member `focused` of event `focus`: invalid type: string \"yes\", expected a boolean","event":"focus"})"},
    {"ZoomTextFactor", R"({"do":"zoom","window":"main","factor":"2"})",
     R"({"error":"invalid member `factor` of event `zoom`: invalid type: string \"2\", expected f64","event":"zoom"})"},
    {"WindowNumber", R"({"do":"close","window":1})",
     R"({"error":"invalid member `window` of event `close`: invalid type: integer `1`, expected a string","event":"close"})"},
    {"MonitorTextWidth", R"({"do":"monitors","list":[{"name":"A"},{"name":"B","width":"1920"}]})",
     R"({"error":"invalid member `list[1].width` of event `monitors`: invalid type: string \"1920\", expected u32","event":"monitors"})"},
    {"ClockTextFlag", R"({"do":"clock","virtual":"yes"})",
     R"({"error":"invalid member `virtual` of event `clock`: invalid type: string \"yes\", expected a boolean","event":"clock"})"},
    {"KeyUnknownKind", R"({"do":"key","window":"main","kind":"sideways"})",
     R"({"error":"invalid member `kind` of event `key`: invalid value: string \"sideways\", expected one of `key_down`, `key_up`, `system_key_down`, `system_key_up`","event":"key"})"},
    {"RectOfThree", R"({"do":"native_window","hwnd":7,"rect":[1,2,3]})",
     R"({"error":"invalid member `rect` of event `native_window`: invalid length 3, expected a sequence of 4 i32","event":"native_window"})"},
    {"ArgsListNumber", R"({"do":"args","list":["talven-veza",5]})",
     R"({"error":"invalid member `list[1]` of event `args`: invalid type: integer `5`, expected a string","event":"args"})"},
    {"IdleNegativeTick", R"({"do":"idle","tick":-1})",
     R"({"error":"invalid member `tick` of event `idle`: invalid value: integer `-1`, expected u32","event":"idle"})"},
    {"DismissUnknownReason", R"({"do":"toast_dismiss","index":0,"reason":9})",
     R"({"error":"invalid member `reason` of event `toast_dismiss`: invalid value: integer `9`, expected a dismissal reason from 0 to 2","event":"toast_dismiss"})"},
    {"ScreenshotNumberPath", R"({"do":"screenshot","window":"main","path":7})",
     R"({"error":"invalid member `path` of event `screenshot`: invalid type: integer `7`, expected a string","event":"screenshot"})"},
    {"WebviewUnknownEngine", R"({"do":"webview","engine":"gecko"})",
     R"({"error":"invalid member `engine` of event `webview`: invalid value: string \"gecko\", expected one of `sim`, `chromium`","event":"webview"})"},
    {"WebviewTextHeadless", R"({"do":"webview","engine":"chromium","headless":"no"})",
     R"({"error":"invalid member `headless` of event `webview`: invalid type: string \"no\", expected a boolean","event":"webview"})"},
    {"WebviewKeyWithComma", R"({"do":"webview","engine":"chromium","spki":["a","b,c"]})",
     R"({"error":"invalid member `spki[1]` of event `webview`: a key hash is one base64 text without commas or spaces","event":"webview"})"},
    {"WebviewEarlyStartWithoutProfile", R"({"do":"webview","engine":"chromium","start":true})",
     R"({"error":"invalid member `profile` of event `webview`: a browser started early needs a profile","event":"webview"})"},
    {"InvokeWindowNumber", R"({"do":"invoke","id":3,"window":5,"cmd":"c"})",
     R"({"error":"invalid member `window` of event `invoke`: invalid type: integer `5`, expected a string","event":"invoke"})"},
    // A NUL byte does not end the line: what follows it is read too.
    {"NulThenGarbage", "{\"do\":\"sync\"}\0garbage{{{"s,
     R"({"error":"not a JSON object: parse error at line 1, column 14: a raw NUL byte (U+0000) is not JSON text","line":"{\"do\":\"sync\"}\u0000garbage{{{"})"},
    {"NulEndsAnInvoke", "{\"do\":\"invoke\",\"id\":1,\"cmd\":\"c\"}\0"s,
     R"({"error":"not a JSON object: parse error at line 1, column 33: a raw NUL byte (U+0000) is not JSON text","line":"{\"do\":\"invoke\",\"id\":1,\"cmd\":\"c\"}\u0000"})"},
    {"NulInAText", "{\"do\":\"sync\",\"x\":\"a\0b\"}"s,
     R"({"error":"not a JSON object: parse error at line 1, column 20: a raw NUL byte (U+0000) is not JSON text","line":"{\"do\":\"sync\",\"x\":\"a\u0000b\"}"})"},
};

class ConsoleBadLinesThreaded : public BareApp, public ::testing::WithParamInterface<BadLine> {};

TEST_P(ConsoleBadLinesThreaded, AreAnsweredWithTheirReasonAndChangeNothing) {
  // Every call that reaches the handler is resolved. A bad invoke that slipped through would
  // therefore leave a reply line or a bridge operation behind.
  builder_.invoke_handler([](const plat::App&, plat::IpcCall& c) {
    c.reply.resolve(nullptr);
    return true;
  });
  start();
  // The monitors are taken before the line is handled, so a bad "monitors" line that changed them
  // would show in the last check.
  const auto monitors = sim::running()->monitors();
  std::vector<std::string> answers;
  // The lock serialises pushes onto `answers` from the answer callback.
  std::mutex mu;
  sim::ConsoleLines lines([&](const std::string& l) {
    std::lock_guard lock(mu);
    answers.push_back(l);
  });
  // drain runs before `answers` is read and settle runs before the operations are read, so late
  // answers or desktop operations are still counted.
  lines.handle(GetParam().line);
  lines.drain();
  sim::settle();
  // Exactly one line must come back: the error, with no second answer.
  EXPECT_EQ(answers, std::vector<std::string>{GetParam().answer});
  // gtest evaluates the streamed message only on failure, so front() is never called on an empty
  // list.
  EXPECT_TRUE(sim::ops().empty()) << sim::ops().front().dump();
  EXPECT_EQ(sim::running()->monitors(), monitors);
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleBadLinesThreaded, ::testing::ValuesIn(kBadLines),
                         [](const auto& info) { return std::string(info.param.name); });

class ConsoleLinesThreaded : public BareApp {};

// The replies come back in the order the lines arrived. Each id is echoed as given, whether a
// string "x" or an array [2]. The resolved object {"b":1,"a":2} is written with its keys ordered a
// then b.
TEST_F(ConsoleLinesThreaded, RepliesComeInTheirFixedOrderAndDroppedCallsGetNone) {
  builder_.invoke_handler([](const plat::App&, plat::IpcCall& c) {
    if (c.cmd == "fail") c.reply.reject("no");
    else c.reply.resolve(Json{{"b", 1}, {"a", 2}});
    return true;
  });
  start();
  std::vector<std::string> answers;
  sim::ConsoleLines lines([&](const std::string& l) { answers.push_back(l); });
  lines.handle(R"({"do":"invoke","id":"x","cmd":"ok"})");
  lines.handle(R"({"do":"invoke","id":[2],"cmd":"fail"})");
  // The key here is an object, not a text. This call gets no answer line at all.
  lines.handle(R"({"do":"invoke","id":3,"cmd":"ok","key":{"forged":true}})");
  // A line of only blanks produces no answer.
  lines.handle("   ");
  lines.drain();
  EXPECT_EQ(answers, (std::vector<std::string>{R"({"reply":"x","ok":true,"value":{"a":2,"b":1}})",
                                                R"({"reply":[2],"ok":false,"error":"no"})"}));
}

// After sim::reset no application runs, yet each line is still answered. An invoke gets a reply
// keyed by its id, and any other event gets an error naming that event.
TEST(ConsoleLinesNoApp, EveryLineIsStillAnswered) {
  sim::reset();
  std::vector<std::string> answers;
  sim::ConsoleLines lines([&](const std::string& l) { answers.push_back(l); });
  lines.handle(R"({"do":"invoke","id":1,"cmd":"c"})");
  lines.handle(R"({"do":"resize","window":"main"})");
  lines.drain();
  EXPECT_EQ(answers, (std::vector<std::string>{R"({"reply":1,"ok":false,"error":"no application is running"})",
                                                R"({"error":"no application is running","event":"resize"})"}));
}

}  // namespace
