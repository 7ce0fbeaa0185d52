// The platform's own module commands as pages call them: every argument of
// the wrong type or out of a window's range is refused with the argument
// error text and changes nothing; what is accepted reaches the desktop.
#include "sim_app.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

using plat::Json;
namespace sim = plat::sim;
using namespace std::string_literals;

// `error` is the exact reply error. `op` lists only the members the recorded operation must match,
// and any other members are not checked.
struct ModuleCase {
  const char* name;
  const char* cmd;
  Json args;
  std::string error;  // empty: accepted, and `op` is recorded
  Json op;            // the operation's name and the members it must have
};

// For example, err("c", "k", "r") gives "invalid args `k` for command `c`: r".
std::string err(const std::string& cmd, const std::string& key, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + cmd + "`: " + reason;
}

// These are the command names used where the expected error text must repeat them.
const std::string kCreate = "plugin:webview|create_webview_window";
const std::string kSize = "plugin:window|set_size";
const std::string kPosition = "plugin:window|set_position";
const std::string kReveal = "plugin:opener|reveal_item_in_dir";

// Sizes must be whole values from 0 to 65535 and positions from -32768 to 32767. A fractional
// Physical width is refused as a wrong type. Logical values are multiplied by the monitor scale of
// 1.5 and rounded to nearest: 100.2 gives 150.3, which becomes 150, and 20.4 gives 30.6, which
// becomes 31. Reveal answers with the OS error text for a missing item, and a path with a NUL is
// reported as missing with the NUL kept in the message.
const ModuleCase kCases[] = {
    // Window creation reads every option by its type.
    {"UrlNumber", "plugin:webview|create_webview_window", {{"options", {{"label", "popup-1"}, {"url", 5}}}},
     err(kCreate, "options", "field `url`: invalid type: integer `5`, expected a string"), nullptr},
    {"VisibleText", "plugin:webview|create_webview_window", {{"options", {{"label", "popup-1"}, {"visible", "no"}}}},
     err(kCreate, "options", "field `visible`: invalid type: string \"no\", expected a boolean"), nullptr},
    {"LabelNumber", "plugin:webview|create_webview_window", {{"options", {{"label", 7}}}},
     err(kCreate, "options", "field `label`: invalid type: integer `7`, expected a string"), nullptr},
    {"NoLabel", "plugin:webview|create_webview_window", {{"options", {{"url", "https://h/"}}}},
     err(kCreate, "options", "missing field `label`"), nullptr},
    {"OptionsText", "plugin:webview|create_webview_window", {{"options", "popup-1"}},
     err(kCreate, "options", "invalid type: string \"popup-1\", expected a map"), nullptr},
    {"NoOptions", "plugin:webview|create_webview_window", Json::object(),
     err(kCreate, "options", "command " + kCreate + " missing required key options"), nullptr},
    {"NegativeWidth", "plugin:webview|create_webview_window",
     {{"options", {{"label", "popup-1"}, {"width", -5}, {"height", 100}}}},
     err(kCreate, "options", "field `width`: invalid value: integer `-5`, expected a size from 0 to 65535"), nullptr},
    {"HugeHeight", "plugin:webview|create_webview_window",
     {{"options", {{"label", "popup-1"}, {"width", 5}, {"height", 1e12}}}},
     err(kCreate, "options", "field `height`: invalid value: floating point `1000000000000.0`, expected a size from 0 to 65535"),
     nullptr},
    {"Created", "plugin:webview|create_webview_window",
     {{"options", {{"label", "popup-3"}, {"url", "https://h/p"}, {"width", 400}, {"height", 300}, {"visible", false}}}},
     "", {{"op", "window.create"}, {"label", "popup-3"}, {"url", "https://h/p"}, {"visible", false}, {"inner_size", {400, 300}}}},

    // Sizes: whole physical pixels that a window message can carry.
    {"WidthMinusOne", "plugin:window|set_size", {{"value", {{"Physical", {{"width", -1}, {"height", 5}}}}}},
     err(kSize, "value", "field `width`: invalid value: integer `-1`, expected a size from 0 to 65535"), nullptr},
    {"WidthBeyondU32", "plugin:window|set_size", {{"value", {{"Physical", {{"width", 4294967296}, {"height", 5}}}}}},
     err(kSize, "value", "field `width`: invalid value: integer `4294967296`, expected a size from 0 to 65535"), nullptr},
    {"HeightTooTall", "plugin:window|set_size", {{"value", {{"Physical", {{"width", 5}, {"height", 65536}}}}}},
     err(kSize, "value", "field `height`: invalid value: integer `65536`, expected a size from 0 to 65535"), nullptr},
    {"FractionalPhysical", "plugin:window|set_size", {{"value", {{"Physical", {{"width", 2.5}, {"height", 5}}}}}},
     err(kSize, "value", "field `width`: invalid type: floating point `2.5`, expected a size from 0 to 65535"), nullptr},
    {"HugeLogical", "plugin:window|set_size", {{"value", {{"Logical", {{"width", 1e300}, {"height", 5}}}}}},
     err(kSize, "value", "field `width`: invalid value: floating point `1e+300`, expected a size from 0 to 65535"), nullptr},
    {"NoHeight", "plugin:window|set_size", {{"value", {{"Physical", {{"width", 5}}}}}},
     err(kSize, "value", "missing field `height`"), nullptr},
    {"SizeNumber", "plugin:window|set_size", {{"value", 5}},
     err(kSize, "value", "invalid type: integer `5`, expected a size"), nullptr},
    {"Physical", "plugin:window|set_size", {{"value", {{"Physical", {{"width", 640}, {"height", 480}}}}}}, "",
     {{"op", "window.set_size"}, {"label", "main"}, {"width", 640}, {"height", 480}}},
    {"BareIsPhysical", "plugin:window|set_size", {{"value", {{"width", 65535}, {"height", 0}}}}, "",
     {{"op", "window.set_size"}, {"width", 65535}, {"height", 0}}},
    {"LogicalScales", "plugin:window|set_size", {{"value", {{"Logical", {{"width", 100.2}, {"height", 50}}}}}}, "",
     {{"op", "window.set_size"}, {"width", 150}, {"height", 75}}},

    // Positions: signed 16-bit coordinates.
    {"FarLeft", "plugin:window|set_position", {{"value", {{"Physical", {{"x", -40000}, {"y", 0}}}}}},
     err(kPosition, "value", "field `x`: invalid value: integer `-40000`, expected a position from -32768 to 32767"),
     nullptr},
    {"LogicalText", "plugin:window|set_position", {{"value", {{"Logical", {{"x", "1"}, {"y", 0}}}}}},
     err(kPosition, "value", "field `x`: invalid type: string \"1\", expected a position from -32768 to 32767"), nullptr},
    {"LogicalPosition", "plugin:window|set_position", {{"value", {{"Logical", {{"x", -10}, {"y", 20.4}}}}}}, "",
     {{"op", "window.set_position"}, {"x", -15}, {"y", 31}}},

    // A label of another type names no window: it is not the caller.
    {"LabelNumberIsNotTheCaller", "plugin:window|show", {{"label", 5}},
     err("plugin:window|show", "label", "invalid type: integer `5`, expected a string"), nullptr},
    {"TitleNumber", "plugin:window|set_title", {{"value", 5}},
     err("plugin:window|set_title", "value", "invalid type: integer `5`, expected a string"), nullptr},
    {"OnTopText", "plugin:window|set_always_on_top", {{"value", "yes"}},
     err("plugin:window|set_always_on_top", "value", "invalid type: string \"yes\", expected a boolean"), nullptr},
    {"UnknownAttention", "plugin:window|request_user_attention", {{"value", {{"type", "Loud"}}}},
     err("plugin:window|request_user_attention", "value", "unknown variant `Loud`, expected `Critical` or `Informational`"),
     nullptr},
    {"Attention", "plugin:window|request_user_attention", {{"label", "main"}, {"value", {{"type", "Critical"}}}}, "",
     {{"op", "window.request_user_attention"}, {"label", "main"}, {"type", "Critical"}}},
    {"NotifyTitleNumber", "plugin:notification|notify", {{"options", {{"title", 5}}}},
     err("plugin:notification|notify", "options", "field `title`: invalid type: integer `5`, expected a string"), nullptr},
    {"OpenUrlNumber", "plugin:opener|open_url", {{"url", 5}},
     err("plugin:opener|open_url", "url", "invalid type: integer `5`, expected a string"), nullptr},

    // Revealing items: a list of paths, each of an item that exists.
    {"RevealNoPaths", "plugin:opener|reveal_item_in_dir", Json::object(),
     err(kReveal, "paths", "command " + kReveal + " missing required key paths"), nullptr},
    {"RevealEmptyList", "plugin:opener|reveal_item_in_dir", {{"paths", Json::array()}},
     err(kReveal, "paths", "no path to reveal"), nullptr},
    {"RevealBareText", "plugin:opener|reveal_item_in_dir", {{"paths", "/"}},
     err(kReveal, "paths", "invalid type: string \"/\", expected a sequence"), nullptr},
    {"RevealNumber", "plugin:opener|reveal_item_in_dir", {{"paths", {"/", 5}}},
     err(kReveal, "paths", "invalid type: integer `5`, expected a string"), nullptr},
    {"RevealMissingItem", "plugin:opener|reveal_item_in_dir", {{"paths", {"/", "/no/such/item"}}},
     "failed to reveal /no/such/item: No such file or directory (os error 2)", nullptr},
    {"RevealNulInPath", "plugin:opener|reveal_item_in_dir", {{"paths", {"/tmp\0/gone"s}}},
     "failed to reveal /tmp\0/gone: No such file or directory (os error 2)"s, nullptr},
    {"RevealRoot", "plugin:opener|reveal_item_in_dir", {{"paths", {"/"}}}, "",
     {{"op", "opener.reveal_item_in_dir"}, {"path", "/"}}},
};

class ModuleCommandsThreaded : public BareApp, public ::testing::WithParamInterface<ModuleCase> {};

TEST_P(ModuleCommandsThreaded, ReadArgumentsByTheirTypeAndRange) {
  const ModuleCase& c = GetParam();
  // One monitor at scale 1.5 is driven before start. That scale is what the Logical cases multiply
  // by.
  sim::drive({{"do", "monitors"}, {"list", {{{"name", "M"}, {"width", 1920}, {"height", 1080}, {"scale", 1.5}}}}});
  start();
  const Json reply = call(c.cmd, c.args);
  // Operations are read only after the desktop settles, so a late operation from a refused call
  // would still be caught.
  sim::settle();
  std::vector<Json> recorded;
  // Each call also records a "bridge.call" operation. Filtering it out leaves only what the module
  // command itself did.
  for (auto& op : sim::ops())
    if (op["op"] != "bridge.call") recorded.push_back(op);
  if (!c.error.empty()) {
    // A refused command answers with the exact error text and must leave no operation behind.
    EXPECT_EQ(reply, (Json{{"ok", false}, {"error", c.error}}));
    // The message is streamed only on failure, when the list is not empty, so front() is always
    // valid there.
    EXPECT_TRUE(recorded.empty()) << recorded.front().dump();
    return;
  }
  // Accepted module commands resolve with null.
  EXPECT_EQ(reply, (Json{{"ok", true}, {"value", nullptr}}));
  ASSERT_EQ(recorded.size(), 1u);
  // Only the members listed in the case are compared. BareIsPhysical, for example, does not check
  // the label.
  for (auto& [k, v] : c.op.items()) EXPECT_EQ(recorded[0][k], v) << k;
}

INSTANTIATE_TEST_SUITE_P(Table, ModuleCommandsThreaded, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class RevealThreaded : public BareApp {};

TEST_F(RevealThreaded, ShowsEachItemInItsFolderOrNoneWhenOneIsMissing) {
  // The process id makes the folder name unique, so concurrent test processes do not share files.
  const auto dir = std::filesystem::temp_directory_path() / ("veza-reveal-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "sub");
  // The temporary stream is closed at the end of this statement, so the file exists with its
  // content before the app starts.
  std::ofstream(dir / "report.pdf") << "pdf";
  const std::string file = (dir / "report.pdf").string(), folder = (dir / "sub").string();
  start();
  auto revealed = [] {
    std::vector<Json> paths;
    for (auto& op : sim::ops_named("opener.reveal_item_in_dir")) paths.push_back(op["path"]);
    return paths;
  };
  // The missing item sits between two existing ones. The whole call is refused, and its error
  // names only the missing path.
  const Json refused = call(kReveal, {{"paths", {file, (dir / "gone.pdf").string(), folder}}});
  EXPECT_EQ(refused, (Json{{"ok", false}, {"error", "failed to reveal " + (dir / "gone.pdf").string() +
                                                         ": No such file or directory (os error 2)"}}));
  // Not even the existing item listed first is revealed, so the items are checked before any is
  // shown.
  EXPECT_TRUE(revealed().empty()) << "nothing is shown when one item is missing";
  EXPECT_EQ(call(kReveal, {{"paths", {file, folder}}}), (Json{{"ok", true}, {"value", nullptr}}));
  // When every item exists, one reveal operation is recorded per item, in the order of the list.
  EXPECT_EQ(revealed(), (std::vector<Json>{file, folder}));
  std::filesystem::remove_all(dir);
}

}  // namespace
